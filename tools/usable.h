// Whether a program may use a feature, not only whether the processor has it.
// The AVX family needs the kernel to have enabled the register state its
// instructions touch; a kernel booted with noxsave, some hypervisors and some
// sandboxes leave it off, and AVX code then dies with SIGILL.
//
//   leaf 1 ecx[27]  OSXSAVE: the kernel has enabled XSAVE, so XCR0 can be read
//   XCR0 bits 1, 2  SSE and AVX (YMM upper halves) state: avx, avx2, fma, f16c
//   XCR0 bits 5-7   opmask, ZMM upper halves, ZMM16-31: avx512f, with 1 and 2
#pragma once

#include <cstdint>

// The XCR0 bits a feature needs; 0 for a feature that needs none.
uint64_t xcr0_needed(const char *name);

// has is the processor's answer (ombrix_has_feature: 1, 0 or -1). Gives has
// for a feature that needs no register state; otherwise 1 only when has is 1,
// OSXSAVE is set (cpuid_query) and XCR0 (read_xcr0) holds every needed bit.
int usable_answer(const char *name, int has);
