// The renderings beside the JSON line: processor lists, kinds, Prometheus.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "speak/render.h"

namespace {

// Checks processor lists, the grouping of processors by equal reports, and the Prometheus
// exposition against literal text. The list syntax of the first test returns in the kind records,
// where processors 0, 1 and 16 read "0-1,16". The Prometheus test renders one report holding
// zeros, a negative clock and characters that need escaping, then looks for lines that must
// appear, text that must not, and the form of every line.
TEST(Render, KernelListSyntax) {
  struct Case {
    std::vector<int> cpus;
    const char *text;
  } cases[] = {
      {{}, ""},
      {{3}, "3"},
      {{0, 1}, "0-1"},
      {{0, 1, 2}, "0-2"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 16}, "0-7,16"},
      {{1, 3, 4, 5, 9, 10}, "1,3-5,9-10"},
  };
  for (const Case &c : cases) EXPECT_EQ(cpu_list_text(c.cpus), c.text);
}

// p and p_slower differ only in current_mhz, so processors 0, 1 and 16 make one kind, while the
// other l2_kb puts 2 and 17 in a second. Kinds are expected in the order of their first processor.
TEST(Render, KindsIgnoreOnlyTheMeasuredClock) {
  const std::string p = R"({"l2_kb":1280,"current_mhz":3600,"x64":1})";
  const std::string p_slower = R"({"l2_kb":1280,"current_mhz":-2147483648,"x64":1})";
  const std::string e = R"({"l2_kb":2048,"current_mhz":3600,"x64":1})";
  const auto kinds = group_kinds({{0, p}, {1, p_slower}, {2, e}, {16, p}, {17, e}});
  ASSERT_EQ(kinds.size(), 2u);
  // The record carries the first member's report: p with its 3600, although processor 1 came with
  // another clock.
  EXPECT_EQ(kind_record(kinds[0], nullptr), R"({"cpus":"0-1,16","count":3,"report":)" + p + "}");
  EXPECT_EQ(kind_record(kinds[1], "a.txt"),
            R"({"dump":"a.txt","cpus":"2,17","count":2,"report":)" + e + "}");
}

TEST(Render, PrometheusEscapesLabelsAndKeepsBaseUnits) {
  // Inside the raw literal the backslashes are JSON escapes, so the parsed brand holds real
  // quotes, one backslash, a line feed and U+FFFD.
  const auto report = nlohmann::ordered_json::parse(
      R"({"vendor":"GenuineIntel","brand":"A \"quoted\" back\\slash\nline \ufffd","family":6,)"
      R"("model":151,"stepping":2,"physical_cores":8,"logical_cores":16,"l1d_kb":48,"l1i_kb":0,)"
      R"("l2_kb":1280,"l3_kb":30720,"base_mhz":0,"max_mhz":5000,"current_mhz":-1,)"
      R"("features":["sse","avx2"],"hypervisor":0,"x64":1})");
  // avx2 is among the report's features but not here, so it must come out as present 1 and usable
  // 0.
  const std::vector<std::string> usable = {"sse", "x64", "avx10.1"};
  const std::vector<std::string> present = {"avx512vl", "avx10.1"};  // beyond the report's
  prometheus_extras extras;
  extras.level = 3;
  extras.march = "alderlake";
  extras.hypervisor = "none";
  extras.present = &present;
  extras.usable = &usable;
  // The list of names decides which feature series are written: sse2 is neither in the report nor
  // in present, yet it must appear with the value 0.
  const std::string text = prometheus_text(
      report, {"sse", "sse2", "hypervisor", "avx2", "x64", "avx512vl", "avx10.1", "amx-tile"},
      extras);
  // Base units are bytes and hertz: 48 KiB * 1024 = 49152, and 5000 MHz * 1000000 = 5000000000.
  for (const char *line :
       {"ombrix_cpu_info{vendor=\"GenuineIntel\",brand=\"A \\\"quoted\\\" back\\\\slash\\nline "
        "\xef\xbf\xbd\",family=\"6\",model=\"151\",stepping=\"2\",march=\"alderlake\","
        "hypervisor=\"none\"} 1\n",
        "ombrix_cpu_feature_usable{name=\"sse\"} 1\n",
        "ombrix_cpu_feature_usable{name=\"avx2\"} 0\n",
        "ombrix_cpu_feature_usable{name=\"x64\"} 1\n",
        "ombrix_cpu_feature{name=\"sse\"} 1\n",
        "ombrix_cpu_feature{name=\"sse2\"} 0\n",
        "ombrix_cpu_feature{name=\"hypervisor\"} 0\n",
        "ombrix_cpu_feature{name=\"avx2\"} 1\n",
        "ombrix_cpu_feature{name=\"x64\"} 1\n",
        "ombrix_cpu_feature{name=\"avx512vl\"} 1\n",
        "ombrix_cpu_feature{name=\"avx10.1\"} 1\n",
        "ombrix_cpu_feature{name=\"amx-tile\"} 0\n",
        "ombrix_cpu_feature_usable{name=\"avx10.1\"} 1\n",
        "ombrix_cpu_feature_usable{name=\"avx512vl\"} 0\n",
        "ombrix_cpu_cache_bytes{level=\"l1d\"} 49152\n",
        "ombrix_cpu_cache_bytes{level=\"l3\"} 31457280\n",
        "ombrix_cpu_frequency_hertz{kind=\"max\"} 5000000000\n",
        "ombrix_cpu_cores{kind=\"logical\"} 16\n",
        "ombrix_cpu_cores{kind=\"physical\"} 8\n",
        "# TYPE ombrix_cpu_cache_bytes gauge\n",
        "ombrix_cpu_x86_64_level 3\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Zero caches and rates, and the measured -1, are left out; so is a usable
  // series for the hypervisor bit, which names no instructions.
  for (const char *absent : {"level=\"l1i\"", "kind=\"base\"", "kind=\"current\"",
                             "ombrix_cpu_feature_usable{name=\"hypervisor\"}"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  // Every line a comment or a sample: no raw line feed inside a label.
  const std::regex line_form(R"((# (HELP|TYPE) .*|[a-z_][a-z0-9_]*(\{.*\})? -?\d+))");
  size_t start = 0;
  // Each pass cuts the text at the next line feed, so a raw one inside a label would split its
  // sample into pieces that do not match the form.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    EXPECT_TRUE(std::regex_match(text.substr(start, end - start), line_form))
        << text.substr(start, end - start);
}

}  // namespace
