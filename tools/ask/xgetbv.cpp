/*
 * XGETBV splits the register: edx holds bits 63-32, eax 31-0.
 */
#include "ask/xgetbv.h"

uint64_t read_xcr0() {
  uint32_t eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<uint64_t>(edx) << 32) | eax;
}
