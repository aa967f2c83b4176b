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
      {"Atom N270: no long mode, still the tables' row",
       "GenuineIntel",
       0x000106c2,
       {},
       ALL,
       false,
       "bonnell",
       false},
      {"Skylake with long mode hidden",
       "GenuineIntel",
       0x000506e3,
       {},
       ALL,
       false,
       "skylake",
       false},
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
      // Other vendors, and vendors with a byte wrong: GCC compares leaf 0's
      // ebx alone, so a wrong byte in edx or ecx keeps the vendor
      {"Hygon Dhyana", "HygonGenuine", 0x00900f01, {}, ALL, false, "x86-64-v2"},
      {"Intel's ebx, another edx",
       "GenuineIotel",
       0x0005065b,
       {"avx512_bf16"},
       ALL,
       false,
       "cooperlake"},
      {"Intel's edx and ecx, another ebx",
       "GanuineIntel",
       0x0005065b,
       {"avx512_bf16"},
       ALL,
       false,
       "x86-64-v2"},
      {"AMD's ebx, another ecx", "AuthenticAMX", 0x00b00f21, {}, ALL, false, "znver5"},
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
  // No leaf 1 at all: GCC's driver reads nothing and keeps its first guess.
  {
    FakeCpu cpu({{0x0, 0, vendor_leaf("GenuineIntel", 0)}});
    EXPECT_STREQ(gcc_march_name(ALL, false), "i386");
  }
}

// A processor without long mode that GCC's tables do not list, with its own
// leaf 1 and 0x80000001 and, where given, the first four bytes of its brand.
std::vector<cpuid_entry> processor_32(const char (&vendor)[13], uint32_t leaf1_eax,
                                      uint32_t leaf1_ecx, uint32_t leaf1_edx, uint32_t ext1_ecx,
                                      uint32_t ext1_edx, uint32_t brand = 0) {
  return {{0x0, 0, vendor_leaf(vendor, 0x1)},
          {0x1, 0, {leaf1_eax, 0, leaf1_ecx, leaf1_edx}},
          {0x80000000, 0, {0x80000004, 0, 0, 0}},
          {0x80000001, 0, {0, 0, ext1_ecx, ext1_edx}},
          {0x80000002, 0, {brand, 0, 0, 0}}};
}

// What GCC 15's driver makes of a processor without long mode that its
// tables do not name (gcc/config/i386/driver-i386.cc, host_detect_local_cpu):
// by vendor and family, then the features in its order of tests. The names
// are those its text gives each branch.
TEST(March, WithoutLongModeAsGccsDriverGuesses) {
  // leaf 1 edx
  constexpr uint32_t FPU = 1u << 0, TSC = 1u << 4, CX8 = 1u << 8, CMOV = 1u << 15, MMX = 1u << 23,
                     FXSR = 1u << 24, SSE = 1u << 25, SSE2 = 1u << 26;
  constexpr uint32_t P5 = FPU | TSC | CX8, P6 = P5 | CMOV;
  // leaf 1 ecx
  constexpr uint32_t SSE3 = 1u << 0, SSSE3 = 1u << 9, SSE41 = 1u << 19, SSE42 = 1u << 20,
                     MOVBE = 1u << 22, XSAVE = 1u << 26, OSXSAVE = 1u << 27, AVX = 1u << 28;
  // leaf 0x80000001 ecx and edx
  constexpr uint32_t SSE4A = 1u << 6, MMXEXT = 1u << 22, THREEDNOWEXT = 1u << 30,
                     THREEDNOW = 1u << 31;
  constexpr uint32_t GEOD = 0x646f6547;  // "Geod", as "Geode(TM) Integrated Processor by AMD"
  const struct Case {
    const char *what;
    char vendor[13];
    uint32_t leaf1_eax, leaf1_ecx, leaf1_edx, ext1_ecx, ext1_edx, brand;
    const char *march;
  } cases[] = {
      // Intel family 6: the tables first, then the chain of family 6
      {"Pentium Pro", "GenuineIntel", 0x00000619, 0, P6, 0, 0, 0, "pentiumpro"},
      {"Pentium II", "GenuineIntel", 0x00000652, 0, P6 | MMX | FXSR, 0, 0, 0, "pentium2"},
      {"Pentium III", "GenuineIntel", 0x00000683, 0, P6 | MMX | FXSR | SSE, 0, 0, 0, "pentium3"},
      {"Pentium M (Dothan)", "GenuineIntel", 0x000006d8, 0, P6 | MMX | FXSR | SSE | SSE2, 0, 0, 0,
       "pentium-m"},
      {"Core Duo (Yonah)", "GenuineIntel", 0x000006e8, SSE3, P6 | MMX | FXSR | SSE | SSE2, 0, 0, 0,
       "pentium-m"},
      {"Atom Z2460 (Penwell, 06_27h)", "GenuineIntel", 0x00020670, SSE3 | SSSE3 | MOVBE,
       P6 | MMX | FXSR | SSE | SSE2, 0, 0, 0, "bonnell"},
      {"a family-6 model of the tables' age, SSSE3", "GenuineIntel", 0x00010661, SSE3 | SSSE3,
       P6 | MMX | FXSR | SSE | SSE2, 0, 0, 0, "core2"},
      {"an unknown family-6 model, SSE4.2 and MOVBE", "GenuineIntel", 0x000e06f0,
       SSE3 | SSSE3 | SSE41 | SSE42 | MOVBE, P6 | MMX | FXSR | SSE | SSE2, 0, 0, 0, "silvermont"},
      {"an unknown family-6 model, AVX", "GenuineIntel", 0x000e06f0,
       SSE3 | SSSE3 | SSE41 | SSE42 | MOVBE | XSAVE | OSXSAVE | AVX, P6 | MMX | FXSR | SSE | SSE2,
       0, 0, 0, "sandybridge"},
      // Intel families 4, 5 and 15
      {"486 DX4", "GenuineIntel", 0x00000480, 0, FPU, 0, 0, 0, "i486"},
      {"Quark X1000", "GenuineIntel", 0x00000590, 0, P5, 0, 0, 0, "pentium"},
      {"Pentium MMX", "GenuineIntel", 0x00000543, 0, P5 | MMX, 0, 0, 0, "pentium-mmx"},
      {"Pentium 4 (Northwood)", "GenuineIntel", 0x00000f29, 0, P6 | MMX | FXSR | SSE | SSE2, 0, 0,
       0, "pentium4"},
      {"Pentium 4 (Prescott) without EM64T", "GenuineIntel", 0x00000f34, SSE3,
       P6 | MMX | FXSR | SSE | SSE2, 0, 0, 0, "prescott"},
      // AMD: its own chain, whatever the family but for two branches
      {"K6", "AuthenticAMD", 0x00000562, 0, P5 | MMX, 0, 0, 0, "k6"},
      {"K6-2", "AuthenticAMD", 0x0000058c, 0, P5 | MMX, 0, THREEDNOW, 0, "k6-3"},
      {"Geode LX", "AuthenticAMD", 0x000005a2, 0, P5 | MMX, 0, MMXEXT | THREEDNOW | THREEDNOWEXT,
       GEOD, "geode"},
      {"Athlon (Thunderbird)", "AuthenticAMD", 0x00000642, 0, P6 | MMX | FXSR, 0,
       MMXEXT | THREEDNOW | THREEDNOWEXT, 0, "athlon"},
      {"Athlon XP", "AuthenticAMD", 0x00000681, 0, P6 | MMX | FXSR | SSE, 0,
       MMXEXT | THREEDNOW | THREEDNOWEXT, 0, "athlon-4"},
      {"3DNow! extensions outside family 6", "AuthenticAMD", 0x00000581, 0, P6 | MMX | FXSR | SSE,
       0, MMXEXT | THREEDNOW | THREEDNOWEXT, 0, "k6-3"},
      {"Sempron without long mode (family 15)", "AuthenticAMD", 0x00020fc2, SSE3,
       P6 | MMX | FXSR | SSE | SSE2, 0, MMXEXT | THREEDNOW | THREEDNOWEXT, 0, "k8-sse3"},
      {"Athlon 64 with long mode hidden", "AuthenticAMD", 0x00000f48, 0,
       P6 | MMX | FXSR | SSE | SSE2, 0, MMXEXT | THREEDNOW | THREEDNOWEXT, 0, "k8"},
      {"family 10h: the tables' row", "AuthenticAMD", 0x00100f42, SSE3,
       P6 | MMX | FXSR | SSE | SSE2, SSE4A, 0, 0, "amdfam10"},
      {"an AMD part with SSE4a, no row", "AuthenticAMD", 0x00000f80, SSE3,
       P6 | MMX | FXSR | SSE | SSE2, SSE4A, 0, 0, "amdfam10"},
      {"an AMD part with nothing", "AuthenticAMD", 0x00000500, 0, FPU, 0, 0, 0, "pentium"},
      // Every other vendor, Centaur's older parts among them: GCC keeps no
      // family for them, so its last chain answers by features alone.
      {"VIA C7", "CentaurHauls", 0x000006a9, SSE3, P6 | MMX | FXSR | SSE | SSE2, 0, 0, 0,
       "prescott"},
      {"VIA C3 (Nehemiah)", "CentaurHauls", 0x00000698, 0, P6 | MMX | FXSR | SSE, 0, 0, 0,
       "pentiumpro"},
      {"IDT WinChip C6", "CentaurHauls", 0x00000541, 0, P5 | MMX, 0, 0, 0, "pentium-mmx"},
      // GCC compares leaf 0's ebx alone: "Genu" is Intel, family 5 its P5.
      {"Transmeta Crusoe", "GenuineTMx86", 0x00000543, 0, P6 | MMX, 0, 0, 0, "pentium-mmx"},
      {"Transmeta Crusoe without MMX", "GenuineTMx86", 0x00000543, 0, P6, 0, 0, 0, "pentium"},
      {"an older Crusoe, TransmetaCPU: another vendor", "TransmetaCPU", 0x00000543, 0, P6 | MMX, 0,
       0, 0, "pentiumpro"},
      {"Cyrix 6x86", "CyrixInstead", 0x00000520, 0, FPU | CX8, 0, 0, 0, "pentium"},
      {"Cyrix MediaGX", "CyrixInstead", 0x00000440, 0, FPU, 0, 0, 0, "i386"},
      {"Zhaoxin, no row", "  Shanghai  ", 0x000107b0, SSE3 | SSSE3, P6 | MMX | FXSR | SSE | SSE2, 0,
       0, 0, "core2"},
      {"Intel family 16", "GenuineIntel", 0x00100f00, SSE3, P6 | MMX | FXSR | SSE | SSE2, 0, 0, 0,
       "prescott"},
  };
  for (const Case &c : cases) {
    FakeCpu cpu(processor_32(c.vendor, c.leaf1_eax, c.leaf1_ecx, c.leaf1_edx, c.ext1_ecx,
                             c.ext1_edx, c.brand));
    EXPECT_STREQ(march_answer(0x7, false), c.march) << c.what;
  }
  // AVX counts only where the kernel enabled its state: without it, the
  // unknown family-6 model above is a processor of SSE4.2 with XSAVE.
  FakeCpu cpu(processor_32("GenuineIntel", 0x000e06f0,
                           SSE3 | SSSE3 | SSE41 | SSE42 | MOVBE | XSAVE | OSXSAVE | AVX,
                           P6 | MMX | FXSR | SSE | SSE2, 0, 0));
  EXPECT_STREQ(march_answer(0x3, false), "goldmont");
  EXPECT_STREQ(march_answer(0, true), "sandybridge");  // a dump: every state enabled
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
      // The 32-bit names (pentium-m, athlon-4) are taken only with -m32.
      for (const char *bits : {"", " -m32"}) {
        const std::string cmd =
            cc + bits + " -march=" + name + " -x c -fsyntax-only /dev/null >/dev/null 2>&1";
        known = known || system(cmd.c_str()) == 0;
      }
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
