// The processors a process may use: the affinity mask and the cgroup quota,
// over fixture trees.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "ask/available.h"

namespace {

const std::string FIXTURES = OMBRIX_FIXTURES;

// The fixture trees hold proc/self/{cgroup,mountinfo} and the cgroup files at
// their mount points; limits.json says what each must give.
TEST(Available, QuotaFromEveryHierarchyLayout) {
  std::ifstream in(FIXTURES + "/cgroup/limits.json");
  const nlohmann::json limits = nlohmann::json::parse(in);
  ASSERT_GT(limits.size(), 10u);
  for (const auto &[name, limit] : limits.items()) {
    const std::string root = FIXTURES + "/cgroup/" + name;
    EXPECT_EQ(cgroup_cpu_limit(root), limit.get<int>()) << name;
    const int expected = limit.get<int>() > 0 && limit.get<int>() < 8 ? limit.get<int>() : 8;
    EXPECT_EQ(available_processors(8, root), expected) << name;
  }
  EXPECT_EQ(available_processors(1, FIXTURES + "/cgroup/v2-quota"), 1);  // the mask is lower
  EXPECT_EQ(available_processors(0, "/no/such/root"), 1);
}

}  // namespace
