// A processor made of a table: (leaf, subleaf) -> four registers, and four
// zero registers for any pair the table lacks. Linking fake_cpu.cpp in place of
// the real instruction makes every probe answer from the active FakeCpu; tests
// build one per case, the replay tool builds one from a dump.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "cpuid.h"

struct cpuid_entry {
  uint32_t leaf, subleaf;
  cpuid_regs regs;
};

class FakeCpu {
 public:
  // Becomes the processor that cpuid_query answers for while it lives.
  explicit FakeCpu(const std::vector<cpuid_entry> &entries = {});
  FakeCpu(std::initializer_list<cpuid_entry> entries)
      : FakeCpu(std::vector<cpuid_entry>(entries)) {}
  ~FakeCpu();
  FakeCpu(const FakeCpu &) = delete;
  FakeCpu &operator=(const FakeCpu &) = delete;

  void set(uint32_t leaf, uint32_t subleaf, cpuid_regs regs) { table_[{leaf, subleaf}] = regs; }
  cpuid_regs answer(uint32_t leaf, uint32_t subleaf);

  bool was_asked(uint32_t leaf) const;
  bool was_asked(uint32_t leaf, uint32_t subleaf) const {
    return asked_.count({leaf, subleaf}) > 0;
  }
  int queries() const { return queries_; }

 private:
  std::map<std::pair<uint32_t, uint32_t>, cpuid_regs> table_;
  std::set<std::pair<uint32_t, uint32_t>> asked_;
  int queries_ = 0;
  FakeCpu *previous_;
};

// The four registers of leaf 0 for a vendor text and a highest basic leaf.
cpuid_regs vendor_leaf(const char (&vendor)[13], uint32_t highest_basic);

// The three brand leaves 0x80000002..4 holding up to 48 bytes of text (the
// rest NUL).
std::vector<cpuid_entry> brand_leaves(const char *text, size_t len);
