// Whether a program may use a feature: the processor's bit over a fake
// processor, the register state over a fake XCR0, the kernel's flags over
// fixture files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ask/usable.h"
#include "dumps/fake_cpu.h"
#include "fake_xcr0.h"

namespace {

const std::string FIXTURES = OMBRIX_FIXTURES;

TEST(Usable, NeedsTheKernelsRegisterState) {
  constexpr uint32_t OSXSAVE = 1u << 27;
  constexpr uint64_t X87_SSE_AVX = 0x7, OPMASK_ZMM = 0xe0;
  struct Case {
    const char *what;
    uint32_t leaf1_ecx;
    uint64_t xcr0;
    int avx, avx2, fma, f16c, avx512f;
  } cases[] = {
      {"OSXSAVE clear", 0, X87_SSE_AVX | OPMASK_ZMM, 0, 0, 0, 0, 0},
      {"XCR0 without AVX state", OSXSAVE, 0x3, 0, 0, 0, 0, 0},
      {"XCR0 without opmask and ZMM", OSXSAVE, X87_SSE_AVX, 1, 1, 1, 1, 0},
      {"XCR0 with ZMM but no opmask", OSXSAVE, X87_SSE_AVX | 0xc0, 1, 1, 1, 1, 0},
      {"all of it", OSXSAVE, X87_SSE_AVX | OPMASK_ZMM, 1, 1, 1, 1, 1},
  };
  const kernel_flags no_flags_line;
  for (const Case &c : cases) {
    FakeCpu cpu({{0x1, 0, {0, 0, c.leaf1_ecx, 0}}});
    g_fake_xcr0 = c.xcr0;
    EXPECT_EQ(usable_answer("avx", 1, no_flags_line), c.avx) << c.what;
    EXPECT_EQ(usable_answer("avx2", 1, no_flags_line), c.avx2) << c.what;
    EXPECT_EQ(usable_answer("fma", 1, no_flags_line), c.fma) << c.what;
    EXPECT_EQ(usable_answer("f16c", 1, no_flags_line), c.f16c) << c.what;
    EXPECT_EQ(usable_answer("avx512f", 1, no_flags_line), c.avx512f) << c.what;
    // Without the feature, or for a name that needs no state, it is --has.
    EXPECT_EQ(usable_answer("avx2", 0, no_flags_line), 0) << c.what;
    EXPECT_EQ(usable_answer("AVX2", -1, no_flags_line), -1) << c.what;
    EXPECT_EQ(usable_answer("sse2", 1, no_flags_line), 1) << c.what;
    EXPECT_EQ(usable_answer("sha", 0, no_flags_line), 0) << c.what;
  }
}

// The kernel's verdict, from a flags line that lacks rdseed, avx2 and sha_ni
// (a kernel that cleared them) on a processor whose state is all enabled.
TEST(Usable, TheKernelsFlagsLine) {
  FILE *in = fopen((FIXTURES + "/cpuinfo/flags_cleared.txt").c_str(), "r");
  ASSERT_NE(in, nullptr);
  const kernel_flags flags = read_kernel_flags(in);
  fclose(in);
  ASSERT_TRUE(flags.known);
  FakeCpu cpu({{0x1, 0, {0, 0, 1u << 27, 0}}});
  g_fake_xcr0 = 0xe7;
  const struct {
    const char *name;
    int has;
    usable_reason why;
  } cases[] = {
      {"rdseed", 1, usable_reason::cleared_by_kernel},
      {"avx2", 1, usable_reason::cleared_by_kernel},
      {"sha", 1, usable_reason::cleared_by_kernel},  // the kernel's sha_ni
      {"sse42", 1, usable_reason::usable},           // listed as sse4_2
      {"sse3", 1, usable_reason::usable},            // listed as pni
      {"x64", 1, usable_reason::usable},             // listed as lm
      {"avx", 1, usable_reason::usable},
      {"avx512f", 0, usable_reason::not_in_cpuid},
      {"sse4_2", -1, usable_reason::unknown_name},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(usable_check(c.name, c.has, flags), c.why) << c.name;
    const int answer = c.why == usable_reason::usable ? 1 : c.has == -1 ? -1 : 0;
    EXPECT_EQ(usable_answer(c.name, c.has, flags), answer) << c.name;
  }
  g_fake_xcr0 = 0x3;  // the state comes before the kernel's list
  EXPECT_EQ(usable_check("avx2", 1, flags), usable_reason::state_not_enabled);
  EXPECT_EQ(
      usable_explanation("rdseed", usable_reason::cleared_by_kernel),
      "rdseed: cleared by the kernel (CPUID sets it, /proc/cpuinfo's flags do not list rdseed)");
  EXPECT_EQ(usable_explanation("sha", usable_reason::cleared_by_kernel),
            "sha: cleared by the kernel (CPUID sets it, /proc/cpuinfo's flags do not list sha_ni)");

  // No flags line (or no file): the kernel is not asked.
  for (const char *text : {"processor\t: 0\nflagsx : sse2\n", "", "flags sse2 avx2\n"}) {
    FILE *f = fmemopen(const_cast<char *>(text), strlen(text), "r");
    if (f == nullptr) f = fopen("/dev/null", "r");
    const kernel_flags none = read_kernel_flags(f);
    fclose(f);
    EXPECT_FALSE(none.known) << text;
    EXPECT_EQ(usable_check("rdseed", 1, none), usable_reason::usable) << text;
  }
  EXPECT_FALSE(read_kernel_flags("/no/such/cpuinfo").known);
}

}  // namespace
