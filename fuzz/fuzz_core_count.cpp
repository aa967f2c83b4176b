// The /proc/cpuinfo count over arbitrary bytes: never a crash, and exactly the
// count of a plain reference (the same 255-byte pieces scanned by sscanf, the
// pairs in a std::set, at most 1024 of them).
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "core_count.h"

namespace {

int reference_count(FILE *in) {
  std::set<std::pair<int, int>> pairs;
  int physical = -1, value;
  char line[256];
  while (fgets(line, sizeof line, in) != nullptr) {
    if (sscanf(line, "physical id : %d", &value) == 1) {
      physical = value;
    } else if (sscanf(line, "core id : %d", &value) == 1 && pairs.size() < 1024) {
      pairs.insert({physical, value});
    }
  }
  return static_cast<int>(pairs.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  int counts[2];
  for (int i = 0; i < 2; ++i) {
    FILE *in = size > 0 ? fmemopen(&text[0], size, "r") : fopen("/dev/null", "r");
    if (in == nullptr) return 0;
    counts[i] = i == 0 ? count_core_pairs(in) : reference_count(in);
    fclose(in);
  }
  if (counts[0] != counts[1] || counts[0] < 0 || counts[0] > 1024) abort();
  return 0;
}
