// ombrix-dump: this machine's CPUID in the layout of `cpuid -r`, so that one
// file attached to a bug report can be replayed anywhere with ombrix-replay.
//
// CPUID answers for the processor the thread runs on. Hybrid parts (P-cores
// and E-cores) differ in leaf 4 and leaf 0x1A, and every processor has its own
// APIC ID in leaves 1, 0xB and 0x1F, so --all moves the thread onto each
// processor of its starting affinity mask in turn and writes one block for
// each. It never widens that mask: under taskset or in a cpuset, the dump is
// of the processors this process was given.

#include <cstdio>
#include <string>
#include <vector>

#include "ask/available.h"
#include "dumps/dump_writer.h"
#include "ombrix.h"
#include "speak/cli.h"

namespace {

enum { OPT_ALL };

const cli_program PROGRAM = {
    "ombrix-dump",
    "[--all]",
    "Writes this machine's CPUID leaves in the `cpuid -r` layout, for ombrix-replay.\n"
    "Without --all, those of the processor it happens to run on, under the header \"CPU:\".",
    {{"all", nullptr, "a block for every processor this process may run on, headed \"CPU N:\""}},
    OMBRIX_VERSION_STRING,
};

int dump_all() {
  int written = 0;
  std::vector<std::string> notes;
  const bool read = on_each_processor(
      [&](int cpu) {
        printf("CPU %d:\n", cpu);
        write_processor_leaves(stdout);
        ++written;
      },
      notes);
  cli_errors(PROGRAM, notes);
  return read && written > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const cli_args args = cli_parse(PROGRAM, argc, argv);
  if (args.given(OPT_ALL)) return cli_finish(PROGRAM, dump_all());
  puts("CPU:");
  write_processor_leaves(stdout);
  return cli_finish(PROGRAM, 0);
}
