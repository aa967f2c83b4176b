// XCR0 from a variable instead of the instruction, for tests of what the
// kernel has enabled.
#include "fake_xcr0.h"

uint64_t g_fake_xcr0 = 0;

uint64_t read_xcr0() {
  return g_fake_xcr0;
}
