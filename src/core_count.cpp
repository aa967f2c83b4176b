// /proc/cpuinfo has one block per logical processor. Two of its lines matter:
//   physical id : <package>
//   core id     : <core within the package>
// Hardware threads of one core repeat the same pair, so distinct pairs are
// physical cores. Some kernels (and some hypervisors) omit "physical id"; the
// ids are carried from block to block, never reset, and start at -1.
#include "core_count.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr int MAX_PAIRS = 1024;

struct core_pair {
  int32_t physical_id, core_id;
};

}  // namespace

int logical_cores() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n <= 0 ? 1 : static_cast<int>(n);
}

int count_core_pairs(FILE *in) {
  core_pair pairs[MAX_PAIRS];
  int count = 0;
  int physical_id = -1, core_id = -1;
  // A line longer than the buffer arrives in pieces, each scanned as a line:
  // the real "flags" line is over a kilobyte and matches neither pattern.
  char line[256];
  while (fgets(line, sizeof line, in) != nullptr) {
    // Each pattern's first word must stand at the start of the line, so a
    // cheap look at it spares sscanf the other twenty-odd lines of a block.
    int value;
    if (strncmp(line, "physical", 8) == 0 && sscanf(line, "physical id : %d", &value) == 1) {
      physical_id = value;
      continue;
    }
    if (strncmp(line, "core", 4) != 0 || sscanf(line, "core id : %d", &value) != 1) continue;
    core_id = value;
    bool seen = false;
    for (int i = 0; i < count && !seen; ++i) {
      seen = pairs[i].physical_id == physical_id && pairs[i].core_id == core_id;
    }
    if (!seen && count < MAX_PAIRS) pairs[count++] = core_pair{physical_id, core_id};
  }
  return count;
}

int count_physical_cores_at(const char *path) {
  FILE *in = fopen(path, "r");
  if (in == nullptr) return logical_cores();
  const int count = count_core_pairs(in);
  fclose(in);
  return count > 0 ? count : logical_cores();
}

int count_physical_cores() {
  return count_physical_cores_at("/proc/cpuinfo");
}
