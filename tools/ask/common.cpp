// The 32-bit names and the sets each brings in a release, CMPXCHG8B and
// CMOVcc among them, are the releases' own rows (compilers.h,
// name32_features). The names the driver guesses that are also 64-bit names
// (core2, k8, haswell, ...) bring their sets of compilers.h, and both
// instructions with them.
#include "ask/common.h"

#include <cstring>

#include "ask/level.h"
#include "ask/march.h"
#include "cpu_probe.h"

namespace {

// By leaf 0's ebx alone, as GCC tells vendors apart (march.cpp, cflags.cpp).
name_vendor vendor_of(cpuid_leaves &leaves) {
  if (leaves.vendor_ebx_is("Genu")) return name_vendor::INTEL;
  if (leaves.vendor_ebx_is("Auth")) return name_vendor::AMD;
  if (leaves.vendor_ebx_is("  Sh") || leaves.vendor_ebx_is("Cent")) return name_vendor::ZHAOXIN;
  return name_vendor::LEVEL;
}

// What every member has, and whether they all are of one vendor (LEVEL where
// they are not, or where it is one no compiler names).
struct shared {
  isa_set has;
  isa_set runs;  // has, and PREFETCHW where 3DNow! brings it
  bool long_mode = true;
  int level = LEVEL_COUNT;
  name_vendor vendor = name_vendor::LEVEL;
  const char *own = nullptr;  // every member's own name, where they share one
};

// PREFETCH and PREFETCHW are 3DNow! instructions: a processor that says
// 3DNow! (leaf 0x80000001 edx[31]) runs them whether or not it says
// 3DNowPrefetch (ecx[8]), the one bit -march=native reads for PRFCHW (AMD's
// APM vol. 3, PREFETCHW). A K6-2 or an Athlon XP runs what clang 19's k6-3
// and athlon-4 bring in place of 3DNow!.
isa_set what_it_runs(const fleet_member &m) {
  isa_set runs = m.has;
  if (m.has[isa_at("3dnow")]) runs.set(isa_at("prfchw"));
  return runs;
}

shared what_all_share(const std::vector<fleet_member> &members) {
  shared s;
  s.has.set();
  s.runs.set();
  if (members.empty()) return s;
  s.vendor = members[0].vendor;
  s.own = members[0].own;
  for (const fleet_member &m : members) {
    s.has &= m.has;
    s.runs &= what_it_runs(m);
    s.long_mode = s.long_mode && m.long_mode;
    if (m.level < s.level) s.level = m.level;
    if (m.vendor != s.vendor) s.vendor = name_vendor::LEVEL;
    if (s.own != nullptr && (m.own == nullptr || strcmp(m.own, s.own) != 0)) s.own = nullptr;
  }
  if (!s.long_mode) s.level = 0;
  return s;
}

// A name the answer may give, and its sets.
struct candidate {
  std::string name;
  isa_set sets;
};

// The best of the names that fit: every set of `needed` among its sets is
// in has; then the most sets shared, the fewest brought that some member
// lacks, the first in order. The members' own name wins where it fits.
// nullptr where none fits.
const candidate *best_fit(const std::vector<candidate> &names, const shared &s,
                          const isa_set &needed) {
  const candidate *best = nullptr;
  size_t best_shared = 0, best_extra = 0;
  for (const candidate &n : names) {
    if ((n.sets & needed & ~s.has).any()) continue;
    if (s.own != nullptr && n.name == s.own) return &n;
    const size_t common = (n.sets & s.has).count();
    const size_t extra = (n.sets & ~s.has).count();
    if (best == nullptr || common > best_shared || (common == best_shared && extra < best_extra)) {
      best = &n;
      best_shared = common;
      best_extra = extra;
    }
  }
  return best;
}

// The sets a compiler release can name: those with a flag that predefines
// something.
isa_set nameable(const compiler &c) {
  isa_set set;
  for (const size_t i : isa_flag_rows())
    set.set(i, ISAS[i].macro != nullptr && isa_known(ISAS[i], c.family, c.version));
  return set;
}

// The instructions the 32-bit names bring without an -m flag.
isa_set without_flag() {
  isa_set set;
  set.set(isa_at("cmpxchg8b"));
  set.set(isa_at("cmov"));
  return set;
}

// The names of GCC's driver for processors without long mode, with their
// sets in release c; a name c does not take is left out.
std::vector<candidate> names32(const compiler &c, name_vendor vendor) {
  std::vector<candidate> names;
  for (const std::string &name : gcc_driver_guesses(vendor)) {
    candidate n{name, {}};
    if (name32_features(c, name.c_str(), n.sets)) {
      names.push_back(n);
    } else if (name_features(c, name.c_str(), n.sets)) {
      n.sets |= without_flag();  // the 64-bit names all use both
      names.push_back(n);
    }
  }
  return names;
}

// The 32-bit name: every set it brings that c can name is on every member,
// and CMPXCHG8B and CMOVcc where it uses them.
std::string name32(const compiler &c, const shared &s) {
  const std::vector<candidate> names = names32(c, s.vendor);
  shared running = s;
  running.has = s.runs;
  const candidate *n = best_fit(names, running, nameable(c) | without_flag());
  return n != nullptr ? n->name : "i386";
}

// The sets of `among` that some members have and others lack, and long mode.
std::vector<held_back> sets_held_back(const std::vector<fleet_member> &members,
                                      const isa_set &among) {
  std::vector<held_back> why;
  const auto note = [&](const std::string &what, bool (*has)(const fleet_member &, size_t),
                        size_t i) {
    held_back h{what, 0, 0};
    for (size_t m = 0; m < members.size(); ++m) {
      if (has(members[m], i)) continue;
      if (h.lacking++ == 0) h.first = m;
    }
    if (h.lacking > 0 && h.lacking < members.size()) why.push_back(h);
  };
  note(
      "long mode", [](const fleet_member &m, size_t) { return m.long_mode; }, 0);
  for (const size_t i : isa_flag_rows()) {  // in the order --cflags prints the flags
    if (among[i])
      note(
          ISAS[i].name, [](const fleet_member &m, size_t j) { return m.has[j]; }, i);
  }
  return why;
}

}  // namespace

fleet_member read_fleet_member(const compiler &c, uint64_t xcr0, bool recorded) {
  cpuid_leaves leaves;
  fleet_member m;
  m.long_mode = isa_bits_set(ISAS[isa_at("x64")], leaves);
  m.level = check_levels(xcr0, recorded).level;
  m.vendor = vendor_of(leaves);
  m.own = gcc_march_name(leaves, xcr0, recorded);
  m.has = processor_isas_for(c.family, c.version, leaves, xcr0, recorded);
  return m;
}

common_answer common_level(const std::vector<fleet_member> &members) {
  const shared s = what_all_share(members);
  common_answer a{level_name(s.level), {}};
  for (int level = s.level + 1; level <= LEVEL_COUNT; ++level) {
    held_back h{level_name(level), 0, 0};
    for (size_t m = 0; m < members.size(); ++m) {
      if (members[m].level >= level && members[m].long_mode) continue;
      if (h.lacking++ == 0) h.first = m;
    }
    if (h.lacking < members.size()) a.why.push_back(h);
  }
  return a;
}

common_answer common_march(const std::vector<fleet_member> &members) {
  const compiler gcc = newest_gcc();
  const shared s = what_all_share(members);
  common_answer a{"", sets_held_back(members, nameable(gcc))};
  if (!s.long_mode) {
    a.line = name32(gcc, s);
    return a;
  }
  a.line = level_name(s.level);
  if (s.vendor == name_vendor::LEVEL) return a;
  std::vector<candidate> names;
  const std::vector<std::string> table = gcc_table_names();
  for (const march_name &n : march_names(gcc)) {
    bool listed = false;
    for (const std::string &t : table) listed = listed || t == n.name;
    if (listed && n.vendor == s.vendor) names.push_back({n.name, n.features});
  }
  const candidate *n = best_fit(names, s, deciding_isas());
  if (n != nullptr) a.line = n->name;
  return a;
}

common_answer common_cflags(const compiler &c, const std::vector<fleet_member> &members) {
  const shared s = what_all_share(members);
  const isa_set named = nameable(c);
  common_answer a{"", sets_held_back(members, named)};
  if (!s.long_mode) {
    a.line = "-m32 -march=" + name32(c, s);
    return a;
  }
  std::vector<candidate> names;
  if (s.vendor != name_vendor::LEVEL) {
    for (const march_name &n : march_names(c)) {
      if (n.vendor == s.vendor) names.push_back({n.name, n.features});
    }
  }
  const candidate *chosen = best_fit(names, s, deciding_isas());
  isa_set brought;
  if (chosen != nullptr) {
    a.line = "-march=" + chosen->name;
    brought = chosen->sets;
  } else {
    // a level of 0 with long mode: a baseline set missing, the plain x86-64
    const char *level = level_name(s.level > 0 ? s.level : 1);
    a.line = std::string("-march=") + level;
    name_features(c, level, brought);
  }
  for (const size_t i : isa_flag_rows()) {
    if (!named[i]) continue;
    if (s.has[i] && !brought[i]) a.line += std::string(" -m") + ISAS[i].name;
    if (!s.has[i] && brought[i]) a.line += std::string(" -mno-") + ISAS[i].name;
  }
  isa_set ignored;
  if (s.own != nullptr && (chosen == nullptr || chosen->name != s.own) &&
      name_features(c, s.own, ignored))
    a.line += std::string(" -mtune=") + s.own;
  return a;
}
