// The tools' own parts over fake processors and fixture trees: the dump
// writer, the usable-feature test, the quota reader and the renderings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "available.h"
#include "cpus.h"
#include "dump_reader.h"
#include "dump_writer.h"
#include "fake_cpu.h"
#include "fake_xcr0.h"
#include "level.h"
#include "render.h"
#include "usable.h"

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
  const std::string text = prometheus_text(report, {"sse", "sse2", "hypervisor", "avx2", "x64"}, 3);
  for (const char *line :
       {"ombrix_cpu_info{vendor=\"GenuineIntel\",brand=\"A \\\"quoted\\\" back\\\\slash\\nline "
        "\xef\xbf\xbd\",family=\"6\",model=\"151\",stepping=\"2\"} 1\n",
        "ombrix_cpu_feature{name=\"sse\"} 1\n", "ombrix_cpu_feature{name=\"sse2\"} 0\n",
        "ombrix_cpu_feature{name=\"hypervisor\"} 0\n", "ombrix_cpu_feature{name=\"avx2\"} 1\n",
        "ombrix_cpu_feature{name=\"x64\"} 1\n", "ombrix_cpu_cache_bytes{level=\"l1d\"} 49152\n",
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
