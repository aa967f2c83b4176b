// The tools' one question to the operating system's processor state: XCR0,
// the register in which the kernel says which state components (SSE, AVX,
// AVX-512's opmask and ZMM registers, ...) it saves and restores, and so which
// instructions a program may use. tools/xgetbv.cpp runs the instruction; the
// tests link a table instead.
#pragma once

#include <cstdint>

// The XCR0 bits the AVX family needs: 1 and 2, SSE and the upper halves of
// the YMM registers; and AVX-512 beside them: 5 to 7, the opmask registers,
// the upper halves of ZMM0-15 and ZMM16-31.
constexpr uint64_t XCR0_AVX_STATE = (1u << 1) | (1u << 2);
constexpr uint64_t XCR0_AVX512_STATE = XCR0_AVX_STATE | (1u << 5) | (1u << 6) | (1u << 7);

// XGETBV with ECX = 0. Only valid when CPUID leaf 1 ecx bit 27 (OSXSAVE) is
// set: without it the instruction faults.
uint64_t read_xcr0();
