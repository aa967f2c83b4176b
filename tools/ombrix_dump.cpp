// ombrix-dump: this machine's CPUID in the layout of `cpuid -r`, so that one
// file attached to a bug report can be replayed anywhere with ombrix-replay.
//
// Every basic and extended leaf up to the highest that leaves 0 and 0x80000000
// state, with the subleaves of the leaves that have them:
//   4, 0x8000001D  cache descriptors, until type (eax[4:0]) 0
//   7              subleaves 0 .. eax of subleaf 0
//   0xB            topology levels, until level type (ecx[15:8]) 0
//   0xD            0 and 1, then each state component set in XCR0 or XSS
// and, under a hypervisor, its own range from 0x40000000. The walks are
// bounded, so a hypervisor that never ends a list cannot make the dump endless.
//
// CPUID answers for the processor the thread runs on. Hybrid parts (P-cores
// and E-cores) differ in leaf 4 and leaf 0x1A, and every processor has its own
// APIC ID in leaves 1, 0xB and 0x1F, so --all moves the thread onto each online
// processor in turn and writes one block for each.
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli.h"
#include "cpuid.h"
#include "ombrix.h"

namespace {

enum { OPT_ALL };

const cli_program PROGRAM = {
    "ombrix-dump",
    "[--all]",
    "Writes this machine's CPUID leaves in the `cpuid -r` layout, for ombrix-replay.\n"
    "Without --all, those of the processor it happens to run on, under the header \"CPU:\".",
    {{"all", nullptr, "a block for every online processor, headed \"CPU N:\""}},
    OMBRIX_VERSION_STRING,
};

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

void dump_processor() {
  dump_range(0);
  if (cpuid_query(1, 0).ecx >> 31) dump_range(0x40000000u);  // ecx[31]: a hypervisor's leaves
  dump_range(0x80000000u);
}

// The online processors, from the kernel's list ("0-3,8-11"); empty when the
// list cannot be read.
std::vector<int> online_processors() {
  std::vector<int> cpus;
  std::ifstream in("/sys/devices/system/cpu/online");
  std::string list;
  if (in >> list) {
    for (size_t at = 0; at < list.size();) {
      int lo = 0, hi = 0, used = 0;
      const int got = sscanf(list.c_str() + at, "%d%n-%d%n", &lo, &used, &hi, &used);
      if (got < 1) break;
      if (got == 1) hi = lo;
      for (int c = lo; c <= hi && c < CPU_SETSIZE; ++c) cpus.push_back(c);
      at += static_cast<size_t>(used);
      if (at < list.size() && list[at] == ',') ++at;
    }
  }
  return cpus;
}

int dump_all() {
  cpu_set_t original;
  if (sched_getaffinity(0, sizeof original, &original) != 0) {
    cli_error(PROGRAM,
              std::string("cannot read this thread's processor affinity: ") + strerror(errno));
    return 1;
  }
  // Without the kernel's list, every possible number is tried, and those that
  // do not exist fail to bind without a note.
  std::vector<int> cpus = online_processors();
  const bool from_kernel_list = !cpus.empty();
  for (int c = 0; !from_kernel_list && c < CPU_SETSIZE; ++c) cpus.push_back(c);
  int written = 0;
  for (int cpu : cpus) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
      if (from_kernel_list) {
        cli_error(PROGRAM, "skipping processor " + std::to_string(cpu) + ": " + strerror(errno));
      }
      continue;
    }
    printf("CPU %d:\n", cpu);
    dump_processor();
    ++written;
  }
  sched_setaffinity(0, sizeof original, &original);
  return written > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const cli_args args = cli_parse(PROGRAM, argc, argv);
  if (!args.operands.empty())
    cli_usage_error(PROGRAM, std::string("unexpected argument '") + args.operands[0] + "'");
  if (args.given(OPT_ALL)) return cli_finish(PROGRAM, dump_all());
  puts("CPU:");
  dump_processor();
  return cli_finish(PROGRAM, 0);
}
