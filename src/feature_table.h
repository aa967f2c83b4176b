// The processor features the library knows by name, each one bit of one CPUID
// register. The row order is the order of the report's list ("avx512f" last
// although its bit is lower than those of "rdseed" and "sha"). A header of its
// own so that the ombrix tool lists the same names the library accepts.
#pragma once

#include <cstdint>

struct feat_def {
  const char *name;
  uint32_t leaf;
  uint32_t subleaf;
  int32_t reg;  // 0 eax, 1 ebx, 2 ecx, anything else edx
  uint32_t mask;
};

constexpr int FEAT_COUNT = 20;

// constexpr at namespace scope: internal linkage, a copy per translation unit
// that uses it, so that libombrix.a exports no name but the six functions.
constexpr feat_def FEATS[FEAT_COUNT] = {
    // leaf 1 edx
    {"sse", 1, 0, 3, 1u << 25},
    {"sse2", 1, 0, 3, 1u << 26},
    {"htt", 1, 0, 3, 1u << 28},
    // leaf 1 ecx
    {"sse3", 1, 0, 2, 1u << 0},
    {"ssse3", 1, 0, 2, 1u << 9},
    {"fma", 1, 0, 2, 1u << 12},
    {"sse41", 1, 0, 2, 1u << 19},
    {"sse42", 1, 0, 2, 1u << 20},
    {"popcnt", 1, 0, 2, 1u << 23},
    {"aes", 1, 0, 2, 1u << 25},
    {"avx", 1, 0, 2, 1u << 28},
    {"f16c", 1, 0, 2, 1u << 29},
    {"rdrand", 1, 0, 2, 1u << 30},
    {"hypervisor", 1, 0, 2, 1u << 31},
    // leaf 7 subleaf 0 ebx
    {"bmi1", 7, 0, 1, 1u << 3},
    {"avx2", 7, 0, 1, 1u << 5},
    {"bmi2", 7, 0, 1, 1u << 8},
    {"rdseed", 7, 0, 1, 1u << 18},
    {"sha", 7, 0, 1, 1u << 29},
    {"avx512f", 7, 0, 1, 1u << 16},
};
