#include "ask/level.h"

#include <cstddef>

#include "ask/isa.h"
#include "ask/leaves.h"
#include "ask/xgetbv.h"

namespace {

// One row a condition: the level that needs it, the name -march= and the
// kernel use for it, and its set's row of the table of instruction sets
// (isa.h), whose CPUID bits it tests. A new level is more rows.
constexpr struct level_row {
  int level;
  const char *name;
  size_t set;
  bool os_bit;  // the OS's bit, not the processor's: a dump's is taken as set
} LEVEL_ROWS[] = {
    // baseline: the features every x86-64 processor has
    {1, "fpu", isa_at("fpu"), false},
    {1, "cx8", isa_at("cmpxchg8b"), false},
    {1, "cmov", isa_at("cmov"), false},
    {1, "mmx", isa_at("mmx"), false},
    {1, "fxsr", isa_at("fxsr"), false},
    {1, "sse", isa_at("sse"), false},
    {1, "sse2", isa_at("sse2"), false},
    {1, "lm", isa_at("x64"), false},  // long mode
    // x86-64-v2
    {2, "cx16", isa_at("cx16"), false},
    {2, "lahf_lm", isa_at("sahf"), false},
    {2, "popcnt", isa_at("popcnt"), false},
    {2, "sse3", isa_at("sse3"), false},
    {2, "sse4.1", isa_at("sse4.1"), false},
    {2, "sse4.2", isa_at("sse4.2"), false},
    {2, "ssse3", isa_at("ssse3"), false},
    // x86-64-v3
    {3, "avx", isa_at("avx"), false},
    {3, "avx2", isa_at("avx2"), false},
    {3, "bmi1", isa_at("bmi"), false},
    {3, "bmi2", isa_at("bmi2"), false},
    {3, "f16c", isa_at("f16c"), false},
    {3, "fma", isa_at("fma"), false},
    {3, "lzcnt", isa_at("lzcnt"), false},  // AMD's ABM bit, Intel's LZCNT
    {3, "movbe", isa_at("movbe"), false},
    {3, "osxsave", isa_at("osxsave"), true},
    // x86-64-v4
    {4, "avx512f", isa_at("avx512f"), false},
    {4, "avx512bw", isa_at("avx512bw"), false},
    {4, "avx512cd", isa_at("avx512cd"), false},
    {4, "avx512dq", isa_at("avx512dq"), false},
    {4, "avx512vl", isa_at("avx512vl"), false},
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
    if (!(recorded && row.os_bit) && !isa_bits_set(ISAS[row.set], asked)) {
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
