// A processor with SSE and SSE2 and nothing else, answering cpuid_query for
// the library's code in the stand-in library that the tool tests preload.
#include <cstdint>

#include "cpuid.h"

cpuid_regs cpuid_query(uint32_t leaf, uint32_t subleaf) {
  (void)subleaf;
  switch (leaf) {
    case 0x0:
      return cpuid_regs{0x1, 0x756e6547, 0x6c65746e, 0x49656e69};  // GenuineIntel, leaves to 1
    case 0x1:
      return cpuid_regs{0x00000f29, 0, 0, (1u << 25) | (1u << 26)};  // edx: sse, sse2
    default:
      return cpuid_regs{0, 0, 0, 0};
  }
}
