// The name is the newest one the compiler takes whose deciding sets (isa.h)
// the processor all has: its own name where the compiler knows it, or else
// the name of its vendor that shares most of its sets, or else the x86-64
// level. The -m flags then add the sets the processor has beyond the name and
// take away, with -mno-, those the name brings and it lacks, as GCC's
// -march=native does in its driver (gcc/config/i386/driver-i386.cc). Sets the
// compiler has no flag for are not named; neither are those it predefines
// nothing for.
#include "ask/cflags.h"

#include <cstring>

#include "ask/march.h"
#include "cpu_probe.h"

namespace {

// By leaf 0's ebx alone, as GCC's driver tells vendors apart (march.cpp).
name_vendor vendor_of_processor(cpuid_leaves &leaves) {
  if (leaves.vendor_ebx_is("Genu")) return name_vendor::INTEL;
  if (leaves.vendor_ebx_is("Auth")) return name_vendor::AMD;
  if (leaves.vendor_ebx_is("  Sh") || leaves.vendor_ebx_is("Cent")) return name_vendor::ZHAOXIN;
  return name_vendor::LEVEL;  // no vendor's names fit: only the levels
}

}  // namespace

namespace {

// The -m flags that make a release's name give exactly the sets the
// processor has: -m for each beyond the name, -mno- for each it brings and
// the processor lacks, as far as the release takes a flag for the set and
// predefines something for it.
std::string set_flags(const compiler &c, const isa_set &has, const isa_set &brought) {
  std::string flags;
  for (const size_t i : isa_flag_rows()) {
    const isa_def &row = ISAS[i];
    if (row.macro == nullptr || !isa_known(row, c.family, c.version)) continue;
    if (has[i] && !brought[i]) flags += std::string(" -m") + row.name;
    if (!has[i] && brought[i]) flags += std::string(" -mno-") + row.name;
  }
  return flags;
}

// -mtune= for the processor's own name where the release takes it and the
// name given is another.
std::string tune_flag(const compiler &c, const char *own, const char *given) {
  isa_set ignored;
  if (own == nullptr || (given != nullptr && strcmp(given, own) == 0) ||
      !name_features(c, own, ignored))
    return "";
  return std::string(" -mtune=") + own;
}

// A processor without long mode (leaf 0x80000001 edx[29]) runs no 64-bit
// code: its flags are -march=native's in a 32-bit compile. The name is the
// first of those GCC's driver could give it (march.h) that the release
// takes: one of its 32-bit names, which the driver picked by the very
// features they bring, or one of its own rows whose deciding sets the
// processor all has, with the -m flags for the rest. An older release, whose
// driver knows fewer names, falls to the next guess as that driver would:
// GCC 12 has no znver5, and its chain goes on to the features of znver3 and
// below. The levels are never given: they promise long mode.
std::string cflags_32bit(const compiler &c, cpuid_leaves &leaves, uint64_t xcr0, bool recorded) {
  isa_set has = processor_isas_for(c.family, c.version, leaves, xcr0, recorded);
  // Sets only 64-bit code has: the compilers refuse -muintr and -mapxf with
  // -m32, and GCC's driver leaves UINTR out of a 32-bit -march=native
  // (host_detect_local_cpu). They count as absent.
  for (const char *name : {"uintr", "apxf"}) {
    const int i = isa_index(name);
    if (i >= 0) has.reset(static_cast<size_t>(i));
  }
  const isa_set decides = deciding_isas();
  const std::vector<const char *> guesses = gcc_driver_names(leaves, xcr0, recorded);
  const char *own = guesses.empty() ? nullptr : guesses.front();
  for (const char *name : guesses) {
    if (takes_32bit_name(c, name))
      return std::string("-m32 -march=") + name + tune_flag(c, own, name);
    isa_set brought;
    if (!name_features(c, name, brought) || (brought & decides & ~has).any()) continue;
    return std::string("-m32 -march=") + name + set_flags(c, has, brought) +
           tune_flag(c, own, name);
  }
  return "-m32 -march=i386" + tune_flag(c, own, "i386");  // every chain ends in a 32-bit name
}

}  // namespace

std::string cflags_for(const compiler &c, uint64_t xcr0, bool recorded) {
  cpuid_leaves leaves;  // each leaf asked once for the sets, the name and the vendor
  if (!leaves.bit_set({0x80000001, 0, EDX, 29})) return cflags_32bit(c, leaves, xcr0, recorded);
  const isa_set has = processor_isas_for(c.family, c.version, leaves, xcr0, recorded);
  const isa_set decides = deciding_isas();
  const char *own = gcc_march_name(leaves, xcr0, recorded);
  const name_vendor vendor = vendor_of_processor(leaves);

  const std::vector<march_name> names = march_names(c);
  const march_name *chosen = nullptr;
  size_t best = 0;
  for (const march_name &n : names) {
    if (n.vendor != vendor && n.vendor != name_vendor::LEVEL) continue;
    if ((n.features & decides & ~has).any()) continue;  // a deciding set it lacks
    if (own != nullptr && strcmp(n.name, own) == 0) {
      chosen = &n;
      break;
    }
    const size_t shared = (n.features & has).count();
    if (chosen == nullptr || shared > best) {
      chosen = &n;
      best = shared;
    }
  }

  std::string flags;
  isa_set brought;
  if (chosen != nullptr) {
    flags = std::string("-march=") + chosen->name;
    brought = chosen->features;
  } else {
    flags = "-march=x86-64";  // a processor without SSE2 has no 64-bit name at all
    name_features(c, "x86-64", brought);
  }
  return flags + set_flags(c, has, brought) +
         tune_flag(c, own, chosen != nullptr ? chosen->name : nullptr);
}
