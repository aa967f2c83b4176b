#pragma once

#include <cstdint>

#include "ask/xcomp.h"
#include "ask/xgetbv.h"

// What read_xcr0 answers while a test runs.
extern uint64_t g_fake_xcr0;

// What arch_prctl(ARCH_GET_XCOMP_SUPP) answers: known false is a kernel that
// does not know the call.
extern bool g_fake_xcomp_known;
extern uint64_t g_fake_xcomp_supp;
