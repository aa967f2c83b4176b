// XCR0 and the kernel's offer of extra state from variables instead of the
// instruction and the system call, for tests of what the kernel has enabled.
#include "fake_xcr0.h"

uint64_t g_fake_xcr0 = 0;

uint64_t read_xcr0() {
  return g_fake_xcr0;
}

bool g_fake_xcomp_known = true;
uint64_t g_fake_xcomp_supp = 0;

bool read_xcomp_supported(uint64_t &mask) {
  if (!g_fake_xcomp_known) return false;
  mask = g_fake_xcomp_supp;
  return true;
}
