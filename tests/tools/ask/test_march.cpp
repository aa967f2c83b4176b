// GCC's -march= names over fake processors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ask/level.h"
#include "ask/march.h"
#include "cpus.h"
#include "dumps/fake_cpu.h"

namespace {

// A processor at x86-64-v2 and nothing above it (so that no deciding feature
// is there unless a case adds it), with a vendor, a leaf-1 signature and the
// named features of a case.
struct named_bit {
  const char *name;
  uint32_t leaf, subleaf;
  int reg;  // 0 eax, 1 ebx, 2 ecx, 3 edx
  uint32_t bit;
};
// Where the manuals put the bits that decide between two designs.
const named_bit DECIDING_BITS[] = {
    {"avx2", 7, 0, 1, 5},
    {"bmi1", 7, 0, 1, 3},
    {"avx512f", 7, 0, 1, 16},
    {"clwb", 7, 0, 1, 24},
    {"vaes", 7, 0, 2, 9},
    {"avx512_vnni", 7, 0, 2, 11},
    {"avx512_vp2intersect", 7, 0, 3, 8},
    {"avx512_bf16", 7, 1, 0, 5},
    {"xsaveopt", 0xd, 1, 0, 0},
    {"xop", 0x80000001, 0, 2, 11},
    {"clzero", 0x80000008, 0, 1, 0},
};

std::vector<cpuid_entry> v2_processor(const char (&vendor)[13], uint32_t leaf1_eax,
                                      const std::vector<const char *> &features,
                                      bool long_mode = true, uint32_t leaf7_subleaves = 1) {
  std::map<std::pair<uint32_t, uint32_t>, cpuid_regs> leaves = {
      {{0x0, 0}, vendor_leaf(vendor, 0xd)},
      // fpu cx8 cmov mmx fxsr sse sse2 ...; sse3 ssse3 cx16 sse4.1 sse4.2 popcnt
      {{0x1, 0}, {leaf1_eax, 0, 0x00982201, 0x078bfbff}},
      {{0x7, 0}, {leaf7_subleaves, 0, 0, 0}},
      {{0x7, 1}, {0, 0, 0, 0}},
      {{0xd, 1}, {0, 0, 0, 0}},
      {{0x80000000, 0}, {0x80000008, 0, 0, 0}},
      {{0x80000001, 0}, {0, 0, 0x1, long_mode ? 1u << 29 : 0}},  // lahf_lm; lm
      {{0x80000008, 0}, {0, 0, 0, 0}},
  };
  for (const char *f : features) {
    bool found = false;
    for (const named_bit &b : DECIDING_BITS) {
      if (strcmp(b.name, f) != 0) continue;
      cpuid_regs &r = leaves[{b.leaf, b.subleaf}];
      uint32_t *regs[] = {&r.eax, &r.ebx, &r.ecx, &r.edx};
      *regs[b.reg] |= 1u << b.bit;
      found = true;
    }
    EXPECT_TRUE(found) << f;
  }
  std::vector<cpuid_entry> out;
  for (const auto &[key, regs] : leaves) out.push_back({key.first, key.second, regs});
  return out;
}

// GCC's name, or the level where its tables have none: what --march says of
// a processor that has every set its name brings (the fakes below carry only
// the bits that pick the name; test_cflags.cpp holds whole processors).
static const char *name_or_level(uint64_t xcr0, bool recorded) {
  const char *name = gcc_march_name(xcr0, recorded);
  return name != nullptr ? name : level_name(check_levels(xcr0, recorded).level);
}

// GCC's names over fake processors: each vendor's family and model
// arithmetic, every tie-break and every way to have no name (then the level).
TEST(March, GccNamesTieBreaksAndFallbacks) {
  constexpr uint64_t ALL = 0xe7, AVX_ONLY = 0x7;
  const struct Case {
    const char *what;
    char vendor[13];
    uint32_t leaf1_eax;
    std::vector<const char *> features;
    uint64_t xcr0;
    bool recorded;
    const char *march;
    bool long_mode = true;
  } cases[] = {
      // Intel 6/55h: Skylake-SP, Cascade Lake, Cooper Lake
      {"Cooper Lake",
       "GenuineIntel",
       0x0005065b,
       {"avx512_bf16", "avx512_vnni"},
       ALL,
       false,
       "cooperlake"},
      {"Cascade Lake", "GenuineIntel", 0x00050657, {"avx512_vnni"}, ALL, false, "cascadelake"},
      {"Skylake-SP", "GenuineIntel", 0x00050654, {}, ALL, false, "skylake-avx512"},
      {"Cooper Lake, AVX-512 state off",
       "GenuineIntel",
       0x0005065b,
       {"avx512_bf16", "avx512_vnni"},
       AVX_ONLY,
       false,
       "skylake-avx512"},
      {"Cooper Lake, a dump",
       "GenuineIntel",
       0x0005065b,
       {"avx512_bf16", "avx512_vnni"},
       0,
       true,
       "cooperlake"},
      {"Sapphire Rapids", "GenuineIntel", 0x000806f8, {}, ALL, false, "sapphirerapids"},
      {"Raptor Lake", "GenuineIntel", 0x000b0671, {}, ALL, false, "alderlake"},
      {"Penryn", "GenuineIntel", 0x0001067a, {}, ALL, false, "core2"},
      {"Panther Lake", "GenuineIntel", 0x000c06c0, {}, ALL, false, "pantherlake"},
      {"Diamond Rapids: family 15 + 4",
       "GenuineIntel",
       0x00400f10,
       {},
       ALL,
       false,
       "diamondrapids"},
      {"Knights Landing: GCC 15 dropped it",
       "GenuineIntel",
       0x00050671,
       {},
       ALL,
       false,
       "x86-64-v2"},
      {"Wildcat Lake: newer than the tables",
       "GenuineIntel",
       0x000d0650,
       {},
       ALL,
       false,
       "x86-64-v2"},
      {"Pentium 4 with EM64T: family 15", "GenuineIntel", 0x00000f41, {}, ALL, false, "x86-64-v2"},
      {"Atom N270: no long mode", "GenuineIntel", 0x000106c2, {}, ALL, false, "none", false},
      // AMD 15h: models beyond 7Fh by feature, newest first
      {"Bulldozer", "AuthenticAMD", 0x00600f12, {}, ALL, false, "bdver1"},
      {"Piledriver, model 2", "AuthenticAMD", 0x00600f20, {}, ALL, false, "bdver2"},
      {"Steamroller", "AuthenticAMD", 0x00630f01, {}, ALL, false, "bdver3"},
      {"Excavator", "AuthenticAMD", 0x00660f01, {}, ALL, false, "bdver4"},
      {"15h/80h, avx2",
       "AuthenticAMD",
       0x00680f00,
       {"avx2", "xsaveopt", "bmi1", "xop"},
       ALL,
       false,
       "bdver4"},
      {"15h/80h, xsaveopt",
       "AuthenticAMD",
       0x00680f00,
       {"xsaveopt", "bmi1", "xop"},
       ALL,
       false,
       "bdver3"},
      {"15h/80h, bmi1", "AuthenticAMD", 0x00680f00, {"bmi1", "xop"}, ALL, false, "bdver2"},
      {"15h/80h, xop", "AuthenticAMD", 0x00680f00, {"xop"}, ALL, false, "bdver1"},
      {"15h/80h, xop without AVX state",
       "AuthenticAMD",
       0x00680f00,
       {"xop"},
       0x3,
       false,
       "x86-64-v2"},
      {"15h/80h, nothing", "AuthenticAMD", 0x00680f00, {}, ALL, false, "x86-64-v2"},
      // AMD 17h: models 20h-2Fh by clwb, then clzero
      {"Naples", "AuthenticAMD", 0x00800f12, {}, ALL, false, "znver1"},
      {"Rome", "AuthenticAMD", 0x00830f10, {}, ALL, false, "znver2"},
      {"17h/20h, clwb", "AuthenticAMD", 0x00820f01, {"clwb", "clzero"}, ALL, false, "znver2"},
      {"Dali, clzero", "AuthenticAMD", 0x00820f01, {"clzero"}, ALL, false, "znver1"},
      {"17h/20h, nothing", "AuthenticAMD", 0x00820f01, {}, ALL, false, "x86-64-v2"},
      // AMD 19h: outside GCC's ranges by avx512f, then vaes
      {"Milan", "AuthenticAMD", 0x00a00f11, {}, ALL, false, "znver3"},
      {"Genoa", "AuthenticAMD", 0x00a10f11, {}, ALL, false, "znver4"},
      {"Phoenix", "AuthenticAMD", 0x00a70f41, {}, ALL, false, "znver4"},
      {"Vermeer, vaes", "AuthenticAMD", 0x00a20f10, {"vaes"}, ALL, false, "znver3"},
      {"19h/44h, avx512f", "AuthenticAMD", 0x00a40f41, {"avx512f", "vaes"}, ALL, false, "znver4"},
      {"19h/44h, avx512f without its state",
       "AuthenticAMD",
       0x00a40f41,
       {"avx512f", "vaes"},
       AVX_ONLY,
       false,
       "znver3"},
      {"19h/B0h, nothing", "AuthenticAMD", 0x00ab0f00, {}, ALL, false, "x86-64-v2"},
      // AMD 1Ah: beyond 77h by avx512_vp2intersect
      {"Turin", "AuthenticAMD", 0x00b00f21, {}, ALL, false, "znver5"},
      {"1Ah/80h, avx512_vp2intersect",
       "AuthenticAMD",
       0x00b80f00,
       {"avx512_vp2intersect"},
       ALL,
       false,
       "znver5"},
      {"1Ah/80h, nothing", "AuthenticAMD", 0x00b80f00, {}, ALL, false, "x86-64-v2"},
      {"Phenom II", "AuthenticAMD", 0x00100f42, {}, ALL, false, "amdfam10"},
      {"Athlon 64: family 15 has no row", "AuthenticAMD", 0x00020fb1, {}, ALL, false, "x86-64-v2"},
      // Zhaoxin: "  Shanghai  ", or "CentaurHauls" from family 7
      {"KX-6000", "CentaurHauls", 0x000107b0, {}, ALL, false, "x86-64-v2"},
      {"KX-U6780A", "  Shanghai  ", 0x000307b1, {}, ALL, false, "lujiazui"},
      {"KX-7000", "CentaurHauls", 0x000507b0, {}, ALL, false, "yongfeng"},
      {"Zhaoxin 7/7Bh", "  Shanghai  ", 0x000707b0, {}, ALL, false, "shijidadao"},
      {"VIA Nano: Centaur before family 7",
       "CentaurHauls",
       0x000006fe,
       {},
       ALL,
       false,
       "x86-64-v2"},
      // Other vendors, and vendors with a byte wrong
      {"Hygon Dhyana", "HygonGenuine", 0x00900f01, {}, ALL, false, "x86-64-v2"},
      {"Intel's ebx, another edx",
       "GenuineIotel",
       0x0005065b,
       {"avx512_bf16"},
       ALL,
       false,
       "x86-64-v2"},
      {"AMD in capitals", "AUTHENTICAMD", 0x00b00f21, {}, ALL, false, "x86-64-v2"},
  };
  for (const Case &c : cases) {
    FakeCpu cpu(v2_processor(c.vendor, c.leaf1_eax, c.features, c.long_mode));
    EXPECT_STREQ(name_or_level(c.xcr0, c.recorded), c.march) << c.what;
  }

  // GCC reads leaf 7 subleaf 1 only within the count in subleaf 0's eax.
  {
    FakeCpu cpu(v2_processor("GenuineIntel", 0x0005065b, {"avx512_bf16", "avx512_vnni"}, true, 0));
    EXPECT_STREQ(name_or_level(ALL, false), "cascadelake");
    EXPECT_FALSE(cpu.was_asked(7, 1));
  }
  // No leaf 1 at all: no name, whatever the vendor.
  {
    FakeCpu cpu({{0x0, 0, vendor_leaf("GenuineIntel", 0)}});
    EXPECT_EQ(gcc_march_name(ALL, false), nullptr);
  }
}

// Every name the tables give is a -march= value of a compiler on this
// machine (GCC 12 knows the older ones, clang 22 nearly all; Zhaoxin's are
// GCC's alone and are only listed).
TEST(March, EveryNameIsACompilersName) {
  const std::vector<std::string> names = gcc_march_names();
  ASSERT_GT(names.size(), 40u);
  std::vector<std::string> compilers;
  for (const char *cc : {"gcc", "clang-22"}) {
    const std::string probe = std::string("command -v ") + cc + " >/dev/null 2>&1";
    if (system(probe.c_str()) == 0) compilers.push_back(cc);
  }
  if (compilers.empty()) GTEST_SKIP() << "no gcc or clang-22 here";
  std::string unchecked;
  for (const std::string &name : names) {
    bool known = false;
    for (const std::string &cc : compilers) {
      const std::string cmd =
          cc + " -march=" + name + " -x c -fsyntax-only /dev/null >/dev/null 2>&1";
      known = known || system(cmd.c_str()) == 0;
    }
    if (!known) unchecked += " " + name;
  }
  const bool clang = std::find(compilers.begin(), compilers.end(), "clang-22") != compilers.end();
  if (clang) {
    EXPECT_EQ(unchecked, " lujiazui yongfeng shijidadao") << "names no compiler here takes";
  } else if (!unchecked.empty()) {
    printf("note: no compiler here takes:%s (install clang-22 to check them)\n", unchecked.c_str());
  }
}

}  // namespace
