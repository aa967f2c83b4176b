// The x86-64 microarchitecture levels of the psABI, as glibc's loader tests
// them when it picks a glibc-hwcaps subfolder and as GCC's
// __builtin_cpu_supports("x86-64-vN") does: each level is the one below it
// and a list of CPUID bits, and v3 and v4 also need register state that the
// kernel enables in XCR0 (AVX's YMM state; AVX-512's opmask and ZMM state).
//
// A recorded dump holds no XCR0, and its OSXSAVE bit is the recording OS's:
// for a dump both are taken as enabled, and the level is the processor's.
// SYSCALL is no part of the baseline test: Intel processors report it only to
// 64-bit code, so a dump taken by a 32-bit program shows it clear.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// 0 (none: no long mode, or a baseline feature missing), then 1 to 4.
constexpr int LEVEL_COUNT = 4;

// "x86-64", "x86-64-v2", "x86-64-v3", "x86-64-v4", as -march= spells them;
// "none" for 0.
const char *level_name(int level);

struct level_check {
  int level = 0;  // the highest level whose every condition, and those below, hold
  // For each level 1..LEVEL_COUNT (index level - 1): the features it lacks,
  // in table order, and whether the register state it needs is off.
  std::vector<std::string> missing[LEVEL_COUNT];
  bool state_off[LEVEL_COUNT] = {};
};

// The levels of the processor cpuid_query answers for. xcr0 is the register
// as the kernel set it (read only where OSXSAVE is set; 0 otherwise). With
// recorded true, OSXSAVE and every state are taken as enabled (a dump).
level_check check_levels(uint64_t xcr0, bool recorded);

// One line for a level, without its newline: "x86-64-v3: supported", or what
// it lacks: "x86-64-v4: avx512bw avx512vl missing", "x86-64-v3: AVX state not
// enabled", or "x86-64-v4: x86-64-v3 missing" when its own bits are there but
// a level below it fails.
std::string level_line(const level_check &check, int level);
