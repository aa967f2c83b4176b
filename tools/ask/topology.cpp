#include "ask/topology.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "ask/leaves.h"

namespace {

constexpr uint32_t EXT = 0x80000000u;

// The levels, numbered as leaf 0x1F numbers its types; the package is above
// them all.
enum level { SMT = 1, CORE, MODULE, TILE, DIE, DIE_GROUP, PACKAGE };

// The most subleaves of a topology leaf read: processors list three to six
// levels; a dump or a hypervisor that never ends the list stops here.
constexpr uint32_t MOST_LEVELS = 8;

// What the leaves say of the levels: for each, the APIC ID bits that one of
// its instances and all below it take, where the leaves give it.
struct levels {
  uint32_t width[PACKAGE] = {};
  bool given[PACKAGE] = {};
  uint32_t per_package = 0;
};

// The bits below a level: the widest level beneath it that the leaves give.
uint32_t below(const levels &l, int of) {
  uint32_t bits = 0;
  for (int t = SMT; t < of; ++t)
    if (l.given[t]) bits = std::max(bits, l.width[t]);
  return bits;
}

// ceil(log2(n)), as the kernel's get_count_order: the bits that n IDs take.
uint32_t order(uint32_t n) {
  uint32_t bits = 0;
  while (bits < 32 && (uint64_t{1} << bits) < n) ++bits;
  return bits;
}

std::string hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%X", v);
  return text;
}

// One extended topology leaf: 0x1F and 0xB (Intel's types) or 0x80000026
// (AMD's, whose core, complex, CCD and socket are, in the kernel's terms, the
// SMT, core, tile and die levels: each lists the processors of one instance
// of the level below the one it names). Every subleaf: eax the width (0x1F
// and 0xB hold it in eax[4:0] and reserve the rest as zero; 0x80000026 holds
// flags in eax[31:29]), ebx[15:0] the processors in one instance, ecx[15:8]
// the type, 0 after the last. A subleaf that does not fit (wider than the
// 32-bit ID, narrower than or of a type not above the one before it, of no
// processors) is left out with a line in warnings. False where the leaf gives
// no level, and the next source answers.
bool walk_levels(cpuid_leaves &leaves, uint32_t leaf, levels &l,
                 std::vector<std::string> &warnings) {
  const bool amd = leaf == EXT + 0x26;
  if ((leaves.get(leaf, 0).ebx & 0xffff) == 0) return false;  // not there
  levels found;
  int last_type = 0;
  uint32_t last_width = 0;
  bool any = false;
  for (uint32_t i = 0; i < MOST_LEVELS; ++i) {
    const cpuid_regs r = leaves.get(leaf, i);
    const uint32_t code = (r.ecx >> 8) & 0xff;
    if (code == 0) break;
    const std::string where = "leaf " + hex(leaf) + " subleaf " + std::to_string(i) + ": ";
    static const int AMD_TYPES[] = {0, SMT, CORE, TILE, DIE};
    const int type = amd ? (code <= 4 ? AMD_TYPES[code] : 0)
                         : (code <= (leaf == 0xb ? 2u : 6u) ? static_cast<int>(code) : 0);
    if (type == 0) continue;  // a type this leaf does not define: no bits of its own
    const uint32_t width = amd ? r.eax & 0x1fffffff : r.eax;
    const uint32_t count = r.ebx & 0xffff;
    if (width > 32) {
      warnings.push_back(where + "a level of " + std::to_string(width) +
                         " bits, wider than the 32-bit x2APIC ID; it is left out");
      continue;
    }
    if (type <= last_type || width < last_width) {
      warnings.push_back(where + "a level of type " + std::to_string(code) + " and " +
                         std::to_string(width) + " bits below one of type " +
                         std::to_string(last_type) + " and " + std::to_string(last_width) +
                         " bits: levels out of order; it is left out");
      continue;
    }
    if (count == 0) {
      warnings.push_back(where + "a level of type " + std::to_string(code) +
                         " with 0 processors; it is left out");
      continue;
    }
    found.width[type] = width;
    found.given[type] = true;
    found.per_package = count;
    last_type = type;
    last_width = width;
    any = true;
  }
  if (any) l = found;
  return any;
}

// Intel before leaf 0xB: leaf 1 ebx[23:16] the IDs a package addresses (with
// HTT, edx[28]; one processor without), leaf 4 eax[31:26] + 1 its cores; the
// thread bits are those of the IDs of one core, as the kernel's detect_ht
// takes them.
void legacy_intel(cpuid_leaves &leaves, levels &l, std::vector<std::string> &warnings) {
  const cpuid_regs one = leaves.get(1, 0);
  uint32_t ids = 1;
  if (((one.edx >> 28) & 1) != 0) {
    ids = (one.ebx >> 16) & 0xff;
    if (ids == 0) {
      warnings.push_back(
          "leaf 0x1 ebx[23:16]: 0 processors a package with HTT set; taken as 1, no SMT or core "
          "bits");
      ids = 1;
    }
  }
  uint32_t cores = 1;
  const cpuid_regs four = leaves.get(4, 0);
  if ((four.eax & 0x1f) != 0) cores = (four.eax >> 26) + 1;
  l.width[SMT] = order(cores >= ids ? 1 : ids / cores);
  l.width[CORE] = order(ids);
  l.given[SMT] = l.given[CORE] = true;
  l.per_package = ids;
}

// AMD without the extended topology leaves: 0x80000008 ecx[15:12] the APIC ID
// bits of the package's processors (where 0, the bits ecx[7:0] + 1 take; where
// the register is 0, leaf 1's count, as on the oldest parts), and,
// with TOPOEXT, 0x8000001E ebx[15:8] + 1 the threads of one core (family 17h
// and later: a compute unit's cores on family 15h, which are cores here).
void legacy_amd(cpuid_leaves &leaves, bool topoext, uint32_t family, levels &l) {
  const cpuid_regs size = leaves.get(EXT + 8, 0);
  uint32_t bits = (size.ecx >> 12) & 0xf;
  if (bits == 0) bits = order((size.ecx & 0xff) + 1);
  l.per_package = (size.ecx & 0xff) + 1;
  // A leaf of zeros (beyond the processor's range, or left out of a dump)
  // says one core; leaf 1 ebx[23:16], with HTT, may say more.
  const cpuid_regs one = leaves.get(1, 0);
  const uint32_t ids = ((one.edx >> 28) & 1) != 0 ? (one.ebx >> 16) & 0xff : 1;
  if (size.ecx == 0 && ids > 1) {
    bits = order(ids);
    l.per_package = ids;
  }
  uint32_t threads = 1;
  if (topoext && family >= 0x17) threads = ((leaves.get(EXT + 0x1e, 0).ebx >> 8) & 0xff) + 1;
  l.width[SMT] = std::min(order(threads), bits);
  l.width[CORE] = bits;
  l.given[SMT] = l.given[CORE] = true;
}

// The family of leaf 1 eax: [11:8], plus [27:20] where that is 0xF.
uint32_t family_of(uint32_t eax) {
  const uint32_t base = (eax >> 8) & 0xf;
  return base == 0xf ? base + ((eax >> 20) & 0xff) : base;
}

uint32_t bits_below(uint32_t value, uint32_t bits) {
  return bits >= 32 ? value : value & ((1u << bits) - 1);
}

uint32_t above(uint32_t value, uint32_t bits) {
  return bits >= 32 ? 0 : value >> bits;
}

}  // namespace

const char *core_kind_name(core_kind kind) {
  switch (kind) {
    case core_kind::performance:
      return "performance";
    case core_kind::efficiency:
      return "efficiency";
    case core_kind::unknown:
      break;
  }
  return nullptr;
}

processor_place read_processor_place(int cpu) {
  cpuid_leaves leaves;
  processor_place p{};
  p.cpu = cpu;
  const bool amd = leaves.vendor_is("AuthenticAMD") || leaves.vendor_is("HygonGenuine");
  const bool topoext = amd && leaves.bit_set({EXT + 1, 0, ECX, 22});
  const uint32_t family = family_of(leaves.get(1, 0).eax);

  // The x2APIC ID where a topology leaf is there (subleaf 0 ebx[15:0] not 0),
  // else the initial APIC ID, leaf 1 ebx[31:24].
  p.apic_id = leaves.get(1, 0).ebx >> 24;
  for (uint32_t leaf : {0x1fu, 0xbu, EXT + 0x26}) {
    if (leaf == EXT + 0x26 && !amd) continue;
    const cpuid_regs r = leaves.get(leaf, 0);
    if ((r.ebx & 0xffff) != 0) {
      p.apic_id = r.edx;
      break;
    }
  }

  levels l;
  bool from_leaves = false;
  for (uint32_t leaf :
       amd ? std::vector<uint32_t>{EXT + 0x26, 0xb} : std::vector<uint32_t>{0x1f, 0xb}) {
    if (walk_levels(leaves, leaf, l, p.warnings)) {
      p.source = leaf == 0x1f ? "leaf 0x1F" : leaf == 0xb ? "leaf 0xB" : "leaf 0x80000026";
      from_leaves = true;
      break;
    }
  }
  if (!from_leaves && amd) {
    legacy_amd(leaves, topoext, family, l);
    p.source = topoext ? "leaves 0x8000001E and 0x80000008" : "leaf 0x80000008";
  } else if (!from_leaves) {
    legacy_intel(leaves, l, p.warnings);
    p.source = "leaves 1 and 4";
  }

  const uint32_t thread_bits = below(l, CORE), package_bits = below(l, PACKAGE);
  p.thread = bits_below(p.apic_id, thread_bits);
  p.core = above(bits_below(p.apic_id, package_bits), thread_bits);
  p.die = above(p.apic_id, below(l, DIE));
  p.package = above(p.apic_id, package_bits);
  if (l.given[MODULE]) p.module = above(p.apic_id, below(l, MODULE));
  if (l.given[TILE] && !amd) p.tile = above(p.apic_id, below(l, TILE));
  if (l.given[DIE_GROUP]) p.die_group = above(p.apic_id, below(l, DIE_GROUP));
  p.per_package = l.per_package;

  if (topoext) {
    // 0x8000001E ecx[7:0] the node, [10:8] + 1 the nodes of a package; ebx[7:0]
    // the compute unit on family 15h.
    const cpuid_regs e = leaves.get(EXT + 0x1e, 0);
    p.node = e.ecx & 0xff;
    if (family == 0x15) p.module = e.ebx & 0xff;
    // Where no leaf names the die, a package of several nodes (family 15h's
    // two, Zen 1's four) has a die a node, as the kernel numbers die_id there.
    if (!from_leaves && ((e.ecx >> 8) & 7) > 0) p.die = e.ecx & 0xff;
  }

  if (amd) {
    // 0x80000026 subleaf 0: eax[29] the cores differ, ebx[31:28] this one's type.
    const cpuid_regs r = leaves.get(EXT + 0x26, 0);
    if ((r.ebx & 0xffff) != 0 && ((r.eax >> 29) & 1) != 0) {
      const uint32_t type = r.ebx >> 28;
      p.kind = type == 0   ? core_kind::performance
               : type == 1 ? core_kind::efficiency
                           : core_kind::unknown;
    }
  } else if (leaves.bit_set({7, 0, EDX, 15}) && leaves.max_basic() >= 0x1a) {
    // leaf 0x1A eax[31:24]: 0x40 Intel Core, 0x20 Intel Atom.
    const uint32_t type = leaves.get(0x1a, 0).eax >> 24;
    p.kind = type == 0x40   ? core_kind::performance
             : type == 0x20 ? core_kind::efficiency
                            : core_kind::unknown;
  }
  return p;
}

topology_counts count_topology(const std::vector<processor_place> &places) {
  std::set<uint32_t> packages;
  std::set<std::pair<uint32_t, uint32_t>> dies, cores, performance, efficiency;
  topology_counts c;
  for (const processor_place &p : places) {
    packages.insert(p.package);
    dies.insert({p.package, p.die});
    cores.insert({p.package, p.core});
    if (p.kind == core_kind::performance) performance.insert({p.package, p.core});
    if (p.kind == core_kind::efficiency) efficiency.insert({p.package, p.core});
    if (p.kind != core_kind::unknown) c.kinds_known = true;
  }
  c.packages = static_cast<int>(packages.size());
  c.dies = static_cast<int>(dies.size());
  c.cores = static_cast<int>(cores.size());
  c.threads = static_cast<int>(places.size());
  c.performance_cores = static_cast<int>(performance.size());
  c.efficiency_cores = static_cast<int>(efficiency.size());
  return c;
}

bool covers_machine(const std::vector<processor_place> &places) {
  if (places.empty() || !repeated_apic_ids(places).empty()) return false;
  const uint32_t per_package = places[0].per_package;
  std::set<uint32_t> packages;
  for (const processor_place &p : places) {
    if (p.per_package != per_package) return false;
    packages.insert(p.package);
  }
  return per_package > 0 && uint64_t{per_package} * packages.size() == places.size();
}

std::vector<uint32_t> repeated_apic_ids(const std::vector<processor_place> &places) {
  std::set<uint32_t> seen, repeated;
  for (const processor_place &p : places) {
    if (!seen.insert(p.apic_id).second) repeated.insert(p.apic_id);
  }
  return {repeated.begin(), repeated.end()};
}
