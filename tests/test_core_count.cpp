#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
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

// The line scanner decides as sscanf does, on the forms the kernel writes and
// on the odd ones.
TEST(PhysicalCores, ScannerAgreesWithSscanf) {
  const char *lines[] = {
      "core id\t\t: 5\n",
      "physical id\t: 1\n",
      "core id:7",
      "core  id  :  8",
      "coreid:9",
      "core\vid\f:\r10",
      "core id : +11",
      "core id : -12",
      "core id : - 13",
      "core id : +-14",
      "core id : 15abc",
      "core id : abc",
      "core id :",
      "core id",
      "core id : 9999999999",
      "core id : -9999999999",
      "core id : 99999999999999999999999",
      "core id : -2147483648",
      "core id : -2147483649",
      "core id : -9223372036854775807",
      "core id : -9223372036854775808",
      "core id : -9223372036854775809",
      "core id : -18446744073709551617",
      "core id : -99999999999999999999999",
      "core id : 9223372036854775808",
      "core id : 4294967297",
      "core id : 0x1f",
      " core id : 3",
      "Core id : 3",
      "core ids : 3",
      "core id ; 3",
      "physical id : 2147483647",
      "physical  id: -1",
      "physical id\n",
      "cpu cores\t: 8",
      "core id : 00012",
      "core id :\t\n42",
  };
  for (const char *key : {"core id", "physical id"}) {
    const std::string pattern = std::string(key) + " : %d";
    for (const char *line : lines) {
      int want = 0, got = 0;
      const bool matched = sscanf(line, pattern.c_str(), &want) == 1;
      EXPECT_EQ(scan_id_line(line, key, got), matched) << key << " | " << line;
      if (matched) {
        EXPECT_EQ(got, want) << key << " | " << line;
      }
    }
  }
}

// The set of pairs against a plain one, at sizes around its capacity, with
// every pair given twice (two hardware threads) and ids at the ends of the
// int range: the count is the number of distinct pairs, at most 1024.
TEST(PhysicalCores, ManyPairsAgainstAReferenceSet) {
  for (int distinct : {1, 2, 511, 1023, 1024, 1025, 3000}) {
    std::string text;
    std::set<std::pair<long, long>> want;
    for (int thread = 0; thread < 2; ++thread) {
      for (int i = 0; i < distinct; ++i) {
        // Two packages; ids that share low bits, and the extremes.
        const long physical = i % 2 == 0 ? (i % 4 == 0 ? INT32_MIN : 1) : INT32_MAX;
        const long core = (i / 2) * 1024;
        text += "processor\t: " + std::to_string(i) +
                "\nphysical id\t: " + std::to_string(physical) +
                "\ncore id\t\t: " + std::to_string(core) + "\n\n";
        want.insert({physical, core});
      }
    }
    FILE *in = fmemopen(text.data(), text.size(), "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(count_core_pairs(in), static_cast<int>(std::min<size_t>(want.size(), 1024)))
        << distinct;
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
