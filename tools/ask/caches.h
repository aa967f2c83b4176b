// The caches of a machine and which processors share each one, as the
// deterministic cache leaves describe them and as Linux reads them
// (arch/x86/kernel/cpu/cacheinfo.c at torvalds/linux 028c221ed190:
// cpuid4_cache_lookup_regs, get_cache_id, __cache_cpumap_setup, amd_cpuid4):
//   AMD with TOPOEXT (0x80000001 ecx bit 22), Hygon   leaf 0x8000001D
//   every other vendor (Intel, Zhaoxin, Centaur)      leaf 4
// one cache per subleaf until a type of 0, in the layout
//   eax[4:0] type (1 data, 2 instruction, 3 unified), eax[7:5] level,
//   eax[25:14] + 1 the number of APIC IDs that may share the cache,
//   ebx[31:22] ways - 1, ebx[21:12] partitions - 1, ebx[11:0] line - 1,
//   ecx sets - 1.
// The sharing field is a width, not a count: a cache is shared by the
// processors whose APIC IDs agree above the lowest ceil(log2(n)) bits, and on
// a machine with gaps in its IDs (a core without SMT beside one with it, a
// hybrid part's E-cores spaced two apart) fewer processors than n share it.
//
// An AMD processor without TOPOEXT (family 16h and older) has no descriptors;
// there, as the kernel does (amd_cpuid4), the caches come from the fixed
// leaves 0x80000005 (L1) and 0x80000006 (L2, L3), L1 and L2 private to each
// processor, and the L3 shared by the package: the processors whose APIC IDs
// agree above the core-ID bits of 0x80000008 ecx[15:12]. The kernel shares it
// by node, which is the package except on the two-node parts (Magny-Cours),
// whose halves these leaves do not show.
//
// AMD before family 17h with TOPOEXT (family 15h: Opteron 6200 and 6300 are
// two nodes in a package) shares each L3 by node, 0x8000001E ecx[7:0], as the
// hardware does and as the kernel does (cacheinfo_amd_init_llc_id): there the
// L3's sharing field counts the node's cores (6 on a 12-core part) and its
// power-of-two width would join processors of two nodes (IDs 0-7 and 8-11).
#pragma once

#include <cstdint>
#include <vector>

enum class cache_type { data = 1, instruction = 2, unified = 3 };

// "data", "instruction", "unified".
const char *cache_type_name(cache_type type);

// One cache as one processor's leaves describe it.
struct cache_leaf {
  int level;
  cache_type type;
  uint64_t size_kb;  // ways x partitions x line x sets, in KiB
  uint32_t ways, sets, line;
  uint32_t sharing;  // how many APIC IDs may share it (1: private)
};

// One processor: the number the tool shows for it, its APIC ID and its caches.
struct processor_caches {
  int cpu;
  uint32_t apic_id;
  std::vector<cache_leaf> caches;
  int64_t l3_node = -1;  // the node that shares its L3, where the L3 is shared by node
};

// The APIC ID of the processor cpuid_query answers for: the x2APIC ID of leaf
// 0x1F or 0xB (edx) where the leaf is there, else the initial APIC ID of leaf
// 1 (ebx[31:24]).
uint32_t apic_id();

// The caches of the processor cpuid_query answers for (the one the thread
// runs on, or the active FakeCpu), with cpu as its number.
processor_caches read_processor_caches(int cpu);

// One cache of the machine and the processors that share it.
struct cache_instance {
  int level;
  cache_type type;
  uint64_t size_kb;
  uint32_t ways, sets, line;
  std::vector<int> cpus;  // ascending
};

// The instances among the given processors: those of one level, type and
// sharing width whose APIC IDs agree above the width's bits are one cache (an
// L3 shared by node: those of one node). In
// order of level, type (data, instruction, unified) and first processor.
std::vector<cache_instance> cache_instances(const std::vector<processor_caches> &processors);
