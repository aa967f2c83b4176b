/*
 * Makes the raw arch_prctl system call; mask changes only on success.
 */
#include "ask/xcomp.h"

#include <sys/syscall.h>
#include <unistd.h>

bool read_xcomp_supported(uint64_t &mask) {
  unsigned long bits = 0;
  if (syscall(SYS_arch_prctl, ARCH_GET_XCOMP_SUPP, &bits) != 0) return false;
  mask = bits;
  return true;
}
