// The microarchitecture's name as GCC's -march= spells it, beside the
// report's numbers. Read from CPUID alone, so a recorded dump is named as the
// live machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ask/compilers.h"
#include "ask/leaves.h"

// The name GCC's processor tables give the processor cpuid_query answers for
// ("znver5", "sapphirerapids", "skylake-avx512"); for a processor without
// long mode that they do not list, the name GCC's driver guesses for it
// ("pentium-m", "athlon-4", "prescott"); nullptr for a processor with long
// mode that they do not list (another vendor, a newer model). xcr0 is the
// register as the kernel set it (enabled_xcr0); a deciding feature that needs
// register state counts only where it is enabled. With recorded true (a dump)
// every state is taken as enabled.
const char *gcc_march_name(uint64_t xcr0, bool recorded);
// The same through a reader whose leaves another question shares.
const char *gcc_march_name(cpuid_leaves &leaves, uint64_t xcr0, bool recorded);

// Every name GCC's driver could give the processor, best first: the tables'
// name where a row fits; then, for a processor without long mode, each of
// the driver's guesses (its chain for the vendor and family) whose features
// the processor has, down to the chain's last, which always fits. The first
// is gcc_march_name's. An older release, whose tables and chain lack the
// newer names, gives the first it takes (cflags.h).
std::vector<const char *> gcc_driver_names(cpuid_leaves &leaves, uint64_t xcr0, bool recorded);

// Every name gcc_march_name can give, each once, in the tables' order, then
// the driver's guesses.
std::vector<std::string> gcc_march_names();

// The tables' names alone, without the driver's guesses for processors
// without long mode.
std::vector<std::string> gcc_table_names();

// What `ombrix --march` prints: that name where the processor has every set
// of it that decides (isa.h), or else the x86-64 level (level.h), which
// -march= also takes and which holds by construction. A processor without
// long mode keeps the name.
const char *march_answer(uint64_t xcr0, bool recorded);

// The names GCC's driver guesses for processors without long mode, each once,
// in the order it tests them (the newest first): for INTEL those of Intel's
// families, for AMD AMD's, for any other vendor (and LEVEL) those of the
// vendors it does not know; i386 last.
std::vector<std::string> gcc_driver_guesses(name_vendor vendor);
