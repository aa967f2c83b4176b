// Many threads probing at once while one thread writes reports: the caller's
// rule allows it, since only calls of ombrix_get_json must not overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ombrix.h"

namespace {

// The place of "x64", fourth from the end, matters: the report check below reads its answer as
// want[N - 4], index 20 of 24. The three names after it are unknown and answer -1.
const char *NAMES[] = {"sse",    "sse2",       "htt",    "sse3", "ssse3", "fma",
                       "sse41",  "sse42",      "popcnt", "aes",  "avx",   "f16c",
                       "rdrand", "hypervisor", "bmi1",   "avx2", "bmi2",  "rdseed",
                       "sha",    "avx512f",    "x64",    "AVX",  "",      "avx51"};
constexpr int N = sizeof NAMES / sizeof NAMES[0];

TEST(Concurrency, ProbesBesideRepeatedReports) {
  // Answers taken before any thread starts are the baseline that concurrent calls must repeat.
  int want[N];
  for (int i = 0; i < N; ++i) want[i] = ombrix_has_feature(NAMES[i]);
  const int logical = ombrix_logical_cores();
  const char *version = ombrix_version();

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, probes{0}, reports{0};
  std::vector<std::thread> threads;
  // hardware_concurrency may return 0, so four is the floor; 8 gives 16 workers.
  const int workers = std::max(4u, 2 * std::thread::hardware_concurrency());
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      for (int round = 0; !stop; ++round) {
        for (int i = 0; i < N; ++i) wrong += ombrix_has_feature(NAMES[i]) != want[i];
        wrong += ombrix_logical_cores() != logical;
        wrong +=
            ombrix_version() != version || strcmp(ombrix_version(), OMBRIX_VERSION_STRING) != 0;
        // The measurement sleeps 50 ms, so a worker makes one every 64 rounds, staggered by w:
        // worker 0 in round 0, worker 1 in round 63.
        if ((round + w) % 64 == 0) wrong += ombrix_current_mhz() <= 0;
        ++probes;
      }
    });
  }
  // Only this thread asks for reports, because each call rewrites the same buffer.
  threads.emplace_back([&] {
    while (!stop) {
      const std::string text = ombrix_get_json();
      nlohmann::ordered_json r = nlohmann::ordered_json::parse(text, nullptr, false);
      wrong += r.is_discarded() || r.size() != 17 || r["logical_cores"] != logical ||
               r["x64"] != want[N - 4];
      wrong += strcmp(ombrix_last_error(), "") != 0;
      ++reports;
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));
  stop = true;
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(reports, 0);
  // More probes than workers means some worker finished at least two rounds.
  EXPECT_GT(probes, workers);
}

}  // namespace
