#include "ask/caches.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "ask/leaves.h"

namespace {

constexpr uint32_t EXT = 0x80000000u;

// The most subleaves read: real processors list four to six caches; a dump
// or a hypervisor that never ends the list stops here.
constexpr uint32_t MOST_CACHES = 16;

void walk_descriptors(cpuid_leaves &leaves, uint32_t from, std::vector<cache_leaf> &caches) {
  for (uint32_t i = 0; i < MOST_CACHES; ++i) {
    const cpuid_regs r = leaves.get(from, i);
    const uint32_t type = r.eax & 0x1f;
    if (type == 0) break;
    if (type > 3) continue;  // a type this layout does not define
    cache_leaf c{};
    c.level = static_cast<int>((r.eax >> 5) & 0x7);
    c.type = static_cast<cache_type>(type);
    c.ways = (r.ebx >> 22) + 1;
    c.line = (r.ebx & 0xfff) + 1;
    c.sets = r.ecx + 1;  // 0 for a register of all ones, as the kernel's 32 bits wrap
    const uint64_t partitions = ((r.ebx >> 12) & 0x3ff) + 1;
    c.size_kb = uint64_t{c.ways} * partitions * c.line * c.sets / 1024;
    c.sharing = ((r.eax >> 14) & 0xfff) + 1;
    caches.push_back(c);
  }
}

// The ways of the L2 and L3 of 0x80000006, bits [15:12] (AMD64 Architecture
// Programmer's Manual, volume 3, CPUID Fn8000_0006): 0 the cache is off, 0xF
// fully associative; the others are reserved.
uint32_t amd_ways(uint32_t code) {
  static const uint32_t WAYS[16] = {0, 1, 2, 3, 4, 6, 8, 0, 16, 0, 32, 48, 64, 96, 128, 0xffff};
  return WAYS[code & 0xf];
}

void add_fixed(int level, cache_type type, uint64_t size_kb, uint32_t ways, uint32_t line,
               uint32_t sharing, std::vector<cache_leaf> &caches) {
  if (size_kb == 0 || ways == 0 || line == 0) return;
  const uint64_t lines = size_kb * 1024 / line;
  if (ways == 0xffff || ways > lines) ways = static_cast<uint32_t>(lines);  // fully associative
  caches.push_back(
      cache_leaf{level, type, size_kb, ways, static_cast<uint32_t>(lines / ways), line, sharing});
}

// AMD before TOPOEXT: 0x80000005 ecx (L1d) and edx (L1i): [31:24] KiB, [23:16]
// ways (0xFF fully associative), [7:0] line; 0x80000006 ecx (L2): [31:16] KiB,
// [15:12] ways code, [7:0] line; edx (L3): [31:18] size in 512 KiB, [15:12]
// ways code, [7:0] line.
void read_amd_fixed(cpuid_leaves &leaves, std::vector<cache_leaf> &caches) {
  const cpuid_regs l1 = leaves.get(EXT + 5, 0), l2l3 = leaves.get(EXT + 6, 0);
  for (const auto &[reg, type] : {std::make_pair(l1.ecx, cache_type::data),
                                  std::make_pair(l1.edx, cache_type::instruction)}) {
    const uint32_t ways = (reg >> 16) & 0xff;
    add_fixed(1, type, reg >> 24, ways == 0xff ? 0xffff : ways, reg & 0xff, 1, caches);
  }
  add_fixed(2, cache_type::unified, l2l3.ecx >> 16, amd_ways(l2l3.ecx >> 12), l2l3.ecx & 0xff, 1,
            caches);
  // 0x80000008 ecx[15:12]: the APIC ID bits that number the cores of the
  // package; where it is 0, as many bits as ecx[7:0] + 1 cores need.
  const cpuid_regs size = leaves.get(EXT + 8, 0);
  uint32_t bits = (size.ecx >> 12) & 0xf;
  if (bits == 0)
    while ((1u << bits) < (size.ecx & 0xff) + 1) ++bits;
  add_fixed(3, cache_type::unified, uint64_t{l2l3.edx >> 18} * 512, amd_ways(l2l3.edx >> 12),
            l2l3.edx & 0xff, 1u << bits, caches);
}

// ceil(log2(n)): the APIC ID bits below the part that names one instance.
int width_of(uint32_t n) {
  int bits = 0;
  while (bits < 32 && (uint64_t{1} << bits) < n) ++bits;
  return bits;
}

}  // namespace

const char *cache_type_name(cache_type type) {
  switch (type) {
    case cache_type::data:
      return "data";
    case cache_type::instruction:
      return "instruction";
    case cache_type::unified:
      break;
  }
  return "unified";
}

namespace {

uint32_t apic_id_of(cpuid_leaves &leaves) {
  // Leaf 0x1F and 0xB subleaf 0: ebx[15:0] is 0 where the leaf is not there.
  for (uint32_t topology : {0x1fu, 0xbu}) {
    const cpuid_regs r = leaves.get(topology, 0);
    if ((r.ebx & 0xffff) != 0) return r.edx;
  }
  return leaves.get(1, 0).ebx >> 24;
}

}  // namespace

uint32_t apic_id() {
  cpuid_leaves leaves;
  return apic_id_of(leaves);
}

processor_caches read_processor_caches(int cpu) {
  cpuid_leaves leaves;
  processor_caches p{cpu, apic_id_of(leaves), {}};
  if (leaves.vendor_is("HygonGenuine")) {
    walk_descriptors(leaves, EXT + 0x1d, p.caches);
  } else if (!leaves.vendor_is("AuthenticAMD")) {
    walk_descriptors(leaves, 4, p.caches);
  } else if (leaves.bit_set({EXT + 1, 0, ECX, 22})) {  // TOPOEXT
    walk_descriptors(leaves, EXT + 0x1d, p.caches);
    // Leaf 1 eax: the family [11:8], plus [27:20] where that is 0xF.
    const uint32_t eax = leaves.get(1, 0).eax;
    const uint32_t family =
        ((eax >> 8) & 0xf) + (((eax >> 8) & 0xf) == 0xf ? (eax >> 20) & 0xff : 0);
    if (family < 0x17) p.l3_node = leaves.get(EXT + 0x1e, 0).ecx & 0xff;
  } else {
    read_amd_fixed(leaves, p.caches);
  }
  return p;
}

std::vector<cache_instance> cache_instances(const std::vector<processor_caches> &processors) {
  struct keyed {
    std::tuple<int, int, int, uint64_t> key;  // level, type, width, APIC ID above the width
    cache_instance instance;
  };
  std::vector<keyed> found;
  for (const processor_caches &p : processors) {
    for (const cache_leaf &c : p.caches) {
      const int width = width_of(c.sharing);
      const bool by_node = c.level == 3 && p.l3_node >= 0;
      const auto key = std::make_tuple(
          c.level, static_cast<int>(c.type), by_node ? -1 : width,
          by_node ? static_cast<uint64_t>(p.l3_node) : uint64_t{p.apic_id} >> width);
      auto at =
          std::find_if(found.begin(), found.end(), [&](const keyed &k) { return k.key == key; });
      if (at == found.end()) {
        found.push_back(
            {key, cache_instance{c.level, c.type, c.size_kb, c.ways, c.sets, c.line, {}}});
        at = found.end() - 1;
      }
      // A processor listing one cache twice (a dump's repeated subleaf) names it once.
      std::vector<int> &cpus = at->instance.cpus;
      if (std::find(cpus.begin(), cpus.end(), p.cpu) == cpus.end()) cpus.push_back(p.cpu);
    }
  }
  std::vector<cache_instance> instances;
  for (keyed &k : found) {
    std::sort(k.instance.cpus.begin(), k.instance.cpus.end());
    instances.push_back(std::move(k.instance));
  }
  std::stable_sort(instances.begin(), instances.end(),
                   [](const cache_instance &a, const cache_instance &b) {
                     return std::make_tuple(a.level, static_cast<int>(a.type), a.cpus[0]) <
                            std::make_tuple(b.level, static_cast<int>(b.type), b.cpus[0]);
                   });
  return instances;
}
