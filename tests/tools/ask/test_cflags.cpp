// The safe -march= name and the flags for a compiler over whole fake
// processors: a datasheet's list of instruction sets, set at the bits the
// table gives them (the live test in test_cflags.py checks those bits against
// the compilers themselves; these check the rules over them).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ask/cflags.h"
#include "ask/compiler_in_use.h"
#include "ask/compilers.h"
#include "ask/features.h"
#include "ask/isa.h"
#include "ask/level.h"
#include "ask/march.h"
#include "dumps/fake_cpu.h"
#include "feature_table.h"

namespace {

constexpr uint64_t ALL_STATE = 0xe7, AVX_STATE_ONLY = 0x7, WITH_AMX = 0x600e7;

// Zen 5 (Turin, family 1Ah model 02h) as AMD lists its extensions.
const std::vector<const char *> ZEN5 = {"mmx",
                                        "sse",
                                        "sse2",
                                        "sse3",
                                        "ssse3",
                                        "sse4.1",
                                        "sse4.2",
                                        "sse4a",
                                        "popcnt",
                                        "cx16",
                                        "sahf",
                                        "lzcnt",
                                        "avx",
                                        "avx2",
                                        "fma",
                                        "f16c",
                                        "bmi",
                                        "bmi2",
                                        "movbe",
                                        "aes",
                                        "pclmul",
                                        "vaes",
                                        "vpclmulqdq",
                                        "sha",
                                        "adx",
                                        "rdrnd",
                                        "rdseed",
                                        "fsgsbase",
                                        "clflushopt",
                                        "clwb",
                                        "clzero",
                                        "xsave",
                                        "xsaveopt",
                                        "xsavec",
                                        "xsaves",
                                        "prfchw",
                                        "mwaitx",
                                        "rdpid",
                                        "wbnoinvd",
                                        "pku",
                                        "shstk",
                                        "gfni",
                                        "avx512f",
                                        "avx512dq",
                                        "avx512ifma",
                                        "avx512cd",
                                        "avx512bw",
                                        "avx512vl",
                                        "avx512bf16",
                                        "avx512vbmi",
                                        "avx512vbmi2",
                                        "avx512vnni",
                                        "avx512bitalg",
                                        "avx512vpopcntdq",
                                        "avx512vp2intersect",
                                        "avxvnni",
                                        "movdiri",
                                        "movdir64b",
                                        "fxsr",
                                        "rdpru",
                                        "invpcid"};

// Sapphire Rapids as Intel lists it.
const std::vector<const char *> SAPPHIRE_RAPIDS = {"mmx",
                                                   "sse",
                                                   "sse2",
                                                   "sse3",
                                                   "ssse3",
                                                   "sse4.1",
                                                   "sse4.2",
                                                   "popcnt",
                                                   "cx16",
                                                   "sahf",
                                                   "lzcnt",
                                                   "avx",
                                                   "avx2",
                                                   "fma",
                                                   "f16c",
                                                   "bmi",
                                                   "bmi2",
                                                   "movbe",
                                                   "aes",
                                                   "pclmul",
                                                   "vaes",
                                                   "vpclmulqdq",
                                                   "sha",
                                                   "adx",
                                                   "rdrnd",
                                                   "rdseed",
                                                   "fsgsbase",
                                                   "clflushopt",
                                                   "clwb",
                                                   "xsave",
                                                   "xsaveopt",
                                                   "xsavec",
                                                   "xsaves",
                                                   "prfchw",
                                                   "rdpid",
                                                   "pku",
                                                   "gfni",
                                                   "avx512f",
                                                   "avx512dq",
                                                   "avx512ifma",
                                                   "avx512cd",
                                                   "avx512bw",
                                                   "avx512vl",
                                                   "avx512bf16",
                                                   "avx512vbmi",
                                                   "avx512vbmi2",
                                                   "avx512vnni",
                                                   "avx512bitalg",
                                                   "avx512vpopcntdq",
                                                   "avx512fp16",
                                                   "avxvnni",
                                                   "amx-tile",
                                                   "amx-int8",
                                                   "amx-bf16",
                                                   "movdiri",
                                                   "movdir64b",
                                                   "enqcmd",
                                                   "cldemote",
                                                   "ptwrite",
                                                   "waitpkg",
                                                   "serialize",
                                                   "tsxldtrk",
                                                   "uintr",
                                                   "sgx",
                                                   "pconfig",
                                                   "wbnoinvd",
                                                   "fxsr",
                                                   "shstk"};

cpuid_regs vendor_leaf(const char (&vendor)[13], uint32_t max_leaf) {
  uint32_t r[3];
  memcpy(r, vendor, 12);  // ebx, edx, ecx in the order the bytes are read
  return {max_leaf, r[0], r[2], r[1]};
}

// A processor of the vendor and leaf-1 signature with the named sets, long
// mode, the x87, CMPXCHG8B and CMOV the level asks for, and OSXSAVE.
std::vector<cpuid_entry> processor(const char (&vendor)[13], uint32_t leaf1_eax,
                                   const std::vector<const char *> &sets,
                                   const std::vector<const char *> &hidden = {}) {
  std::map<std::pair<uint32_t, uint32_t>, cpuid_regs> leaves = {
      {{0x0, 0}, vendor_leaf(vendor, 0x24)},
      {{0x1, 0}, {leaf1_eax, 0, 1u << 27, (1u << 0) | (1u << 8) | (1u << 15)}},
      {{0x7, 0}, {1, 0, 0, 0}},
      {{0x7, 1}, {0, 0, 0, 0}},
      {{0xd, 1}, {0, 0, 0, 0}},
      {{0x80000000, 0}, {0x80000008, 0, 0, 0}},
      {{0x80000001, 0}, {0, 0, 0, 1u << 29}},
      {{0x80000008, 0}, {0, 0, 0, 0}},
  };
  for (const char *name : sets) {
    bool skip = false;
    for (const char *h : hidden) skip = skip || strcmp(h, name) == 0;
    const int i = isa_index(name);
    EXPECT_GE(i, 0) << name;
    if (i < 0 || skip) continue;
    const isa_def &row = ISAS[static_cast<size_t>(i)];
    std::vector<cpuid_bit> bits(row.bits, row.bits + row.bit_count);
    for (const feat_def &f : FEATS) {  // one of the library's names: its own table's bit
      if (row.bit_count == 0 && strcmp(f.name, row.names[0].text) == 0)
        bits.push_back({f.leaf, f.subleaf, static_cast<cpuid_reg>(f.reg),
                        static_cast<uint32_t>(__builtin_ctz(f.mask))});
    }
    EXPECT_FALSE(bits.empty()) << name;
    for (const cpuid_bit &b : bits) {
      cpuid_regs &r = leaves[{b.leaf, b.subleaf}];
      uint32_t *regs[] = {&r.eax, &r.ebx, &r.ecx, &r.edx};
      *regs[b.reg] |= 1u << b.bit;
    }
  }
  std::vector<cpuid_entry> out;
  for (const auto &[key, regs] : leaves) out.push_back({key.first, key.second, regs});
  return out;
}

std::vector<const char *> without(std::vector<const char *> sets, const char *prefix) {
  std::vector<const char *> out;
  for (const char *s : sets)
    if (strncmp(s, prefix, strlen(prefix)) != 0) out.push_back(s);
  return out;
}

compiler release(const char *name) {
  compiler c{};
  EXPECT_TRUE(parse_compiler(name, c)) << name;
  return c;
}

bool has_word(const std::string &flags, const std::string &word) {
  return (" " + flags + " ").find(" " + word + " ") != std::string::npos;
}

// The sets the flags enable for a release: the name's, then each -m and -mno-
// in order (every set a flag names is its own; implications are the
// compiler's, and a real processor's sets already hold them).
isa_set enabled_by(const compiler &c, const std::string &flags) {
  isa_set set;
  size_t start = 0;
  while (start < flags.size()) {
    size_t end = flags.find(' ', start);
    if (end == std::string::npos) end = flags.size();
    const std::string word = flags.substr(start, end - start);
    start = end + 1;
    if (word == "-m32") continue;  // the code's width, no set
    if (word.rfind("-march=", 0) == 0) {
      EXPECT_TRUE(name_features(c, word.c_str() + 7, set)) << word;
    } else if (word.rfind("-mtune=", 0) == 0) {
      isa_set ignored;
      EXPECT_TRUE(name_features(c, word.c_str() + 7, ignored)) << word;
    } else if (word.rfind("-mno-", 0) == 0) {
      const int i = isa_index(word.c_str() + 5);
      EXPECT_GE(i, 0) << word;
      if (i >= 0) set.reset(static_cast<size_t>(i));
    } else {
      const int i = isa_index(word.c_str() + 2);
      EXPECT_TRUE(word.rfind("-m", 0) == 0 && i >= 0) << word;
      if (i >= 0) set.set(static_cast<size_t>(i));
    }
  }
  return set;
}

// The sets the release takes a flag for and predefines a macro for.
isa_set known_macros(const compiler &c) {
  isa_set set;
  for (size_t i = 0; i < ISA_ROWS; ++i)
    set.set(i, ISAS[i].macro != nullptr && isa_known(ISAS[i], c.family, c.version));
  return set;
}

// What -march=native enables there: every set the processor has that the
// release takes a flag for and predefines a macro for.
isa_set native(const compiler &c, uint64_t xcr0, bool recorded) {
  cpuid_leaves leaves;
  const isa_set has = processor_isas_for(c.family, c.version, leaves, xcr0, recorded);
  return has & known_macros(c);
}

// A processor of the vendor and leaf-1 signature with exactly the sets of
// has, each at the bits the table gives it (Key Locker's second bit among
// them; AVX10's version and width in leaf 0x24), and long mode.
std::vector<cpuid_entry> processor_with(const char (&vendor)[13], uint32_t leaf1_eax,
                                        const isa_set &has) {
  const size_t count = ISA_ROWS;
  const isa_def *rows = ISAS;
  std::vector<const char *> names;
  for (size_t i = 0; i < count; ++i)
    if (has[i]) names.push_back(rows[i].name);
  std::vector<cpuid_entry> leaves = processor(vendor, leaf1_eax, names);
  uint32_t avx10 = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!has[i]) continue;
    if (rows[i].avx10 != 0)
      avx10 = std::max(avx10, rows[i].avx10 | (rows[i].avx10_512 ? 1u << 18 : 0u));
  }
  if (avx10 != 0) leaves.push_back({0x24, 0, {0, avx10, 0, 0}});
  return leaves;
}

// A set's own bit: its row's first, or the library's for one of its names.
cpuid_bit own_bit(const isa_def &row) {
  if (row.bit_count > 0) return row.bits[0];
  for (const feat_def &f : FEATS) {
    if (strcmp(f.name, row.names[0].text) == 0)
      return {f.leaf, f.subleaf, static_cast<cpuid_reg>(f.reg),
              static_cast<uint32_t>(__builtin_ctz(f.mask))};
  }
  return {0, 0, EAX, 0};
}

// The same processor with one set taken away alone: its bit cleared, or for
// AVX10's sets that share one bit, the version or the 512-bit width lowered.
std::vector<cpuid_entry> without_set(std::vector<cpuid_entry> leaves, size_t set) {
  const isa_def &row = ISAS[set];
  const cpuid_bit bit = own_bit(row);
  for (cpuid_entry &e : leaves) {
    if (row.avx10 != 0 && e.leaf == 0x24) {
      if (row.avx10_512) {
        e.regs.ebx &= ~(1u << 18);
        continue;
      }
      if (row.avx10 == 2) {
        e.regs.ebx = (e.regs.ebx & ~0xffu) | 1;
        continue;
      }
    }
    if (row.avx10 != 0 && (row.avx10_512 || row.avx10 == 2)) continue;
    if (e.leaf != bit.leaf || e.subleaf != bit.subleaf) continue;
    uint32_t *regs[] = {&e.regs.eax, &e.regs.ebx, &e.regs.ecx, &e.regs.edx};
    *regs[bit.reg] &= ~(1u << bit.bit);
  }
  return leaves;
}

}  // namespace

// Every set the table marks as deciding, taken away alone from a processor
// that a name bringing it fits, takes the name away: --cflags gives every
// release another name, one without the set (or, where no 64-bit name fits
// at all, plain x86-64 and -mno- for its own set), and enables no set the
// processor lacks; --march gives the level where GCC's tables gave the name.
// Were one set's mark lost (GFNI's, say), the name would stay for a processor
// without it, and this would say which.
TEST(Cflags, EveryDecidingSetTakesItsNamesAway) {
  const size_t count = ISA_ROWS;
  const isa_def *rows = ISAS;
  // The sets a compiler emits from plain code on its own, written out here
  // so that a mark lost from the table is noticed twice: the x86-64 levels'
  // sets, every AVX-512 and AVX10 set, AVX-VNNI, AVX-IFMA, AVX-NE-CONVERT,
  // AVX-VNNI-INT8 and -INT16, FMA4, XOP, TBM, GFNI, PCLMUL and APX.
  const char *const DECIDING[] = {
      "mmx",          "popcnt",
      "sse",          "sse2",
      "sse3",         "ssse3",
      "sse4.1",       "sse4.2",
      "avx",          "avx2",
      "fma4",         "xop",
      "fma",          "avx512f",
      "bmi",          "bmi2",
      "pclmul",       "avx512vl",
      "avx512bw",     "avx512dq",
      "avx512cd",     "avx512er",
      "avx512pf",     "avx512vbmi",
      "avx512ifma",   "avx5124vnniw",
      "avx5124fmaps", "avx512vpopcntdq",
      "avx512vbmi2",  "gfni",
      "avx512vnni",   "avx512bitalg",
      "avx512bf16",   "avx512vp2intersect",
      "abm",          "cx16",
      "f16c",         "sahf",
      "lzcnt",        "movbe",
      "tbm",          "avxvnni",
      "avx512fp16",   "avxifma",
      "avxvnniint8",  "avxneconvert",
      "avxvnniint16", "apxf",
      "avx10.1-256",  "avx10.1-512",
      "avx10.2-256",  "avx10.2-512",
      "avx10.1",      "avx10.2",
  };
  isa_set decides;
  for (const char *name : DECIDING) {
    const int i = isa_index(name);
    ASSERT_GE(i, 0) << name;
    decides.set(static_cast<size_t>(i));
  }
  for (size_t i = 0; i < count; ++i)
    EXPECT_EQ(deciding_isas()[i], decides[i]) << rows[i].name << ": the table's mark";
  // A signature no table names, for each vendor of names; the levels are any
  // other vendor's.
  const struct {
    name_vendor vendor;
    char id[13];
    uint32_t eax;
  } VENDORS[] = {
      {name_vendor::INTEL, "GenuineIntel", 0x000f06f0},  // family 6, model ffh
      {name_vendor::AMD, "AuthenticAMD", 0x0ff00f00},    // family 10eh
      {name_vendor::ZHAOXIN, "  Shanghai  ", 0x000006f0},
      {name_vendor::LEVEL, "HygonGenuine", 0x00900f01},
  };
  isa_set tried, brought;
  int cases = 0;
  for (const char *family : {"gcc", "clang"}) {
    for (int version = 1; version < 99; ++version) {
      compiler c{};
      if (!parse_compiler((std::string(family) + "-" + std::to_string(version)).c_str(), c))
        continue;
      const std::vector<march_name> names = march_names(c);
      for (const march_name &m : names) brought |= m.features;
      for (size_t i = 0; i < count; ++i) {
        if (!decides[i]) continue;
        for (const auto &v : VENDORS) {
          const march_name *n = nullptr;
          for (const march_name &m : names)
            if (n == nullptr && m.vendor == v.vendor && m.features[i]) n = &m;
          if (n == nullptr) continue;
          const std::string why = std::string(family) + "-" + std::to_string(version) + ", " +
                                  n->name + " without " + rows[i].name;
          const std::vector<cpuid_entry> whole = processor_with(v.id, v.eax, n->features);
          {
            FakeCpu cpu(whole);
            isa_set fits;
            const std::string flags = cflags_for(c, 0, true);
            const std::string march = flags.substr(7, flags.find(' ') - 7);
            ASSERT_TRUE(name_features(c, march.c_str(), fits)) << why << ": " << flags;
            EXPECT_TRUE(fits[i]) << why << ": the whole processor gets " << flags;
          }
          FakeCpu cpu(without_set(whole, i));
          const std::string flags = cflags_for(c, 0, true);
          const std::string march = flags.substr(7, flags.find(' ') - 7);
          isa_set sets;
          ASSERT_TRUE(name_features(c, march.c_str(), sets)) << why << ": " << flags;
          isa_set floor;
          ASSERT_TRUE(name_features(c, "x86-64", floor));
          if (sets[i]) {
            // Only where no 64-bit name fits at all (no SSE2, say): the plain
            // x86-64, whose own set -mno- takes away.
            EXPECT_EQ(march, "x86-64") << why << ": " << flags;
            EXPECT_TRUE(floor[i]) << why << ": " << flags;
            EXPECT_TRUE(has_word(flags, std::string("-mno-") + rows[i].name))
                << why << ": " << flags;
          } else {
            EXPECT_NE(march, n->name) << why << ": " << flags;
          }
          EXPECT_FALSE(enabled_by(c, flags)[i]) << why << ": " << flags;
          tried.set(i);
          ++cases;
        }
      }
    }
  }
  // Every deciding set some name of some release brings was tried.
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(tried[i], (brought & decides)[i]) << rows[i].name;
  EXPECT_GT(cases, 500);

  // --march: for the names GCC 15's tables give these processors, each
  // deciding set of the name taken away alone gives the level.
  const struct {
    const char *name;
    char id[13];
    uint32_t eax;
  } NAMED[] = {
      {"znver5", "AuthenticAMD", 0x00b00f20},          // family 1ah model 02h
      {"sapphirerapids", "GenuineIntel", 0x000806f8},  // 06_8fh
      {"bdver2", "AuthenticAMD", 0x00610f00},          // family 15h model 10h
      {"diamondrapids", "GenuineIntel", 0x00400f10},   // family 13h model 01h
      {"lujiazui", "  Shanghai  ", 0x000307b0},        // family 7 model 3bh
  };
  isa_set march_tried;
  for (const auto &n : NAMED) {
    isa_set sets;
    ASSERT_TRUE(name_features(newest_gcc(), n.name, sets)) << n.name;
    const std::vector<cpuid_entry> whole = processor_with(n.id, n.eax, sets);
    {
      FakeCpu cpu(whole);
      ASSERT_STREQ(march_answer(0, true), n.name);
    }
    for (size_t i = 0; i < count; ++i) {
      if (!decides[i] || !sets[i]) continue;
      FakeCpu cpu(without_set(whole, i));
      const int level = check_levels(0, true).level;
      if (level == 0) {
        // No level at all (x86-64's own sets: no 64-bit code is safe): --march
        // has nothing to fall back to and keeps the name, and --cflags (above)
        // gives x86-64 with -mno-.
        isa_set floor;
        ASSERT_TRUE(name_features(newest_gcc(), "x86-64", floor));
        EXPECT_TRUE(floor[i]) << n.name << " without " << rows[i].name;
        continue;
      }
      EXPECT_STREQ(march_answer(0, true), level_name(level))
          << n.name << " without " << rows[i].name;
      march_tried.set(i);
    }
  }
  EXPECT_GT(march_tried.count(), 40u);
}

TEST(Cflags, NamesAndFlagsOfWholeProcessors) {
  const struct Case {
    const char *what;
    std::vector<cpuid_entry> leaves;
    uint64_t xcr0;
    bool recorded;
    const char *march;  // the safe --march
    // per release: the -march= name, and the -mtune= (nullptr: none)
    std::vector<std::vector<const char *>> releases;
  } cases[] = {
      {"Zen 5",
       processor("AuthenticAMD", 0x00b00f20, ZEN5),
       ALL_STATE,
       false,
       "znver5",
       {{"gcc-15", "znver5", nullptr},
        {"gcc-12", "znver3", nullptr},  // GCC 12 stops at znver3 and cannot tune for it
        {"gcc-13", "znver4", nullptr},
        {"clang-22", "znver5", nullptr},
        {"clang-16", "znver4", nullptr},
        {"clang-14", "znver3", nullptr}}},
      {"Zen 5 whose hypervisor hides AVX-512",
       processor("AuthenticAMD", 0x00b00f20, without(ZEN5, "avx512")),
       ALL_STATE,
       false,
       "x86-64-v3",
       {{"gcc-15", "znver3", "znver5"},
        {"gcc-12", "znver3", nullptr},
        {"clang-19", "znver3", "znver5"}}},
      {"Zen 5 whose kernel leaves AVX-512's state off",
       processor("AuthenticAMD", 0x00b00f20, ZEN5),
       AVX_STATE_ONLY,
       false,
       "x86-64-v3",
       {{"gcc-15", "znver3", "znver5"}, {"gcc-12", "znver3", nullptr}}},
      {"the same, recorded: a dump's state counts as enabled",
       processor("AuthenticAMD", 0x00b00f20, ZEN5),
       0,
       true,
       "znver5",
       {{"gcc-15", "znver5", nullptr}}},
      {"Zen 5 under Windows: no pku, which does not decide",
       processor("AuthenticAMD", 0x00b00f20, ZEN5, {"pku"}),
       ALL_STATE,
       false,
       "znver5",
       {{"gcc-15", "znver5", nullptr}}},
      {"Sapphire Rapids",
       processor("GenuineIntel", 0x000806f8, SAPPHIRE_RAPIDS),
       WITH_AMX,
       false,
       "sapphirerapids",
       // GCC 12's name brings AVX512-VP2INTERSECT, which decides
       {{"gcc-15", "sapphirerapids", nullptr},
        {"gcc-13", "sapphirerapids", nullptr},
        {"gcc-12", "icelake-server", "sapphirerapids"},
        {"clang-14", "icelake-server", "sapphirerapids"},
        {"clang-16", "sapphirerapids", nullptr}}},
      {"a model newer than every table, with Sapphire Rapids' sets",
       processor("GenuineIntel", 0x000e06f0, SAPPHIRE_RAPIDS),
       WITH_AMX,
       false,
       "x86-64-v4",
       {{"gcc-15", "sapphirerapids", nullptr}, {"clang-22", "sapphirerapids", nullptr}}},
      {"a Skylake Pentium: no AVX, no BMI, no SHA",
       processor("GenuineIntel", 0x000506e3,
                 {"mmx",    "sse",    "sse2",   "sse3",     "ssse3",      "sse4.1", "sse4.2",
                  "popcnt", "cx16",   "sahf",   "lzcnt",    "movbe",      "aes",    "pclmul",
                  "adx",    "rdrnd",  "rdseed", "fsgsbase", "clflushopt", "xsave",  "xsaveopt",
                  "xsavec", "xsaves", "prfchw", "sgx",      "fxsr"}),
       ALL_STATE,
       false,
       "x86-64-v2",
       {{"gcc-15", "goldmont-plus", "skylake"}, {"clang-22", "goldmont-plus", "skylake"}}},
      {"another vendor: the levels alone",
       processor("HygonGenuine", 0x00900f01, without(ZEN5, "avx512")),
       ALL_STATE,
       false,
       "x86-64-v3",
       {{"gcc-15", "x86-64-v3", nullptr}, {"clang-22", "x86-64-v3", nullptr}}},
  };
  for (const Case &c : cases) {
    FakeCpu cpu(c.leaves);
    EXPECT_STREQ(march_answer(c.xcr0, c.recorded), c.march) << c.what;
    for (const std::vector<const char *> &r : c.releases) {
      const compiler cc = release(r[0]);
      const std::string flags = cflags_for(cc, c.xcr0, c.recorded);
      const std::string why = std::string(c.what) + ", " + r[0] + ": " + flags;
      EXPECT_EQ(flags.rfind(std::string("-march=") + r[1] + " ", 0), 0u) << why;
      if (r[2] != nullptr) {
        EXPECT_TRUE(has_word(flags, std::string("-mtune=") + r[2])) << why;
      } else {
        EXPECT_EQ(flags.find("-mtune="), std::string::npos) << why;
      }
      // Exactly the sets -march=native enables, as far as the release has
      // macros for them, and every flag one the release takes.
      EXPECT_EQ(enabled_by(cc, flags) & known_macros(cc), native(cc, c.xcr0, c.recorded)) << why;
    }
  }
}

// Zen 5 says PREFETCHI in AMD's own bit, which clang 22 reads and GCC does
// not: each release's flags follow its own -march=native.
TEST(Cflags, EachReleaseCountsTheBitsItReads) {
  std::vector<cpuid_entry> leaves = processor("AuthenticAMD", 0x00b00f20, ZEN5);
  for (cpuid_entry &e : leaves) {
    if (e.leaf == 0x80000000) e.regs.eax = 0x80000021;
  }
  leaves.push_back({0x80000021, 0, {1u << 20, 0, 0, 0}});
  FakeCpu cpu(leaves);
  EXPECT_TRUE(has_word(cflags_for(release("gcc-15"), ALL_STATE, false), "-mno-prefetchi"));
  EXPECT_TRUE(has_word(cflags_for(release("clang-19"), ALL_STATE, false), "-mno-prefetchi"));
  EXPECT_FALSE(has_word(cflags_for(release("clang-22"), ALL_STATE, false), "-mno-prefetchi"));
  EXPECT_EQ(cflags_for(release("clang-22"), ALL_STATE, false).rfind("-march=znver5", 0), 0u);
}

// The case of a processor whose AVX-512 is hidden, in the compiler's words:
// no AVX-512 set reaches GCC 12, and none is taken away that was never there.
TEST(Cflags, HiddenAvx512ReachesNoRelease) {
  FakeCpu cpu(processor("AuthenticAMD", 0x00b00f20, without(ZEN5, "avx512")));
  for (const char *name : {"gcc-11", "gcc-12", "gcc-15", "clang-14", "clang-22"}) {
    const std::string flags = cflags_for(release(name), ALL_STATE, false);
    EXPECT_EQ(flags.find("-mavx512"), std::string::npos) << name << ": " << flags;
    EXPECT_FALSE(enabled_by(release(name), flags)[static_cast<size_t>(isa_index("avx512f"))])
        << name;
  }
}

// A processor without long mode runs no 64-bit code: -m32 and the name GCC's
// driver gives it, never -march=x86-64, which would promise long mode.
TEST(Cflags, ThirtyTwoBitProcessorsGetTheDriversName) {
  // A Pentium M (Dothan): family 6 model 13, SSE2, NX, no long mode.
  FakeCpu cpu({{0x0, 0, {0x2, 0x756e6547, 0x6c65746e, 0x49656e69}},  // GenuineIntel
               {0x1, 0, {0x000006d8, 0x00000816, 0x00000180, 0xafe9fbff}},
               {0x80000000, 0, {0x80000004, 0, 0, 0}},
               {0x80000001, 0, {0, 0, 0, 0x00100000}}});  // NX alone
  for (const char *name : {"gcc-11", "gcc-15", "clang-14", "clang-22"})
    EXPECT_EQ(cflags_for(release(name), 0, true), "-m32 -march=pentium-m") << name;
}

// Every release's -m32 line takes its name from that release's own rows: a
// Zen 5 whose dump records no extended leaves (so no long mode, no LAHF, no
// LZCNT) is no znver5 to any release, and no release is given a name it
// lacks; the sets beyond the name are -m flags the release takes, and the
// 64-bit-only ones (UINTR, APX) never appear.
TEST(Cflags, ThirtyTwoBitLinesAreEachReleasesOwn) {
  std::vector<cpuid_entry> leaves;
  for (const cpuid_entry &e : processor("AuthenticAMD", 0x00b00f20, ZEN5))
    if (e.leaf < 0x80000000) leaves.push_back(e);
  const struct {
    const char *what;
    std::vector<cpuid_entry> leaves;
  } cases[] = {
      {"Zen 5, basic leaves only", leaves},
      {"Sapphire Rapids without long mode",
       [] {
         std::vector<cpuid_entry> l = processor("GenuineIntel", 0x000806f8, SAPPHIRE_RAPIDS);
         for (cpuid_entry &e : l)
           if (e.leaf == 0x80000001) e.regs.edx &= ~(1u << 29);
         return l;
       }()},
  };
  for (const auto &c : cases) {
    FakeCpu cpu(c.leaves);
    for (const char *name : {"gcc-11", "gcc-12", "gcc-13", "gcc-14", "gcc-15", "clang-14",
                             "clang-16", "clang-19", "clang-22"}) {
      const compiler cc = release(name);
      const std::string flags = cflags_for(cc, WITH_AMX, false);
      const std::string why = std::string(c.what) + ", " + name + ": " + flags;
      ASSERT_EQ(flags.rfind("-m32 -march=", 0), 0u) << why;
      const std::string march = flags.substr(12, flags.find(' ', 12) - 12);
      isa_set sets;
      EXPECT_TRUE(takes_32bit_name(cc, march.c_str()) || name_features(cc, march.c_str(), sets))
          << why;
      EXPECT_EQ(march.rfind("x86-64", 0), std::string::npos) << why;
      EXPECT_FALSE(has_word(flags, "-muintr") || has_word(flags, "-mapxf")) << why;
      if (!takes_32bit_name(cc, march.c_str())) {
        // a row of the release: exactly the sets -march=native enables
        isa_set expected = native(cc, WITH_AMX, false);
        for (const char *only64 : {"uintr", "apxf"})
          expected.reset(static_cast<size_t>(isa_index(only64)));
        EXPECT_EQ(enabled_by(cc, flags) & known_macros(cc), expected) << why;
      }
    }
    // The newest releases tune for the processor's own name; GCC 12 has none.
    EXPECT_EQ(has_word(cflags_for(release("gcc-12"), WITH_AMX, false), "-mtune=znver5"), false);
  }
  FakeCpu cpu(leaves);
  EXPECT_TRUE(has_word(cflags_for(release("gcc-15"), WITH_AMX, false), "-mtune=znver5"));
}

// The driver's 32-bit names over the processors they are for, the same in
// every release: GCC compares leaf 0's ebx alone, so a Transmeta Crusoe
// (GenuineTMx86) is Intel's family 5 to it.
TEST(Cflags, DriversThirtyTwoBitNamesInEveryRelease) {
  constexpr uint32_t FPU = 1u << 0, CX8 = 1u << 8, CMOV = 1u << 15, MMX = 1u << 23, FXSR = 1u << 24,
                     SSE = 1u << 25, SSE2 = 1u << 26;
  const struct {
    const char *what;
    char vendor[13];
    uint32_t eax, ecx, edx, ext_edx;
    const char *flags;
  } cases[] = {
      {"Transmeta Crusoe", "GenuineTMx86", 0x00000543, 0, FPU | CX8 | CMOV | MMX, 0,
       "-m32 -march=pentium-mmx"},
      {"Pentium III", "GenuineIntel", 0x00000683, 0, FPU | CX8 | CMOV | MMX | FXSR | SSE, 0,
       "-m32 -march=pentium3"},
      {"Pentium 4 (Prescott) without EM64T", "GenuineIntel", 0x00000f34, 1u << 0,
       FPU | CX8 | CMOV | MMX | FXSR | SSE | SSE2, 0, "-m32 -march=prescott"},
      {"Athlon XP", "AuthenticAMD", 0x00000681, 0, FPU | CX8 | CMOV | MMX | FXSR | SSE,
       (1u << 30) | (1u << 31), "-m32 -march=athlon-4"},
      {"486", "GenuineIntel", 0x00000480, 0, FPU, 0, "-m32 -march=i486"},
  };
  for (const auto &c : cases) {
    FakeCpu cpu({{0x0, 0, ::vendor_leaf(c.vendor, 1)},
                 {0x1, 0, {c.eax, 0, c.ecx, c.edx}},
                 {0x80000000, 0, {0x80000001, 0, 0, 0}},
                 {0x80000001, 0, {0, 0, 0, c.ext_edx}}});
    for (const char *name : {"gcc-11", "gcc-12", "gcc-15", "clang-14", "clang-22"})
      EXPECT_EQ(cflags_for(release(name), 0, true), c.flags) << c.what << ", " << name;
  }
}

TEST(Cflags, CompilerNames) {
  const struct {
    const char *text;
    bool known;
    compiler_family family;
    int version;
  } cases[] = {
      {"gcc-12", true, compiler_family::gcc, 12},
      {"gcc-12.2.0", true, compiler_family::gcc, 12},  // gcc -dumpversion
      {"gcc-11", true, compiler_family::gcc, 11},
      {"gcc-15", true, compiler_family::gcc, 15},
      {"clang-22.1.8", true, compiler_family::clang, 22},
      {"clang-14", true, compiler_family::clang, 14},
      {"gcc-10", false, compiler_family::gcc, 0},
      {"gcc-16", false, compiler_family::gcc, 0},
      {"clang-13.0.1", false, compiler_family::gcc, 0},
      {"gcc-", false, compiler_family::gcc, 0},
      {"gcc-12.", false, compiler_family::gcc, 0},
      {"gcc-12..2", false, compiler_family::gcc, 0},
      {"gcc-012", false, compiler_family::gcc, 0},
      {"gcc-12x", false, compiler_family::gcc, 0},
      {"gcc12", false, compiler_family::gcc, 0},
      {"GCC-12", false, compiler_family::gcc, 0},
      {"icc-12", false, compiler_family::gcc, 0},
      {"", false, compiler_family::gcc, 0},
  };
  for (const auto &c : cases) {
    compiler out{};
    EXPECT_EQ(parse_compiler(c.text, out), c.known) << c.text;
    if (!c.known) continue;
    EXPECT_EQ(out.family, c.family) << c.text;
    EXPECT_EQ(out.version, c.version) << c.text;
  }
  EXPECT_EQ(known_compilers(), "gcc-11 to gcc-15, clang-14 to clang-22");
}

// What a compiler's -dumpversion and --version say of it, as the vendors'
// builds print them.
TEST(Cflags, TheCompilerInUseByItsOwnWords) {
  const std::string FSF = "\nCopyright (C) 2022 Free Software Foundation, Inc.\n";
  const struct {
    const char *dumpversion;
    std::string version;
    int state;
    const char *release;  // for known; the words named otherwise
  } cases[] = {
      {"12\n", "gcc (Debian 12.2.0-14+deb12u1) 12.2.0" + FSF, compiler_in_use::known, "gcc-12"},
      {"12\n", "cc (Debian 12.2.0-14+deb12u1) 12.2.0" + FSF, compiler_in_use::known, "gcc-12"},
      {"13\n", "gcc (GCC) 13.2.1 20231205 (Red Hat 13.2.1-6)" + FSF, compiler_in_use::known,
       "gcc-13"},
      {"11.4.0\n", "gcc (Ubuntu 11.4.0-1ubuntu1~22.04) 11.4.0" + FSF, compiler_in_use::known,
       "gcc-11"},
      {"15.1.0\n", "gcc (GCC) 15.1.0" + FSF, compiler_in_use::known, "gcc-15"},
      {"14.0.6\n", "Debian clang version 14.0.6\nTarget: x86_64-pc-linux-gnu\n",
       compiler_in_use::known, "clang-14"},
      {"18.1.3\n", "Ubuntu clang version 18.1.3 (1ubuntu1)\n", compiler_in_use::known, "clang-18"},
      {"16.0.3\n", "AMD clang version 16.0.3 (CLANG: AOCC_4.1.0-Build#270 2023_07_10)\n",
       compiler_in_use::known, "clang-16"},
      {"4.2.1\n", "clang version 22.1.8\n", compiler_in_use::known, "clang-22"},  // the line says
      {"10\n", "gcc (Debian 10.2.1-6) 10.2.1" + FSF, compiler_in_use::other_release, "gcc 10"},
      {"16\n", "gcc (GCC) 16.0.0 20250601 (experimental)" + FSF, compiler_in_use::other_release,
       "gcc 16"},
      {"13.0.1\n", "Ubuntu clang version 13.0.1-2ubuntu2\n", compiler_in_use::other_release,
       "clang 13"},
      {"", "tcc version 0.9.27 (x86_64 Linux)\n", compiler_in_use::other_compiler,
       "tcc version 0.9.27 (x86_64 Linux)"},
      {"2024.0.0\n", "Intel(R) oneAPI DPC++/C++ Compiler 2024.0.0 (2024.0.0.20231017)\n",
       compiler_in_use::other_compiler, "Intel(R) oneAPI DPC++/C++ Compiler 2024.0.0"},
      {"", "true (GNU coreutils) 9.1" + FSF, compiler_in_use::other_compiler,
       "true (GNU coreutils) 9.1"},  // the FSF's, but no release of its own
      {"12\n", "gcc (Debian 11.3.0-12) 11.3.0" + FSF, compiler_in_use::other_compiler,
       "gcc (Debian 11.3.0-12) 11.3.0"},  // the two answers disagree
  };
  for (const auto &c : cases) {
    const compiler_in_use found = identify_compiler(c.dumpversion, c.version);
    EXPECT_EQ(found.state, c.state) << c.version;
    if (c.state == compiler_in_use::known) {
      const compiler want = release(c.release);
      EXPECT_EQ(found.c.family, want.family) << c.version;
      EXPECT_EQ(found.c.version, want.version) << c.version;
    } else {
      EXPECT_NE(found.said.find(c.release), std::string::npos) << found.said;
    }
  }
}

// A release no dated source shows takes only names of the release below
// it, and each name brings at least every set either neighbour gives it: a
// name that brought fewer would let the compiler use a set the processor
// lacks. Both neighbours are known, checked or read off their source.
TEST(Cflags, BridgedReleasesNameNoMoreAndBringNoLess) {
  int bridged = 0;
  for (const char *family : {"gcc", "clang"}) {
    for (int version = 1; version < 99; ++version) {
      compiler c{};
      if (!parse_compiler((std::string(family) + "-" + std::to_string(version)).c_str(), c) ||
          release_rows_known(c) != rows_known::bridged)
        continue;
      ++bridged;
      const compiler below{c.family, version - 1}, above{c.family, version + 1};
      for (const compiler &side : {below, above}) {
        compiler parsed{};
        ASSERT_TRUE(parse_compiler(
            (std::string(family) + "-" + std::to_string(side.version)).c_str(), parsed))
            << family << "-" << version;
        EXPECT_NE(release_rows_known(side), rows_known::bridged) << family << "-" << side.version;
      }
      for (const march_name &n : march_names(c)) {
        isa_set lower, upper;
        EXPECT_TRUE(name_features(below, n.name, lower))
            << family << "-" << version << " names " << n.name << " beyond the release below";
        if (!name_features(above, n.name, upper)) upper.reset();  // dropped above: knl in GCC 15
        const isa_set missing = (lower | upper) & ~n.features;
        for (size_t i = 0; i < ISA_ROWS; ++i) {
          EXPECT_FALSE(missing[i])
              << family << "-" << version << " " << n.name << " lacks " << ISAS[i].name;
        }
      }
    }
  }
  EXPECT_EQ(bridged, 3);  // GCC 14; clang 15 and 17
}

// Every name GCC's processor tables give (march.cpp) has its sets in GCC
// 15's row, so that --march can check them; and a name's row never names a
// set the table lacks. The driver's guesses for 32-bit processors are no
// 64-bit names.
TEST(Cflags, EveryGccNameHasItsSets) {
  for (const std::string &name : gcc_table_names()) {
    isa_set sets;
    EXPECT_TRUE(name_features(newest_gcc(), name.c_str(), sets)) << name;
    EXPECT_TRUE(sets[static_cast<size_t>(isa_index("sse2"))]) << name;
  }
}
