/*
 * Decides whether a program may use a feature by putting the processor's answer, the enabled
 * register state and the kernel's flags through one chain of tests. The feature rows supply the
 * state bits and kernel spelling that the tests compare. Flags are parsed once by the caller's
 * choice of stream or path and passed in, so many names can be checked against one reading. The
 * reason that comes out is then reduced to a number or worded as a line.
 */
#include "ask/usable.h"

#include <strings.h>

#include <cstring>
#include <sstream>

#include "ask/features.h"
#include "ask/xcomp.h"
#include "ask/xgetbv.h"
#include "cpuid.h"

uint64_t xcr0_needed(const char *name) {
  const isa_def *f = find_feature(name);
  return f == nullptr ? 0 : f->xstate;
}

uint64_t enabled_xcr0() {
  // XGETBV raises an invalid-opcode fault while OSXSAVE is clear, so this test must come before
  // the read.
  if (((cpuid_query(1, 0).ecx >> 27) & 1) == 0) return 0;  // leaf 1 ecx[27]: OSXSAVE
  return read_xcr0();
}

const char *kernel_flag_name(const char *name) {
  const isa_def *f = find_feature(name);
  return f == nullptr ? nullptr : f->kernel;
}

const char *our_name_for_kernel_flag(const std::string &flag) {
  // Every row's spellings are ruled out before any kernel name is compared, so a text that is a
  // spelling in a later row still gives nullptr.
  for (const isa_def &f : ISAS) {
    for (const spelling &s : f.names) {
      if (s.text != nullptr && strcasecmp(flag.c_str(), s.text) == 0) return nullptr;
    }
  }
  for (const isa_def &f : ISAS) {
    if (f.names[0].text != nullptr && f.kernel != nullptr &&
        strcasecmp(flag.c_str(), f.kernel) == 0)
      return f.names[0].text;
  }
  return nullptr;
}

kernel_flags read_kernel_flags(FILE *cpuinfo) {
  kernel_flags flags;
  std::string line;
  // The end is tested only after a line is handled, so a last line without a newline still counts.
  for (int c = 0; c != EOF;) {
    line.clear();
    while ((c = fgetc(cpuinfo)) != EOF && c != '\n') line += static_cast<char>(c);
    // "flags\t\t: fpu vme ...": the key, blanks or tabs, a colon.
    const size_t colon = line.find(':');
    // Only blanks may stand between the key and the colon: in "flags\t\t: fpu" both searches give
    // 7, while a longer key that starts with "flags" stops earlier and is skipped.
    if (line.compare(0, 5, "flags") != 0 || colon == std::string::npos ||
        line.find_first_not_of(" \t", 5) != colon) {
      continue;
    }
    flags.known = true;
    std::istringstream words(line.substr(colon + 1));
    for (std::string w; words >> w;) flags.words.insert(w);
    break;
  }
  return flags;
}

kernel_flags read_kernel_flags(const char *path) {
  FILE *in = fopen(path, "r");
  if (in == nullptr) return {};
  kernel_flags flags = read_kernel_flags(in);
  fclose(in);
  return flags;
}

usable_reason usable_check(const char *name, int has, const kernel_flags &flags) {
  const isa_def *f = find_feature(name);
  if (has == -1 || f == nullptr) return usable_reason::unknown_name;
  if (has != 1) return usable_reason::not_in_cpuid;
  // Every needed bit must be on: a need of 0x6 against an XCR0 of 0x3 leaves 0x2, so the state is
  // not enabled.
  if (f->xstate != 0 && (enabled_xcr0() & f->xstate) != f->xstate)
    return usable_reason::state_not_enabled;
  uint64_t offered = 0;
  // A failed query counts as no offer.
  if ((f->xstate & XSTATE_XTILEDATA) != 0 &&
      (!read_xcomp_supported(offered) || (offered & XSTATE_XTILEDATA) == 0)) {
    return usable_reason::state_not_offered;
  }
  // This match is exact in case, and it is skipped where the flags are unknown or the row has no
  // kernel name.
  if (flags.known && f->kernel != nullptr && flags.words.count(f->kernel) == 0) {
    return usable_reason::cleared_by_kernel;
  }
  return usable_reason::usable;
}

int usable_answer(const char *name, int has, const kernel_flags &flags) {
  switch (usable_check(name, has, flags)) {
    case usable_reason::usable:
      return 1;
    case usable_reason::unknown_name:
      return -1;
    default:
      return 0;
  }
}

std::string usable_explanation(const char *name, usable_reason reason) {
  const std::string n = name == nullptr ? "" : name;
  switch (reason) {
    case usable_reason::usable:
      if ((xcr0_needed(name) & XSTATE_XTILEDATA) != 0) {
        return n +
               ": usable once the process asks the kernel for the tile state "
               "(arch_prctl(ARCH_REQ_XCOMP_PERM, 18)) before its first tile instruction";
      }
      return n + ": usable";
    case usable_reason::unknown_name:
      return n + ": unknown feature name";
    case usable_reason::not_in_cpuid:
      return n + ": not in CPUID (the processor does not report it)";
    case usable_reason::state_not_enabled:
      return n + ": state not enabled (the kernel has not enabled the registers it needs in XCR0)";
    case usable_reason::state_not_offered:
      return n +
             ": tile state not offered (the kernel's arch_prctl(ARCH_GET_XCOMP_SUPP) does not "
             "list XTILEDATA, so it would refuse ARCH_REQ_XCOMP_PERM)";
    case usable_reason::cleared_by_kernel:
      // The reason must come from usable_check for this same name, which ensures that the kernel
      // name appended here is not null.
      return n + ": cleared by the kernel (CPUID sets it, /proc/cpuinfo's flags do not list " +
             kernel_flag_name(name) + ")";
  }
  return n;
}

bool names_instructions(const std::string &name) {
  return name != "hypervisor";
}
