/*
 * Feeds the library's cpuid probes with tables of leaf, subleaf and register values and checks
 * what they decode: identity, features, caches and clocks. Each FakeCpu answers the probes while
 * it is in scope, so it is built before the call under test, and its was_asked tells whether a
 * leaf was read at all. That second check matters because a value of 0 may come from a skipped
 * leaf or from a leaf that held zeros. The rate arithmetic at the end needs no processor and takes
 * its samples as arguments.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "cpu_probe.h"
#include "cpus.h"
#include "dumps/fake_cpu.h"

namespace {

// The second argument is the highest basic leaf, which the probes compare against before they read
// a leaf. 0x10 covers leaves 4 and 7 but not 0x16, while 0x16 below just reaches the clock leaf.
const cpuid_regs AMD_LEAF0 = vendor_leaf("AuthenticAMD", 0x10);
const cpuid_regs INTEL_LEAF0 = vendor_leaf("GenuineIntel", 0x16);

// --- identity ---------------------------------------------------------------

TEST(Vendor, BytesComeFromEbxEdxEcx) {
  // Registers are listed as eax, ebx, ecx, edx, but the text runs ebx, edx, ecx, low byte first:
  // 0x68747541 is "Auth", 0x69746e65 is "enti", 0x444d4163 is "cAMD". Taking ecx before edx would
  // give "AuthcAMDenti".
  FakeCpu cpu({{0x0, 0, {0x10, 0x68747541, 0x444d4163, 0x69746e65}}});  // AuthenticAMD
  char vendor[VENDOR_SIZE];
  get_vendor(vendor);
  EXPECT_STREQ(vendor, "AuthenticAMD");
}

TEST(Vendor, EndsAtANulInsideTheTwelveBytes) {
  // The NUL stands in for the fifth of the twelve bytes, so ebx holds "Genu" and edx starts with
  // the terminator; the seven bytes after it must not show.
  FakeCpu cpu({{0x0, 0, vendor_leaf("Genu\0neIntel", 0xd)}});
  char vendor[VENDOR_SIZE];
  get_vendor(vendor);
  EXPECT_STREQ(vendor, "Genu");
}

TEST(Brand, UnknownWhenTheBrandLeavesAreMissing) {
  // The brand text spans leaves 0x80000002 to 0x80000004, so a highest leaf of 0x80000003 is one
  // short. The answer is then "Unknown" as a whole, not the part that could be read. A highest
  // leaf of 0 stands for a processor with no extended leaves.
  for (uint32_t highest : {0x80000000u, 0x80000003u, 0x00000000u}) {
    FakeCpu cpu(std::vector<cpuid_entry>{{0x80000000, 0, {highest, 0, 0, 0}}} +
                brand_leaves("Should not be read", 18));
    char brand[BRAND_SIZE];
    read_brand(brand);
    EXPECT_STREQ(brand, "Unknown") << std::hex << highest;
    EXPECT_FALSE(cpu.was_asked(0x80000002));
    EXPECT_FALSE(cpu.was_asked(0x80000004));
  }
}

TEST(Brand, TrimsLeadingBlanksOnly) {
  // With "xy" added the text fills all 48 bytes of the three leaves and leaves no NUL among them,
  // so the reader has to supply the terminator and the buffer needs a 49th byte.
  const std::string all48 = "Intel(R) Core(TM) i9-9900K CPU @ 3.60GHz......";  // 46 so far
  struct Case {
    const char *what;
    std::string raw;
    std::string want;
  } cases[] = {
      {"plain", "AMD EPYC", "AMD EPYC"},
      {"48 bytes, no NUL", all48 + "xy", all48 + "xy"},
      {"leading blanks go, trailing stay", "      Intel(R) Xeon(R)  ", "Intel(R) Xeon(R)  "},
      {"leading blanks of a full 48", std::string(8, ' ') + std::string(40, 'z'),
       std::string(40, 'z')},
      {"only blanks", std::string(48, ' '), ""},
      {"first byte NUL", std::string("\0AMD", 4), ""},
      {"a tab is not a blank", "\tAMD", "\tAMD"},
  };
  for (const Case &c : cases) {
    // The highest extended leaf lies above 0x80000004, so the range check passes and only the
    // trimming decides the result.
    FakeCpu cpu(std::vector<cpuid_entry>{{0x80000000, 0, {0x80000008, 0, 0, 0}}} +
                brand_leaves(c.raw.data(), c.raw.size()));
    char brand[BRAND_SIZE];
    read_brand(brand);
    EXPECT_EQ(std::string(brand), c.want) << c.what;
  }
}

// The extended family (bits 20-27) is added only when the family is 15: 0x00200F00 gives 15 + 2 =
// 17. The extended model (bits 16-19) becomes the model's high nibble for families 6 and 15:
// 0x000906EA gives 9 * 16 + 14 = 158. Family 5 ignores both, so 0x0FF50543 stays at model 4.
TEST(Signature, DecodesFamilyModelStepping) {
  struct Case {
    const char *what;
    uint32_t eax;
    int family, model, stepping;
  } cases[] = {
      {"family 15, ext family 2", 0x00200F00, 17, 0, 0},
      {"family 15, ext family 0xA, ext model 0 (Zen 3)", 0x00A00F11, 25, 1, 1},
      {"family 15, ext model 5 in the high nibble", 0x00A50F00, 25, 80, 0},
      {"family 6, ext model 9, model 14", 0x000906EA, 6, 158, 10},
      {"family 5 ignores ext model and family", 0x0FF50543, 5, 4, 3},
      {"type (bits 12-13) and bits 28-31 unused", 0xF0003621, 6, 2, 1},
      {"all zero", 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    cpu_signature s = decode_signature(c.eax);
    EXPECT_EQ(s.family, c.family) << c.what;
    EXPECT_EQ(s.model, c.model) << c.what;
    EXPECT_EQ(s.stepping, c.stepping) << c.what;
  }
}

// --- features ---------------------------------------------------------------

// Leaf 1 ecx/edx and leaf 7 ebx with every bit set.
FakeCpu *everything(uint32_t highest_basic = 0x10) {
  // The caller owns the object and must keep it alive while it probes; the tests hold it in a
  // unique_ptr. A highest_basic below 7 leaves the leaf 7 row in the table but puts it out of
  // range.
  return new FakeCpu({{0x0, 0, vendor_leaf("GenuineIntel", highest_basic)},
                      {0x1, 0, {0, 0, 0xffffffff, 0xffffffff}},
                      {0x7, 0, {0, 0xffffffff, 0, 0}},
                      {0x80000000, 0, {0x80000008, 0, 0, 0}},
                      {0x80000001, 0, {0, 0, 0, 1u << 29}}});
}

// With a single bit set, exactly one name may answer 1. Two rows that share a leaf, register and
// mask, or a row under the wrong name, fail here.
TEST(Features, EveryRowNameAnswersOnItsOwnBit) {
  for (int row = 0; row < FEAT_COUNT; ++row) {
    const feat_def &f = FEATS[row];
    // The register is chosen by f.reg: 1 is ebx, 2 is ecx and anything else edx. The others stay
    // zero so that no other row can answer.
    cpuid_regs regs = {0, 0, 0, 0};
    (f.reg == 1 ? regs.ebx : f.reg == 2 ? regs.ecx : regs.edx) = f.mask;
    FakeCpu cpu({{0x0, 0, vendor_leaf("GenuineIntel", 0x10)}, {f.leaf, 0, regs}});
    for (int other = 0; other < FEAT_COUNT; ++other) {
      EXPECT_EQ(has_feature(FEATS[other].name), other == row ? 1 : 0)
          << FEATS[other].name << " with only the bit of " << f.name;
    }
  }
}

TEST(Features, NamesAreExactAndCaseSensitive) {
  std::unique_ptr<FakeCpu> cpu(everything());
  // Near misses of real names: wrong case, a prefix, an extra character, a blank at either end.
  // Unknown names give -1, which callers can tell from 0, a known feature that is absent.
  for (const char *name : {"", "AVX", "Sse", "avx51", "avx512", "x86", "sse4", "ss", "avx2 ",
                           " avx", "hypervisorx", "X64"}) {
    EXPECT_EQ(has_feature(name), -1) << '"' << name << '"';
  }
  EXPECT_EQ(has_feature(nullptr), -1);
  EXPECT_EQ(has_feature("avx512f"), 1);
  EXPECT_EQ(has_feature("x64"), 1);
}

TEST(Features, Sse3AndSsse3AreDistinctRows) {
  // "sse3" is contained in "ssse3", so a lookup by substring would mix up the two. Bit 9 of ecx
  // belongs to ssse3 and bit 0 to sse3.
  FakeCpu cpu({{0x1, 0, {0, 0, 1u << 9, 0}}});  // ssse3 only
  EXPECT_EQ(has_feature("ssse3"), 1);
  EXPECT_EQ(has_feature("sse3"), 0);
}

TEST(Features, HypervisorIsTestedButNeverListed) {
  // Bit 31 of leaf 1 ecx is the hypervisor bit. The name can be queried, but the list text stays
  // empty even though the bit is set.
  FakeCpu cpu({{0x1, 0, {0, 0, 1u << 31, 0}}});
  EXPECT_EQ(has_feature("hypervisor"), 1);
  char list[FEATURE_LIST_SIZE];
  feature_list_text(list);
  EXPECT_STREQ(list, "");
}

TEST(Features, X64NeedsTheExtendedLeaf) {
  {
    // Bit 29 is set in a leaf that lies just out of range, so a probe that skipped the range check
    // would answer 1.
    FakeCpu cpu({{0x80000000, 0, {0x80000000, 0, 0, 0}}, {0x80000001, 0, {0, 0, 0, 1u << 29}}});
    EXPECT_EQ(has_feature("x64"), 0);
    EXPECT_FALSE(cpu.was_asked(0x80000001));
  }
  {
    FakeCpu cpu({{0x80000000, 0, {0x80000001, 0, 0, 0}}, {0x80000001, 0, {0, 0, 0, 1u << 29}}});
    EXPECT_EQ(test_x64(), 1);
  }
  {
    // Every bit but 29 is set, so testing for a nonzero register would wrongly answer 1.
    FakeCpu cpu({{0x80000000, 0, {0x80000001, 0, 0, 0}}, {0x80000001, 0, {0, 0, 0, ~(1u << 29)}}});
    EXPECT_EQ(test_x64(), 0);
  }
}

// A processor whose basic leaves stop below 7 answers leaf 7 with another
// leaf's registers; here they are all ones.
TEST(Features, Leaf7RowsAreZeroBelowLeaf7) {
  std::unique_ptr<FakeCpu> cpu(everything(6));
  for (const char *name : {"bmi1", "avx2", "bmi2", "rdseed", "sha", "avx512f"}) {
    EXPECT_EQ(has_feature(name), 0) << name;
  }
  // avx is a leaf 1 bit, so the limit of 6 must not switch it off along with the leaf 7 rows.
  EXPECT_EQ(has_feature("avx"), 1);
  char list[FEATURE_LIST_SIZE];
  feature_list_text(list);
  EXPECT_EQ(std::string(list).find("avx2"), std::string::npos) << list;
  EXPECT_FALSE(cpu->was_asked(7));
}

TEST(Features, Leaf7RowsAnswerFromLeaf7AtLeaf7) {
  // The limit is inclusive: a highest leaf equal to 7 makes leaf 7 readable.
  std::unique_ptr<FakeCpu> cpu(everything(7));
  EXPECT_EQ(has_feature("avx2"), 1);
  EXPECT_EQ(has_feature("sha"), 1);
}

// The text is the inside of a JSON array: quoted names with commas between them, no brackets, and
// an empty string for no features. The order is fixed but is not bit order: avx512f (bit 16 of
// leaf 7 ebx) follows sha (bit 29).
TEST(FeatureList, NoneThreeAndAll) {
  char list[FEATURE_LIST_SIZE];
  {
    FakeCpu none({{0x0, 0, vendor_leaf("GenuineIntel", 0x10)}});
    feature_list_text(list);
    EXPECT_STREQ(list, "");
  }
  {
    FakeCpu three({{0x1, 0, {0, 0, 0, 1u << 25 | 1u << 26 | 1u << 28}}});  // sse, sse2, htt
    feature_list_text(list);
    EXPECT_STREQ(list, "\"sse\",\"sse2\",\"htt\"");
  }
  {
    std::unique_ptr<FakeCpu> all(everything());
    feature_list_text(list);
    EXPECT_STREQ(list,
                 "\"sse\",\"sse2\",\"htt\",\"sse3\",\"ssse3\",\"fma\",\"sse41\",\"sse42\","
                 "\"popcnt\",\"aes\",\"avx\",\"f16c\",\"rdrand\",\"bmi1\",\"avx2\",\"bmi2\","
                 "\"rdseed\",\"sha\",\"avx512f\"");
    // 19 names with 82 letters, 38 quotes and 18 commas make 138, so the buffer needs at least 139
    // bytes with the NUL. A new listed feature changes this sum.
    EXPECT_EQ(strlen(list), 138u);
  }
}

// --- caches -----------------------------------------------------------------

struct CacheCase {
  const char *what;
  std::vector<cpuid_entry> cpu;
  // In the order L1d, L1i, L2, L3, each in KB; 0 means that no size was found.
  cache_sizes want;
};

// The descriptors become subleaves 0, 1, 2 and so on of leaf 4. A highest_basic of 3 keeps them in
// the table but out of range.
std::vector<cpuid_entry> intel(std::vector<cpuid_regs> descriptors, uint32_t highest_basic = 0x16) {
  return std::vector<cpuid_entry>{{0x0, 0, vendor_leaf("GenuineIntel", highest_basic)}} +
         subleaves(4, descriptors);
}

// highest_ext picks the route: from 0x8000001D on the descriptor walk, below it the older leaves
// as far as they are in range.
std::vector<cpuid_entry> amd(uint32_t highest_ext, std::vector<cpuid_entry> rest) {
  return std::vector<cpuid_entry>{{0x0, 0, AMD_LEAF0}, {0x80000000, 0, {highest_ext, 0, 0, 0}}} +
         rest;
}

// Every size distinct, so that a fault that swaps or confuses two fields shows.
const cpuid_regs L1D_48K = cache_desc(DATA, 1, 12, 64, 64);
// A size is ways * line bytes * sets * partitions: here 8 * 64 * 64 = 32768 bytes, or 32 KB.
const cpuid_regs L1I_32K = cache_desc(INSTRUCTION, 1, 8, 64, 64);
const cpuid_regs L2_1M = cache_desc(UNIFIED, 2, 16, 64, 1024);
const cpuid_regs L3_32M = cache_desc(UNIFIED, 3, 16, 64, 32768);

// AMD's older leaves: 0x80000005 ecx[31:24] L1d KB, edx[31:24] L1i KB;
// 0x80000006 ecx[31:16] L2 KB, edx[31:18] L3 in 512 KB units.
const cpuid_entry AMD_L1_64K_32K = {0x80000005, 0, {0, 0, 64u << 24 | 0x0140, 32u << 24 | 0x0140}};
// The L3 field counts units of 512 KB, so 16 gives 8192 KB, while the L2 field is in KB already.
// The low bits are filled in both registers and must be shifted away.
const cpuid_entry AMD_L2_512K_L3_8M = {
    0x80000006, 0, {0, 0, 512u << 16 | 0x6140, 16u << 18 | 0x9140}};

TEST(Caches, RoutesAndDescriptors) {
  // A walk ends at type 0, so an L1d descriptor after one is not seen. A later descriptor of the
  // same level replaces the earlier: 256 KB, then 512 KB, gives 512 and not 768. The large L3 is
  // 16 * 64 * 2^22 = 2^32 bytes, which would wrap to 0 in 32 bits but is 4194304 KB in 64.
  const CacheCase cases[] = {
      {"leaf 4: L1d, L1i, L2, L3", intel({L1D_48K, L1I_32K, L2_1M, L3_32M}), {48, 32, 1024, 32768}},
      {"first descriptor of type 0", intel({{0, 0, 0, 0}, L1D_48K}), {0, 0, 0, 0}},
      {"unified level 1 sets neither L1",
       intel({cache_desc(UNIFIED, 1, 8, 64, 64), L2_1M}),
       {0, 0, 1024, 0}},
      {"two level-2 descriptors: the later wins",
       intel({cache_desc(DATA, 2, 8, 64, 512), cache_desc(INSTRUCTION, 2, 8, 64, 1024)}),
       {0, 0, 512, 0}},
      {"level 4 is passed over",
       intel({cache_desc(UNIFIED, 4, 16, 64, 65536), L3_32M}),
       {0, 0, 0, 32768}},
      {"partitions count", intel({cache_desc(UNIFIED, 3, 16, 64, 8192, 4)}), {0, 0, 0, 32768}},
      {"size beyond 32 bits of bytes, multiplied in 64",
       intel({cache_desc(UNIFIED, 3, 16, 64, 1u << 22)}),
       {0, 0, 0, 4194304}},
      {"basic leaves below 4: no walk", intel({L1D_48K, L2_1M}, 3), {0, 0, 0, 0}},
      {"not AuthenticAMD (Hygon) takes leaf 4",
       std::vector<cpuid_entry>{{0x0, 0, vendor_leaf("HygonGenuine", 0xd)},
                                {0x80000000, 0, {0x8000001f, 0, 0, 0}}} +
           subleaves(4, {L1D_48K, L2_1M}) + subleaves(0x8000001d, {L3_32M}),
       {48, 0, 1024, 0}},
      {"AMD at 0x8000001D walks 0x8000001D",
       amd(0x8000001d, subleaves(0x8000001d, {L1D_48K, L1I_32K, L2_1M, L3_32M}) +
                           subleaves(4, {cache_desc(DATA, 1, 1, 64, 1)}) +
                           std::vector<cpuid_entry>{AMD_L1_64K_32K, AMD_L2_512K_L3_8M}),
       {48, 32, 1024, 32768}},
      {"AMD at 0x8000001C reads the older leaves",
       amd(0x8000001c, subleaves(0x8000001d, {L1D_48K}) +
                           std::vector<cpuid_entry>{AMD_L1_64K_32K, AMD_L2_512K_L3_8M}),
       {64, 32, 512, 8192}},
      {"AMD ending at 0x80000005: no L2 or L3 read",
       amd(0x80000005, {AMD_L1_64K_32K, AMD_L2_512K_L3_8M}),
       {64, 32, 0, 0}},
      {"AMD ending at 0x80000004: nothing read",
       amd(0x80000004, {AMD_L1_64K_32K, AMD_L2_512K_L3_8M}),
       {0, 0, 0, 0}},
  };
  for (const CacheCase &c : cases) {
    FakeCpu cpu(c.cpu);
    cache_sizes got = probe_caches();
    EXPECT_EQ(got.l1d_kb, c.want.l1d_kb) << c.what;
    EXPECT_EQ(got.l1i_kb, c.want.l1i_kb) << c.what;
    EXPECT_EQ(got.l2_kb, c.want.l2_kb) << c.what;
    EXPECT_EQ(got.l3_kb, c.want.l3_kb) << c.what;
  }
}

TEST(Caches, OutOfRangeLeavesAreNeverAsked) {
  {
    // The table does hold leaf 4, so only the limit of 3 keeps the walk from asking for it.
    FakeCpu cpu(intel({L1D_48K}, 3));
    probe_caches();
    EXPECT_FALSE(cpu.was_asked(4));
  }
  {
    FakeCpu cpu(amd(0x80000005, {AMD_L1_64K_32K, AMD_L2_512K_L3_8M}));
    probe_caches();
    EXPECT_TRUE(cpu.was_asked(0x80000005));
    EXPECT_FALSE(cpu.was_asked(0x80000006));
    EXPECT_FALSE(cpu.was_asked(0x8000001d));
  }
}

TEST(Caches, AtMostSixteenDescriptors) {
  // None of these has type 0, so only the cap ends the walk, after subleaf 15. Without a cap, a
  // processor that kept answering with a valid type would keep the loop going.
  std::vector<cpuid_regs> descriptors(16, cache_desc(DATA, 1, 8, 64, 64));  // subleaves 0-15
  descriptors.push_back(L3_32M);                                            // subleaf 16
  FakeCpu cpu(intel(descriptors));
  cache_sizes got = probe_caches();
  EXPECT_EQ(got.l1d_kb, 32);
  EXPECT_EQ(got.l3_kb, 0);
  EXPECT_TRUE(cpu.was_asked(4, 15));
  EXPECT_FALSE(cpu.was_asked(4, 16));
}

// --- clocks -----------------------------------------------------------------

TEST(NominalClocks, FromLeaf16Only) {
  // Only the low 16 bits carry the MHz: 0xabcd0bb8 gives 0x0bb8 = 3000 and 0x12340e10 gives 0x0e10
  // = 3600.
  const cpuid_entry leaf16 = {0x16, 0, {0xabcd0bb8, 0x12340e10, 100, 0}};  // 3000, 3600, bus 100
  {
    FakeCpu cpu({{0x0, 0, vendor_leaf("GenuineIntel", 0x15)}, leaf16});
    nominal_clocks c = probe_nominal_clocks();
    EXPECT_EQ(c.base_mhz, 0);
    EXPECT_EQ(c.max_mhz, 0);
    EXPECT_FALSE(cpu.was_asked(0x16));
  }
  {
    FakeCpu cpu({{0x0, 0, INTEL_LEAF0}, leaf16});
    nominal_clocks c = probe_nominal_clocks();
    EXPECT_EQ(c.base_mhz, 3000);  // bits above 15 dropped
    EXPECT_EQ(c.max_mhz, 3600);
  }
  {
    FakeCpu cpu({{0x0, 0, vendor_leaf("AuthenticAMD", 0x16)}, leaf16});  // no vendor test
    EXPECT_EQ(probe_nominal_clocks().base_mhz, 3000);
  }
}

// The rate is ticks divided by elapsed microseconds, truncated: 150000000 / 50000 = 3000. Without
// elapsed time there is no rate and the answer is -1; a rate that does not fit an int gives
// INT_MIN. A counter that falls by one counts as a huge unsigned difference, hence INT_MIN, where
// a signed -1 over 50 ms would truncate to 0.
TEST(MeasuredClock, RateFromSamples) {
  struct Case {
    const char *what;
    timespec t0;
    uint64_t c0;
    timespec t1;
    uint64_t c1;
    int want;
  } cases[] = {
      {"50 ms at 3 GHz", {100, 0}, 1000, {100, 50000000}, 1000 + 150000000, 3000},
      {"fraction truncated", {100, 0}, 0, {100, 50000000}, 150049999, 3000},
      {"nanoseconds borrow a second", {1, 990000000}, 0, {2, 40000000}, 150000100, 3000},
      {"sleep cut short to 10 ms", {5, 0}, 0, {5, 10000000}, 30000000, 3000},
      {"clock stood still", {7, 500}, 0, {7, 500}, 150000000, -1},
      {"clock went backwards", {7, 500}, 0, {6, 500}, 150000000, -1},
      {"counter stood still", {1, 0}, 42, {1, 50000000}, 42, 0},
      {"counter went backwards", {1, 0}, 1000000, {1, 50000000}, 999999, INT_MIN},
      {"rate beyond 2^31 MHz", {1, 0}, 0, {2, 0}, 3000000000000000ull, INT_MIN},
      {"largest rate that fits", {1, 0}, 0, {2, 0}, 2147483647000000ull, INT_MAX},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(mhz_from_samples(c.t0, c.c0, c.t1, c.c1), c.want) << c.what;
  }
}

}  // namespace
