#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "core_count.h"

namespace {

using namespace std::string_literals;

std::string fixture(const std::string &name) {
  return std::string(OMBRIX_FIXTURES) + "/cpuinfo/" + name;
}

TEST(LogicalCores, IsSysconfAndAtLeastOne) {
  EXPECT_EQ(logical_cores(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GE(logical_cores(), 1);
}

TEST(PhysicalCores, Fixtures) {
  struct Case {
    const char *file;
    int want;  // 0: the logical count
  } cases[] = {
      {"smt2.txt", 2},                 // two hardware threads on each of two cores
      {"two_packages.txt", 16},        // two packages of eight cores, two threads each
      {"no_physical_id.txt", 3},       // pairs (-1, core id): distinct core ids
      {"physical_id_carried.txt", 2},  // (3,0) (3,1) (3,0): a block without the line keeps 3
      {"no_core_id.txt", 0},           // no pair at all
      {"odd_lines.txt", 4},            // see the comments in the fixture's maker
      {"long_line.txt", 3},            // a 255-byte piece ends, and "core id : 77" follows it
      {"many_pairs.txt", 1024},        // 2000 distinct pairs, only 1024 kept
      {"one_huge_line.txt", 0},        // 200 KB in one line and no pair
      {"does_not_exist.txt", 0},       // cannot be opened
  };
  for (const Case &c : cases) {
    const int want = c.want == 0 ? logical_cores() : c.want;
    EXPECT_EQ(count_physical_cores_at(fixture(c.file).c_str()), want) << c.file;
  }
}

TEST(PhysicalCores, StreamPieces) {
  struct Case {
    const char *what;
    std::string text;
    int pairs;
  } cases[] = {
      {"empty", "", 0},
      {"non-numeric core id", "core id : zero\n", 0},
      {"leading blank", " core id : 5\n", 0},
      {"tabs and blanks", "physical id\t \t:   2\ncore\t\tid\t:\t4\n", 1},
      {"same pair twice", "core id : 1\ncore id : 1\n", 1},
      {"same core id, other package",
       "physical id : 0\ncore id : 1\nphysical id : 1\ncore id : 1\n", 2},
      {"no final newline", "core id : 3", 1},
      {"negative ids are ids", "physical id : -5\ncore id : -1\n", 1},
      {"NUL bytes in a line", "core id : 1\0junk\ncore id : 2\n"s, 2},
  };
  for (const Case &c : cases) {
    FILE *in = fmemopen(const_cast<char *>(c.text.data()), c.text.size(), "r");
    if (c.text.empty()) in = fopen("/dev/null", "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(count_core_pairs(in), c.pairs) << c.what;
    fclose(in);
  }
}

// The live file, counted independently: distinct (physical id, core id).
TEST(PhysicalCores, AgreesWithTheLiveFile) {
  std::ifstream in("/proc/cpuinfo");
  if (!in) GTEST_SKIP() << "no /proc/cpuinfo here";
  std::set<std::pair<long, long>> pairs;
  long physical = -1;
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(key.find_last_not_of(" \t") + 1);
    if (key == "physical id") physical = std::stol(line.substr(colon + 1));
    if (key == "core id") pairs.insert({physical, std::stol(line.substr(colon + 1))});
  }
  const int want =
      pairs.empty() ? logical_cores() : static_cast<int>(std::min<size_t>(pairs.size(), 1024));
  EXPECT_EQ(count_physical_cores(), want);
}

}  // namespace
