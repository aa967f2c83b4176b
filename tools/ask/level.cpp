#include "ask/level.h"

#include <cstddef>

#include "ask/leaves.h"
#include "ask/xgetbv.h"

namespace {

// One row a condition: the level that needs it, the name -march= and the
// kernel use for it, and where its bit lives. A new level is more rows.
const struct level_row {
  int level;
  const char *name;
  cpuid_bit bit;
  bool os_bit;  // the OS's bit, not the processor's: a dump's is taken as set
} LEVEL_ROWS[] = {
    // baseline: the features every x86-64 processor has
    {1, "fpu", {1, 0, EDX, 0}, false},
    {1, "cx8", {1, 0, EDX, 8}, false},
    {1, "cmov", {1, 0, EDX, 15}, false},
    {1, "mmx", {1, 0, EDX, 23}, false},
    {1, "fxsr", {1, 0, EDX, 24}, false},
    {1, "sse", {1, 0, EDX, 25}, false},
    {1, "sse2", {1, 0, EDX, 26}, false},
    {1, "lm", {0x80000001, 0, EDX, 29}, false},  // long mode
    // x86-64-v2
    {2, "cx16", {1, 0, ECX, 13}, false},
    {2, "lahf_lm", {0x80000001, 0, ECX, 0}, false},
    {2, "popcnt", {1, 0, ECX, 23}, false},
    {2, "sse3", {1, 0, ECX, 0}, false},
    {2, "sse4.1", {1, 0, ECX, 19}, false},
    {2, "sse4.2", {1, 0, ECX, 20}, false},
    {2, "ssse3", {1, 0, ECX, 9}, false},
    // x86-64-v3
    {3, "avx", {1, 0, ECX, 28}, false},
    {3, "avx2", {7, 0, EBX, 5}, false},
    {3, "bmi1", {7, 0, EBX, 3}, false},
    {3, "bmi2", {7, 0, EBX, 8}, false},
    {3, "f16c", {1, 0, ECX, 29}, false},
    {3, "fma", {1, 0, ECX, 12}, false},
    {3, "lzcnt", {0x80000001, 0, ECX, 5}, false},  // AMD's ABM bit, Intel's LZCNT
    {3, "movbe", {1, 0, ECX, 22}, false},
    {3, "osxsave", {1, 0, ECX, 27}, true},
    // x86-64-v4
    {4, "avx512f", {7, 0, EBX, 16}, false},
    {4, "avx512bw", {7, 0, EBX, 30}, false},
    {4, "avx512cd", {7, 0, EBX, 28}, false},
    {4, "avx512dq", {7, 0, EBX, 17}, false},
    {4, "avx512vl", {7, 0, EBX, 31}, false},
};

// The XCR0 state each level needs beyond the ones below, and its name.
const struct {
  int level;
  uint64_t xcr0;
  const char *what;
} LEVEL_STATE[] = {
    {3, XCR0_AVX_STATE, "AVX state"},
    {4, XCR0_AVX512_STATE, "AVX-512 state"},
};

const char *const LEVEL_NAMES[LEVEL_COUNT + 1] = {"none", "x86-64", "x86-64-v2", "x86-64-v3",
                                                  "x86-64-v4"};

}  // namespace

const char *level_name(int level) {
  return level >= 0 && level <= LEVEL_COUNT ? LEVEL_NAMES[level] : "none";
}

level_check check_levels(uint64_t xcr0, bool recorded) {
  level_check check;
  cpuid_leaves asked;
  for (const level_row &row : LEVEL_ROWS) {
    if (!(recorded && row.os_bit) && !asked.bit_set(row.bit)) {
      check.missing[row.level - 1].push_back(row.name);
    }
  }
  for (const auto &s : LEVEL_STATE) {
    check.state_off[s.level - 1] = !recorded && (xcr0 & s.xcr0) != s.xcr0;
  }
  while (check.level < LEVEL_COUNT && check.missing[check.level].empty() &&
         !check.state_off[check.level]) {
    ++check.level;
  }
  return check;
}

std::string level_line(const level_check &check, int level) {
  std::string line = std::string(level_name(level)) + ":";
  if (level <= check.level) return line + " supported";
  const std::vector<std::string> &missing = check.missing[level - 1];
  if (missing.empty() && !check.state_off[level - 1]) {
    return line + " " + level_name(check.level + 1) + " missing";  // a level below it fails
  }
  for (const std::string &m : missing) line += " " + m;
  if (!missing.empty()) line += " missing";
  if (check.state_off[level - 1]) {
    for (const auto &s : LEVEL_STATE) {
      if (s.level == level)
        line += std::string(missing.empty() ? " " : "; ") + s.what + " not enabled";
    }
  }
  return line;
}
