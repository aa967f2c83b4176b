// The flags that make a compiler generate code for exactly one processor:
// with them it predefines the feature macros its own -march=native predefines
// there, and tunes for the processor where it knows a tuning for it. The
// answer comes from the tables (compilers.h, isa.h); no compiler runs.
#pragma once

#include <cstdint>
#include <string>

#include "ask/compilers.h"

// One line without its newline, "-march=znver3 -mavx512f ... -mtune=znver5",
// for the processor cpuid_query answers for. xcr0 is the register as the
// kernel set it; with recorded true (a dump) every state is taken as enabled.
std::string cflags_for(const compiler &c, uint64_t xcr0, bool recorded);
