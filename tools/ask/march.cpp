// GCC picks -march=native's name, and __builtin_cpu_is its answer, from the
// vendor, the family and the model in leaf 1, with one feature deciding where
// a model number covers two designs. The rows below are GCC 15's tables
// (gcc/common/config/i386/cpuinfo.h: get_intel_cpu, get_amd_cpu,
// get_zhaoxin_cpu and the family arithmetic of cpu_indicator_init), one row a
// name; a new processor is a new row. Names GCC 15 dropped (knl, knm) are not
// here, and GCC's driver guesses for models its tables lack are not ours:
// there the answer is the level.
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

// The features that decide between two designs of one model, as the kernel
// names them, each with the register state it needs (GCC counts the AVX
// family only where XCR0 enables its state).
const struct deciding_feature {
  const char *name;
  cpuid_bit bit;
  uint64_t xcr0;
} DECIDING[] = {
    {"avx2", {7, 0, EBX, 5}, XCR0_AVX_STATE},
    {"bmi1", {7, 0, EBX, 3}, 0},
    {"avx512f", {7, 0, EBX, 16}, XCR0_AVX512_STATE},
    {"clwb", {7, 0, EBX, 24}, 0},
    {"vaes", {7, 0, ECX, 9}, XCR0_AVX_STATE},
    {"avx512_vnni", {7, 0, ECX, 11}, XCR0_AVX512_STATE},
    {"avx512_vp2intersect", {7, 0, EDX, 8}, XCR0_AVX512_STATE},
    {"avx512_bf16", {7, 1, EAX, 5}, XCR0_AVX512_STATE},
    {"xsaveopt", {0xd, 1, EAX, 0}, 0},
    {"xop", {0x80000001, 0, ECX, 11}, XCR0_AVX_STATE},
    {"clzero", {0x80000008, 0, EBX, 0}, 0},
};

// One name: the vendor, the family and the models (hexadecimal, as GCC's
// case labels; "a-b" a range, inclusive) as GCC computes them, and the
// feature that must be present (nullptr: none). Rows of one model are tried
// in order, so a tie-break lists its names in GCC's order of tests.
const struct march_row {
  vendor v;
  uint32_t family;
  const char *models;
  const char *feature;
  const char *name;
} MARCH_ROWS[] = {
    // Intel family 6
    {INTEL, 0x06, "1c 26", nullptr, "bonnell"},
    {INTEL, 0x06, "37 4a 4d 5d 4c 5a 75", nullptr, "silvermont"},  // and Airmont
    {INTEL, 0x06, "5c 5f", nullptr, "goldmont"},
    {INTEL, 0x06, "7a", nullptr, "goldmont-plus"},
    {INTEL, 0x06, "86 96 9c", nullptr, "tremont"},
    {INTEL, 0x06, "0f 17 1d", nullptr, "core2"},  // Merom, Penryn
    {INTEL, 0x06, "1a 1e 1f 2e", nullptr, "nehalem"},
    {INTEL, 0x06, "25 2c 2f", nullptr, "westmere"},
    {INTEL, 0x06, "2a 2d", nullptr, "sandybridge"},
    {INTEL, 0x06, "3a 3e", nullptr, "ivybridge"},
    {INTEL, 0x06, "3c 3f 45 46", nullptr, "haswell"},
    {INTEL, 0x06, "3d 47 4f 56", nullptr, "broadwell"},
    {INTEL, 0x06, "4e 5e 8e 9e a5 a6", nullptr, "skylake"},  // and Kaby Lake, Comet Lake
    {INTEL, 0x06, "55", "avx512_bf16", "cooperlake"},
    {INTEL, 0x06, "55", "avx512_vnni", "cascadelake"},
    {INTEL, 0x06, "55", nullptr, "skylake-avx512"},
    {INTEL, 0x06, "66", nullptr, "cannonlake"},
    {INTEL, 0x06, "7d 7e 9d", nullptr, "icelake-client"},
    {INTEL, 0x06, "6a 6c", nullptr, "icelake-server"},
    {INTEL, 0x06, "a7", nullptr, "rocketlake"},
    {INTEL, 0x06, "8c 8d", nullptr, "tigerlake"},
    // Alder Lake, Alder Lake N, Raptor Lake, Meteor Lake
    {INTEL, 0x06, "97 9a be b7 ba bf aa ac", nullptr, "alderlake"},
    {INTEL, 0x06, "8f cf", nullptr, "sapphirerapids"},  // and Emerald Rapids
    {INTEL, 0x06, "af", nullptr, "sierraforest"},
    {INTEL, 0x06, "ad", nullptr, "graniterapids"},
    {INTEL, 0x06, "ae", nullptr, "graniterapids-d"},
    {INTEL, 0x06, "b6", nullptr, "grandridge"},
    {INTEL, 0x06, "b5 c5", nullptr, "arrowlake"},
    {INTEL, 0x06, "c6 bd", nullptr, "arrowlake-s"},  // and Lunar Lake
    {INTEL, 0x06, "dd", nullptr, "clearwaterforest"},
    {INTEL, 0x06, "cc", nullptr, "pantherlake"},
    // Intel family 19 (15 and extended family 4)
    {INTEL, 0x13, "01", nullptr, "diamondrapids"},
    // AMD
    {AMD, 0x10, "00-ff", nullptr, "amdfam10"},
    {AMD, 0x14, "00-ff", nullptr, "btver1"},
    {AMD, 0x15, "00-01 03-0f", nullptr, "bdver1"},
    {AMD, 0x15, "02 10-2f", nullptr, "bdver2"},
    {AMD, 0x15, "30-4f", nullptr, "bdver3"},
    {AMD, 0x15, "50-7f", nullptr, "bdver4"},
    {AMD, 0x15, "80-ff", "avx2", "bdver4"},
    {AMD, 0x15, "80-ff", "xsaveopt", "bdver3"},
    {AMD, 0x15, "80-ff", "bmi1", "bdver2"},
    {AMD, 0x15, "80-ff", "xop", "bdver1"},
    {AMD, 0x16, "00-ff", nullptr, "btver2"},
    {AMD, 0x17, "00-1f", nullptr, "znver1"},
    {AMD, 0x17, "30-ff", nullptr, "znver2"},
    {AMD, 0x17, "20-2f", "clwb", "znver2"},
    {AMD, 0x17, "20-2f", "clzero", "znver1"},
    {AMD, 0x19, "00-0f", nullptr, "znver3"},
    {AMD, 0x19, "10-1f 60-af", nullptr, "znver4"},
    {AMD, 0x19, "20-5f b0-ff", "avx512f", "znver4"},
    {AMD, 0x19, "20-5f b0-ff", "vaes", "znver3"},
    {AMD, 0x1a, "00-77", nullptr, "znver5"},
    {AMD, 0x1a, "78-ff", "avx512_vp2intersect", "znver5"},
    // Zhaoxin family 7
    {ZHAOXIN, 0x07, "3b", nullptr, "lujiazui"},
    {ZHAOXIN, 0x07, "5b", nullptr, "yongfeng"},
    {ZHAOXIN, 0x07, "6b-ff", nullptr, "shijidadao"},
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

// Vendors compared byte for byte, as leaf 0 spells them.
vendor vendor_of(uint32_t base_family, cpuid_leaves &leaves) {
  // leaf 0 ebx, edx, ecx: the vendor's twelve bytes
  const cpuid_regs &r = leaves.get(0, 0);
  char text[VENDOR_SIZE];
  memcpy(text, &r.ebx, 4);
  memcpy(text + 4, &r.edx, 4);
  memcpy(text + 8, &r.ecx, 4);
  text[12] = '\0';
  if (memcmp(text, "GenuineIntel", VENDOR_SIZE) == 0) return INTEL;
  if (memcmp(text, "AuthenticAMD", VENDOR_SIZE) == 0) return AMD;
  // Centaur's own designs before family 7 are not Zhaoxin's and have no name.
  if (memcmp(text, "  Shanghai  ", VENDOR_SIZE) == 0) return ZHAOXIN;
  if (memcmp(text, "CentaurHauls", VENDOR_SIZE) == 0 && base_family >= 7) return ZHAOXIN;
  return OTHER;
}

bool has_deciding(const char *name, cpuid_leaves &leaves, uint64_t xcr0, bool recorded) {
  for (const deciding_feature &f : DECIDING) {
    if (strcmp(f.name, name) != 0) continue;
    const bool state = recorded || (xcr0 & f.xcr0) == f.xcr0;
    return state && leaves.bit_set(f.bit);
  }
  return false;
}

}  // namespace

const char *gcc_march_name(uint64_t xcr0, bool recorded) {
  cpuid_leaves leaves;
  return gcc_march_name(leaves, xcr0, recorded);
}

const char *gcc_march_name(cpuid_leaves &leaves, uint64_t xcr0, bool recorded) {
  if (leaves.max_basic() < 1) return nullptr;
  if (!leaves.bit_set({0x80000001, 0, EDX, 29})) return nullptr;  // long mode: no 64-bit name fits
  const uint32_t eax = leaves.get(1, 0).eax;
  const uint32_t base_family = (eax >> 8) & 0xf, ext_family = (eax >> 20) & 0xff;
  const uint32_t base_model = (eax >> 4) & 0xf, ext_model = (eax >> 12) & 0xf0;
  const vendor v = vendor_of(base_family, leaves);
  uint32_t family = base_family, model = base_model;
  // Each vendor's own arithmetic, as GCC does it.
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
    if (row.feature == nullptr || has_deciding(row.feature, leaves, xcr0, recorded))
      return row.name;
  }
  return nullptr;
}

std::vector<std::string> gcc_march_names() {
  std::vector<std::string> names;
  for (const march_row &row : MARCH_ROWS) {
    if (std::find(names.begin(), names.end(), row.name) == names.end()) names.push_back(row.name);
  }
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
