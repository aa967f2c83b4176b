/*
 * Turns a processor's yes into 0 when the kernel has not enabled the register state the named
 * feature needs.
 */
#include "usable.h"

#include <cstring>

#include "cpuid.h"
#include "xgetbv.h"

namespace {

constexpr uint64_t XCR0_AVX = (1u << 1) | (1u << 2);
constexpr uint64_t XCR0_AVX512 = XCR0_AVX | (1u << 5) | (1u << 6) | (1u << 7);

const struct {
  const char *name;
  uint64_t xcr0;
} NEEDS[] = {
    {"avx", XCR0_AVX},  {"avx2", XCR0_AVX},       {"fma", XCR0_AVX},
    {"f16c", XCR0_AVX}, {"avx512f", XCR0_AVX512},
};

}  // namespace

uint64_t xcr0_needed(const char *name) {
  for (const auto &n : NEEDS) {
    if (strcmp(name, n.name) == 0) return n.xcr0;
  }
  // Unlisted names land here too, so usable_answer returns has unchecked.
  return 0;
}

int usable_answer(const char *name, int has) {
  const uint64_t needed = name == nullptr ? 0 : xcr0_needed(name);
  if (has != 1 || needed == 0) return has;
  // Must precede read_xcr0(), which faults without this bit.
  if (((cpuid_query(1, 0).ecx >> 27) & 1) == 0) return 0;  // leaf 1 ecx[27]: OSXSAVE
  // Every needed bit counts: XCR0 of 3 fails avx, since 3 & 6 is 2.
  return (read_xcr0() & needed) == needed ? 1 : 0;
}
