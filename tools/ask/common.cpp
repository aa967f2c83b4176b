// The sets GCC's 32-bit names bring are those of its processor_alias_table
// (gcc/common/config/i386/i386-common.cc, GCC 11 to 15): i386, i486 and
// pentiumpro none, pentium-mmx and k6 MMX, ... prescott MMX to SSE3 with
// FXSR. Two instructions come with the name rather than a -m flag
// (gcc/config/i386/x86-tune.def, X86_ARCH_CMPXCHG8B and X86_ARCH_CMOV):
// CMPXCHG8B from pentium on, CMOVcc from pentiumpro, athlon and geode on
// (not pentium-mmx, k6 or k6-3). The names the driver guesses that are also
// 64-bit names (core2, k8, haswell, ...) bring their sets of compilers.h.
#include "ask/common.h"

#include <cstring>

#include "ask/level.h"
#include "ask/march.h"
#include "cpu_probe.h"

namespace {

// {name, its sets, whether it uses CMPXCHG8B, CMOVcc}
const struct name32_row {
  const char *name;
  const char *sets;
  bool cx8, cmov;
} NAMES32[] = {
    {"i386", "", false, false},
    {"i486", "", false, false},
    {"pentium", "", true, false},
    {"pentium-mmx", "mmx", true, false},
    {"pentiumpro", "", true, true},
    {"pentium2", "mmx fxsr", true, true},
    {"pentium3", "mmx sse fxsr", true, true},
    {"pentium-m", "mmx sse sse2 fxsr", true, true},
    {"pentium4", "mmx sse sse2 fxsr", true, true},
    {"prescott", "mmx sse sse2 sse3 fxsr", true, true},
    {"k6", "mmx", true, false},
    {"k6-3", "mmx 3dnow", true, false},
    {"athlon", "mmx 3dnow 3dnowa", true, true},
    {"athlon-4", "mmx 3dnow 3dnowa sse fxsr", true, true},
    {"geode", "mmx 3dnow 3dnowa", true, true},
};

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
  bool long_mode = true, cx8 = true, cmov = true;
  int level = LEVEL_COUNT;
  name_vendor vendor = name_vendor::LEVEL;
  const char *own = nullptr;  // every member's own name, where they share one
};

shared what_all_share(const std::vector<fleet_member> &members) {
  shared s;
  s.has.set();
  if (members.empty()) return s;
  s.vendor = members[0].vendor;
  s.own = members[0].own;
  for (const fleet_member &m : members) {
    s.has &= m.has;
    s.long_mode = s.long_mode && m.long_mode;
    s.cx8 = s.cx8 && m.cx8;
    s.cmov = s.cmov && m.cmov;
    if (m.level < s.level) s.level = m.level;
    if (m.vendor != s.vendor) s.vendor = name_vendor::LEVEL;
    if (s.own != nullptr && (m.own == nullptr || strcmp(m.own, s.own) != 0)) s.own = nullptr;
  }
  if (!s.long_mode) s.level = 0;
  return s;
}

// A name the answer may give: its sets, and what it needs besides.
struct candidate {
  std::string name;
  isa_set sets;
  bool cx8 = false, cmov = false;
};

// The best of the names that fit: every set of `needed` among its sets is
// in has (and CMPXCHG8B and CMOVcc where it uses them); then the most sets
// shared, the fewest brought that some member lacks, the first in order.
// The members' own name wins where it fits. nullptr where none fits.
const candidate *best_fit(const std::vector<candidate> &names, const shared &s,
                          const isa_set &needed) {
  const candidate *best = nullptr;
  size_t best_shared = 0, best_extra = 0;
  for (const candidate &n : names) {
    if ((n.sets & needed & ~s.has).any()) continue;
    if ((n.cx8 && !s.cx8) || (n.cmov && !s.cmov)) continue;
    if (s.own != nullptr && n.name == s.own) return &n;
    const size_t common = (n.sets & s.has).count() + n.cx8 + n.cmov;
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

// The names of GCC's driver for processors without long mode, with their
// sets in release c; a name c does not take is left out.
std::vector<candidate> names32(const compiler &c, name_vendor vendor) {
  std::vector<candidate> names;
  for (const std::string &name : gcc_driver_guesses(vendor)) {
    candidate n{name, {}, false, false};
    bool found = false;
    for (const name32_row &row : NAMES32) {
      if (name != row.name) continue;
      for (const char *p = row.sets; *p != '\0';) {
        while (*p == ' ') ++p;
        const char *end = strchr(p, ' ');
        if (end == nullptr) end = p + strlen(p);
        const int i = isa_index(p, static_cast<size_t>(end - p));
        if (i >= 0) n.sets.set(static_cast<size_t>(i));
        p = end;
      }
      n.cx8 = row.cx8;
      n.cmov = row.cmov;
      found = true;
    }
    // the 64-bit names all use both
    if (!found && name_features(c, name.c_str(), n.sets)) found = n.cx8 = n.cmov = true;
    if (found) names.push_back(n);
  }
  return names;
}

// The 32-bit name: every set it brings that c can name is on every member.
std::string name32(const compiler &c, const shared &s) {
  const std::vector<candidate> names = names32(c, s.vendor);
  const candidate *n = best_fit(names, s, nameable(c));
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
  m.cx8 = isa_bits_set(ISAS[isa_at("cmpxchg8b")], leaves);
  m.cmov = isa_bits_set(ISAS[isa_at("cmov")], leaves);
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
