// The tools' one question to the operating system's processor state: XCR0,
// the register in which the kernel says which state components (SSE, AVX,
// AVX-512's opmask and ZMM registers, ...) it saves and restores, and so which
// instructions a program may use. tools/xgetbv.cpp runs the instruction; the
// tests link a table instead.
#pragma once

#include <cstdint>

// XGETBV with ECX = 0. Only valid when CPUID leaf 1 ecx bit 27 (OSXSAVE) is
// set: without it the instruction faults.
uint64_t read_xcr0();
