// The built shared object on the real processor, loaded the way a plugin host
// or a language binding loads it: dlopen and dlsym, nothing linked in.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

// The kernel's flag for each name, where the kernel spells it differently.
const std::pair<const char *, const char *> KERNEL_FLAG[] = {
    {"sse", "sse"},       {"sse2", "sse2"},
    {"htt", "ht"},        {"sse3", "pni"},
    {"ssse3", "ssse3"},   {"fma", "fma"},
    {"sse41", "sse4_1"},  {"sse42", "sse4_2"},
    {"popcnt", "popcnt"}, {"aes", "aes"},
    {"avx", "avx"},       {"f16c", "f16c"},
    {"rdrand", "rdrand"}, {"hypervisor", "hypervisor"},
    {"bmi1", "bmi1"},     {"avx2", "avx2"},
    {"bmi2", "bmi2"},     {"rdseed", "rdseed"},
    {"sha", "sha_ni"},    {"avx512f", "avx512f"},
    {"x64", "lm"},
};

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

// Valgrind answers CPUID itself with a processor of its own, so these
// comparisons with the kernel's view are left out of the memcheck run.
bool under_valgrind() {
  const char *preload = getenv("LD_PRELOAD");
  return preload != nullptr && strstr(preload, "valgrind") != nullptr;
}

TEST(SharedObject, FeaturesAgreeWithTheKernel) {
  if (under_valgrind()) GTEST_SKIP() << "valgrind answers CPUID itself";
  const std::set<std::string> flags = kernel_flags();
  if (flags.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  Library lib;
  auto has = lib.get<feature_fn>("ombrix_has_feature");
  ASSERT_NE(has, nullptr);
  for (const auto &[name, flag] : KERNEL_FLAG) {
    EXPECT_EQ(has(name), flags.count(flag) ? 1 : 0) << name << " (kernel: " << flag << ")";
  }
}

TEST(SharedObject, CachesAgreeWithTheKernel) {
  if (under_valgrind()) GTEST_SKIP() << "valgrind answers CPUID itself";
  const std::string dir = "/sys/devices/system/cpu/cpu0/cache/";
  int want[4] = {0, 0, 0, 0};  // l1d, l1i, l2, l3
  bool any = false;
  for (int i = 0; i < 16; ++i) {
    const std::string index = dir + "index" + std::to_string(i) + "/";
    const std::string size = read_file(index + "size");
    if (size.empty()) continue;
    any = true;
    const std::string type = read_file(index + "type");
    const int level = std::stoi(read_file(index + "level"));
    const int kb = std::stoi(size) * (size.back() == 'M' ? 1024 : 1);
    if (level == 1) want[type == "Instruction" ? 1 : 0] = kb;
    if (level == 2 || level == 3) want[level] = kb;
  }
  if (!any) GTEST_SKIP() << "the kernel shows no cache in " << dir;
  Library lib;
  auto json = lib.get<text_fn>("ombrix_get_json");
  nlohmann::json r = nlohmann::json::parse(json());
  EXPECT_EQ(r["l1d_kb"], want[0]);
  EXPECT_EQ(r["l1i_kb"], want[1]);
  EXPECT_EQ(r["l2_kb"], want[2]);
  EXPECT_EQ(r["l3_kb"], want[3]);
}

}  // namespace
