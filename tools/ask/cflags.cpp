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

std::string cflags_for(const compiler &c, uint64_t xcr0, bool recorded) {
  cpuid_leaves leaves;  // each leaf asked once for the sets, the name and the vendor
  // A processor without long mode (leaf 0x80000001 edx[29]) runs no 64-bit
  // code: its flags are -march=native's in a 32-bit compile, GCC's driver
  // name for it (march.h), chosen by the features it has, so that it never
  // brings one the processor lacks. Every release here takes those names.
  if (!leaves.bit_set({0x80000001, 0, EDX, 29})) {
    const char *own = gcc_march_name(leaves, xcr0, recorded);
    return std::string("-m32 -march=") + (own != nullptr ? own : "i386");
  }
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
  size_t count = 0;
  const isa_row *rows = isa_rows(count);
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].macro == nullptr || !isa_known(rows[i], c.family, c.version)) continue;
    if (has[i] && !brought[i]) flags += std::string(" -m") + rows[i].name;
    if (!has[i] && brought[i]) flags += std::string(" -mno-") + rows[i].name;
  }
  isa_set ignored;
  if (own != nullptr && (chosen == nullptr || strcmp(chosen->name, own) != 0) &&
      name_features(c, own, ignored))
    flags += std::string(" -mtune=") + own;
  return flags;
}
