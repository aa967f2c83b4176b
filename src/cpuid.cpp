/*
 * Runs CPUID through inline assembly and returns all four output registers.
 */
#include "cpuid.h"

cpuid_regs cpuid_query(uint32_t leaf, uint32_t subleaf) {
  cpuid_regs r;
  __asm__ volatile("cpuid"
                   : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx)
                   : "a"(leaf), "c"(subleaf));
  return r;
}
