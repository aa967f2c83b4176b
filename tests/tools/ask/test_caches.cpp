// The caches of machines of several processors, each processor a fake whose
// leaves are written as its vendor documents them; the instances expected are
// those the vendor's documentation gives for the part (which cores share each
// cache), not what the code computes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ask/caches.h"
#include "cpus.h"
#include "dumps/fake_cpu.h"
#include "speak/render.h"

namespace {

// One descriptor of leaf 4 or 0x8000001D with the sharing field, eax[25:14]:
// the number of APIC IDs that may share the cache, less one.
struct cache_spec {
  uint32_t type, level, ways, line, sets, sharing;
};

std::vector<cpuid_entry> descriptors(uint32_t leaf, const std::vector<cache_spec> &caches) {
  std::vector<cpuid_regs> regs;
  for (const cache_spec &c : caches) {
    cpuid_regs r = cache_desc(c.type, c.level, c.ways, c.line, c.sets);
    r.eax |= (c.sharing - 1) << 14;
    regs.push_back(r);
  }
  regs.push_back({0, 0, 0, 0});  // the end of the list
  return subleaves(leaf, regs);
}

// An Intel processor: leaf 4, and its APIC ID in leaf 1 ebx[31:24] or, with
// x2apic, in leaf 0xB edx (leaf 1 then holds the ID's low 8 bits, as the
// processor truncates it).
std::vector<cpuid_entry> intel(uint32_t apic, const std::vector<cache_spec> &caches,
                               bool x2apic = false) {
  std::vector<cpuid_entry> leaves = {
      {0x0, 0, vendor_leaf("GenuineIntel", x2apic ? 0xb : 4)},
      {0x1, 0, {0x000906a3, (apic & 0xff) << 24 | 0x00800, 0, 0}},
  };
  if (x2apic) leaves.push_back({0xb, 0, {1, 2, 0x100, apic}});
  return leaves + descriptors(4, caches);
}

// An AMD processor with TOPOEXT: leaf 0x8000001D.
std::vector<cpuid_entry> amd(uint32_t apic, const std::vector<cache_spec> &caches) {
  return std::vector<cpuid_entry>{
             {0x0, 0, vendor_leaf("AuthenticAMD", 0x10)},
             {0x1, 0, {0x00b40f40, apic << 24 | 0x00800, 0, 0}},
             {0x80000000, 0, {0x80000021, 0, 0, 0}},
             {0x80000001, 0, {0, 0, 1u << 22, 0}},  // TOPOEXT
         } +
         descriptors(0x8000001d, caches);
}

struct processor {
  int cpu;
  std::vector<cpuid_entry> leaves;
};

// The instances of a machine, each as "L3 32768K 16w 32768s 64B 0-7".
std::vector<std::string> instances_of(const std::vector<processor> &machine) {
  std::vector<processor_caches> read;
  for (const processor &p : machine) {
    FakeCpu cpu(p.leaves);
    read.push_back(read_processor_caches(p.cpu));
  }
  std::vector<std::string> out;
  for (const cache_instance &c : cache_instances(read)) {
    char line[160];
    snprintf(line, sizeof line, "L%d%s %lluK %uw %us %uB %s", c.level,
             c.type == cache_type::data          ? "d"
             : c.type == cache_type::instruction ? "i"
                                                 : "",
             static_cast<unsigned long long>(c.size_kb), c.ways, c.sets, c.line,
             cpu_list_text(c.cpus).c_str());
    out.push_back(line);
  }
  return out;
}

std::vector<processor> machine_of(int count, const std::function<processor(int)> &each) {
  std::vector<processor> machine;
  for (int i = 0; i < count; ++i) machine.push_back(each(i));
  return machine;
}

// Tiger Lake, Core i5-1135G7: four cores of two threads, Linux numbering the
// first threads 0-3 and their siblings 4-7 (APIC IDs 2k and 2k+1). L1d 48 KiB
// 12-way, L1i 32 KiB 8-way, L2 1.25 MiB 20-way per core; one L3 of 8 MiB,
// 8-way, for the part.
const std::vector<cache_spec> TIGER_LAKE = {
    {DATA, 1, 12, 64, 64, 2},
    {INSTRUCTION, 1, 8, 64, 64, 2},
    {UNIFIED, 2, 20, 64, 1024, 2},
    {UNIFIED, 3, 8, 64, 16384, 16},
};

// Ryzen 9 9950X (Zen 5): 16 cores of two threads in two CCDs of eight; APIC
// ID 2 x core + thread, Linux numbering the first threads 0-15 and their
// siblings 16-31. L1d 48 KiB 12-way, L1i 32 KiB 8-way, L2 1 MiB 16-way per
// core; an L3 of 32 MiB, 16-way, per CCD.
const std::vector<cache_spec> ZEN5 = {
    {DATA, 1, 12, 64, 64, 2},
    {INSTRUCTION, 1, 8, 64, 64, 2},
    {UNIFIED, 2, 16, 64, 1024, 2},
    {UNIFIED, 3, 16, 64, 32768, 16},
};

// Core i9-12900K (Alder Lake): eight P-cores of two threads (APIC IDs 2k,
// 2k+1; Linux 0-15), eight E-cores of one (APIC IDs 16, 18, ... 30; Linux
// 16-23). P-core: L1d 48 KiB 12-way, L1i 32 KiB 8-way, L2 1.25 MiB 10-way of
// its own. E-core: L1d 32 KiB 8-way, L1i 64 KiB 8-way, and an L2 of 2 MiB,
// 16-way, for each cluster of four E-cores (eight APIC IDs). One L3 of 30 MiB,
// 12-way, for all.
const std::vector<cache_spec> GOLDEN_COVE = {
    {DATA, 1, 12, 64, 64, 2},
    {INSTRUCTION, 1, 8, 64, 64, 2},
    {UNIFIED, 2, 10, 64, 2048, 2},
    {UNIFIED, 3, 12, 64, 40960, 32},
};
const std::vector<cache_spec> GRACEMONT = {
    {DATA, 1, 8, 64, 64, 2},
    {INSTRUCTION, 1, 8, 64, 128, 2},
    {UNIFIED, 2, 16, 64, 2048, 8},
    {UNIFIED, 3, 12, 64, 40960, 32},
};

TEST(CacheInstances, InstancesOfMachinesAsTheirMakersDescribeThem) {
  const struct {
    const char *name;
    std::vector<processor> machine;
    std::vector<std::string> instances;
  } cases[] = {
      {"Intel, leaf 4: one L3 for all, L1 and L2 per core of two threads",
       machine_of(8,
                  [](int cpu) {
                    return processor{cpu, intel(2 * (cpu % 4) + cpu / 4, TIGER_LAKE)};
                  }),
       {"L1d 48K 12w 64s 64B 0,4", "L1d 48K 12w 64s 64B 1,5", "L1d 48K 12w 64s 64B 2,6",
        "L1d 48K 12w 64s 64B 3,7", "L1i 32K 8w 64s 64B 0,4", "L1i 32K 8w 64s 64B 1,5",
        "L1i 32K 8w 64s 64B 2,6", "L1i 32K 8w 64s 64B 3,7", "L2 1280K 20w 1024s 64B 0,4",
        "L2 1280K 20w 1024s 64B 1,5", "L2 1280K 20w 1024s 64B 2,6", "L2 1280K 20w 1024s 64B 3,7",
        "L3 8192K 8w 16384s 64B 0-7"}},
      {"AMD, leaf 0x8000001D: two L3s, one per CCD",
       machine_of(32,
                  [](int cpu) {
                    return processor{cpu, amd(2 * (cpu % 16) + cpu / 16, ZEN5)};
                  }),
       {"L1d 48K 12w 64s 64B 0,16",
        "L1d 48K 12w 64s 64B 1,17",
        "L1d 48K 12w 64s 64B 2,18",
        "L1d 48K 12w 64s 64B 3,19",
        "L1d 48K 12w 64s 64B 4,20",
        "L1d 48K 12w 64s 64B 5,21",
        "L1d 48K 12w 64s 64B 6,22",
        "L1d 48K 12w 64s 64B 7,23",
        "L1d 48K 12w 64s 64B 8,24",
        "L1d 48K 12w 64s 64B 9,25",
        "L1d 48K 12w 64s 64B 10,26",
        "L1d 48K 12w 64s 64B 11,27",
        "L1d 48K 12w 64s 64B 12,28",
        "L1d 48K 12w 64s 64B 13,29",
        "L1d 48K 12w 64s 64B 14,30",
        "L1d 48K 12w 64s 64B 15,31",
        "L1i 32K 8w 64s 64B 0,16",
        "L1i 32K 8w 64s 64B 1,17",
        "L1i 32K 8w 64s 64B 2,18",
        "L1i 32K 8w 64s 64B 3,19",
        "L1i 32K 8w 64s 64B 4,20",
        "L1i 32K 8w 64s 64B 5,21",
        "L1i 32K 8w 64s 64B 6,22",
        "L1i 32K 8w 64s 64B 7,23",
        "L1i 32K 8w 64s 64B 8,24",
        "L1i 32K 8w 64s 64B 9,25",
        "L1i 32K 8w 64s 64B 10,26",
        "L1i 32K 8w 64s 64B 11,27",
        "L1i 32K 8w 64s 64B 12,28",
        "L1i 32K 8w 64s 64B 13,29",
        "L1i 32K 8w 64s 64B 14,30",
        "L1i 32K 8w 64s 64B 15,31",
        "L2 1024K 16w 1024s 64B 0,16",
        "L2 1024K 16w 1024s 64B 1,17",
        "L2 1024K 16w 1024s 64B 2,18",
        "L2 1024K 16w 1024s 64B 3,19",
        "L2 1024K 16w 1024s 64B 4,20",
        "L2 1024K 16w 1024s 64B 5,21",
        "L2 1024K 16w 1024s 64B 6,22",
        "L2 1024K 16w 1024s 64B 7,23",
        "L2 1024K 16w 1024s 64B 8,24",
        "L2 1024K 16w 1024s 64B 9,25",
        "L2 1024K 16w 1024s 64B 10,26",
        "L2 1024K 16w 1024s 64B 11,27",
        "L2 1024K 16w 1024s 64B 12,28",
        "L2 1024K 16w 1024s 64B 13,29",
        "L2 1024K 16w 1024s 64B 14,30",
        "L2 1024K 16w 1024s 64B 15,31",
        "L3 32768K 16w 32768s 64B 0-7,16-23",
        "L3 32768K 16w 32768s 64B 8-15,24-31"}},
      // A P-core's L2 (one bit of the ID below it) and an E-core cluster's
      // (three bits) are told apart by their widths: P-core 2's IDs 4 and 5
      // and the first cluster's 16 to 22 agree above their own widths (2).
      {"hybrid: L2 private to each P-core, one for each four E-cores",
       machine_of(24,
                  [](int cpu) {
                    return cpu < 16 ? processor{cpu, intel(cpu, GOLDEN_COVE)}
                                    : processor{cpu, intel(16 + 2 * (cpu - 16), GRACEMONT)};
                  }),
       {"L1d 48K 12w 64s 64B 0-1",      "L1d 48K 12w 64s 64B 2-3",
        "L1d 48K 12w 64s 64B 4-5",      "L1d 48K 12w 64s 64B 6-7",
        "L1d 48K 12w 64s 64B 8-9",      "L1d 48K 12w 64s 64B 10-11",
        "L1d 48K 12w 64s 64B 12-13",    "L1d 48K 12w 64s 64B 14-15",
        "L1d 32K 8w 64s 64B 16",        "L1d 32K 8w 64s 64B 17",
        "L1d 32K 8w 64s 64B 18",        "L1d 32K 8w 64s 64B 19",
        "L1d 32K 8w 64s 64B 20",        "L1d 32K 8w 64s 64B 21",
        "L1d 32K 8w 64s 64B 22",        "L1d 32K 8w 64s 64B 23",
        "L1i 32K 8w 64s 64B 0-1",       "L1i 32K 8w 64s 64B 2-3",
        "L1i 32K 8w 64s 64B 4-5",       "L1i 32K 8w 64s 64B 6-7",
        "L1i 32K 8w 64s 64B 8-9",       "L1i 32K 8w 64s 64B 10-11",
        "L1i 32K 8w 64s 64B 12-13",     "L1i 32K 8w 64s 64B 14-15",
        "L1i 64K 8w 128s 64B 16",       "L1i 64K 8w 128s 64B 17",
        "L1i 64K 8w 128s 64B 18",       "L1i 64K 8w 128s 64B 19",
        "L1i 64K 8w 128s 64B 20",       "L1i 64K 8w 128s 64B 21",
        "L1i 64K 8w 128s 64B 22",       "L1i 64K 8w 128s 64B 23",
        "L2 1280K 10w 2048s 64B 0-1",   "L2 1280K 10w 2048s 64B 2-3",
        "L2 1280K 10w 2048s 64B 4-5",   "L2 1280K 10w 2048s 64B 6-7",
        "L2 1280K 10w 2048s 64B 8-9",   "L2 1280K 10w 2048s 64B 10-11",
        "L2 1280K 10w 2048s 64B 12-13", "L2 1280K 10w 2048s 64B 14-15",
        "L2 2048K 16w 2048s 64B 16-19", "L2 2048K 16w 2048s 64B 20-23",
        "L3 30720K 12w 40960s 64B 0-23"}},
      // SMT off in the firmware: each core keeps its even ID. The second
      // socket's IDs start at 256, past what leaf 1's eight bits hold (there
      // they read 0, 2, 4 again): only the x2APIC ID keeps the sockets apart.
      {"APIC IDs with gaps: SMT off, a second socket at x2APIC ID 256",
       machine_of(6,
                  [](int cpu) {
                    return processor{cpu, intel((cpu / 3) * 256 + 2 * (cpu % 3),
                                                {{DATA, 1, 12, 64, 64, 2},
                                                 {UNIFIED, 2, 16, 64, 2048, 2},
                                                 {UNIFIED, 3, 15, 64, 49152, 64}},
                                                true)};
                  }),
       {"L1d 48K 12w 64s 64B 0", "L1d 48K 12w 64s 64B 1", "L1d 48K 12w 64s 64B 2",
        "L1d 48K 12w 64s 64B 3", "L1d 48K 12w 64s 64B 4", "L1d 48K 12w 64s 64B 5",
        "L2 2048K 16w 2048s 64B 0", "L2 2048K 16w 2048s 64B 1", "L2 2048K 16w 2048s 64B 2",
        "L2 2048K 16w 2048s 64B 3", "L2 2048K 16w 2048s 64B 4", "L2 2048K 16w 2048s 64B 5",
        "L3 46080K 15w 49152s 64B 0-2", "L3 46080K 15w 49152s 64B 3-5"}},
  };
  for (const auto &c : cases) EXPECT_EQ(instances_of(c.machine), c.instances) << c.name;
}

// Phenom II X4 (family 10h, no TOPOEXT): no descriptors are read, even where a
// leaf answers at 0x8000001D. L1d and L1i 64 KiB 2-way and L2 512 KiB 16-way
// per core; one L3 of 6 MiB, 48-way, for the four cores (APIC IDs 0-3, two
// core-ID bits in 0x80000008 ecx[15:12]).
std::vector<cpuid_entry> phenom(uint32_t apic) {
  return {
      {0x0, 0, vendor_leaf("AuthenticAMD", 5)},
      {0x1, 0, {0x00100f42, apic << 24 | 0x00040800, 0, 0}},
      {0x80000000, 0, {0x8000001d, 0, 0, 0}},
      {0x80000001, 0, {0, 0, 0x37ff, 0}},  // TOPOEXT (bit 22) clear
      {0x80000005, 0, {0, 0, 0x40020140, 0x40020140}},
      {0x80000006, 0, {0, 0, 0x02008140, 0x0030b140}},
      {0x80000008, 0, {0x3030, 0, 0x2003, 0}},
      {0x8000001d, 0, {0x121, 0x01c0003f, 0x3f, 0}},  // not to be read
  };
}

TEST(CacheInstances, AmdWithoutTopoextReadsTheFixedLeaves) {
  const std::vector<processor> machine = machine_of(4, [](int cpu) {
    return processor{cpu, phenom(static_cast<uint32_t>(cpu))};
  });
  EXPECT_EQ(instances_of(machine),
            (std::vector<std::string>{
                "L1d 64K 2w 512s 64B 0", "L1d 64K 2w 512s 64B 1", "L1d 64K 2w 512s 64B 2",
                "L1d 64K 2w 512s 64B 3", "L1i 64K 2w 512s 64B 0", "L1i 64K 2w 512s 64B 1",
                "L1i 64K 2w 512s 64B 2", "L1i 64K 2w 512s 64B 3", "L2 512K 16w 512s 64B 0",
                "L2 512K 16w 512s 64B 1", "L2 512K 16w 512s 64B 2", "L2 512K 16w 512s 64B 3",
                "L3 6144K 48w 2048s 64B 0-3"}));
}

// Opteron 6234 (family 15h, Interlagos): twelve cores in two nodes of six,
// APIC IDs 0-11 in order, an L3 of 8 MiB, 64-way, for each node. The L3's
// descriptor says 6 cores share it, a width of 8 IDs; 0x8000001E ecx[7:0]
// names the node (ecx[10:8] + 1: two a package). Without the node leaf (no
// TOPOEXT on a later family's leaves, or a Zen part), the width decides.
std::vector<cpuid_entry> opteron_6234(uint32_t apic, uint32_t family_eax = 0x00600f12) {
  std::vector<cpuid_entry> leaves = {
      {0x0, 0, vendor_leaf("AuthenticAMD", 0xd)},
      {0x1, 0, {family_eax, apic << 24 | 0x00800, 0, 0}},
      {0x80000000, 0, {0x8000001e, 0, 0, 0}},
      {0x80000001, 0, {0, 0, 1u << 22, 0}},  // TOPOEXT
      {0x8000001e, 0, {apic, 0x100 | (apic % 6) / 2, 0x100 | apic / 6, 0}},
  };
  return leaves + descriptors(0x8000001d, {{UNIFIED, 3, 64, 64, 2048, 6}});
}

TEST(CacheInstances, Family15hSharesTheL3ByNode) {
  const struct {
    const char *name;
    uint32_t family_eax;
    std::vector<std::string> instances;
  } cases[] = {
      {"family 15h: by node",
       0x00600f12,
       {"L3 8192K 64w 2048s 64B 0-5", "L3 8192K 64w 2048s 64B 6-11"}},
      {"family 17h: by the width",
       0x00800f12,
       {"L3 8192K 64w 2048s 64B 0-7", "L3 8192K 64w 2048s 64B 8-11"}},
  };
  for (const auto &c : cases) {
    const std::vector<processor> machine = machine_of(12, [&](int cpu) {
      return processor{cpu, opteron_6234(static_cast<uint32_t>(cpu), c.family_eax)};
    });
    EXPECT_EQ(instances_of(machine), c.instances) << c.name;
  }
}

TEST(CacheInstances, VendorsAndWhatTheyLack) {
  // Hygon reads 0x8000001D without asking for TOPOEXT; Zhaoxin reads leaf 4.
  std::vector<cpuid_entry> hygon = amd(0, {{UNIFIED, 3, 16, 64, 8192, 16}});
  hygon[0] = {0x0, 0, vendor_leaf("HygonGenuine", 0x10)};
  hygon[3] = {0x80000001, 0, {0, 0, 0, 0}};
  std::vector<cpuid_entry> zhaoxin = intel(0, {{DATA, 1, 8, 64, 64, 1}});
  zhaoxin[0] = {0x0, 0, vendor_leaf("  Shanghai  ", 4)};
  // Leaf 4 beyond the highest basic leaf is not read: it would be another
  // leaf's data.
  std::vector<cpuid_entry> old = intel(0, {{DATA, 1, 8, 64, 64, 1}});
  old[0] = {0x0, 0, vendor_leaf("GenuineIntel", 2)};
  // A list that never ends stops after sixteen descriptors.
  std::vector<cpuid_entry> endless = {{0x0, 0, vendor_leaf("GenuineIntel", 4)}};
  for (uint32_t i = 0; i < 100; ++i) endless.push_back({4, i, cache_desc(DATA, 1, 8, 64, 64)});
  const struct {
    const char *name;
    std::vector<cpuid_entry> leaves;
    size_t caches;
  } cases[] = {{"Hygon", hygon, 1},
               {"Zhaoxin", zhaoxin, 1},
               {"no leaf 4", old, 0},
               {"endless", endless, 16}};
  for (const auto &c : cases) {
    FakeCpu cpu(c.leaves);
    EXPECT_EQ(read_processor_caches(0).caches.size(), c.caches) << c.name;
  }
}

TEST(CacheInstances, ApicIdFromTheTopologyLeafWhereItIsThere) {
  const struct {
    const char *name;
    std::vector<cpuid_entry> leaves;
    uint32_t apic;
  } cases[] = {
      {"leaf 1 only", {{0, 0, vendor_leaf("GenuineIntel", 4)}, {1, 0, {0, 0x2a000800, 0, 0}}}, 42},
      {"leaf 0xB", intel(0x1234, {}, true), 0x1234},
      {"leaf 0x1F before 0xB",
       {{0, 0, vendor_leaf("GenuineIntel", 0x1f)},
        {1, 0, {0, 0x01000800, 0, 0}},
        {0xb, 0, {1, 2, 0x100, 0x101}},
        {0x1f, 0, {1, 2, 0x100, 0x301}}},
       0x301},
      // ebx[15:0] of 0: the leaf is there but lists no level.
      {"empty leaf 0xB",
       {{0, 0, vendor_leaf("GenuineIntel", 0xb)},
        {1, 0, {0, 0x07000800, 0, 0}},
        {0xb, 0, {0, 0, 0, 0x99}}},
       7},
      // Leaf 0xB past the highest basic leaf answers for another leaf.
      {"leaf 0xB out of range",
       {{0, 0, vendor_leaf("GenuineIntel", 4)},
        {1, 0, {0, 0x05000800, 0, 0}},
        {0xb, 0, {1, 2, 0x100, 0x99}}},
       5},
  };
  for (const auto &c : cases) {
    FakeCpu cpu(c.leaves);
    EXPECT_EQ(apic_id(), c.apic) << c.name;
  }
}

TEST(CacheInstances, OneProcessorAndNone) {
  EXPECT_TRUE(cache_instances({}).empty());
  // A cache listed twice by one processor (a dump's repeated subleaf) names it once.
  processor_caches twice{3, 0, {{2, cache_type::unified, 1024, 16, 1024, 64, 2}}};
  twice.caches.push_back(twice.caches[0]);
  const std::vector<cache_instance> one = cache_instances({twice});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].cpus, std::vector<int>{3});
}

}  // namespace
