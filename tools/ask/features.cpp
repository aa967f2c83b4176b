#include "ask/features.h"

#include <cstring>

#include "feature_table.h"
#include "ombrix.h"

namespace {

// AVX10 is a version, not a bit: leaf 7.1 edx[19] says the processor has it,
// and leaf 0x24 ebx[7:0] says which version. GCC 15's get_available_features
// reads it so: leaf 0x24 in range, then version 2 is avx10.2 and avx10.1,
// and any other version (1, 0, or one newer than 2) is avx10.1 alone.
bool avx10_holds(uint8_t rule, cpuid_leaves &leaves) {
  if (leaves.max_basic() < 0x24) return false;
  const uint32_t version = leaves.get(0x24, 0).ebx & 0xff;
  return rule == 1 || version == 2;
}

// One of the library's names from the library's own table (src/feature_table.h,
// the rows ombrix_has_feature tests) through the shared leaves: a list of
// every name then asks leaf 1 and leaf 7 once, not once a name, and under a
// hypervisor each CPUID is an exit of some microseconds. The ranges are the
// library's: leaf 7 only where leaf 0 counts it, long mode only where
// 0x80000000 counts 0x80000001.
bool library_row_present(const char *name, cpuid_leaves &leaves) {
  if (strcmp(name, "x64") == 0) return leaves.bit_set({0x80000001, 0, EDX, 29});
  for (const feat_def &f : FEATS) {
    if (strcmp(f.name, name) != 0) continue;
    const cpuid_regs &r = leaves.get(f.leaf, f.subleaf);
    const uint32_t value = f.reg == 0 ? r.eax : f.reg == 1 ? r.ebx : f.reg == 2 ? r.ecx : r.edx;
    return (value & f.mask) != 0;
  }
  return false;
}

}  // namespace

const feature_def *find_feature(const char *name) {
  if (name == nullptr) return nullptr;
  for (const feature_def &f : FEATURES) {
    for (const spelling &s : f.names) {
      if (s.text != nullptr && strcmp(s.text, name) == 0) return &f;
    }
  }
  return nullptr;
}

bool feature_present(const feature_def &f, cpuid_leaves &leaves) {
  if (f.bit_count == 0) return library_row_present(f.names[0].text, leaves);
  for (uint8_t i = 0; i < f.bit_count; ++i) {
    if (!leaves.bit_set(f.bits[i])) return false;
  }
  return f.avx10 == 0 || avx10_holds(f.avx10, leaves);
}

int feature_answer(const char *name) {
  const feature_def *f = find_feature(name);
  if (f == nullptr) return -1;
  if (f->bit_count == 0) return ombrix_has_feature(f->names[0].text);
  cpuid_leaves leaves;
  return feature_present(*f, leaves) ? 1 : 0;
}

std::vector<std::string> feature_names() {
  std::vector<std::string> names;
  names.reserve(FEATURE_COUNT);
  for (const feature_def &f : FEATURES) names.emplace_back(f.names[0].text);
  return names;
}

std::vector<std::string> present_features() {
  std::vector<std::string> present;
  cpuid_leaves leaves;
  for (const feature_def &f : FEATURES) {
    if (feature_present(f, leaves)) present.emplace_back(f.names[0].text);
  }
  return present;
}

bool library_feature(const std::string &name) {
  const feature_def *f = find_feature(name.c_str());
  return f != nullptr && f->bit_count == 0 && name == f->names[0].text;
}
