/*
 * Works out how many processors a process may use from its affinity mask and its cgroup's CPU
 * quota, and can run a callback on each processor in turn. For the quota, cgroup_cpu_limit takes
 * the process's path from proc/self/cgroup and the mount from mountinfo, then walk climbs from
 * that directory to the mount point, reading each level with v1_level or v2_level. Throughout the
 * quota code 0 means no limit, so a missing file or malformed text lowers nothing and raises no
 * error.
 */
#include "ask/available.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

bool read_text(const std::string &path, std::string &text) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file sets the fail bit of s, not of in, so it counts as read and gives empty text.
  if (in.bad()) return false;
  text = s.str();
  return true;
}

// Empty fields are kept: "a,,b" gives three parts and an empty string gives one empty part, so the
// result is never empty.
std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + 1)
    parts.push_back(s.substr(start, at - start));
  parts.push_back(s.substr(start));
  return parts;
}

// Whole items are compared, so "cpu" is found in "cpu,cpuacct" but not in "cpuset".
bool has_item(const std::string &list, const std::string &item) {
  for (const std::string &i : split(list, ',')) {
    if (i == item) return true;
  }
  return false;
}

// mountinfo writes a blank, tab, newline or backslash in a path as \ooo.
std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash without three octal digits after it is copied as it stands; "\040" becomes one
    // blank.
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct = s.substr(i + 1, 3);
      if (oct.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(oct.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// A whole decimal number, optionally negative.
bool parse_number(const std::string &s, long long &value) {
  if (s.empty()) return false;
  char *end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise be taken for this one.
  errno = 0;
  value = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && end != s.c_str();
}

std::string trim(const std::string &s) {
  const size_t a = s.find_first_not_of(" \t\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\n") - a + 1);
}

// The ceiling of quota over period; 0 for no quota or a value that makes no
// sense.
int ceiling(long long quota, long long period) {
  // The -1 that v1 writes for no quota ends here.
  if (quota <= 0 || period <= 0) return 0;
  // Rounds up, so part of a processor counts as a whole one: 150000 over 100000 gives 249999 /
  // 100000 = 2.
  const long long n = (quota + period - 1) / period;
  // Capped at 2^30 so that the cast fits an int.
  return n > 1 << 30 ? 1 << 30 : static_cast<int>(n);
}

int v1_level(const std::string &dir) {
  std::string q, p;
  long long quota, period;
  if (!read_text(dir + "/cpu.cfs_quota_us", q) || !read_text(dir + "/cpu.cfs_period_us", p))
    return 0;
  if (!parse_number(trim(q), quota) || !parse_number(trim(p), period)) return 0;
  return ceiling(quota, period);
}

int v2_level(const std::string &dir) {
  std::string text;
  if (!read_text(dir + "/cpu.max", text)) return 0;
  const std::vector<std::string> words = split(trim(text), ' ');
  long long quota, period;
  if (words.size() != 2 || words[0] == "max") return 0;
  if (!parse_number(words[0], quota) || !parse_number(words[1], period)) return 0;
  return ceiling(quota, period);
}

struct mount {
  std::string root, point;
};

// The mount of a hierarchy: fstype "cgroup" with the controller among its
// options (v1), or fstype "cgroup2" (controller empty).
bool find_mount(const std::string &mountinfo, const std::string &controller, mount &found) {
  std::istringstream lines(mountinfo);
  for (std::string line; std::getline(lines, line);) {
    // The left half has a varying number of optional fields, so the separator is found first and
    // the fields are counted from the start of each half: root and mount point at left 3 and 4,
    // type and super options at right 0 and 2.
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const std::vector<std::string> left = split(line.substr(0, dash), ' ');
    const std::vector<std::string> right = split(line.substr(dash + 3), ' ');
    if (left.size() < 5 || right.size() < 3) continue;
    const bool match = controller.empty() ? right[0] == "cgroup2"
                                          : right[0] == "cgroup" && has_item(right[2], controller);
    if (match) {
      found = mount{unescape(left[3]), unescape(left[4])};
      return true;
    }
  }
  return false;
}

// The smallest limit on the levels from the process's cgroup directory up to
// the mount point.
int walk(const std::string &root, const mount &m, std::string path,
         int (*level)(const std::string &)) {
  // In a container the mount's root is the container's own cgroup, and the
  // path is given from the hierarchy's top: take off the common part.
  if (m.root != "/" && path.compare(0, m.root.size(), m.root) == 0)
    path = path.substr(m.root.size());
  if (path.empty() || path[0] != '/') path = "/" + path;
  const std::string top = root + (m.point == "/" ? "" : m.point);
  int limit = 0;
  // For "/a/b" this reads /a/b, then /a, then the mount point itself. A parent's quota also binds
  // its children, so the smallest one found counts.
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.find("/..") != std::string::npos) break;  // never climb out of the hierarchy
    const int here = level(path == "/" ? top : top + path);
    if (here > 0 && (limit == 0 || here < limit)) limit = here;
    if (path == "/") break;
    path = path.substr(0, path.rfind('/'));
    // Cutting "/a" at its only slash leaves nothing; "/" gives the mount point its own pass before
    // the loop ends.
    if (path.empty()) path = "/";
  }
  return limit;
}

}  // namespace

int cgroup_cpu_limit(const std::string &root) {
  std::string cgroups, mountinfo;
  if (!read_text(root + "/proc/self/cgroup", cgroups) ||
      !read_text(root + "/proc/self/mountinfo", mountinfo))
    return 0;
  std::string v1_path, v2_path;
  bool v1 = false, v2 = false;
  std::istringstream lines(cgroups);
  for (std::string line; std::getline(lines, line);) {
    // "ID:CONTROLLERS:PATH"; the path may itself hold colons.
    const size_t a = line.find(':');
    // Without a first colon b becomes npos as well, so the one test below covers both cases.
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    // The v2 hierarchy has ID 0 and an empty controller list, as in "0::/user.slice".
    if (line.substr(0, a) == "0" && controllers.empty()) {
      v2 = true;
      v2_path = line.substr(b + 1);
    } else if (has_item(controllers, "cpu")) {
      v1 = true;
      v1_path = line.substr(b + 1);
    }
  }
  mount m;
  // v1 goes first because a hybrid system lists both hierarchies, and a cpu controller bound to v1
  // is not in v2.
  if (v1 && find_mount(mountinfo, "cpu", m)) return walk(root, m, v1_path, v1_level);
  if (v2 && find_mount(mountinfo, "", m)) return walk(root, m, v2_path, v2_level);
  return 0;
}

int available_processors(int mask_count, const std::string &root) {
  int n = mask_count;
  const int limit = cgroup_cpu_limit(root);
  // Without the test for 0, no quota would cut the count to nothing: a mask of 8 stays 8 with
  // limit 0 and becomes 2 with limit 2.
  if (limit > 0 && limit < n) n = limit;
  return n < 1 ? 1 : n;
}

int affinity_count() {
  // Machines with more processors than a cpu_set_t holds need a larger mask.
  for (size_t cpus = CPU_SETSIZE; cpus <= (1u << 20); cpus *= 2) {
    cpu_set_t *set = CPU_ALLOC(cpus);
    if (set == nullptr) return 1;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    if (sched_getaffinity(0, size, set) == 0) {
      const int n = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return n < 1 ? 1 : n;
    }
    CPU_FREE(set);
    // EINVAL means the kernel's mask is larger than this set, so the next pass doubles it; a
    // larger set would not help with other errors.
    if (errno != EINVAL) return 1;
  }
  return 1;
}

bool on_each_processor(const std::function<void(int)> &here, std::vector<std::string> &notes) {
  cpu_set_t original;
  if (sched_getaffinity(0, sizeof original, &original) != 0) {
    notes.push_back(std::string("cannot read this thread's processor affinity: ") +
                    strerror(errno));
    return false;
  }
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    // Tests the saved mask, because the thread's current one holds a single processor after the
    // first move.
    if (!CPU_ISSET(cpu, &original)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // When this succeeds the thread has already been moved, so here runs on the chosen processor.
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
      notes.push_back("processor " + std::to_string(cpu) +
                      " is no longer available (offline, or taken from this process): " +
                      strerror(errno) + "; it is left out");
      continue;
    }
    here(cpu);
  }
  sched_setaffinity(0, sizeof original, &original);
  return true;
}
