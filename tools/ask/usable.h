// Whether a program may use a feature here, not only whether the processor
// has it. Four conditions, checked in this order:
//
//   CPUID           the processor sets the feature's bits (--has)
//   register state  the AVX, AVX-512, AMX and APX families need the kernel to
//                   have enabled in XCR0 the state their instructions touch;
//                   a kernel booted with noxsave, some hypervisors and some
//                   sandboxes leave it off, and such code then dies with SIGILL
//                     leaf 1 ecx[27]  OSXSAVE: XSAVE enabled, so XCR0 can be read
//                     XCR0 bits 1, 2  SSE and AVX (YMM upper halves)
//                     XCR0 bits 5-7   opmask, ZMM upper halves, ZMM16-31
//                     XCR0 bits 17, 18  AMX's tile configuration and tile data
//                     XCR0 bit 19     APX's extended general registers
//                   (the state of each name is its row's, ask/isa.h)
//   the kernel's offer  AMX's tile data is granted a process only on request
//                   (ask/xcomp.h): the kernel must offer it
//   the kernel      its flags line in /proc/cpuinfo lists the feature under
//                   its own name, where Linux has one; a kernel clears a bit it
//                   will not let programs rely on (an erratum such as a broken
//                   RDSEED, clearcpuid= on its command line, a feature it does
//                   not enable), and says so in its boot log
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

// The XCR0 bits a feature needs; 0 for a feature that needs none, or a name
// no row takes.
uint64_t xcr0_needed(const char *name);

// XCR0 as the kernel set it: read with XGETBV where OSXSAVE says it may be
// (cpuid_query, read_xcr0), 0 where it is clear (no state enabled at all).
uint64_t enabled_xcr0();

// The kernel's /proc/cpuinfo spelling of a feature ("sse42" -> "sse4_2",
// "x64" -> "lm", "avx512vnni" -> "avx512_vnni"); nullptr where Linux shows no
// flag for it, or for a name no row takes.
const char *kernel_flag_name(const char *name);

// Our name for a kernel flag that is no spelling of ours ("sse4_2" ->
// "sse42", "pclmulqdq" -> "pclmul"), compared without regard to case; nullptr
// for any other text.
const char *our_name_for_kernel_flag(const std::string &flag);

// The kernel's flags: the words of the first "flags" line of a /proc/cpuinfo
// stream. known is false where the stream has no such line (an emulator, a
// kernel of another architecture): then the kernel's verdict is not asked.
struct kernel_flags {
  bool known = false;
  std::set<std::string> words;
};
kernel_flags read_kernel_flags(FILE *cpuinfo);
kernel_flags read_kernel_flags(const char *path);  // a missing file: not known

enum class usable_reason {
  usable,
  unknown_name,
  not_in_cpuid,
  state_not_enabled,
  state_not_offered,
  cleared_by_kernel
};

// has is the processor's answer (--has: 1, 0 or -1). The first condition that
// fails; usable when all hold. Asks cpuid_query and read_xcr0 only for a
// feature that needs register state and that the processor has, and the
// kernel's offer only for AMX.
usable_reason usable_check(const char *name, int has, const kernel_flags &flags);

// 1 usable, 0 not, -1 for a name no row takes.
int usable_answer(const char *name, int has, const kernel_flags &flags);

// One line without its newline that names the condition that failed, or
// says that the feature is usable: "rdseed: cleared by the kernel (...)". For
// AMX, usable says that the process must still ask for the tile state.
std::string usable_explanation(const char *name, usable_reason reason);

// Whether a name of `ombrix --list` is an instruction set, whose usable
// answer says what a program may run: all but "hypervisor", a bit that says
// where the processor runs (its --usable answer is --has's, with the kernel's
// flag). The names the Prometheus series and the fact's list of usable
// features take.
bool names_instructions(const std::string &name);
