// The logical count's fallback, through a link-time seam like the processor's:
// this program is linked with --wrap=sysconf, so the library code in it asks
// __wrap_sysconf below, which answers _SC_NPROCESSORS_ONLN as a case says and
// passes every other question on. The shipped library has no such seam.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "core_count.h"
#include "dumps/fake_cpu.h"
#include "ombrix.h"
#include "report.h"

namespace {
bool g_faking = false;
long g_online = 0;
}  // namespace

extern "C" long __real_sysconf(int name);
extern "C" long __wrap_sysconf(int name) {
  if (g_faking && name == _SC_NPROCESSORS_ONLN) return g_online;
  return __real_sysconf(name);
}

namespace {

struct Online {
  explicit Online(long n) {
    g_online = n;
    g_faking = true;
  }
  ~Online() { g_faking = false; }
};

TEST(LogicalFallback, ZeroOrFailureGivesOne) {
  struct Case {
    long answer;
    int want;
  } cases[] = {{0, 1}, {-1, 1}, {LONG_MIN, 1}, {1, 1}, {2, 2}, {4096, 4096}};
  for (const Case &c : cases) {
    Online online(c.answer);
    EXPECT_EQ(logical_cores(), c.want) << c.answer;
    EXPECT_EQ(ombrix_logical_cores(), c.want) << c.answer;
  }
}

// Without /proc/cpuinfo, the physical count is the logical count, fallback
// and all.
TEST(LogicalFallback, ReachesTheReport) {
  Online online(-1);
  FakeCpu cpu({{0x0, 0, vendor_leaf("GenuineIntel", 1)}});
  char out[8192];
  write_report(out, sizeof out, "/nonexistent/cpuinfo");
  EXPECT_NE(std::string(out).find("\"physical_cores\":1,\"logical_cores\":1,"), std::string::npos)
      << out;
  EXPECT_EQ(count_physical_cores_at("/nonexistent/cpuinfo"), 1);
}

}  // namespace
