// How many processors this process may use: the processors of its affinity
// mask (taskset, a cpuset), lowered by a CPU quota on its cgroup (a container
// started with --cpus, a systemd CPUQuota=), and never below 1.
//
// The quota lives in whichever hierarchy holds the cpu controller:
//   cgroup v1  cpu.cfs_quota_us over cpu.cfs_period_us (-1: none)
//   cgroup v2  cpu.max, "QUOTA PERIOD" or "max PERIOD"
// on every level from the process's cgroup up to the hierarchy's root; the
// smallest ceiling of quota over period wins. Both are found through
// /proc/self/cgroup and /proc/self/mountinfo, so hybrid systems (v1
// controllers beside a v2 mount that holds no cpu controller) and containers
// (a mount whose root is the container's own cgroup) are read right.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The quota's ceiling in processors under root ("" for the live system, or a
// directory that holds proc/self/cgroup, proc/self/mountinfo and the cgroup
// files at their mount points); 0 when there is no quota or it cannot be read.
int cgroup_cpu_limit(const std::string &root);

// min(mask_count, the quota's ceiling), at least 1.
int available_processors(int mask_count, const std::string &root);

// The number of processors in this process's affinity mask; 1 when it cannot
// be read.
int affinity_count();

// Moves the calling thread onto each processor of its starting affinity mask
// in turn and calls here(cpu) there. A processor that refuses (taken offline,
// or out of the cpuset, since the start) is left out, with one line in notes
// for the program to show. The mask is restored afterwards, never widened.
// False, with a line in notes, when the mask cannot be read.
bool on_each_processor(const std::function<void(int)> &here, std::vector<std::string> &notes);
