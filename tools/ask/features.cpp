#include "ask/features.h"

#include <cstring>

#include "feature_table.h"
#include "ombrix.h"

namespace {

// AVX10 is a version, not a bit: leaf 7.1 edx[19] says the processor has it,
// and leaf 0x24 ebx[7:0] says which version. GCC 15's get_available_features
// reads it so: leaf 0x24 in range, then version 2 is avx10.2 and avx10.1,
// and any other version (1, 0, or one newer than 2) is avx10.1 alone.
bool avx10_holds(uint8_t version, cpuid_leaves &leaves) {
  if (leaves.max_basic() < 0x24) return false;
  return version == 1 || (leaves.get(0x24, 0).ebx & 0xff) == 2;
}

// Where a library row stands in the library's own list; "x64", the library's
// name that is no bit of its list, after them; any other row last.
size_t library_place(const isa_def &f) {
  if (f.bit_count != 0) return FEAT_COUNT + 1;
  for (size_t i = 0; i < FEAT_COUNT; ++i) {
    if (strcmp(FEATS[i].name, f.names[0].text) == 0) return i;
  }
  return FEAT_COUNT;
}

}  // namespace

const isa_def *find_feature(const char *name) {
  if (name == nullptr) return nullptr;
  for (const isa_def &f : ISAS) {
    for (const spelling &s : f.names) {
      if (s.text != nullptr && strcmp(s.text, name) == 0) return &f;
    }
  }
  return nullptr;
}

bool feature_present(const isa_def &f, cpuid_leaves &leaves) {
  return isa_bits_set(f, leaves) && (f.avx10 == 0 || avx10_holds(f.avx10, leaves));
}

int feature_answer(const char *name) {
  const isa_def *f = find_feature(name);
  if (f == nullptr) return -1;
  if (f->bit_count == 0) return ombrix_has_feature(f->names[0].text);
  cpuid_leaves leaves;
  return feature_present(*f, leaves) ? 1 : 0;
}

const std::vector<const isa_def *> &feature_rows() {
  static const std::vector<const isa_def *> rows = [] {
    std::vector<const isa_def *> order;
    for (size_t place = 0; place <= FEAT_COUNT; ++place) {
      for (const isa_def &f : ISAS) {
        if (f.names[0].text != nullptr && library_place(f) == place) order.push_back(&f);
      }
    }
    for (const isa_def &f : ISAS) {
      if (f.names[0].text != nullptr && f.bit_count != 0) order.push_back(&f);
    }
    return order;
  }();
  return rows;
}

std::vector<std::string> feature_names() {
  std::vector<std::string> names;
  names.reserve(feature_rows().size());
  for (const isa_def *f : feature_rows()) names.emplace_back(f->names[0].text);
  return names;
}

std::vector<std::string> present_features() {
  std::vector<std::string> present;
  cpuid_leaves leaves;
  for (const isa_def *f : feature_rows()) {
    if (feature_present(*f, leaves)) present.emplace_back(f->names[0].text);
  }
  return present;
}

bool library_feature(const std::string &name) {
  const isa_def *f = find_feature(name.c_str());
  return f != nullptr && f->bit_count == 0 && name == f->names[0].text;
}
