// Where a processor sits in its machine, from its own leaves: its x2APIC ID
// and the levels the leaves cut that ID into, as Linux reads them
// (arch/x86/kernel/cpu/topology_common.c, topology_ext.c, topology_amd.c at
// torvalds/linux v6.9 and later), the first source that answers:
//   Intel, Zhaoxin, Centaur  leaf 0x1F, else leaf 0xB, else leaf 1 ebx[23:16]
//                            (the package's addressable IDs, with HTT) and
//                            leaf 4 eax[31:26] + 1 (its cores)
//   AMD, Hygon               leaf 0x80000026, else leaf 0xB, else 0x8000001E
//                            (TOPOEXT) with 0x80000008 ecx, else 0x80000008
//                            ecx alone
// Leaf 0x1F and 0xB list levels from the thread up, each subleaf a type
// (ecx[15:8]: 1 SMT, 2 core, 3 module, 4 tile, 5 die, 6 die group) and the
// APIC ID bits that the level and all below it take (eax[4:0]); 0x80000026
// lists AMD's (1 core, 2 complex, 3 die: the CCD, 4 socket), each with the
// bits below the level itself. A level the leaves do not name takes no bits.
//
// The numbers keep the kernel's meanings: package is physical_package_id (the
// ID above every level), die is die_id (the ID above the levels below the
// die, unique on the machine, and so the package's own number where the
// leaves name no die; on AMD the CCD), core is core_id (the ID within the
// package above the thread bits, so the threads of one core share package and
// core), thread the bits below the core. module, tile and die_group are
// there only where leaf 0x1F names them; node only where 0x8000001E gives it
// (AMD's own number, ecx[7:0]). On AMD family 15h a compute unit holds two
// cores that share a front end, an FPU and an L2: each is its own core here,
// as AMD counts them and as the kernel's core_id does (it lists the two as
// thread siblings only for the scheduler), and the compute unit is the
// module, the leaves' own number (0x8000001E ebx[7:0]); where a package holds
// two nodes each node is a die.
//
// kind is the leaves' own word for the core: Intel's leaf 0x1A eax[31:24]
// (0x40 Core: performance, 0x20 Atom: efficiency) where leaf 7 edx[15] says
// the part is hybrid, AMD's 0x80000026 subleaf 0 ebx[31:28] (0 performance,
// 1 efficiency) where its eax[29] says the cores differ. Elsewhere it is not
// known, and left out rather than guessed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class core_kind { unknown, performance, efficiency };

// "performance", "efficiency"; nullptr where the leaves do not tell.
const char *core_kind_name(core_kind kind);

// One processor's place. -1 for a level its leaves do not name.
struct processor_place {
  int cpu;
  uint32_t apic_id;
  uint32_t package, die, core, thread;
  int64_t module = -1, tile = -1, die_group = -1, node = -1;
  core_kind kind = core_kind::unknown;
  // The logical processors of one package as the leaves give them (the top
  // level's count of 0x1F, 0xB or 0x80000026, or the legacy leaves' count);
  // 0 where they give none.
  uint32_t per_package = 0;
  const char *source = "";  // the leaves the levels came from ("leaf 0x1F", ...)
  // One line for each level the leaves give that does not fit (a shift wider
  // than the 32-bit ID, levels out of order, a count of 0), left out.
  std::vector<std::string> warnings;
};

// The place of the processor cpuid_query answers for (the one the thread runs
// on, or the active FakeCpu), with cpu as its number.
processor_place read_processor_place(int cpu);

// The machine's counts over the given processors: distinct packages, dies
// (package, die), cores (package, core) and processors; the cores of each
// kind, where any is known.
struct topology_counts {
  int packages = 0, dies = 0, cores = 0, threads = 0;
  int performance_cores = 0, efficiency_cores = 0;
  bool kinds_known = false;
};
topology_counts count_topology(const std::vector<processor_place> &places);

// Whether the places cover every processor their leaves describe: the
// per-package count of the leaves times the packages seen equals the
// processors given, each with its own APIC ID.
bool covers_machine(const std::vector<processor_place> &places);

// The APIC IDs that more than one of the places has, ascending.
std::vector<uint32_t> repeated_apic_ids(const std::vector<processor_place> &places);
