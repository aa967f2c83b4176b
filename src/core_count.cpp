// /proc/cpuinfo has one block per logical processor. Two of its lines matter:
//   physical id : <package>
//   core id     : <core within the package>
// Hardware threads of one core repeat the same pair, so distinct pairs are
// physical cores. Some kernels (and some hypervisors) omit "physical id"; the
// ids are carried from block to block, never reset, and start at -1.
#include "core_count.h"

#include <unistd.h>

#include <cstdint>

namespace {

constexpr int MAX_PAIRS = 1024;  // a power of two: the hash below masks with it

struct core_pair {
  int32_t physical_id, core_id;
};

// The pairs seen so far as an open-addressing set inside the fixed array:
// a pair lives at its hash or at the first free slot after it, so a lookup
// touches a few slots however many cores the machine has. Used slots are
// marked in a bitmap, since every (physical id, core id) value is possible.
class pair_set {
 public:
  int size() const { return size_; }

  // Adds the pair unless it is there already or the set is full.
  void add(core_pair p) {
    if (size_ == MAX_PAIRS) return;  // full: no later pair can change the count
    for (uint32_t slot = hash(p);; slot = (slot + 1) & (MAX_PAIRS - 1)) {
      if (!used(slot)) {
        slots_[slot] = p;
        used_[slot / 64] |= uint64_t{1} << (slot % 64);
        ++size_;
        return;
      }
      if (slots_[slot].physical_id == p.physical_id && slots_[slot].core_id == p.core_id) return;
    }
  }

 private:
  bool used(uint32_t slot) const { return (used_[slot / 64] >> (slot % 64)) & 1; }

  static uint32_t hash(core_pair p) {
    uint32_t h = static_cast<uint32_t>(p.physical_id) * 0x9e3779b1u;
    h ^= static_cast<uint32_t>(p.core_id) * 0x85ebca77u;
    h ^= h >> 15;
    h *= 0xc2b2ae3du;
    return (h ^ (h >> 13)) & (MAX_PAIRS - 1);
  }

  core_pair slots_[MAX_PAIRS];
  uint64_t used_[MAX_PAIRS / 64] = {};
  int size_ = 0;
};

}  // namespace

bool scan_id_line(const char *line, const char *key, int &value) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const char *p = line;
  for (const char *k = key;; ++k) {  // "physical id" then " : "
    if (*k == '\0') k = " : ";
    if (*k == ' ') {
      while (space(*p)) ++p;
      continue;
    }
    if (*k == ':' && *p == ':') {
      ++p;
      break;
    }
    if (*p != *k) return false;
    ++p;
  }
  while (space(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  // Like strtol into a long, which glibc's scanf then narrows to the int.
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  const uint64_t as_long = negative ? ~magnitude + 1 : magnitude;
  value = static_cast<int>(static_cast<uint32_t>(as_long));
  return true;
}

int logical_cores() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n <= 0 ? 1 : static_cast<int>(n);
}

int count_core_pairs(FILE *in) {
  pair_set pairs;
  int physical_id = -1, core_id = -1;
  // A line longer than the buffer arrives in pieces, each scanned as a line:
  // the real "flags" line is over a kilobyte and matches neither pattern.
  char line[256];
  while (fgets(line, sizeof line, in) != nullptr) {
    // Most lines of a block are neither; two bytes tell, before any scanning.
    int value;
    if (line[0] == 'p' && line[1] == 'h' && scan_id_line(line, "physical id", value)) {
      physical_id = value;
      continue;
    }
    if (line[0] != 'c' || line[1] != 'o' || !scan_id_line(line, "core id", value)) continue;
    core_id = value;
    pairs.add(core_pair{physical_id, core_id});
  }
  // A slot is read only once its bit says it was written, so the array is
  // left as the stack gives it.
  // cppcheck-suppress uninitvar
  return pairs.size();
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
