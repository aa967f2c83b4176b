// The kernel's offer of the XSAVE state components that a process must ask
// for before it uses them. XCR0 may enable AMX's tile data (bit 18) for the
// whole machine while Linux (5.16 and later) still traps a process's first
// tile instruction with SIGILL unless the process asked for the state with
// arch_prctl(ARCH_REQ_XCOMP_PERM, 18). ARCH_GET_XCOMP_SUPP gives the
// components the kernel would grant. tools/ask/xcomp.cpp makes the call; the
// tests link a variable instead.
#pragma once

#include <cstdint>

// arch_prctl codes, from Linux's arch/x86/include/uapi/asm/prctl.h.
constexpr int ARCH_GET_XCOMP_SUPP = 0x1021;
constexpr int ARCH_GET_XCOMP_PERM = 0x1022;
constexpr int ARCH_REQ_XCOMP_PERM = 0x1023;

// The components the kernel offers; false where it does not know the call
// (a kernel older than 5.16, which offers no tile state).
bool read_xcomp_supported(uint64_t &mask);
