/*
 * Parses a finished report and walks its fields in order; the first broken rule prints the text to
 * stderr and aborts, so a fuzzer sees a crash.
 */
#include "report_check.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace {

// Positions matter: check_report picks the expected type by index, 14 being the array and 15 and
// 16 the flags.
const char *KEYS[] = {
    "vendor",        "brand",       "family",   "model",      "stepping", "physical_cores",
    "logical_cores", "l1d_kb",      "l1i_kb",   "l2_kb",      "l3_kb",    "base_mhz",
    "max_mhz",       "current_mhz", "features", "hypervisor", "x64"};

[[noreturn]] void fail(const char *why, const char *text) {
  fprintf(stderr, "bad report (%s): %s\n", why, text);
  abort();
}

}  // namespace

void check_report(const char *text, size_t size) {
  const size_t len = strnlen(text, size);
  // A truncated report is size - 1 long, so with 8192 a length of 8191 already fails.
  if (len >= size - 1) fail("fills its buffer", text);
  // ordered_json keeps the text's key order, which plain json would sort away.
  auto r = nlohmann::ordered_json::parse(text, text + len, nullptr, false);
  if (r.is_discarded() || !r.is_object()) fail("not JSON", text);
  // Also keeps KEYS[i] below within bounds.
  if (r.size() != 17) fail("not seventeen keys", text);
  size_t i = 0;
  for (auto it = r.begin(); it != r.end(); ++it, ++i) {
    if (it.key() != KEYS[i]) fail("keys out of order", text);
    const auto &v = it.value();
    if (i < 2) {
      if (!v.is_string()) fail("vendor or brand not a string", text);
    } else if (i == 14) {
      if (!v.is_array()) fail("features not an array", text);
      for (const auto &f : v) {
        if (!f.is_string()) fail("a feature not a string", text);
      }
    } else {
      if (!v.is_number_integer()) fail("not an integer", text);
      const long long n = v.get<long long>();
      if (n < INT_MIN || n > INT_MAX) fail("outside int", text);
      if (i >= 15 && n != 0 && n != 1) fail("a flag other than 0 or 1", text);
    }
  }
}

// Replaces nanosleep only when linked with --wrap=nanosleep.
extern "C" int __wrap_nanosleep(const struct timespec *, struct timespec *) {
  return 0;
}
