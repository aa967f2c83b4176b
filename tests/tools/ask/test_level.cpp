// The x86-64 levels over fake processors and fake XCR0 values.
#include <gtest/gtest.h>

#include <string>

#include "ask/level.h"
#include "cpus.h"
#include "dumps/fake_cpu.h"

namespace {

// The x86-64 levels over a processor that has every bit of v4, with one
// thing taken away in each case: a bit, a state, a leaf range.
TEST(Level, EachConditionDecides) {
  constexpr uint32_t L1_EDX = 0x078bfbff;  // fpu cx8 cmov mmx fxsr sse sse2 and the rest
  constexpr uint32_t L1_ECX =
      0x7ffafbff;  // sse3 ssse3 fma cx16 sse4.1/2 movbe popcnt osxsave avx f16c
  constexpr uint32_t L7_EBX = (1u << 3) | (1u << 5) | (1u << 8) | (1u << 16) | (1u << 17) |
                              (1u << 28) | (1u << 30) |
                              (1u << 31);  // bmi1 avx2 bmi2 avx512 f dq cd bw vl
  constexpr uint32_t E1_ECX = 0x21, E1_EDX = (1u << 29) | (1u << 11);  // lahf_lm lzcnt; lm syscall
  constexpr uint64_t ALL_STATE = 0xe7, AVX_STATE = 0x7;
  enum where { NONE, L1D, L1C, L7B, E1C, E1D };
  const struct Case {
    const char *what;
    where in;
    int bit;
    uint64_t xcr0;
    bool recorded;
    uint32_t max_basic, max_extended;
    int level;
    const char *next;  // the line of the level above, "" for none
  } cases[] = {
      {"all of v4", NONE, 0, ALL_STATE, false, 0x20, 0x80000008, 4, ""},
      {"no avx512vl", L7B, 31, ALL_STATE, false, 0x20, 0x80000008, 3,
       "x86-64-v4: avx512vl missing"},
      {"no opmask or ZMM state", NONE, 0, AVX_STATE, false, 0x20, 0x80000008, 3,
       "x86-64-v4: AVX-512 state not enabled"},
      {"no movbe", L1C, 22, ALL_STATE, false, 0x20, 0x80000008, 2, "x86-64-v3: movbe missing"},
      {"no lzcnt", E1C, 5, ALL_STATE, false, 0x20, 0x80000008, 2, "x86-64-v3: lzcnt missing"},
      {"no AVX state", NONE, 0, 0x3, false, 0x20, 0x80000008, 2,
       "x86-64-v3: AVX state not enabled"},
      {"OSXSAVE clear", L1C, 27, 0, false, 0x20, 0x80000008, 2,
       "x86-64-v3: osxsave missing; AVX state not enabled"},
      {"leaf 7 out of range", NONE, 0, ALL_STATE, false, 0x6, 0x80000008, 2,
       "x86-64-v3: avx2 bmi1 bmi2 missing"},
      {"no lahf_lm", E1C, 0, ALL_STATE, false, 0x20, 0x80000008, 1, "x86-64-v2: lahf_lm missing"},
      {"no cx16", L1C, 13, ALL_STATE, false, 0x20, 0x80000008, 1, "x86-64-v2: cx16 missing"},
      {"no long mode", E1D, 29, ALL_STATE, false, 0x20, 0x80000008, 0, "x86-64: lm missing"},
      {"no extended leaves", NONE, 0, ALL_STATE, false, 0x20, 0x80000000, 0, "x86-64: lm missing"},
      {"no cmov", L1D, 15, ALL_STATE, false, 0x20, 0x80000008, 0, "x86-64: cmov missing"},
      // A dump: OSXSAVE and the state are the recording OS's, taken as enabled.
      {"a dump without OSXSAVE or XCR0", L1C, 27, 0, true, 0x20, 0x80000008, 4, ""},
      {"a dump without avx512bw", L7B, 30, 0, true, 0x20, 0x80000008, 3,
       "x86-64-v4: avx512bw missing"},
      {"a dump without syscall", E1D, 11, 0, true, 0x20, 0x80000008, 4, ""},
  };
  for (const Case &c : cases) {
    uint32_t l1d = L1_EDX, l1c = L1_ECX, l7b = L7_EBX, e1c = E1_ECX, e1d = E1_EDX;
    uint32_t *cleared[] = {nullptr, &l1d, &l1c, &l7b, &e1c, &e1d};
    if (c.in != NONE) *cleared[c.in] &= ~(1u << c.bit);
    FakeCpu cpu({{0x0, 0, vendor_leaf("GenuineIntel", c.max_basic)},
                 {0x1, 0, {0x000806f8, 0, l1c, l1d}},
                 {0x7, 0, {0, l7b, 0, 0}},
                 {0x80000000, 0, {c.max_extended, 0, 0, 0}},
                 {0x80000001, 0, {0, 0, e1c, e1d}}});
    const level_check check = check_levels(c.xcr0, c.recorded);
    EXPECT_EQ(check.level, c.level) << c.what;
    if (c.level < LEVEL_COUNT) {
      EXPECT_EQ(level_line(check, c.level + 1), c.next) << c.what;
    }
    for (int l = 1; l <= c.level; ++l) {
      EXPECT_EQ(level_line(check, l), std::string(level_name(l)) + ": supported") << c.what;
    }
    if (c.level + 2 <= LEVEL_COUNT && check.missing[c.level + 1].empty() &&
        !check.state_off[c.level + 1]) {  // a level above the failing one
      EXPECT_EQ(level_line(check, c.level + 2),
                std::string(level_name(c.level + 2)) + ": " + level_name(c.level + 1) + " missing")
          << c.what;
    }
  }
  EXPECT_STREQ(level_name(0), "none");
  EXPECT_STREQ(level_name(1), "x86-64");
  EXPECT_STREQ(level_name(4), "x86-64-v4");
}

}  // namespace
