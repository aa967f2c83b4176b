/*
 * Answers CPUID queries from the newest living FakeCpu, or with zeros when there is none. The
 * constructor saves the active pointer and the destructor puts it back, so instances nest and must
 * end in the reverse order of their creation. Each answer is also recorded, which is what
 * was_asked and queries report. The pointer is a plain global without locking.
 */
#include "dumps/fake_cpu.h"

#include <cstring>

namespace {
FakeCpu *g_active = nullptr;

// Lowest byte first: "Genu" gives 0x756e6547. The cast stops a negative char from spreading its
// sign over the upper bits.
uint32_t load_le(const char *p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
}  // namespace

cpuid_regs cpuid_query(uint32_t leaf, uint32_t subleaf) {
  if (g_active == nullptr) return cpuid_regs{0, 0, 0, 0};
  return g_active->answer(leaf, subleaf);
}

FakeCpu::FakeCpu(const std::vector<cpuid_entry> &entries) : previous_(g_active) {
  for (const cpuid_entry &e : entries) set(e.leaf, e.subleaf, e.regs);
  g_active = this;
}

FakeCpu::~FakeCpu() {
  g_active = previous_;
}

cpuid_regs FakeCpu::answer(uint32_t leaf, uint32_t subleaf) {
  ++queries_;
  asked_.insert({leaf, subleaf});
  auto it = table_.find({leaf, subleaf});
  return it == table_.end() ? cpuid_regs{0, 0, 0, 0} : it->second;
}

bool FakeCpu::was_asked(uint32_t leaf) const {
  // Pairs sort by leaf first, so the first one not below (leaf, 0) has this leaf if any of its
  // subleaves was asked for.
  auto it = asked_.lower_bound({leaf, 0});
  return it != asked_.end() && it->first == leaf;
}

cpuid_regs vendor_leaf(const char (&vendor)[13], uint32_t highest_basic) {
  // ebx, edx, ecx spell the vendor in that order.
  return cpuid_regs{highest_basic, load_le(vendor), load_le(vendor + 8), load_le(vendor + 4)};
}

std::vector<cpuid_entry> brand_leaves(const char *text, size_t len) {
  char bytes[48] = {};
  // Longer text is cut, and 48 bytes or more leave no closing NUL.
  memcpy(bytes, text, len < 48 ? len : 48);
  std::vector<cpuid_entry> leaves;
  for (uint32_t i = 0; i < 3; ++i) {
    const char *p = bytes + 16 * i;
    leaves.push_back(
        {0x80000002u + i, 0, {load_le(p), load_le(p + 4), load_le(p + 8), load_le(p + 12)}});
  }
  return leaves;
}
