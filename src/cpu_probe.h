// Everything the library learns from CPUID and the time-stamp counter:
// identity, named features, cache sizes and clock rates. Each probe asks
// cpuid_query afresh and keeps nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "cpuid.h"
#include "feature_table.h"

// --- identity ---------------------------------------------------------------

constexpr size_t VENDOR_SIZE = 13;  // 12 characters and a NUL
constexpr size_t BRAND_SIZE = 49;   // at most 48 characters and a NUL

void get_vendor(char (&out)[VENDOR_SIZE]);
void read_brand(char (&out)[BRAND_SIZE]);

struct cpu_signature {
  int family, model, stepping;
};
cpu_signature decode_signature(uint32_t leaf1_eax);

// --- features ---------------------------------------------------------------

int test_feat(int row);
int test_x64();
// 1 present, 0 absent, -1 for a null pointer or an unknown name.
int has_feature(const char *name);

constexpr size_t FEATURE_LIST_SIZE = 1024;
// The present features as the body of a JSON array: "sse","sse2",... in table
// order; "hypervisor" is never listed.
void feature_list_text(char (&out)[FEATURE_LIST_SIZE]);

// --- caches -----------------------------------------------------------------

struct cache_sizes {
  int32_t l1d_kb, l1i_kb, l2_kb, l3_kb;
};
cache_sizes probe_caches();

// --- clocks -----------------------------------------------------------------

struct nominal_clocks {
  int32_t base_mhz, max_mhz;
};
nominal_clocks probe_nominal_clocks();

// The rate in MHz from two (monotonic clock, counter) samples: -1 when no time
// elapsed, INT32_MIN when the rate does not fit an int.
int mhz_from_samples(const timespec &t0, uint64_t c0, const timespec &t1, uint64_t c1);

// Samples the clock and the counter across a 50 ms sleep.
int measure_mhz();
