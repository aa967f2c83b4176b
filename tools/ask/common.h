// One answer for many processors: the level, the -march= name and the flags
// of one build that runs on every one of them (a cluster's node types, a CI
// farm, the machines a team has dumps of). Each processor is read once, as
// the single answers read it (level.h, march.h, cflags.h), into a member; the
// answers then hold on every member at once, by the same safe rule: a name
// only where every member has each set of it that decides (isa.h), -mno- for
// the other sets it brings that some member lacks, -m for those all members
// have beyond it.
//
// A member without long mode makes the answer 32-bit: level none, and -m32
// with the name GCC's driver gives processors without long mode whose sets
// every member has; never an x86-64 level, which would promise long mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ask/compilers.h"

// One processor as a common answer needs it.
struct fleet_member {
  bool long_mode = false;                   // leaf 0x80000001 edx[29]
  int level = 0;                            // check_levels
  name_vendor vendor = name_vendor::LEVEL;  // LEVEL: a vendor whose names no compiler has
  const char *own = nullptr;                // gcc_march_name: its own name in GCC's tables
  // the sets as the compiler's -march=native counts them (processor_isas_for),
  // CMPXCHG8B and CMOVcc among them, which the 32-bit names use
  isa_set has;
};

// The processor cpuid_query answers for, its sets counted as c's release
// counts them. xcr0 and recorded as for cflags_for.
fleet_member read_fleet_member(const compiler &c, uint64_t xcr0, bool recorded);

// A set (or a level, or long mode) that some members have and the answer
// leaves out because others lack it: the first member in the order given that
// lacks it, and how many do.
struct held_back {
  std::string what;  // "avx512f", "x86-64-v4", "long mode"
  size_t first;
  size_t lacking;
};

struct common_answer {
  std::string line;  // one line without its newline
  std::vector<held_back> why;
};

// The highest level every member has ("none" where one lacks long mode); why
// names each level above it that some member has.
common_answer common_level(const std::vector<fleet_member> &members);

// Where every member is of one vendor, the name of that vendor in GCC's tables
// (march.h, gcc_table_names) whose deciding sets every member has and which
// brings the most of the sets they share (fewest they lack, then the first in
// the tables' order, on a tie), or every member's own name where they share
// one that fits; across vendors, or where no name fits, the common level. The
// members are read for the newest GCC. Without long mode on some member: the
// 32-bit name. why names each set of the release's that some members have and
// others lack.
common_answer common_march(const std::vector<fleet_member> &members);

// The flags of release c that turn on every set all members have and none
// that any of them lacks: the name as common_march picks it among c's own
// names, else the common level, with -m and -mno- for the difference, and
// -mtune= for the members' own name where they all share one that c takes.
// Without long mode on some member: "-m32 -march=NAME". The members are read
// for c.
common_answer common_cflags(const compiler &c, const std::vector<fleet_member> &members);
