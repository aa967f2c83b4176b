/*
 * Walks CPUID and prints each answer as soon as it has it. write_processor_leaves picks the
 * ranges, dump_range finds where each one ends, and dump_leaf decides from the registers just read
 * which subleaves follow. Nothing is kept between leaves.
 */
#include "dumps/dump_writer.h"

#include <cstdint>

#include "cpuid.h"

namespace {

constexpr uint32_t MAX_LEAVES = 0x100;  // per range
constexpr uint32_t MAX_SUBLEAVES = 64;

void put(FILE *out, uint32_t leaf, uint32_t subleaf, const cpuid_regs &r) {
  fprintf(out, "   0x%08x 0x%02x: eax=0x%08x ebx=0x%08x ecx=0x%08x edx=0x%08x\n", leaf, subleaf,
          r.eax, r.ebx, r.ecx, r.edx);
}

void dump_leaf(FILE *out, uint32_t leaf) {
  cpuid_regs r = cpuid_query(leaf, 0);
  put(out, leaf, 0, r);
  if (leaf == 4 || leaf == 0x8000001d) {
    // r is replaced inside the call, so the test sees the descriptor just printed; the closing one
    // of type 0 is written too.
    for (uint32_t i = 1; i < MAX_SUBLEAVES && (r.eax & 0x1f) != 0; ++i)
      put(out, leaf, i, r = cpuid_query(leaf, i));
  } else if (leaf == 7) {
    for (uint32_t i = 1; i <= r.eax && i < MAX_SUBLEAVES; ++i)
      put(out, leaf, i, cpuid_query(leaf, i));
  } else if (leaf == 0xb) {
    for (uint32_t i = 1; i < MAX_SUBLEAVES && ((r.ecx >> 8) & 0xff) != 0; ++i)
      put(out, leaf, i, r = cpuid_query(leaf, i));
  } else if (leaf == 0xd) {
    const cpuid_regs s1 = cpuid_query(leaf, 1);
    put(out, leaf, 1, s1);
    // Bit i stands for subleaf i. With eax 0x207 and the other registers zero, bits 0, 1, 2 and 9
    // are set, and the loop adds subleaves 2 and 9.
    const uint64_t components = (static_cast<uint64_t>(r.edx | s1.edx) << 32) | r.eax | s1.ecx;
    for (uint32_t i = 2; i < MAX_SUBLEAVES; ++i) {
      if ((components >> i) & 1) put(out, leaf, i, cpuid_query(leaf, i));
    }
  }
}

void dump_range(FILE *out, uint32_t first) {
  const uint32_t highest = cpuid_query(first, 0).eax;
  if (highest < first) {
    put(out, first, 0, cpuid_query(first, 0));
    return;
  }
  // Comparing the distance avoids overflow: a highest leaf of 0xffffffff gives last = 0x800000ff
  // for the extended range.
  const uint32_t last = highest - first < MAX_LEAVES ? highest : first + MAX_LEAVES - 1;
  for (uint32_t leaf = first; leaf <= last; ++leaf) dump_leaf(out, leaf);
}

}  // namespace

void write_processor_leaves(FILE *out) {
  // Leaf 0 goes first and once, since parse_dump starts a new block at a second one.
  dump_range(out, 0);
  if (cpuid_query(1, 0).ecx >> 31) dump_range(out, 0x40000000u);  // ecx[31]: a hypervisor's leaves
  dump_range(out, 0x80000000u);
}
