// The compilers' feature names over fake processors: a leaf beyond the
// processor's range, a subleaf it does not count, AVX10's version, and the
// state AMX and APX need; and the table itself against the library's.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ask/features.h"
#include "ask/usable.h"
#include "dumps/fake_cpu.h"
#include "fake_xcr0.h"
#include "feature_table.h"
#include "ombrix.h"

namespace {

constexpr uint32_t bit(int n) {
  return 1u << n;
}

// Leaf 0's eax and 0x80000000's eax: the highest basic and extended leaves.
std::vector<cpuid_entry> ranges(uint32_t max_basic, uint32_t max_extended) {
  return {{0x0, 0, {max_basic, 0x756e6547, 0x6c65746e, 0x49656e69}},  // GenuineIntel
          {0x80000000, 0, {max_extended, 0, 0, 0}}};
}

std::vector<cpuid_entry> operator+(std::vector<cpuid_entry> a, const std::vector<cpuid_entry> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int has(const char *name) {
  return feature_answer(name);
}

// A leaf is read only where the processor's range holds it: beyond it a
// processor answers with another leaf's data, which must not read as bits.
TEST(Features, ALeafBeyondTheRangeReadsAsZeros) {
  const std::vector<cpuid_entry> bits = {
      {0x7, 0, {0, bit(31) | bit(19), 0, 0}},       // avx512vl adx
      {0x80000001, 0, {0, 0, bit(6), bit(31)}},     // sse4a 3dnow
      {0x80000008, 0, {0, bit(0) | bit(9), 0, 0}},  // clzero wbnoinvd
      {0x14, 0, {0, bit(4), 0, 0}},                 // ptwrite
  };
  const struct {
    const char *what;
    uint32_t max_basic, max_extended;
    int avx512vl, adx, ptwrite, sse4a, threednow, clzero, wbnoinvd;
  } cases[] = {
      {"every leaf in range", 0x14, 0x80000008, 1, 1, 1, 1, 1, 1, 1},
      {"basic range ends at 6", 6, 0x80000008, 0, 0, 0, 1, 1, 1, 1},
      {"basic range ends at 0x13", 0x13, 0x80000008, 1, 1, 0, 1, 1, 1, 1},
      {"extended range ends at 0x80000004", 0x14, 0x80000004, 1, 1, 1, 1, 1, 0, 0},
      // An Intel processor answers 0x80000000 beyond its basic range with
      // basic data: no extended leaf is there.
      {"no extended range", 0x14, 0x0000000d, 1, 1, 1, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    FakeCpu cpu(ranges(c.max_basic, c.max_extended) + bits);
    EXPECT_EQ(has("avx512vl"), c.avx512vl) << c.what;
    EXPECT_EQ(has("adx"), c.adx) << c.what;
    EXPECT_EQ(has("ptwrite"), c.ptwrite) << c.what;
    EXPECT_EQ(has("sse4a"), c.sse4a) << c.what;
    EXPECT_EQ(has("3dnow"), c.threednow) << c.what;
    EXPECT_EQ(has("clzero"), c.clzero) << c.what;
    EXPECT_EQ(has("wbnoinvd"), c.wbnoinvd) << c.what;
  }
}

// Leaf 7 subleaf 1 is there only where subleaf 0's eax counts it; a
// processor that counts none may answer subleaf 1 with subleaf 0's bits.
TEST(Features, LeafSevenSubleafOneOnlyWhereCounted) {
  const std::vector<cpuid_entry> subleaf1 = {
      {0x7, 1, {bit(4) | bit(31), 0, 0, bit(21) | bit(4)}}};  // avxvnni movrs; apxf avxvnniint8
  for (uint32_t counted : {0u, 1u, 2u}) {
    FakeCpu cpu(ranges(7, 0x80000000) + std::vector<cpuid_entry>{{0x7, 0, {counted, 0, 0, 0}}} +
                subleaf1);
    const int want = counted >= 1 ? 1 : 0;
    for (const char *name : {"avxvnni", "movrs", "apxf", "avxvnniint8"})
      EXPECT_EQ(has(name), want) << name << " with " << counted << " subleaves counted";
    EXPECT_EQ(has("avx512vl"), 0);
  }
}

// AVX10: leaf 7.1 edx[19], and the version in leaf 0x24 ebx[7:0], read as
// GCC 15 reads it. Leaf 0x24 is defined only where the AVX10 bit is set.
TEST(Features, Avx10IsAVersion) {
  const struct {
    const char *what;
    uint32_t max_basic;
    bool avx10_bit;
    uint32_t leaf24_ebx;  // bits 16-18: 128, 256 and 512-bit vectors
    int avx10_1, avx10_2;
  } cases[] = {
      {"Granite Rapids: version 1", 0x24, true, 0x00070001, 1, 0},
      {"Diamond Rapids: version 2", 0x24, true, 0x00070002, 1, 1},
      // GCC takes an unknown version for 10.1 alone.
      {"a later version 3", 0x24, true, 0x00070003, 1, 0},
      {"version 0", 0x24, true, 0x00070000, 1, 0},
      {"leaf 0x24 beyond the range", 0x23, true, 0x00070002, 0, 0},
      {"no AVX10 bit, leaf 0x24 filled", 0x24, false, 0x00070002, 0, 0},
  };
  for (const auto &c : cases) {
    FakeCpu cpu(ranges(c.max_basic, 0x80000000) +
                std::vector<cpuid_entry>{{0x7, 0, {1, bit(16), 0, 0}},
                                         {0x7, 1, {0, 0, 0, c.avx10_bit ? bit(19) : 0}},
                                         {0x24, 0, {0, c.leaf24_ebx, 0, 0}}});
    EXPECT_EQ(has("avx10.1"), c.avx10_1) << c.what;
    EXPECT_EQ(has("avx10.1-256"), c.avx10_1) << c.what;
    EXPECT_EQ(has("avx10.2"), c.avx10_2) << c.what;
    EXPECT_EQ(cpu.was_asked(0x24), c.avx10_bit && c.max_basic >= 0x24) << c.what;
  }
}

// AMX and APX need their own XSAVE state in XCR0; AMX's tile data is also
// granted a process only on request, which the kernel must offer.
TEST(Features, AmxAndApxNeedTheirState) {
  constexpr uint32_t OSXSAVE = bit(27);
  constexpr uint64_t X87 = 1, AVX512 = 0xe7, TILES = (1u << 17) | (1u << 18), APX = 1u << 19;
  const std::vector<cpuid_entry> sapphire_rapids_like =
      ranges(0x1e, 0x80000008) +
      std::vector<cpuid_entry>{{0x1, 0, {0x000806f8, 0, OSXSAVE, 0}},
                               {0x7, 0, {1, bit(16), 0, bit(22) | bit(24) | bit(25)}},
                               {0x7, 1, {bit(21), 0, 0, bit(21)}},      // amx-fp16; apxf
                               {0x1e, 1, {bit(4) | bit(8), 0, 0, 0}}};  // amx-fp8 amx-movrs
  const struct {
    const char *what;
    uint64_t xcr0;
    bool call_known;
    uint64_t offered;
    usable_reason tile, apxf;
  } cases[] = {
      {"all state, tiles offered", AVX512 | TILES | APX, true, X87 | TILES, usable_reason::usable,
       usable_reason::usable},
      {"no tile state in XCR0", AVX512 | APX, true, X87 | TILES, usable_reason::state_not_enabled,
       usable_reason::usable},
      {"tile configuration without tile data", AVX512 | (1u << 17), true, X87 | TILES,
       usable_reason::state_not_enabled, usable_reason::state_not_enabled},
      {"tiles enabled, not offered", AVX512 | TILES, true, X87 | (1u << 17),
       usable_reason::state_not_offered, usable_reason::state_not_enabled},
      {"a kernel older than ARCH_GET_XCOMP_SUPP", AVX512 | TILES | APX, false, 0,
       usable_reason::state_not_offered, usable_reason::usable},
  };
  const kernel_flags no_flags_line;
  for (const auto &c : cases) {
    FakeCpu cpu(sapphire_rapids_like);
    g_fake_xcr0 = c.xcr0;
    g_fake_xcomp_known = c.call_known;
    g_fake_xcomp_supp = c.offered;
    for (const char *name :
         {"amx-tile", "amx-int8", "amx-bf16", "amx-fp16", "amx-fp8", "amx-movrs"}) {
      ASSERT_EQ(has(name), 1) << name;  // --has is CPUID alone
      EXPECT_EQ(usable_check(name, has(name), no_flags_line), c.tile) << name << ": " << c.what;
    }
    EXPECT_EQ(has("amx-complex"), 0);
    EXPECT_EQ(usable_check("apxf", has("apxf"), no_flags_line), c.apxf) << c.what;
    EXPECT_EQ(usable_check("avx512f", has("avx512f"), no_flags_line), usable_reason::usable);
  }
  g_fake_xcomp_known = true;
  // Usable AMX still needs the process to ask; --why says how.
  const std::string why = usable_explanation("amx-tile", usable_reason::usable);
  EXPECT_NE(why.find("ARCH_REQ_XCOMP_PERM"), std::string::npos) << why;
  EXPECT_NE(why.find("before its first tile instruction"), std::string::npos) << why;
  EXPECT_EQ(usable_explanation("apxf", usable_reason::usable), "apxf: usable");
  EXPECT_NE(
      usable_explanation("amx-int8", usable_reason::state_not_offered).find("ARCH_GET_XCOMP_SUPP"),
      std::string::npos);
}

// A feature the kernel shows under its own flag is usable only where the
// flags line lists it; one it shows no flag for is not judged by the line.
TEST(Features, TheKernelsFlagWhereLinuxHasOne) {
  FakeCpu cpu(ranges(7, 0x80000008) +
              std::vector<cpuid_entry>{{0x1, 0, {0, 0, bit(27) | bit(1) | bit(13), 0}},
                                       {0x7, 0, {1, bit(31) | bit(16), bit(11), 0}},
                                       {0x7, 1, {bit(7), 0, 0, 0}}});  // cmpccxadd
  g_fake_xcr0 = 0xe7;
  kernel_flags flags;
  flags.known = true;
  flags.words = {"avx512f", "pclmulqdq", "cx16"};  // no avx512vl, no avx512_vnni
  const struct {
    const char *name;
    usable_reason why;
  } cases[] = {
      {"avx512vl", usable_reason::cleared_by_kernel},
      {"avx512vnni", usable_reason::cleared_by_kernel},  // the kernel's avx512_vnni
      {"pclmul", usable_reason::usable},                 // listed as pclmulqdq
      {"cmpxchg16b", usable_reason::usable},             // listed as cx16
      {"cx16", usable_reason::usable},                   // clang's spelling of it
      {"cmpccxadd", usable_reason::usable},              // Linux shows no flag for it
  };
  for (const auto &c : cases) EXPECT_EQ(usable_check(c.name, has(c.name), flags), c.why) << c.name;
  EXPECT_EQ(usable_explanation("avx512vnni", usable_reason::cleared_by_kernel),
            "avx512vnni: cleared by the kernel (CPUID sets it, /proc/cpuinfo's flags do not list "
            "avx512_vnni)");
}

// The library's rows are its own names, in its order, answered by it: the
// table holds no bits of theirs. Every spelling names one row, and every name
// --list prints is answered on any processor.
TEST(Features, TheTableAgreesWithTheLibrary) {
  std::vector<std::string> library;
  for (const feat_def &f : FEATS) library.emplace_back(f.name);
  library.emplace_back("x64");
  const std::vector<std::string> names = feature_names();
  ASSERT_GE(names.size(), library.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + library.size()), library);
  std::set<std::string> spellings;
  for (const isa_def *row : feature_rows()) {
    const isa_def &f = *row;
    const bool ours = std::find(library.begin(), library.end(), f.names[0].text) != library.end();
    EXPECT_EQ(f.bit_count == 0, ours) << f.names[0].text;
    EXPECT_EQ(library_feature(f.names[0].text), ours) << f.names[0].text;
    for (const spelling &s : f.names) {
      if (s.text == nullptr) continue;
      EXPECT_TRUE(spellings.insert(s.text).second) << s.text << " names two rows";
      EXPECT_EQ(find_feature(s.text), &f) << s.text;
    }
    // A row that is not ours is in some compiler's table under its first spelling.
    if (!ours) {
      EXPECT_NE(f.names[0].by, BY_NONE) << f.names[0].text;
    }
  }
  EXPECT_FALSE(library_feature("sse4.1"));        // a spelling of sse41, not the library's name
  EXPECT_EQ(find_feature("SSE2"), nullptr);       // exact, as the compilers compare
  EXPECT_EQ(find_feature("x86-64-v3"), nullptr);  // a level, not a feature
  EXPECT_EQ(find_feature(nullptr), nullptr);

  // Every name resolves on a processor with nothing and on one with all bits.
  std::vector<cpuid_entry> every_bit = ranges(0x24, 0x80000008);
  for (uint32_t leaf : {1u, 7u, 0xdu, 0x14u, 0x19u, 0x1eu, 0x24u, 0x80000001u, 0x80000008u}) {
    for (uint32_t sub : {0u, 1u}) every_bit.push_back({leaf, sub, {~0u, ~0u, ~0u, ~0u}});
  }
  for (const auto *entries : {&every_bit}) {
    FakeCpu cpu(*entries);
    const std::vector<std::string> present = present_features();
    for (const std::string &name : names) {
      const int answer = has(name.c_str());
      EXPECT_NE(answer, -1) << name;
      EXPECT_EQ(answer == 1, std::count(present.begin(), present.end(), name) == 1) << name;
      // The library's names give the library's answer.
      if (library_feature(name)) {
        EXPECT_EQ(answer, ombrix_has_feature(name.c_str())) << name;
      }
    }
    EXPECT_EQ(present.size(), names.size() - 1);  // version ~0 is not 2: avx10.2 absent
  }
  FakeCpu nothing(ranges(0, 0));
  for (const std::string &name : names) EXPECT_EQ(has(name.c_str()), 0) << name;
  EXPECT_TRUE(present_features().empty());
  EXPECT_EQ(has("avx5124fmaps"), -1);  // Xeon Phi's, in neither compiler's newest table
}

// A list of every name reads the library's names from the library's table
// through the shared leaves; it must give the library's own answers, also
// where a range hides a leaf.
TEST(Features, TheListGivesTheLibrarysAnswers) {
  const std::vector<cpuid_entry> bits = {
      {0x1, 0, {0, 0, ~0u, ~0u}}, {0x7, 0, {0, ~0u, 0, 0}}, {0x80000001, 0, {0, 0, 0, bit(29)}}};
  for (uint32_t max_basic : {1u, 6u, 7u}) {
    for (uint32_t max_extended : {0x80000000u, 0x80000001u, 0x0000000du}) {
      FakeCpu cpu(ranges(max_basic, max_extended) + bits);
      const std::vector<std::string> present = present_features();
      for (const feat_def &f : FEATS) {
        const bool listed = std::count(present.begin(), present.end(), f.name) == 1;
        EXPECT_EQ(listed, ombrix_has_feature(f.name) == 1) << f.name << " " << max_basic;
      }
      const bool x64 = std::count(present.begin(), present.end(), "x64") == 1;
      EXPECT_EQ(x64, ombrix_has_feature("x64") == 1) << std::hex << max_extended;
    }
  }
}

// A kernel flag that is no spelling of ours points to the name to use.
TEST(Features, KernelFlagsPointToOurNames) {
  const struct {
    const char *flag, *ours;
  } cases[] = {
      {"sse4_2", "sse42"},
      {"SSE4_1", "sse41"},
      {"sha_ni", "sha"},
      {"pclmulqdq", "pclmul"},
      {"avx512_vnni", "avx512vnni"},
      {"3dnowprefetch", "prfchw"},
      {"ospke", "pku"},
      {"fxsr", "fxsave"},
      {"lm", nullptr},   // GCC's spelling of x64: no hint needed
      {"abm", nullptr},  // GCC's own name, though the kernel's lzcnt too
      {"avx2", nullptr},
      {"nonsense", nullptr},
  };
  for (const auto &c : cases) {
    const char *ours = our_name_for_kernel_flag(c.flag);
    EXPECT_STREQ(ours == nullptr ? "(none)" : ours, c.ours == nullptr ? "(none)" : c.ours)
        << c.flag;
  }
}

}  // namespace
