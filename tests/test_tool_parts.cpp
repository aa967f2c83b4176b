// The tools' own parts over fake processors and fixture trees: the dump
// writer, the usable-feature test, the quota reader and the renderings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "ask/available.h"
#include "ask/level.h"
#include "ask/names.h"
#include "ask/usable.h"
#include "cpus.h"
#include "dumps/dump_reader.h"
#include "dumps/dump_writer.h"
#include "dumps/fake_cpu.h"
#include "fake_xcr0.h"
#include "speak/render.h"

namespace {

const std::string FIXTURES = OMBRIX_FIXTURES;

std::string written_leaves() {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  write_processor_leaves(out);
  fclose(out);
  std::string s(text, size);
  free(text);
  return s;
}

std::set<uint32_t> leaves_of(const std::string &dump) {
  std::set<uint32_t> leaves;
  std::vector<cpuid_block> blocks;
  dump_error err;
  EXPECT_TRUE(parse_dump(dump, blocks, err)) << err.message;
  for (const cpuid_block &b : blocks)
    for (const cpuid_entry &e : b) leaves.insert(e.leaf);
  return leaves;
}

// Every basic leaf up to the one leaf 0 names and every extended leaf up to
// the one 0x80000000 names, the last of each included, with the subleaves of
// the walked leaves; and what was written reads back as the same registers.
TEST(DumpWriter, EveryLeafOfBothRanges) {
  FakeCpu cpu(std::vector<cpuid_entry>{
                  {0x0, 0, vendor_leaf("GenuineIntel", 0x16)},
                  {0x1, 0, {0x000906ea, 0x00100800, 0x7ffafbbf, 0xbfebfbff}},  // no hypervisor
                  {0x7, 0, {0x1, 0x029c6fbf, 0, 0}},
                  {0x7, 1, {0x00000010, 0, 0, 0}},
                  {0xb, 0, {1, 2, 0x100, 0}},
                  {0xb, 1, {4, 8, 0x201, 0}},
                  {0xd, 0, {0x7, 0x340, 0x340, 0}},
                  {0xd, 2, {0x100, 0x240, 0, 0}},
                  {0x16, 0, {3600, 5000, 100, 0}},
                  {0x80000000, 0, {0x80000008, 0, 0, 0}},
                  {0x80000008, 0, {0x3027, 0, 0, 0}},
              } +
              subleaves(4, {cache_desc(DATA, 1, 8, 64, 64), cache_desc(UNIFIED, 2, 4, 64, 1024)}));
  const std::string dump = written_leaves();
  std::set<uint32_t> want;
  for (uint32_t leaf = 0; leaf <= 0x16; ++leaf) want.insert(leaf);
  for (uint32_t leaf = 0x80000000; leaf <= 0x80000008; ++leaf) want.insert(leaf);
  EXPECT_EQ(leaves_of(dump), want);
  for (const char *line :
       {"   0x00000016 0x00: eax=0x00000e10 ebx=0x00001388", "   0x80000008 0x00: eax=0x00003027",
        "   0x00000004 0x02: eax=0x00000000", "   0x00000007 0x01: eax=0x00000010",
        "   0x0000000b 0x02: eax=0x00000000", "   0x0000000d 0x02: eax=0x00000100"}) {
    EXPECT_NE(dump.find(line), std::string::npos) << line;
  }
  EXPECT_FALSE(cpu.was_asked(0x40000000));  // no hypervisor bit, no hypervisor range
  EXPECT_FALSE(cpu.was_asked(0x17));
  EXPECT_FALSE(cpu.was_asked(0x80000009));
}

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

// The hypervisor from leaf 0x40000000's signature, in systemd-detect-virt's
// words; asked only where leaf 1 says a hypervisor is there.
TEST(Hypervisor, SignaturesInSystemdsWords) {
  const struct {
    const char signature[13];
    bool bit;
    const char *name;
  } cases[] = {
      {"KVMKVMKVM\0\0\0", true, "kvm"},      {"Linux KVM Hv", true, "kvm"},
      {"Microsoft Hv", true, "microsoft"},   {"VMwareVMware", true, "vmware"},
      {"XenVMMXenVMM", true, "xen"},         {"TCGTCGTCGTCG", true, "qemu"},
      {"VBoxVBoxVBox", true, "oracle"},      {" lrpepyh  vr", true, "parallels"},
      {"prl hyperv  ", true, "parallels"},   {"bhyve bhyve ", true, "bhyve"},
      {"ACRNACRNACRN", true, "acrn"},        {"QNXQVMBSQG\0\0", true, "qnx"},
      {"Apple VZ\0\0\0\0", true, "apple"},   {"SRESRESRESRE", true, "sre"},
      {"KVMKVMKVM   ", true, "vm-other"},  // blanks where KVM writes NULs
      {"kvmkvmkvm\0\0\0", true, "vm-other"}, {"\0\0\0\0\0\0\0\0\0\0\0\0", true, "vm-other"},
      {"KVMKVMKVM\0\0\0", false, "none"},
  };
  for (const auto &c : cases) {
    uint32_t regs[3];
    memcpy(regs, c.signature, sizeof regs);
    FakeCpu cpu({{0x0, 0, vendor_leaf("AuthenticAMD", 0x10)},
                 {0x1, 0, {0x00b00f21, 0, c.bit ? 1u << 31 : 0, 0}},
                 {0x40000000, 0, {0x40000001, regs[0], regs[1], regs[2]}}});
    EXPECT_STREQ(hypervisor_name(), c.name) << c.name;
    EXPECT_EQ(cpu.was_asked(0x40000000), c.bit) << c.name;
  }
}

// The fixture trees hold proc/self/{cgroup,mountinfo} and the cgroup files at
// their mount points; limits.json says what each must give.
TEST(Available, QuotaFromEveryHierarchyLayout) {
  std::ifstream in(FIXTURES + "/cgroup/limits.json");
  const nlohmann::json limits = nlohmann::json::parse(in);
  ASSERT_GT(limits.size(), 10u);
  for (const auto &[name, limit] : limits.items()) {
    const std::string root = FIXTURES + "/cgroup/" + name;
    EXPECT_EQ(cgroup_cpu_limit(root), limit.get<int>()) << name;
    const int expected = limit.get<int>() > 0 && limit.get<int>() < 8 ? limit.get<int>() : 8;
    EXPECT_EQ(available_processors(8, root), expected) << name;
  }
  EXPECT_EQ(available_processors(1, FIXTURES + "/cgroup/v2-quota"), 1);  // the mask is lower
  EXPECT_EQ(available_processors(0, "/no/such/root"), 1);
}

TEST(Render, KernelListSyntax) {
  struct Case {
    std::vector<int> cpus;
    const char *text;
  } cases[] = {
      {{}, ""},
      {{3}, "3"},
      {{0, 1}, "0-1"},
      {{0, 1, 2}, "0-2"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 16}, "0-7,16"},
      {{1, 3, 4, 5, 9, 10}, "1,3-5,9-10"},
  };
  for (const Case &c : cases) EXPECT_EQ(cpu_list_text(c.cpus), c.text);
}

TEST(Render, KindsIgnoreOnlyTheMeasuredClock) {
  const std::string p = R"({"l2_kb":1280,"current_mhz":3600,"x64":1})";
  const std::string p_slower = R"({"l2_kb":1280,"current_mhz":-2147483648,"x64":1})";
  const std::string e = R"({"l2_kb":2048,"current_mhz":3600,"x64":1})";
  const auto kinds = group_kinds({{0, p}, {1, p_slower}, {2, e}, {16, p}, {17, e}});
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_EQ(kind_record(kinds[0], nullptr), R"({"cpus":"0-1,16","count":3,"report":)" + p + "}");
  EXPECT_EQ(kind_record(kinds[1], "a.txt"),
            R"({"dump":"a.txt","cpus":"2,17","count":2,"report":)" + e + "}");
}

TEST(Render, PrometheusEscapesLabelsAndKeepsBaseUnits) {
  const auto report = nlohmann::ordered_json::parse(
      R"({"vendor":"GenuineIntel","brand":"A \"quoted\" back\\slash\nline \ufffd","family":6,)"
      R"("model":151,"stepping":2,"physical_cores":8,"logical_cores":16,"l1d_kb":48,"l1i_kb":0,)"
      R"("l2_kb":1280,"l3_kb":30720,"base_mhz":0,"max_mhz":5000,"current_mhz":-1,)"
      R"("features":["sse","avx2"],"hypervisor":0,"x64":1})");
  const std::vector<std::string> usable = {"sse", "x64"};
  prometheus_extras extras;
  extras.level = 3;
  extras.march = "alderlake";
  extras.hypervisor = "none";
  extras.usable = &usable;
  const std::string text =
      prometheus_text(report, {"sse", "sse2", "hypervisor", "avx2", "x64"}, extras);
  for (const char *line :
       {"ombrix_cpu_info{vendor=\"GenuineIntel\",brand=\"A \\\"quoted\\\" back\\\\slash\\nline "
        "\xef\xbf\xbd\",family=\"6\",model=\"151\",stepping=\"2\",march=\"alderlake\","
        "hypervisor=\"none\"} 1\n",
        "ombrix_cpu_feature_usable{name=\"sse\"} 1\n",
        "ombrix_cpu_feature_usable{name=\"avx2\"} 0\n",
        "ombrix_cpu_feature_usable{name=\"x64\"} 1\n", "ombrix_cpu_feature{name=\"sse\"} 1\n",
        "ombrix_cpu_feature{name=\"sse2\"} 0\n", "ombrix_cpu_feature{name=\"hypervisor\"} 0\n",
        "ombrix_cpu_feature{name=\"avx2\"} 1\n", "ombrix_cpu_feature{name=\"x64\"} 1\n",
        "ombrix_cpu_cache_bytes{level=\"l1d\"} 49152\n",
        "ombrix_cpu_cache_bytes{level=\"l3\"} 31457280\n",
        "ombrix_cpu_frequency_hertz{kind=\"max\"} 5000000000\n",
        "ombrix_cpu_cores{kind=\"logical\"} 16\n", "ombrix_cpu_cores{kind=\"physical\"} 8\n",
        "# TYPE ombrix_cpu_cache_bytes gauge\n", "ombrix_cpu_x86_64_level 3\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Zero caches and rates, and the measured -1, are left out.
  for (const char *absent : {"level=\"l1i\"", "kind=\"base\"", "kind=\"current\""})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  // Every line a comment or a sample: no raw line feed inside a label.
  const std::regex line_form(R"((# (HELP|TYPE) .*|[a-z_][a-z0-9_]*(\{.*\})? -?\d+))");
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_TRUE(std::regex_match(text.substr(start, end - start), line_form))
        << text.substr(start, end - start);
}

}  // namespace
