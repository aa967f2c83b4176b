// The built shared object on the real processor, loaded the way a plugin host
// or a language binding loads it: dlopen and dlsym, nothing linked in.
#include <cpuid.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "ombrix.h"  // for the version macros; the functions are looked up with dlsym

namespace {

struct Library {
  void *handle = dlopen(OMBRIX_SO, RTLD_NOW | RTLD_LOCAL);
  template <typename F>
  F get(const char *name) {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
  ~Library() {
    if (handle) dlclose(handle);
  }
};

using text_fn = const char *(*)();
using int_fn = int (*)();
using feature_fn = int (*)(const char *);

// The second route to the same bits: the compiler's <cpuid.h>, its own bit
// names, and the kernel's flag for each (the kernel's view, reported when it
// differs, never the truth: it clears flags for errata and on clearcpuid=).
// cpuid.h has no names for HTT and the hypervisor bit.
struct cpuid_bit {
  const char *name, *kernel_flag;
  unsigned leaf;
  int reg;  // 1 ebx, 2 ecx, 3 edx
  unsigned bit;
};
const cpuid_bit CPUID_BITS[] = {
    {"sse", "sse", 1, 3, bit_SSE},          {"sse2", "sse2", 1, 3, bit_SSE2},
    {"htt", "ht", 1, 3, 1u << 28},          {"sse3", "pni", 1, 2, bit_SSE3},
    {"ssse3", "ssse3", 1, 2, bit_SSSE3},    {"fma", "fma", 1, 2, bit_FMA},
    {"sse41", "sse4_1", 1, 2, bit_SSE4_1},  {"sse42", "sse4_2", 1, 2, bit_SSE4_2},
    {"popcnt", "popcnt", 1, 2, bit_POPCNT}, {"aes", "aes", 1, 2, bit_AES},
    {"avx", "avx", 1, 2, bit_AVX},          {"f16c", "f16c", 1, 2, bit_F16C},
    {"rdrand", "rdrand", 1, 2, bit_RDRND},  {"hypervisor", "hypervisor", 1, 2, 1u << 31},
    {"bmi1", "bmi1", 7, 1, bit_BMI},        {"avx2", "avx2", 7, 1, bit_AVX2},
    {"bmi2", "bmi2", 7, 1, bit_BMI2},       {"rdseed", "rdseed", 7, 1, bit_RDSEED},
    {"sha", "sha_ni", 7, 1, bit_SHA},       {"avx512f", "avx512f", 7, 1, bit_AVX512F},
    {"x64", "lm", 0x80000001, 3, bit_LM},
};

// 0 or 1 from the compiler's CPUID, 0 for a leaf beyond the processor's range.
int compiler_cpuid_bit(const cpuid_bit &b) {
  unsigned r[4] = {0, 0, 0, 0};
  if (static_cast<unsigned>(__get_cpuid_max(b.leaf & 0x80000000u, nullptr)) < b.leaf) return 0;
  __cpuid_count(b.leaf, 0, r[0], r[1], r[2], r[3]);
  return (r[b.reg] & b.bit) != 0 ? 1 : 0;
}

std::set<std::string> kernel_flags() {
  std::ifstream in("/proc/cpuinfo");
  std::set<std::string> flags;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string w; words >> w;) flags.insert(w);
    break;
  }
  return flags;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// The size in KB that /sys/devices/system/cpu/cpu0/cache shows for one
// level and type (nullptr: any type), or -1 where it shows none.
long sysfs_cache_kb(int level, const char *type) {
  const std::string dir = "/sys/devices/system/cpu/cpu0/cache/";
  long kb = -1;
  for (int i = 0; i < 16; ++i) {
    const std::string index = dir + "index" + std::to_string(i) + "/";
    const std::string size = read_file(index + "size");
    if (size.empty() || read_file(index + "level") != std::to_string(level)) continue;
    if (type != nullptr && read_file(index + "type") != type) continue;
    kb = std::stol(size) * (size.back() == 'M' ? 1024 : 1);
  }
  return kb;
}

TEST(SharedObject, ResolvesAllSixAndAnswers) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  auto version = lib.get<text_fn>("ombrix_version");
  auto last_error = lib.get<text_fn>("ombrix_last_error");
  auto logical = lib.get<int_fn>("ombrix_logical_cores");
  auto has = lib.get<feature_fn>("ombrix_has_feature");
  auto mhz = lib.get<int_fn>("ombrix_current_mhz");
  auto json = lib.get<text_fn>("ombrix_get_json");
  for (void *f : {(void *)version, (void *)last_error, (void *)logical, (void *)has, (void *)mhz,
                  (void *)json}) {
    ASSERT_NE(f, nullptr);
  }
  EXPECT_STREQ(last_error(), "");  // before anything else
  EXPECT_STREQ(version(), OMBRIX_VERSION_STRING);
  EXPECT_EQ(logical(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  for (const char *bad : {"", "AVX", "avx51", "x86", "sse4.2"}) EXPECT_EQ(has(bad), -1) << bad;
  EXPECT_EQ(has(nullptr), -1);
  // A sanity check of the measurement, not of its accuracy.
  const int rate = mhz();
  EXPECT_GT(rate, 0);
  EXPECT_LT(rate, 20000);

  const char *report = json();
  EXPECT_EQ(report, json());
  EXPECT_STREQ(last_error(), "");
  nlohmann::ordered_json r = nlohmann::ordered_json::parse(report, nullptr, false);
  ASSERT_FALSE(r.is_discarded()) << report;
  EXPECT_EQ(r.size(), 17u);
  EXPECT_EQ(r["logical_cores"], logical());
  EXPECT_EQ(r["x64"], has("x64"));
  EXPECT_EQ(r["hypervisor"], has("hypervisor"));
  EXPECT_GT(r["current_mhz"].get<int>(), 0);
  for (const auto &name : r["features"]) EXPECT_EQ(has(name.get<std::string>().c_str()), 1) << name;
}

// Each name against the same bit read by the compiler's CPUID in this
// program. The kernel's flags line is shown beside it, not compared: a kernel
// may clear a bit CPUID sets (an erratum, clearcpuid=), and says so at boot.
TEST(SharedObject, FeaturesAgreeWithTheCompilersCpuid) {
  Library lib;
  auto has = lib.get<feature_fn>("ombrix_has_feature");
  ASSERT_NE(has, nullptr);
  const std::set<std::string> flags = kernel_flags();
  for (const cpuid_bit &b : CPUID_BITS) {
    const int cpuid = compiler_cpuid_bit(b);
    EXPECT_EQ(has(b.name), cpuid) << b.name;
    if (!flags.empty() && (flags.count(b.kernel_flag) != 0) != (cpuid == 1)) {
      printf("note: CPUID %s %s, the kernel's flags line %s '%s' (the kernel's own view)\n",
             cpuid ? "sets" : "clears", b.name, cpuid ? "lacks" : "has", b.kernel_flag);
    }
  }
}

// The signature from leaf 1 eax as the compiler's CPUID reads it, decoded by
// the rule in the vendors' manuals (extended family for 15, extended model
// for 6 and 15).
TEST(SharedObject, SignatureAgreesWithTheCompilersCpuid) {
  unsigned eax, ebx, ecx, edx;
  __cpuid(1, eax, ebx, ecx, edx);
  const int base_family = (eax >> 8) & 0xf;
  const int family = base_family == 15 ? 15 + ((eax >> 20) & 0xff) : base_family;
  int model = (eax >> 4) & 0xf;
  if (base_family == 6 || base_family == 15) model |= ((eax >> 16) & 0xf) << 4;
  Library lib;
  nlohmann::json r = nlohmann::json::parse(lib.get<text_fn>("ombrix_get_json")());
  EXPECT_EQ(r["family"], family);
  EXPECT_EQ(r["model"], model);
  EXPECT_EQ(r["stepping"], static_cast<int>(eax & 0xf));
}

// The cache sizes, from the cache descriptors read by the compiler's CPUID
// (leaf 4, or 0x8000001D on AMD, or AMD's older 0x80000005/6). The kernel's
// sysfs view is shown beside it where it differs: it may come from another
// leaf, or from the hypervisor's topology.
TEST(SharedObject, CachesAgreeWithTheCompilersCpuid) {
  unsigned a, b, c, d;
  __cpuid(0, a, b, c, d);
  const bool amd = b == 0x68747541 && d == 0x69746e65 && c == 0x444d4163;  // "AuthenticAMD"
  const unsigned ext_max = static_cast<unsigned>(__get_cpuid_max(0x80000000, nullptr));
  long want[4] = {0, 0, 0, 0};  // l1d, l1i, l2, l3
  if (amd && ext_max < 0x8000001D) {
    __cpuid(0x80000005, a, b, c, d);
    want[0] = c >> 24;
    want[1] = d >> 24;
    __cpuid(0x80000006, a, b, c, d);
    want[2] = c >> 16;
    want[3] = (d >> 18) * 512L;
  } else {
    const unsigned leaf = amd ? 0x8000001D : 4;
    for (unsigned i = 0; i < 16; ++i) {
      __cpuid_count(leaf, i, a, b, c, d);
      const unsigned type = a & 0x1f, level = (a >> 5) & 7;
      if (type == 0) break;
      const unsigned long long bytes = (((b >> 22) & 0x3ffull) + 1) * (((b >> 12) & 0x3ff) + 1) *
                                       ((b & 0xfff) + 1) * (static_cast<unsigned long long>(c) + 1);
      const long kb = static_cast<long>(bytes / 1024);
      if (level == 1 && (type == 1 || type == 2)) want[type - 1] = kb;
      if (level == 2 || level == 3) want[level] = kb;
    }
  }
  Library lib;
  nlohmann::json r = nlohmann::json::parse(lib.get<text_fn>("ombrix_get_json")());
  const char *keys[4] = {"l1d_kb", "l1i_kb", "l2_kb", "l3_kb"};
  const long kernel[4] = {sysfs_cache_kb(1, "Data"), sysfs_cache_kb(1, "Instruction"),
                          sysfs_cache_kb(2, nullptr), sysfs_cache_kb(3, nullptr)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r[keys[i]].get<long>(), want[i]) << keys[i];
    if (kernel[i] >= 0 && kernel[i] != want[i]) {
      printf("note: CPUID gives %s %ld, the kernel's cpu0/cache shows %ld\n", keys[i], want[i],
             kernel[i]);
    }
  }
}

}  // namespace
