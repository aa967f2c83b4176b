// The /proc/cpuinfo count over arbitrary bytes: never a crash, never more than
// 1024 pairs, and a physical count of at least 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core_count.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  FILE *in = size > 0 ? fmemopen(&text[0], size, "r") : fopen("/dev/null", "r");
  if (in == nullptr) return 0;
  const int pairs = count_core_pairs(in);
  fclose(in);
  if (pairs < 0 || pairs > 1024) abort();
  const int physical = pairs > 0 ? pairs : logical_cores();
  if (physical < 1) abort();
  return 0;
}
