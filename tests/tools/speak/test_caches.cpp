// The renderings of cache instances: JSON Lines, the table, and the count of
// instances in the Prometheus exposition.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ask/caches.h"
#include "speak/caches.h"
#include "speak/render.h"

namespace {

// Feeds a hand-made list of cache instances to the JSON, table and Prometheus renderings and
// compares the text that comes back. The tests share this constant list, ordered by level and then
// type, and pick entries from it by index, so a moved or changed entry changes the expected
// strings too. Its two L2 entries differ in size and processors, so one level has to yield two
// rows but a single count.
const std::vector<cache_instance> HYBRID = {
    {1, cache_type::data, 48, 12, 64, 64, {0, 1}},
    {1, cache_type::instruction, 64, 8, 128, 64, {16}},
    {2, cache_type::unified, 1280, 10, 2048, 64, {0, 1}},
    {2, cache_type::unified, 2048, 16, 2048, 64, {16, 17, 18, 19}},
    {3, cache_type::unified, 30720, 12, 40960, 64, {0, 1, 16, 17, 18, 19}},
};

TEST(CacheRender, JsonLinesInTheKernelsListSyntax) {
  EXPECT_EQ(cache_lines({HYBRID[4]}, nullptr),
            "{\"level\":3,\"type\":\"unified\",\"size_kb\":30720,\"ways\":12,\"sets\":40960,"
            "\"line\":64,\"cpus\":\"0-1,16-19\"}\n");
  // The dump's name first, escaped as JSON whatever it holds.
  const std::string line = cache_lines({HYBRID[1]}, "a \"b\"\\.txt");
  // ordered_json keeps the keys in the order they were written, so begin() shows which came first;
  // the plain json type would sort them and put "cpus" ahead of "dump".
  const nlohmann::ordered_json r = nlohmann::ordered_json::parse(line);
  EXPECT_EQ(r.begin().key(), "dump");
  EXPECT_EQ(r["dump"], "a \"b\"\\.txt");
  EXPECT_EQ(r["type"], "instruction");
  EXPECT_EQ(cache_lines({}, nullptr), "");
}

// Sizes move to the larger unit and keep a decimal only where one is needed: 1280 KiB is 1.25 MiB
// and shows as 1.3M, while 30720 / 1024 is exactly 30M.
TEST(CacheRender, TableAsLscpuWritesSizes) {
  EXPECT_EQ(cache_table(HYBRID),
            "NAME ONE-SIZE WAYS TYPE        LEVEL  SETS COHERENCY-SIZE CPUS\n"
            "L1d       48K   12 Data            1    64             64 0-1\n"
            "L1i       64K    8 Instruction     1   128             64 16\n"
            "L2       1.3M   10 Unified         2  2048             64 0-1\n"
            "L2         2M   16 Unified         2  2048             64 16-19\n"
            "L3        30M   12 Unified         3 40960             64 0-1,16-19\n");
}

TEST(CacheRender, PrometheusCountsInstancesUnderTheSizesLabels) {
  const nlohmann::ordered_json report = {
      {"l1d_kb", 48}, {"l1i_kb", 64}, {"l2_kb", 1280}, {"l3_kb", 30720}};
  prometheus_extras extras;
  const std::string without = prometheus_text(report, {}, extras);
  EXPECT_EQ(without.find("ombrix_cpu_cache_instances"), std::string::npos);
  // extras holds only a pointer, so the list must outlive the call.
  extras.caches = &HYBRID;
  const std::string text = prometheus_text(report, {}, extras);
  for (const char *sample : {"ombrix_cpu_cache_instances{level=\"l1d\"} 1\n",
                             "ombrix_cpu_cache_instances{level=\"l1i\"} 1\n",
                             "ombrix_cpu_cache_instances{level=\"l2\"} 2\n",
                             "ombrix_cpu_cache_instances{level=\"l3\"} 1\n"})
    EXPECT_NE(text.find(sample), std::string::npos) << sample << text;
  EXPECT_EQ(text.find("# TYPE ombrix_cpu_cache_instances gauge"),
            text.rfind("# TYPE ombrix_cpu_cache_instances gauge"));
}

}  // namespace
