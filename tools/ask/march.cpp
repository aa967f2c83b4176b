// GCC picks -march=native's name, and __builtin_cpu_is its answer, from the
// vendor, the family and the model in leaf 1, with one feature deciding where
// a model number covers two designs. The rows below are GCC 15's tables
// (gcc/common/config/i386/cpuinfo.h: get_intel_cpu, get_amd_cpu,
// get_zhaoxin_cpu and the family arithmetic of cpu_indicator_init), one row a
// name; a new processor is a new row. Names GCC 15 dropped (knl, knm) are not
// here. The tables ask nothing of long mode: the first Atoms are bonnell
// with it or without.
//
// Where no row fits, GCC's driver guesses from the features
// (gcc/config/i386/driver-i386.cc, host_detect_local_cpu, GCC 15). For a
// processor with long mode that guess is not ours: there the answer is the
// x86-64 level, which -march= also takes. A processor without long mode has
// no level, so there the driver's guess is the answer, taken as its rows
// below (FALLBACK_ROWS).
#include "ask/march.h"

#include <algorithm>
#include <cstring>

#include "ask/compilers.h"
#include "ask/isa.h"
#include "ask/leaves.h"
#include "ask/level.h"
#include "ask/xgetbv.h"
#include "cpu_probe.h"

namespace {

enum vendor { INTEL, AMD, ZHAOXIN, OTHER };

// The sets that decide between two designs of one model, and those the
// driver's guesses test, are rows of the table of instruction sets (isa.h),
// tested as GCC's driver tests them: the bits, and the register state where
// the set needs it (GCC counts the AVX family only where XCR0 enables its
// state; a dump's is taken as enabled). Two values are no row: ANY, for no
// test, and GEODE_BRAND, National Semiconductor's and AMD's Geode, whose
// brand begins "Geod" (leaf 0x80000002 eax).
constexpr size_t ANY = ~size_t{0}, GEODE_BRAND = ANY - 1;

constexpr size_t F(const char *set) {
  return isa_at(set);
}

// One name: the vendor, the family and the models (hexadecimal, as GCC's
// case labels; "a-b" a range, inclusive) as GCC computes them, and the
// set that must be present (ANY: none). Rows of one model are tried
// in order, so a tie-break lists its names in GCC's order of tests.
constexpr struct march_row {
  vendor v;
  uint32_t family;
  const char *models;
  size_t feature;
  const char *name;
} MARCH_ROWS[] = {
    // Intel family 6
    {INTEL, 0x06, "1c 26", ANY, "bonnell"},
    {INTEL, 0x06, "37 4a 4d 5d 4c 5a 75", ANY, "silvermont"},  // and Airmont
    {INTEL, 0x06, "5c 5f", ANY, "goldmont"},
    {INTEL, 0x06, "7a", ANY, "goldmont-plus"},
    {INTEL, 0x06, "86 96 9c", ANY, "tremont"},
    {INTEL, 0x06, "0f 17 1d", ANY, "core2"},  // Merom, Penryn
    {INTEL, 0x06, "1a 1e 1f 2e", ANY, "nehalem"},
    {INTEL, 0x06, "25 2c 2f", ANY, "westmere"},
    {INTEL, 0x06, "2a 2d", ANY, "sandybridge"},
    {INTEL, 0x06, "3a 3e", ANY, "ivybridge"},
    {INTEL, 0x06, "3c 3f 45 46", ANY, "haswell"},
    {INTEL, 0x06, "3d 47 4f 56", ANY, "broadwell"},
    {INTEL, 0x06, "4e 5e 8e 9e a5 a6", ANY, "skylake"},  // and Kaby Lake, Comet Lake
    {INTEL, 0x06, "55", F("avx512bf16"), "cooperlake"},
    {INTEL, 0x06, "55", F("avx512vnni"), "cascadelake"},
    {INTEL, 0x06, "55", ANY, "skylake-avx512"},
    {INTEL, 0x06, "66", ANY, "cannonlake"},
    {INTEL, 0x06, "7d 7e 9d", ANY, "icelake-client"},
    {INTEL, 0x06, "6a 6c", ANY, "icelake-server"},
    {INTEL, 0x06, "a7", ANY, "rocketlake"},
    {INTEL, 0x06, "8c 8d", ANY, "tigerlake"},
    // Alder Lake, Alder Lake N, Raptor Lake, Meteor Lake
    {INTEL, 0x06, "97 9a be b7 ba bf aa ac", ANY, "alderlake"},
    {INTEL, 0x06, "8f cf", ANY, "sapphirerapids"},  // and Emerald Rapids
    {INTEL, 0x06, "af", ANY, "sierraforest"},
    {INTEL, 0x06, "ad", ANY, "graniterapids"},
    {INTEL, 0x06, "ae", ANY, "graniterapids-d"},
    {INTEL, 0x06, "b6", ANY, "grandridge"},
    {INTEL, 0x06, "b5 c5", ANY, "arrowlake"},
    {INTEL, 0x06, "c6 bd", ANY, "arrowlake-s"},  // and Lunar Lake
    {INTEL, 0x06, "dd", ANY, "clearwaterforest"},
    {INTEL, 0x06, "cc", ANY, "pantherlake"},
    // Intel family 19 (15 and extended family 4)
    {INTEL, 0x13, "01", ANY, "diamondrapids"},
    // AMD
    {AMD, 0x10, "00-ff", ANY, "amdfam10"},
    {AMD, 0x14, "00-ff", ANY, "btver1"},
    {AMD, 0x15, "00-01 03-0f", ANY, "bdver1"},
    {AMD, 0x15, "02 10-2f", ANY, "bdver2"},
    {AMD, 0x15, "30-4f", ANY, "bdver3"},
    {AMD, 0x15, "50-7f", ANY, "bdver4"},
    {AMD, 0x15, "80-ff", F("avx2"), "bdver4"},
    {AMD, 0x15, "80-ff", F("xsaveopt"), "bdver3"},
    {AMD, 0x15, "80-ff", F("bmi"), "bdver2"},
    {AMD, 0x15, "80-ff", F("xop"), "bdver1"},
    {AMD, 0x16, "00-ff", ANY, "btver2"},
    {AMD, 0x17, "00-1f", ANY, "znver1"},
    {AMD, 0x17, "30-ff", ANY, "znver2"},
    {AMD, 0x17, "20-2f", F("clwb"), "znver2"},
    {AMD, 0x17, "20-2f", F("clzero"), "znver1"},
    {AMD, 0x19, "00-0f", ANY, "znver3"},
    {AMD, 0x19, "10-1f 60-af", ANY, "znver4"},
    {AMD, 0x19, "20-5f b0-ff", F("avx512f"), "znver4"},
    {AMD, 0x19, "20-5f b0-ff", F("vaes"), "znver3"},
    {AMD, 0x1a, "00-77", ANY, "znver5"},
    {AMD, 0x1a, "78-ff", F("avx512vp2intersect"), "znver5"},
    // Zhaoxin family 7
    {ZHAOXIN, 0x07, "3b", ANY, "lujiazui"},
    {ZHAOXIN, 0x07, "5b", ANY, "yongfeng"},
    {ZHAOXIN, 0x07, "6b-ff", ANY, "shijidadao"},
};

unsigned hex_digit(char c) {
  return c >= '0' && c <= '9' ? unsigned(c - '0') : unsigned(c - 'a' + 10);
}

// Whether model is among a row's models ("1c 26", "00-01 03-0f").
bool lists_model(const char *models, uint32_t model) {
  for (const char *p = models; *p != '\0';) {
    const uint32_t first = hex_digit(p[0]) * 16 + hex_digit(p[1]);
    uint32_t last = first;
    p += 2;
    if (*p == '-') {
      last = hex_digit(p[1]) * 16 + hex_digit(p[2]);
      p += 3;
    }
    if (model >= first && model <= last) return true;
    if (*p == ' ') ++p;
  }
  return false;
}

// Vendors told apart by leaf 0's ebx alone, as GCC does (cpu_indicator_init
// in gcc/common/config/i386/cpuinfo.h, which host_detect_local_cpu in
// gcc/config/i386/driver-i386.cc reads): every "Genu" is Intel to it, so a
// Transmeta Crusoe (GenuineTMx86, family 5, MMX) is Intel's family 5 and
// pentium-mmx, as its driver says.
vendor vendor_of(uint32_t base_family, cpuid_leaves &leaves) {
  if (leaves.vendor_ebx_is("Genu")) return INTEL;
  if (leaves.vendor_ebx_is("Auth")) return AMD;
  // Centaur's own designs before family 7 are not Zhaoxin's and have no name.
  if (leaves.vendor_ebx_is("  Sh")) return ZHAOXIN;
  if (leaves.vendor_ebx_is("Cent") && base_family >= 7) return ZHAOXIN;
  return OTHER;
}

bool has_deciding(size_t set, cpuid_leaves &leaves, uint64_t xcr0, bool recorded) {
  if (set == ANY) return true;
  if (set == GEODE_BRAND) return leaves.get(0x80000002, 0).eax == 0x646f6547;
  return processor_has(set, leaves, xcr0, recorded);
}

// Which of the driver's guesses a processor that no row names gets: AMD's
// own, or by Intel's family (4, 5, 6 and 19, 15); every other vendor, and
// Intel's other families, the driver's "something reasonable". GCC keeps a
// family only for Intel, AMD and Zhaoxin, so Centaur's older parts, Cyrix and
// the rest come to the last chain too, whatever their family.
enum chain { AMD_CHAIN, I486_CHAIN, P5_CHAIN, P6_CHAIN, P4_CHAIN, GENERIC_CHAIN };

chain chain_of(vendor v, uint32_t family) {
  if (v == AMD) return AMD_CHAIN;
  if (v != INTEL) return GENERIC_CHAIN;
  switch (family) {
    case 0x4:
      return I486_CHAIN;
    case 0x5:
      return P5_CHAIN;
    case 0x6:
    case 0x13:
      return P6_CHAIN;
    case 0xf:
      return P4_CHAIN;
    default:
      return GENERIC_CHAIN;
  }
}

// The driver's guesses for a processor without long mode, in the order it
// tests them: the first row of the processor's chain whose family (0: any)
// and sets (ANY: none) fit gives the name; each chain ends in a row
// that always fits. Its branches that need long mode (nocona, k8 and x86-64
// for a processor with lm, VIA's Nano) cannot be taken here and are left out,
// and so is its test for AVX10.2 (diamondrapids), a version number rather
// than a bit. Where it finds AVX-512 without avx512vl the driver stops with
// an error (Xeon Phi) and advises broadwell's features; here that processor
// goes on to the AVX rows. Its tests for Centaur in the P6 chain are not here
// either: Centaur's parts never come to that chain (see chain_of).
constexpr struct fallback_row {
  chain c;
  uint32_t family;
  size_t feature, also;
  const char *name;
} FALLBACK_ROWS[] = {
    {AMD_CHAIN, 0, GEODE_BRAND, ANY, "geode"},
    {AMD_CHAIN, 0x16, F("movbe"), ANY, "btver2"},
    {AMD_CHAIN, 0, F("avx512vp2intersect"), ANY, "znver5"},
    {AMD_CHAIN, 0, F("avx512f"), ANY, "znver4"},
    {AMD_CHAIN, 0, F("vaes"), ANY, "znver3"},
    {AMD_CHAIN, 0, F("clwb"), ANY, "znver2"},
    {AMD_CHAIN, 0, F("clzero"), ANY, "znver1"},
    {AMD_CHAIN, 0, F("avx2"), ANY, "bdver4"},
    {AMD_CHAIN, 0, F("xsaveopt"), ANY, "bdver3"},
    {AMD_CHAIN, 0, F("bmi"), ANY, "bdver2"},
    {AMD_CHAIN, 0, F("xop"), ANY, "bdver1"},
    {AMD_CHAIN, 0, F("sse4a"), F("ssse3"), "btver1"},
    {AMD_CHAIN, 0, F("sse4a"), ANY, "amdfam10"},
    {AMD_CHAIN, 0, F("sse2"), F("sse3"), "k8-sse3"},
    {AMD_CHAIN, 0, F("sse2"), ANY, "k8"},
    {AMD_CHAIN, 0x6, F("3dnowa"), F("sse"), "athlon-4"},
    {AMD_CHAIN, 0x6, F("3dnowa"), ANY, "athlon"},
    {AMD_CHAIN, 0, F("mmx"), F("3dnow"), "k6-3"},
    {AMD_CHAIN, 0, F("mmx"), ANY, "k6"},
    {AMD_CHAIN, 0, ANY, ANY, "pentium"},
    {I486_CHAIN, 0, ANY, ANY, "i486"},
    {P5_CHAIN, 0, F("mmx"), ANY, "pentium-mmx"},
    {P5_CHAIN, 0, ANY, ANY, "pentium"},
    // An Intel family-6 model the tables lack.
    {P6_CHAIN, 0, F("avx512f"), F("amx-complex"), "graniterapids-d"},
    {P6_CHAIN, 0, F("avx512f"), F("amx-fp16"), "graniterapids"},
    {P6_CHAIN, 0, F("avx512f"), F("avx512vp2intersect"), "tigerlake"},
    {P6_CHAIN, 0, F("avx512f"), F("tsxldtrk"), "sapphirerapids"},
    {P6_CHAIN, 0, F("avx512f"), F("avx512bf16"), "cooperlake"},
    {P6_CHAIN, 0, F("avx512f"), F("wbnoinvd"), "icelake-server"},
    {P6_CHAIN, 0, F("avx512f"), F("avx512bitalg"), "icelake-client"},
    {P6_CHAIN, 0, F("avx512f"), F("avx512vbmi"), "cannonlake"},
    {P6_CHAIN, 0, F("avx512f"), F("avx512vl"), "skylake-avx512"},
    {P6_CHAIN, 0, F("avx"), F("prefetchi"), "pantherlake"},
    {P6_CHAIN, 0, F("avx"), F("usermsr"), "clearwaterforest"},
    {P6_CHAIN, 0, F("avx"), F("sm3"), "arrowlake-s"},
    {P6_CHAIN, 0, F("avx"), F("avxvnniint8"), "sierraforest"},
    {P6_CHAIN, 0, F("avx"), F("serialize"), "alderlake"},
    {P6_CHAIN, 0, F("avx"), F("clflushopt"), "skylake"},
    {P6_CHAIN, 0, F("avx"), F("adx"), "broadwell"},
    {P6_CHAIN, 0, F("avx"), F("avx2"), "haswell"},
    {P6_CHAIN, 0, F("avx"), ANY, "sandybridge"},
    {P6_CHAIN, 0, F("sse4.2"), F("gfni"), "tremont"},
    {P6_CHAIN, 0, F("sse4.2"), F("sgx"), "goldmont-plus"},
    {P6_CHAIN, 0, F("sse4.2"), F("xsave"), "goldmont"},
    {P6_CHAIN, 0, F("sse4.2"), F("movbe"), "silvermont"},
    {P6_CHAIN, 0, F("sse4.2"), ANY, "nehalem"},
    {P6_CHAIN, 0, F("ssse3"), F("movbe"), "bonnell"},
    {P6_CHAIN, 0, F("ssse3"), ANY, "core2"},
    {P6_CHAIN, 0, F("sse3"), ANY, "pentium-m"},  // Core Duo
    {P6_CHAIN, 0, F("sse2"), ANY, "pentium-m"},
    {P6_CHAIN, 0, F("sse"), ANY, "pentium3"},
    {P6_CHAIN, 0, F("mmx"), ANY, "pentium2"},
    {P6_CHAIN, 0, ANY, ANY, "pentiumpro"},
    {P4_CHAIN, 0, F("sse3"), ANY, "prescott"},
    {P4_CHAIN, 0, ANY, ANY, "pentium4"},
    {GENERIC_CHAIN, 0, F("ssse3"), ANY, "core2"},
    {GENERIC_CHAIN, 0, F("sse3"), ANY, "prescott"},
    {GENERIC_CHAIN, 0, F("sse2"), ANY, "pentium4"},
    {GENERIC_CHAIN, 0, F("cmov"), ANY, "pentiumpro"},
    {GENERIC_CHAIN, 0, F("mmx"), ANY, "pentium-mmx"},
    {GENERIC_CHAIN, 0, F("cmpxchg8b"), ANY, "pentium"},
    {GENERIC_CHAIN, 0, ANY, ANY, "i386"},
};

// Every row of the processor's chain that fits, in the driver's order; the
// driver takes the first.
std::vector<const char *> fallback_names(vendor v, uint32_t family, cpuid_leaves &leaves,
                                         uint64_t xcr0, bool recorded) {
  std::vector<const char *> names;
  const chain c = chain_of(v, family);
  for (const fallback_row &row : FALLBACK_ROWS) {
    if (row.c != c || (row.family != 0 && row.family != family)) continue;
    if (has_deciding(row.feature, leaves, xcr0, recorded) &&
        has_deciding(row.also, leaves, xcr0, recorded))
      names.push_back(row.name);
  }
  return names;
}

// The vendor, the family and the tables' name (nullptr: no row) of the
// processor, by each vendor's own arithmetic, as GCC does it.
const char *table_name(cpuid_leaves &leaves, uint64_t xcr0, bool recorded, vendor &v,
                       uint32_t &family) {
  const uint32_t eax = leaves.get(1, 0).eax;
  const uint32_t base_family = (eax >> 8) & 0xf, ext_family = (eax >> 20) & 0xff;
  const uint32_t base_model = (eax >> 4) & 0xf, ext_model = (eax >> 12) & 0xf0;
  v = vendor_of(base_family, leaves);
  family = base_family;
  uint32_t model = base_model;
  if (v == INTEL || v == AMD) {
    if (base_family == 0xf) {
      family += ext_family;
      model += ext_model;
    } else if (v == INTEL && base_family == 0x6) {
      model += ext_model;
    }
  } else if (v == ZHAOXIN && base_family == 0x7) {
    model += ext_model;
  }
  for (const march_row &row : MARCH_ROWS) {
    if (row.v != v || row.family != family || !lists_model(row.models, model)) continue;
    if (has_deciding(row.feature, leaves, xcr0, recorded)) return row.name;
  }
  return nullptr;
}

}  // namespace

const char *gcc_march_name(uint64_t xcr0, bool recorded) {
  cpuid_leaves leaves;
  return gcc_march_name(leaves, xcr0, recorded);
}

const char *gcc_march_name(cpuid_leaves &leaves, uint64_t xcr0, bool recorded) {
  const std::vector<const char *> names = gcc_driver_names(leaves, xcr0, recorded);
  return names.empty() ? nullptr : names.front();
}

std::vector<const char *> gcc_driver_names(cpuid_leaves &leaves, uint64_t xcr0, bool recorded) {
  if (leaves.max_basic() < 1) return {"i386"};  // the driver's name where it can read no leaf 1
  vendor v = OTHER;
  uint32_t family = 0;
  const char *own = table_name(leaves, xcr0, recorded, v, family);
  const bool long_mode = leaves.bit_set({0x80000001, 0, EDX, 29});
  if (long_mode) {  // the level answers where the tables do not
    if (own != nullptr) return {own};
    return {};
  }
  std::vector<const char *> names = fallback_names(v, family, leaves, xcr0, recorded);
  if (own != nullptr) names.insert(names.begin(), own);
  return names;
}

std::vector<std::string> gcc_table_names() {
  std::vector<std::string> names;
  for (const march_row &row : MARCH_ROWS) {
    if (std::find(names.begin(), names.end(), row.name) == names.end()) names.push_back(row.name);
  }
  return names;
}

std::vector<std::string> gcc_march_names() {
  std::vector<std::string> names = gcc_table_names();
  const auto add = [&](const char *name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const fallback_row &row : FALLBACK_ROWS) add(row.name);
  add("i386");
  return names;
}

const char *march_answer(uint64_t xcr0, bool recorded) {
  cpuid_leaves leaves;
  const char *name = gcc_march_name(leaves, xcr0, recorded);
  const int level = check_levels(xcr0, recorded).level;
  if (name == nullptr) return level_name(level);
  // The name only where the processor has every set of it that decides
  // (isa.h), as GCC 15 defines the name; without long mode there is no level
  // to fall back to, and the name stays.
  isa_set sets;
  if (level == 0 || !name_features(newest_gcc(), name, sets)) return name;
  return (sets & deciding_isas() & ~processor_isas(leaves, xcr0, recorded)).any()
             ? level_name(level)
             : name;
}

std::vector<std::string> gcc_driver_guesses(name_vendor v) {
  // Intel's chains from the newest family down; each chain's rows are newest first.
  std::vector<chain> chains = {GENERIC_CHAIN};
  if (v == name_vendor::INTEL) chains = {P6_CHAIN, P4_CHAIN, P5_CHAIN, I486_CHAIN};
  if (v == name_vendor::AMD) chains = {AMD_CHAIN};
  std::vector<std::string> names;
  for (const chain c : chains) {
    for (const fallback_row &row : FALLBACK_ROWS) {
      if (row.c == c && std::find(names.begin(), names.end(), row.name) == names.end())
        names.push_back(row.name);
    }
  }
  if (std::find(names.begin(), names.end(), "i386") == names.end()) names.push_back("i386");
  return names;
}
