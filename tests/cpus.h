// Datasheet helpers for fake processors: whole leaves written the way a
// manual lists them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "dumps/fake_cpu.h"

// One cache descriptor of leaf 4 / 0x8000001D.
inline cpuid_regs cache_desc(uint32_t type, uint32_t level, uint32_t ways, uint32_t line,
                             uint32_t sets, uint32_t partitions = 1) {
  return cpuid_regs{type | level << 5, (ways - 1) << 22 | (partitions - 1) << 12 | (line - 1),
                    sets - 1, 0};
}

constexpr uint32_t DATA = 1, INSTRUCTION = 2, UNIFIED = 3;

// The same list of registers as consecutive subleaves of one leaf.
inline std::vector<cpuid_entry> subleaves(uint32_t leaf, const std::vector<cpuid_regs> &regs) {
  std::vector<cpuid_entry> out;
  for (uint32_t i = 0; i < regs.size(); ++i) out.push_back({leaf, i, regs[i]});
  return out;
}

inline std::vector<cpuid_entry> operator+(std::vector<cpuid_entry> a,
                                          const std::vector<cpuid_entry> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
