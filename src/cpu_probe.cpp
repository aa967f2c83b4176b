// Leaf map of what is read here:
//   0           highest basic leaf (eax) and the vendor (ebx, edx, ecx)
//   1           signature (eax) and most feature bits (ecx, edx)
//   4           Intel-style deterministic cache descriptors, one per subleaf
//   7/0         structured extended features (ebx)
//   0x16        nominal base and maximum clock in MHz
//   0x80000000  highest extended leaf
//   0x80000001  long mode (edx bit 29)
//   0x80000002-4 brand string, 48 bytes
//   0x80000005/6 AMD's older fixed-layout L1 and L2/L3 leaves
//   0x8000001D  AMD's copy of the leaf-4 descriptors
// A processor answers a leaf beyond its range with some other leaf's data, so
// the leaves that can be missing are read only after the range is checked.
#include "cpu_probe.h"

#include <x86intrin.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t EXT_BASE = 0x80000000u;

void store_le(char *dst, uint32_t v) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

uint32_t pick_reg(const cpuid_regs &r, int32_t reg) {
  switch (reg) {
    case 0:
      return r.eax;
    case 1:
      return r.ebx;
    case 2:
      return r.ecx;
    default:
      return r.edx;
  }
}

uint32_t highest_basic_leaf() {
  return cpuid_query(0, 0).eax;
}

// The name search runs on every feature test beside one or two CPUID queries;
// an inline loop that leaves at the first differing byte keeps it well under
// the cost of a query, which a call into the C library's strcmp per row did not.
bool same_name(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

// --- identity ---------------------------------------------------------------

void get_vendor(char (&out)[VENDOR_SIZE]) {
  cpuid_regs r = cpuid_query(0, 0);
  // The vendor is spelt across ebx, edx, ecx in that order ("Auth" "enti" "cAMD").
  store_le(out + 0, r.ebx);
  store_le(out + 4, r.edx);
  store_le(out + 8, r.ecx);
  out[12] = '\0';
}

void read_brand(char (&out)[BRAND_SIZE]) {
  if (cpuid_query(EXT_BASE, 0).eax < EXT_BASE + 4) {
    memcpy(out, "Unknown", sizeof "Unknown");
    return;
  }
  for (uint32_t i = 0; i < 3; ++i) {
    cpuid_regs r = cpuid_query(EXT_BASE + 2 + i, 0);
    store_le(out + 16 * i + 0, r.eax);
    store_le(out + 16 * i + 4, r.ebx);
    store_le(out + 16 * i + 8, r.ecx);
    store_le(out + 16 * i + 12, r.edx);
  }
  out[48] = '\0';
  // Intel pads some brands on the left with blanks; only those go.
  if (out[0] == ' ') {
    size_t skip = 1;
    while (out[skip] == ' ') ++skip;
    memmove(out, out + skip, BRAND_SIZE - skip);
  }
}

cpu_signature decode_signature(uint32_t eax) {
  cpu_signature s;
  s.stepping = static_cast<int>(eax & 0xf);
  s.model = static_cast<int>((eax >> 4) & 0xf);
  s.family = static_cast<int>((eax >> 8) & 0xf);
  const int ext_model = static_cast<int>((eax >> 16) & 0xf);
  const int ext_family = static_cast<int>((eax >> 20) & 0xff);
  if (s.family == 15) {
    s.family += ext_family;
    s.model += 16 * ext_model;
  } else if (s.family == 6) {
    s.model += 16 * ext_model;
  }
  return s;
}

// --- features ---------------------------------------------------------------

int test_feat(int row) {
  const feat_def &f = FEATS[row];
  // Leaf 1 exists on every x86-64 processor. A higher basic leaf is asked only
  // when leaf 0 says it is there: beyond the range the processor answers with
  // another leaf's bits, and a program would take "avx2" for real.
  if (f.leaf > 1 && f.leaf < EXT_BASE && highest_basic_leaf() < f.leaf) return 0;
  return (pick_reg(cpuid_query(f.leaf, f.subleaf), f.reg) & f.mask) != 0 ? 1 : 0;
}

int test_x64() {
  if (cpuid_query(EXT_BASE, 0).eax <= EXT_BASE) return 0;
  return (cpuid_query(EXT_BASE + 1, 0).edx >> 29) & 1;  // edx[29]: long mode
}

int has_feature(const char *name) {
  if (name == nullptr) return -1;
  if (same_name(name, "x64")) return test_x64();
  for (int row = 0; row < FEAT_COUNT; ++row) {
    if (same_name(name, FEATS[row].name)) return test_feat(row);
  }
  return -1;
}

void feature_list_text(char (&out)[FEATURE_LIST_SIZE]) {
  size_t len = 0;
  out[0] = '\0';
  for (int row = 0; row < FEAT_COUNT; ++row) {
    if (same_name(FEATS[row].name, "hypervisor")) continue;  // a field of its own
    if (!test_feat(row)) continue;
    // All twenty names fit in 138 characters; the guard only keeps the
    // arithmetic honest should the table ever grow past the buffer.
    if (len >= sizeof out) break;
    int n = snprintf(out + len, sizeof out - len, "%s\"%s\"", len > 0 ? "," : "", FEATS[row].name);
    if (n > 0) len += static_cast<size_t>(n);
  }
}

// --- caches -----------------------------------------------------------------

namespace {

// Leaf 4 and leaf 0x8000001D share one layout per subleaf:
//   eax[4:0] type (0 ends the list, 1 data, 2 instruction, 3 unified)
//   eax[7:5] level
//   ebx[31:22] ways - 1, ebx[21:12] partitions - 1, ebx[11:0] line size - 1
//   ecx sets - 1
cache_sizes walk_descriptors(uint32_t leaf) {
  cache_sizes c = {0, 0, 0, 0};
  for (uint32_t i = 0; i < 16; ++i) {
    cpuid_regs r = cpuid_query(leaf, i);
    const uint32_t type = r.eax & 0x1f;
    if (type == 0) break;
    const uint32_t level = (r.eax >> 5) & 0x7;
    const uint64_t ways = (r.ebx >> 22) + 1u;
    const uint64_t partitions = ((r.ebx >> 12) & 0x3ff) + 1u;
    const uint64_t line = (r.ebx & 0xfff) + 1u;
    const uint64_t sets = static_cast<uint32_t>(r.ecx + 1u);  // wraps in 32 bits
    const uint64_t kb = ways * line * sets * partitions / 1024;
    const int32_t size = static_cast<int32_t>(static_cast<uint32_t>(kb));
    if (type == 1 && level == 1) {
      c.l1d_kb = size;
    } else if (type == 2 && level == 1) {
      c.l1i_kb = size;
    } else if (level == 2) {
      c.l2_kb = size;
    } else if (level == 3) {
      c.l3_kb = size;
    }
  }
  return c;
}

// AMD before the descriptors (family 16h and older) states sizes outright.
cache_sizes read_amd_legacy(uint32_t highest_ext) {
  cache_sizes c = {0, 0, 0, 0};
  if (highest_ext >= EXT_BASE + 5) {
    cpuid_regs r = cpuid_query(EXT_BASE + 5, 0);
    c.l1d_kb = static_cast<int32_t>(r.ecx >> 24);  // ecx[31:24]: L1d in KB
    c.l1i_kb = static_cast<int32_t>(r.edx >> 24);  // edx[31:24]: L1i in KB
  }
  if (highest_ext >= EXT_BASE + 6) {
    cpuid_regs r = cpuid_query(EXT_BASE + 6, 0);
    c.l2_kb = static_cast<int32_t>(r.ecx >> 16);          // ecx[31:16]: L2 in KB
    c.l3_kb = static_cast<int32_t>((r.edx >> 18) * 512);  // edx[31:18]: L3 in 512 KB units
  }
  return c;
}

}  // namespace

cache_sizes probe_caches() {
  char vendor[VENDOR_SIZE];
  get_vendor(vendor);
  if (strcmp(vendor, "AuthenticAMD") != 0) {
    if (highest_basic_leaf() < 4) return cache_sizes{0, 0, 0, 0};
    return walk_descriptors(4);
  }
  const uint32_t highest_ext = cpuid_query(EXT_BASE, 0).eax;
  if (highest_ext >= EXT_BASE + 0x1d) return walk_descriptors(EXT_BASE + 0x1d);
  return read_amd_legacy(highest_ext);
}

// --- clocks -----------------------------------------------------------------

nominal_clocks probe_nominal_clocks() {
  if (highest_basic_leaf() < 0x16) return nominal_clocks{0, 0};
  cpuid_regs r = cpuid_query(0x16, 0);
  // eax[15:0] base MHz, ebx[15:0] maximum MHz; ecx (bus MHz) is not used.
  return nominal_clocks{static_cast<int32_t>(r.eax & 0xffff), static_cast<int32_t>(r.ebx & 0xffff)};
}

int mhz_from_samples(const timespec &t0, uint64_t c0, const timespec &t1, uint64_t c1) {
  const int64_t dns = static_cast<int64_t>(t1.tv_nsec) - static_cast<int64_t>(t0.tv_nsec);
  const int64_t ds = static_cast<int64_t>(t1.tv_sec) - static_cast<int64_t>(t0.tv_sec);
  const double elapsed = static_cast<double>(dns) / 1e9 + static_cast<double>(ds);
  if (!(elapsed > 0.0)) return -1;
  // A counter that ran backwards wraps to nearly 2^64 and lands out of range.
  const double rate = static_cast<double>(c1 - c0) / elapsed / 1e6;
  if (!(rate > -2147483649.0 && rate < 2147483648.0)) return INT_MIN;
  return static_cast<int>(rate);
}

int measure_mhz() {
  timespec t0, t1;
  const timespec nap = {0, 50000000};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const uint64_t c0 = __rdtsc();
  nanosleep(&nap, nullptr);  // a sleep cut short by a signal is measured as it ran
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const uint64_t c1 = __rdtsc();
  return mhz_from_samples(t0, c0, t1, c1);
}
