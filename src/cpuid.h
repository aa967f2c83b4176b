// The one question the library asks the processor. The shipped library links
// cpuid.cpp, which runs the instruction; tests and the replay tool link a table
// instead. The two definitions never meet in one link.
#pragma once

#include <cstdint>

struct cpuid_regs {
  uint32_t eax, ebx, ecx, edx;
};

// Runs CPUID once with EAX = leaf and ECX = subleaf. Checks nothing: whether a
// leaf is in range is each caller's business.
cpuid_regs cpuid_query(uint32_t leaf, uint32_t subleaf);
