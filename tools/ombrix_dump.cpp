// ombrix-dump: this machine's CPUID in the layout of `cpuid -r`, so that one
// file attached to a bug report can be replayed anywhere with ombrix-replay.
//
// Every basic and extended leaf up to the highest that leaves 0 and 0x80000000
// state, with the subleaves of the leaves that have them:
//   4, 0x8000001D  cache descriptors, until type (eax[4:0]) 0
//   7              subleaves 0 .. eax of subleaf 0
//   0xB            topology levels, until level type (ecx[15:8]) 0
//   0xD            0 and 1, then each state component set in XCR0 or XSS
// and, under a hypervisor, its own range from 0x40000000. The walks are bounded, so a hypervisor
// that never ends a list cannot make the dump endless.
#include <cstdio>
#include <cstring>

#include "cpuid.h"

namespace {

constexpr uint32_t MAX_LEAVES = 0x100;  // per range
constexpr uint32_t MAX_SUBLEAVES = 64;

void put(uint32_t leaf, uint32_t subleaf, const cpuid_regs &r) {
  printf("   0x%08x 0x%02x: eax=0x%08x ebx=0x%08x ecx=0x%08x edx=0x%08x\n", leaf, subleaf, r.eax,
         r.ebx, r.ecx, r.edx);
}

void dump_leaf(uint32_t leaf) {
  cpuid_regs r = cpuid_query(leaf, 0);
  put(leaf, 0, r);
  if (leaf == 4 || leaf == 0x8000001d) {
    for (uint32_t i = 1; i < MAX_SUBLEAVES && (r.eax & 0x1f) != 0; ++i)
      put(leaf, i, r = cpuid_query(leaf, i));
  } else if (leaf == 7) {
    for (uint32_t i = 1; i <= r.eax && i < MAX_SUBLEAVES; ++i) put(leaf, i, cpuid_query(leaf, i));
  } else if (leaf == 0xb) {
    for (uint32_t i = 1; i < MAX_SUBLEAVES && ((r.ecx >> 8) & 0xff) != 0; ++i)
      put(leaf, i, r = cpuid_query(leaf, i));
  } else if (leaf == 0xd) {
    const cpuid_regs s1 = cpuid_query(leaf, 1);
    put(leaf, 1, s1);
    const uint64_t components = (static_cast<uint64_t>(r.edx | s1.edx) << 32) | r.eax | s1.ecx;
    for (uint32_t i = 2; i < MAX_SUBLEAVES; ++i) {
      if ((components >> i) & 1) put(leaf, i, cpuid_query(leaf, i));
    }
  }
}

void dump_range(uint32_t first) {
  const uint32_t highest = cpuid_query(first, 0).eax;
  if (highest < first) {
    put(first, 0, cpuid_query(first, 0));
    return;
  }
  const uint32_t last = highest - first < MAX_LEAVES ? highest : first + MAX_LEAVES - 1;
  for (uint32_t leaf = first; leaf <= last; ++leaf) dump_leaf(leaf);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
      puts(
          "usage: ombrix-dump\nWrites this machine's CPUID leaves in the `cpuid -r` layout, for "
          "ombrix-replay.");
      return 0;
    }
    fprintf(stderr, "ombrix-dump: unknown argument: %s (try 'ombrix-dump --help')\n", argv[1]);
    return 2;
  }
  puts("CPU:");
  dump_range(0);
  if (cpuid_query(1, 0).ecx >> 31) dump_range(0x40000000u);  // ecx[31]: a hypervisor's leaves
  dump_range(0x80000000u);
  return fflush(stdout) == 0 ? 0 : 1;
}
