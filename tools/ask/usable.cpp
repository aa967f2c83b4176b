#include "ask/usable.h"

#include <strings.h>

#include <cstring>
#include <sstream>

#include "ask/xgetbv.h"
#include "cpuid.h"

namespace {

const struct {
  const char *name;
  uint64_t xcr0;
} NEEDS[] = {
    {"avx", XCR0_AVX_STATE},  {"avx2", XCR0_AVX_STATE},       {"fma", XCR0_AVX_STATE},
    {"f16c", XCR0_AVX_STATE}, {"avx512f", XCR0_AVX512_STATE},
};

// The names the kernel spells otherwise (arch/x86/include/asm/cpufeatures.h);
// every other name of ours is also the kernel's.
const struct {
  const char *ours, *kernel;
} KERNEL_SPELLING[] = {
    {"htt", "ht"},       {"sse3", "pni"},   {"sse41", "sse4_1"},
    {"sse42", "sse4_2"}, {"sha", "sha_ni"}, {"x64", "lm"},
};

}  // namespace

uint64_t xcr0_needed(const char *name) {
  for (const auto &n : NEEDS) {
    if (strcmp(name, n.name) == 0) return n.xcr0;
  }
  return 0;
}

uint64_t enabled_xcr0() {
  if (((cpuid_query(1, 0).ecx >> 27) & 1) == 0) return 0;  // leaf 1 ecx[27]: OSXSAVE
  return read_xcr0();
}

const char *kernel_flag_name(const char *ours) {
  if (ours == nullptr) return nullptr;
  for (const auto &k : KERNEL_SPELLING) {
    if (strcmp(ours, k.ours) == 0) return k.kernel;
  }
  return ours;
}

const char *our_name_for_kernel_flag(const std::string &flag) {
  for (const auto &k : KERNEL_SPELLING) {
    if (strcasecmp(flag.c_str(), k.kernel) == 0) return k.ours;
  }
  return nullptr;
}

kernel_flags read_kernel_flags(FILE *cpuinfo) {
  kernel_flags flags;
  std::string line;
  for (int c = 0; c != EOF;) {
    line.clear();
    while ((c = fgetc(cpuinfo)) != EOF && c != '\n') line += static_cast<char>(c);
    // "flags\t\t: fpu vme ...": the key, blanks or tabs, a colon.
    const size_t colon = line.find(':');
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
  if (has == -1 || name == nullptr) return usable_reason::unknown_name;
  if (has != 1) return usable_reason::not_in_cpuid;
  const uint64_t needed = xcr0_needed(name);
  if (needed != 0 && (enabled_xcr0() & needed) != needed) return usable_reason::state_not_enabled;
  if (flags.known && flags.words.count(kernel_flag_name(name)) == 0) {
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
      return n + ": usable";
    case usable_reason::unknown_name:
      return n + ": unknown feature name";
    case usable_reason::not_in_cpuid:
      return n + ": not in CPUID (the processor does not report it)";
    case usable_reason::state_not_enabled:
      return n + ": state not enabled (the kernel has not enabled the registers it needs in XCR0)";
    case usable_reason::cleared_by_kernel:
      return n + ": cleared by the kernel (CPUID sets it, /proc/cpuinfo's flags do not list " +
             kernel_flag_name(name) + ")";
  }
  return n;
}

bool names_instructions(const std::string &name) {
  return name != "hypervisor";
}
