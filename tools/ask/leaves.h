// The CPUID leaves one question needs, each asked once: under a hypervisor
// every CPUID is a trap of some microseconds, and the level and the name of
// the processor read the same few leaves for many bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpuid.h"

enum cpuid_reg { EAX, EBX, ECX, EDX };

// One bit of one register of one leaf.
struct cpuid_bit {
  uint32_t leaf, subleaf;
  cpuid_reg reg;
  uint32_t bit;
};

class cpuid_leaves {
 public:
  cpuid_leaves()
      : max_basic_(cpuid_query(0, 0).eax), max_extended_(cpuid_query(0x80000000, 0).eax) {}

  bool bit_set(const cpuid_bit &b) {
    const cpuid_regs &r = get(b.leaf, b.subleaf);
    const uint32_t value = b.reg == EAX   ? r.eax
                           : b.reg == EBX ? r.ebx
                           : b.reg == ECX ? r.ecx
                                          : r.edx;
    return ((value >> b.bit) & 1) != 0;
  }

  uint32_t max_basic() const { return max_basic_; }

  // Whether leaf 0's vendor (ebx, edx, ecx: twelve bytes) is name, compared
  // on all twelve bytes.
  bool vendor_is(const char (&name)[13]) {
    const cpuid_regs &r = get(0, 0);
    char text[12];
    memcpy(text, &r.ebx, 4);
    memcpy(text + 4, &r.edx, 4);
    memcpy(text + 8, &r.ecx, 4);
    return memcmp(text, name, sizeof text) == 0;
  }

  // Whether leaf 0's ebx, the vendor's first four bytes, is name: all that
  // GCC compares (signature_INTEL_ebx and the rest, gcc's cpuid.h), so that
  // GenuineTMx86 is GenuineIntel to it.
  bool vendor_ebx_is(const char (&name)[5]) {
    const uint32_t ebx = get(0, 0).ebx;
    return memcmp(&ebx, name, 4) == 0;
  }

  // Zeros for a leaf beyond the processor's range, where it would answer with
  // another leaf's data; for a subleaf of leaf 7 beyond the count in its
  // subleaf 0's eax; and for leaf 0x24, AVX10's, where leaf 7.1 edx[19] does
  // not say AVX10 is there (the leaf is defined only then).
  const cpuid_regs &get(uint32_t leaf, uint32_t subleaf) {
    for (size_t i = 0; i < count_; ++i) {
      if (key_[i].leaf == leaf && key_[i].subleaf == subleaf) return regs_[i];
    }
    const bool extended = (leaf & 0x80000000u) != 0;
    bool in_range = leaf <= (extended ? max_extended_ : max_basic_);
    if (in_range && leaf == 7 && subleaf > 0) in_range = subleaf <= get(7, 0).eax;
    if (in_range && leaf == 0x24) in_range = ((get(7, 1).edx >> 19) & 1) != 0;
    if (count_ == SLOTS) count_ = 0;  // more leaves than slots: reuse them
    const size_t at = count_++;
    key_[at] = {leaf, subleaf, EAX, 0};
    regs_[at] = in_range ? cpuid_query(leaf, subleaf) : cpuid_regs{0, 0, 0, 0};
    return regs_[at];
  }

 private:
  static constexpr size_t SLOTS = 16;  // the compilers' features read a dozen leaves
  uint32_t max_basic_, max_extended_;
  cpuid_bit key_[SLOTS] = {};
  cpuid_regs regs_[SLOTS] = {};
  size_t count_ = 0;
};
