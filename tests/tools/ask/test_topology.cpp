// Where each processor of a machine sits, each processor a fake whose leaves
// are written as its vendor documents the part; the places expected are those
// the documentation gives (which threads share a core, which cores a die or a
// package, the kind of each core), not what the code computes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ask/topology.h"
#include "cpus.h"
#include "dumps/fake_cpu.h"

namespace {

// One subleaf of leaf 0x1F, 0xB or 0x80000026: the level's type, the APIC ID
// bits of one instance and all below it, the processors of one instance.
struct level_spec {
  uint32_t type, width, count;
};

std::vector<cpuid_entry> topology_leaf(uint32_t leaf, uint32_t apic,
                                       const std::vector<level_spec> &levels,
                                       uint32_t amd_core_type = 0, bool hetero = false) {
  std::vector<cpuid_regs> regs;
  for (uint32_t i = 0; i < levels.size(); ++i) {
    const level_spec &l = levels[i];
    cpuid_regs r{l.width, l.count, l.type << 8 | i, apic};
    if (i == 0 && hetero) r.eax |= 1u << 29, r.ebx |= amd_core_type << 28;
    regs.push_back(r);
  }
  regs.push_back({0, 0, static_cast<uint32_t>(levels.size()), apic});  // type 0: the end
  return subleaves(leaf, regs);
}

// An Intel processor: leaf 1 (its APIC ID's low eight bits, HTT), leaf 0xB
// and, where given, 0x1F; a hybrid part's leaf 7 edx[15] and 0x1A.
std::vector<cpuid_entry> intel(uint32_t apic, uint32_t leaf, const std::vector<level_spec> &levels,
                               uint32_t core_type = 0) {
  std::vector<cpuid_entry> leaves = {
      {0x0, 0, vendor_leaf("GenuineIntel", core_type != 0 ? 0x20 : leaf)},
      {0x1, 0, {0x000906a3, (apic & 0xff) << 24 | 0x00800, 0, 1u << 28}},
  };
  if (core_type != 0) {
    leaves.push_back({0x7, 0, {0, 0, 0, 1u << 15}});  // hybrid
    leaves.push_back({0x1a, 0, {core_type << 24 | 1, 0, 0, 0}});
  }
  return leaves + topology_leaf(leaf, apic, levels);
}

// An AMD Zen 4 or 5: TOPOEXT, leaf 0xB and 0x80000026.
std::vector<cpuid_entry> zen(uint32_t apic, const std::vector<level_spec> &amd_levels) {
  return std::vector<cpuid_entry>{
             {0x0, 0, vendor_leaf("AuthenticAMD", 0x10)},
             {0x1, 0, {0x00b40f40, (apic & 0xff) << 24 | 0x00800, 0, 1u << 28}},
             {0x80000000, 0, {0x80000026, 0, 0, 0}},
             {0x80000001, 0, {0, 0, 1u << 22, 0}},
             {0x8000001e, 0, {apic, 0x100 | (apic >> 1), 0, 0}},
         } +
         topology_leaf(0x80000026, apic, amd_levels);
}

struct processor {
  int cpu;
  std::vector<cpuid_entry> leaves;
};

std::vector<processor> machine_of(int count, const std::function<processor(int)> &each) {
  std::vector<processor> machine;
  for (int i = 0; i < count; ++i) machine.push_back(each(i));
  return machine;
}

std::vector<processor_place> places_of(const std::vector<processor> &machine) {
  std::vector<processor_place> places;
  for (const processor &p : machine) {
    FakeCpu cpu(p.leaves);
    places.push_back(read_processor_place(p.cpu));
  }
  return places;
}

// "apic 18: package 1 die 1 core 1 thread 0", and module, tile, die group,
// node and kind where they are given.
std::string place_text(const processor_place &p) {
  std::string text = "apic " + std::to_string(p.apic_id) + ": package " +
                     std::to_string(p.package) + " die " + std::to_string(p.die) + " core " +
                     std::to_string(p.core) + " thread " + std::to_string(p.thread);
  if (p.module >= 0) text += " module " + std::to_string(p.module);
  if (p.tile >= 0) text += " tile " + std::to_string(p.tile);
  if (p.die_group >= 0) text += " die_group " + std::to_string(p.die_group);
  if (p.node >= 0) text += " node " + std::to_string(p.node);
  if (core_kind_name(p.kind) != nullptr) text += std::string(" ") + core_kind_name(p.kind);
  return text;
}

std::string counts_text(const std::vector<processor_place> &places) {
  const topology_counts c = count_topology(places);
  std::string text = std::to_string(c.packages) + " packages, " + std::to_string(c.dies) +
                     " dies, " + std::to_string(c.cores) + " cores, " + std::to_string(c.threads) +
                     " threads";
  if (c.kinds_known)
    text += ", " + std::to_string(c.performance_cores) + " performance, " +
            std::to_string(c.efficiency_cores) + " efficiency";
  return text;
}

// Family 15h, Opteron 6276 (Interlagos): sixteen cores in two nodes (dies) of
// eight, APIC IDs 0-15 in order, two cores a compute unit (0x8000001E ebx[7:0]
// the compute unit, within the node, [15:8] + 1 its two cores; ecx[7:0] the
// node, [10:8] + 1 the two nodes of the package); 0x80000008 ecx: sixteen
// cores, four core-ID bits. No SMT: a compute unit's cores are cores.
std::vector<cpuid_entry> interlagos(uint32_t apic) {
  return {
      {0x0, 0, vendor_leaf("AuthenticAMD", 0xd)},
      {0x1, 0, {0x00600f12, apic << 24 | 0x00100800, 0, 1u << 28}},
      {0x80000000, 0, {0x8000001e, 0, 0, 0}},
      {0x80000001, 0, {0, 0, 1u << 22, 0}},
      {0x80000008, 0, {0x3030, 0, 0x400f, 0}},
      {0x8000001e, 0, {apic, 0x100 | ((apic % 8) / 2), 0x100 | (apic / 8), 0}},
  };
}

// Core 2 Quad Q6600 (Kentsfield): no leaf 0xB (its highest basic leaf is
// 0xA); leaf 1 ebx[23:16] four IDs a package, leaf 4 eax[31:26] + 1 four
// cores; APIC IDs 0-3, one thread a core.
std::vector<cpuid_entry> kentsfield(uint32_t apic) {
  return {
      {0x0, 0, vendor_leaf("GenuineIntel", 0xa)},
      {0x1, 0, {0x000006fb, apic << 24 | 0x00040800, 0, 1u << 28}},
      {0x4, 0, {0x0c000121, 0x01c0003f, 0x3f, 0}},
  };
}

TEST(Topology, PlacesOfMachinesAsTheirMakersDescribeThem) {
  const struct {
    const char *name;
    std::vector<processor> machine;
    std::string counts;
    std::vector<std::pair<int, std::string>> some;  // processor, its place
  } cases[] = {
      // Two Xeon E5-2620 v4 (Broadwell-EP), eight cores of two threads each:
      // leaf 0xB SMT 1 bit (2), core 4 bits (16). Linux numbers the first
      // threads of socket 0 as 0-7, of socket 1 as 8-15, their siblings
      // 16-31; APIC ID socket << 4 | core << 1 | thread.
      {"two packages, two threads a core",
       machine_of(32,
                  [](int cpu) {
                    const uint32_t socket = (cpu / 8) % 2, core = cpu % 8, thread = cpu / 16;
                    return processor{
                        cpu, intel(socket << 4 | core << 1 | thread, 0xb, {{1, 1, 2}, {2, 4, 16}})};
                  }),
       "2 packages, 2 dies, 16 cores, 32 threads",
       {{0, "apic 0: package 0 die 0 core 0 thread 0"},
        {9, "apic 18: package 1 die 1 core 1 thread 0"},
        {16, "apic 1: package 0 die 0 core 0 thread 1"},
        {31, "apic 31: package 1 die 1 core 7 thread 1"}}},
      // A hybrid part as leaf 0x1F lays one out with modules: SMT 1 bit, core
      // 3 bits (a module of up to four cores), module 7 bits. Six P-cores of
      // two threads, each its own module (0-5, IDs m << 3 | thread); two
      // modules of four E-cores of one thread at modules 8 and 9 (IDs 64-78,
      // even): modules 6 and 7 are not there, a gap in the IDs. Leaf 0x1A:
      // 0x40 Core, 0x20 Atom.
      {"hybrid: P-cores of two threads, E-cores in modules of four",
       machine_of(20,
                  [](int cpu) {
                    if (cpu < 12)
                      return processor{cpu, intel(uint32_t(cpu / 2) << 3 | (cpu % 2), 0x1f,
                                                  {{1, 1, 2}, {2, 3, 8}, {3, 7, 20}}, 0x40)};
                    const uint32_t e = cpu - 12;
                    return processor{cpu, intel((8 + e / 4) << 3 | (e % 4) << 1, 0x1f,
                                                {{1, 1, 1}, {2, 3, 4}, {3, 7, 20}}, 0x20)};
                  }),
       "1 packages, 1 dies, 14 cores, 20 threads, 6 performance, 8 efficiency",
       {{1, "apic 1: package 0 die 0 core 0 thread 1 module 0 performance"},
        {10, "apic 40: package 0 die 0 core 20 thread 0 module 5 performance"},
        {12, "apic 64: package 0 die 0 core 32 thread 0 module 8 efficiency"},
        {19, "apic 78: package 0 die 0 core 39 thread 0 module 9 efficiency"}}},
      // Ryzen 9 9950X (Zen 5): two CCDs of eight cores of two threads;
      // 0x80000026: core 1 bit (2), complex 4 bits (16), CCD 4 bits (16),
      // socket 5 bits (32). APIC ID ccd << 4 | core << 1 | thread; Linux
      // numbers the first threads 0-15, their siblings 16-31. The CCD is the
      // die. Its cores are all of one kind (eax[29] clear): no kind.
      {"Zen 5, two CCDs",
       machine_of(32,
                  [](int cpu) {
                    return processor{cpu, zen(2 * (cpu % 16) + cpu / 16,
                                              {{1, 1, 2}, {2, 4, 16}, {3, 4, 16}, {4, 5, 32}})};
                  }),
       "1 packages, 2 dies, 16 cores, 32 threads",
       {{7, "apic 14: package 0 die 0 core 7 thread 0 node 0"},
        {8, "apic 16: package 0 die 1 core 8 thread 0 node 0"},
        {31, "apic 31: package 0 die 1 core 15 thread 1 node 0"}}},
      {"AMD family 15h: two cores a compute unit, two nodes a package",
       machine_of(16,
                  [](int cpu) {
                    return processor{cpu, interlagos(cpu)};
                  }),
       "1 packages, 2 dies, 16 cores, 16 threads",
       {{0, "apic 0: package 0 die 0 core 0 thread 0 module 0 node 0"},
        {1, "apic 1: package 0 die 0 core 1 thread 0 module 0 node 0"},
        {9, "apic 9: package 0 die 1 core 9 thread 0 module 0 node 1"},
        {15, "apic 15: package 0 die 1 core 15 thread 0 module 3 node 1"}}},
      // Xeon Phi 7250 (Knights Landing): 68 cores of four threads, leaf 0xB
      // SMT 2 bits (4), core 9 bits (272); IDs core << 2 | thread run past
      // 255, which leaf 1's eight bits cannot hold.
      {"x2APIC IDs above 255",
       machine_of(272,
                  [](int cpu) {
                    return processor{cpu, intel(cpu, 0xb, {{1, 2, 4}, {2, 9, 272}})};
                  }),
       "1 packages, 1 dies, 68 cores, 272 threads",
       {{256, "apic 256: package 0 die 0 core 64 thread 0"},
        {271, "apic 271: package 0 die 0 core 67 thread 3"}}},
      // QEMU with -smp 4,sockets=4: leaf 0xB gives each level no bits, so
      // every vCPU is a package of one.
      {"a VM that gives every vCPU its own package",
       machine_of(4,
                  [](int cpu) {
                    return processor{cpu, intel(cpu, 0xb, {{1, 0, 1}, {2, 0, 1}})};
                  }),
       "4 packages, 4 dies, 4 cores, 4 threads",
       {{2, "apic 2: package 2 die 2 core 0 thread 0"}}},
      {"only leaf 1 and leaf 4",
       machine_of(4,
                  [](int cpu) {
                    return processor{cpu, kentsfield(cpu)};
                  }),
       "1 packages, 1 dies, 4 cores, 4 threads",
       {{3, "apic 3: package 0 die 0 core 3 thread 0"}}},
  };
  for (const auto &c : cases) {
    const std::vector<processor_place> places = places_of(c.machine);
    EXPECT_EQ(counts_text(places), c.counts) << c.name;
    EXPECT_TRUE(covers_machine(places)) << c.name;
    for (const auto &[cpu, text] : c.some) {
      ASSERT_LT(static_cast<size_t>(cpu), places.size()) << c.name;
      EXPECT_EQ(places[cpu].cpu, cpu) << c.name;
      EXPECT_EQ(place_text(places[cpu]), text) << c.name << ", processor " << cpu;
    }
    for (const processor_place &p : places) EXPECT_TRUE(p.warnings.empty()) << c.name;
  }
}

// Leaves that do not fit: each level gets its fallback (left out, its bits
// taken by the level below) and one line, never a made-up level.
TEST(Topology, LevelsThatDoNotFitAreLeftOutWithALine) {
  const struct {
    const char *name;
    std::vector<cpuid_entry> leaves;
    std::string place;
    std::string warning;  // the start of the one line
  } cases[] = {
      {"a level wider than the 32-bit ID", intel(0x13, 0xb, {{1, 1, 2}, {2, 0x40, 16}}),
       "apic 19: package 9 die 9 core 0 thread 1", "leaf 0xB subleaf 1: a level of 64 bits"},
      {"levels out of order: a core level narrower than the SMT level",
       intel(0x13, 0x1f, {{1, 2, 4}, {2, 1, 16}, {5, 6, 64}}),
       "apic 19: package 0 die 4 core 4 thread 3", "leaf 0x1F subleaf 1: a level of type 2"},
      {"levels out of order: a type again", intel(0x13, 0x1f, {{1, 1, 2}, {2, 4, 16}, {2, 5, 32}}),
       "apic 19: package 1 die 1 core 1 thread 1", "leaf 0x1F subleaf 2: a level of type 2"},
      {"a level of 0 processors", intel(0x13, 0xb, {{1, 1, 2}, {2, 4, 0}}),
       "apic 19: package 9 die 9 core 0 thread 1",
       "leaf 0xB subleaf 1: a level of type 2 with 0 processors"},
      {"leaf 1 with HTT and 0 processors a package",
       {{0x0, 0, vendor_leaf("GenuineIntel", 1)}, {0x1, 0, {0x6f6, 0x05000800, 0, 1u << 28}}},
       "apic 5: package 5 die 5 core 0 thread 0",
       "leaf 0x1 ebx[23:16]: 0 processors"},
  };
  for (const auto &c : cases) {
    FakeCpu cpu(c.leaves);
    const processor_place p = read_processor_place(0);
    EXPECT_EQ(place_text(p), c.place) << c.name;
    ASSERT_EQ(p.warnings.size(), 1u) << c.name;
    EXPECT_EQ(p.warnings[0].rfind(c.warning, 0), 0u) << c.name << ": " << p.warnings[0];
  }
}

TEST(Topology, WhichLeavesAnswer) {
  // Leaf 0x1F before 0xB; 0xB where 0x1F is beyond the highest basic leaf.
  std::vector<cpuid_entry> both = intel(0x13, 0x1f, {{1, 1, 2}, {2, 3, 8}, {5, 4, 16}});
  both = both + topology_leaf(0xb, 0x13, {{1, 1, 2}, {2, 4, 16}});
  std::vector<cpuid_entry> old = both;
  old[0] = {0x0, 0, vendor_leaf("GenuineIntel", 0xb)};
  const struct {
    const char *name;
    std::vector<cpuid_entry> leaves;
    std::string source, place;
  } cases[] = {
      {"0x1F", both, "leaf 0x1F", "apic 19: package 1 die 2 core 1 thread 1"},
      {"0xB", old, "leaf 0xB", "apic 19: package 1 die 1 core 1 thread 1"},
      {"AMD 0x80000026", zen(5, {{1, 1, 2}, {2, 3, 8}, {3, 3, 8}, {4, 4, 16}}), "leaf 0x80000026",
       "apic 5: package 0 die 0 core 2 thread 1 node 0"},
      {"AMD family 15h", interlagos(3), "leaves 0x8000001E and 0x80000008",
       "apic 3: package 0 die 0 core 3 thread 0 module 1 node 0"},
      {"Intel legacy", kentsfield(2), "leaves 1 and 4", "apic 2: package 0 die 0 core 2 thread 0"},
  };
  for (const auto &c : cases) {
    FakeCpu cpu(c.leaves);
    const processor_place p = read_processor_place(0);
    EXPECT_STREQ(p.source, c.source.c_str()) << c.name;
    EXPECT_EQ(place_text(p), c.place) << c.name;
  }
}

TEST(Topology, KindOnlyWhereTheLeavesTellIt) {
  // Leaf 0x1A read only on a hybrid part (leaf 7 edx[15]); AMD's core type
  // only where 0x80000026 eax[29] says the cores differ.
  std::vector<cpuid_entry> not_hybrid = intel(0, 0x1f, {{1, 1, 2}, {2, 4, 16}}, 0x40);
  not_hybrid[2] = {0x7, 0, {0, 0, 0, 0}};
  std::vector<cpuid_entry> amd_dense = zen(0, {{1, 1, 2}, {2, 4, 16}, {3, 4, 16}, {4, 5, 32}});
  std::vector<cpuid_entry> amd_hetero = amd_dense;
  for (cpuid_entry &e : amd_hetero) {
    if (e.leaf == 0x80000026 && e.subleaf == 0) e.regs.eax |= 1u << 29, e.regs.ebx |= 1u << 28;
  }
  const struct {
    const char *name;
    std::vector<cpuid_entry> leaves;
    const char *kind;
  } cases[] = {
      {"hybrid Core", intel(0, 0x1f, {{1, 1, 2}, {2, 4, 16}}, 0x40), "performance"},
      {"hybrid Atom", intel(0, 0x1f, {{1, 1, 2}, {2, 4, 16}}, 0x20), "efficiency"},
      {"leaf 0x1A without the hybrid bit", not_hybrid, nullptr},
      {"AMD, one kind", amd_dense, nullptr},
      {"AMD, cores that differ: an efficiency core", amd_hetero, "efficiency"},
  };
  for (const auto &c : cases) {
    FakeCpu cpu(c.leaves);
    const char *kind = core_kind_name(read_processor_place(0).kind);
    if (c.kind == nullptr)
      EXPECT_EQ(kind, nullptr) << c.name;
    else
      EXPECT_STREQ(kind, c.kind) << c.name;
  }
}

TEST(Topology, CoverageAndRepeatedIds) {
  // Half of a machine: the leaves give 16 a package, the blocks 8.
  std::vector<processor_place> half = places_of(machine_of(8, [](int cpu) {
    return processor{cpu, intel(cpu, 0xb, {{1, 1, 2}, {2, 4, 16}})};
  }));
  EXPECT_FALSE(covers_machine(half));
  // Two blocks of one processor.
  std::vector<processor_place> repeated = places_of(machine_of(3, [](int cpu) {
    return processor{cpu, intel(cpu == 2 ? 1 : cpu, 0xb, {{1, 0, 1}, {2, 2, 3}})};
  }));
  EXPECT_EQ(repeated_apic_ids(repeated), std::vector<uint32_t>{1});
  EXPECT_FALSE(covers_machine(repeated));
  EXPECT_FALSE(covers_machine({}));
}

}  // namespace
