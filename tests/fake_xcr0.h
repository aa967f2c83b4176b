#pragma once

#include <cstdint>

#include "ask/xgetbv.h"

// What read_xcr0 answers while a test runs.
extern uint64_t g_fake_xcr0;
