// The whole report over an arbitrary processor: the first time the library
// asks a (leaf, subleaf) pair, the next sixteen input bytes become its four
// registers (zeros once the input runs out); a pair asked again answers the
// same. The report must stay valid JSON of the right shape.
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "cpuid.h"
#include "report.h"
#include "report_check.h"

namespace {
const unsigned char *g_data;
size_t g_size, g_used;
std::map<std::pair<uint32_t, uint32_t>, cpuid_regs> g_answers;
}  // namespace

cpuid_regs cpuid_query(uint32_t leaf, uint32_t subleaf) {
  auto it = g_answers.find({leaf, subleaf});
  if (it != g_answers.end()) return it->second;
  uint32_t r[4] = {0, 0, 0, 0};
  const size_t n = g_size - g_used < sizeof r ? g_size - g_used : sizeof r;
  memcpy(r, g_data + g_used, n);
  g_used += n;
  return g_answers[{leaf, subleaf}] = cpuid_regs{r[0], r[1], r[2], r[3]};
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  g_data = data;
  g_size = size;
  g_used = 0;
  g_answers.clear();
  static char out[8192];
  write_report(out, sizeof out,
               "/nonexistent/cpuinfo");  // the count falls back: no file I/O per run
  check_report(out, sizeof out);
  return 0;
}
