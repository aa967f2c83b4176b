/*
 * Builds whole reports from fake processors and compares them with the exact text expected, then
 * covers the JSON escaping and the exported functions on their own. A report gets its cpuid values
 * from the FakeCpu in scope and its physical core count from a fixed cpuinfo file. The logical
 * count and the measured rate still come from the running machine, so the tests read them back or
 * cut around them. Each full report is kept both as raw text and as parsed JSON, since one shows
 * exact bytes and the other validity and key order.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cpus.h"
#include "dumps/fake_cpu.h"
#include "ombrix.h"
#include "report.h"

namespace {

using namespace std::string_literals;

// A fixed file keeps the physical count at 2 whatever machine runs the tests.
const std::string SMT2 = std::string(OMBRIX_FIXTURES) + "/cpuinfo/smt2.txt";  // 2 physical cores

const char *KEYS[] = {
    "vendor",        "brand",       "family",   "model",      "stepping", "physical_cores",
    "logical_cores", "l1d_kb",      "l1i_kb",   "l2_kb",      "l3_kb",    "base_mhz",
    "max_mhz",       "current_mhz", "features", "hypervisor", "x64"};

// A processor laid out like an Alder Lake P-core, every listed feature on.
std::vector<cpuid_entry> intel_desktop(const std::string &brand) {
  // The values behind the expected text: signature 0x00090672 gives model 9 * 16 + 7 = 151, the L2
  // is 10 * 64 * 2048 bytes = 1280 KB and the L3 is 12 * 64 * 40960 bytes = 30720 KB. Bit 16 of
  // leaf 7 ebx is clear, so avx512f is not in the expected list.
  return std::vector<cpuid_entry>{
             {0x0, 0, vendor_leaf("GenuineIntel", 0x20)},
             {0x1,
              0,
              {0x00090672, 0x00800800, 0xfffaf3bf, 0xbfebfbff}},  // family 6 model 151 stepping 2
             {0x7, 0, {0x2, 0x239ca7eb, 0x98c007bc, 0xfc1cc410}},
             {0x16, 0, {3600, 5000, 100, 0}},
             {0x80000000, 0, {0x80000008, 0, 0, 0}},
             {0x80000001, 0, {0, 0, 0x121, 0x2c100800}}} +
         subleaves(4,
                   {cache_desc(DATA, 1, 12, 64, 64), cache_desc(INSTRUCTION, 1, 8, 64, 64),
                    cache_desc(UNIFIED, 2, 10, 64, 2048), cache_desc(UNIFIED, 3, 12, 64, 40960)}) +
         brand_leaves(brand.data(), brand.size());
}

// The report with the two fields that the running machine decides (the
// measured rate and the logical count) read back, for comparing whole texts.
struct Report {
  std::string text;
  // An ordered_json keeps the keys as they were written; a plain json would sort them and hide a
  // change of order.
  nlohmann::ordered_json json;
};

// The fake processor lives until this returns, which is long enough because the report is complete
// by then and the result holds its own copy of the text.
Report report_for(const std::vector<cpuid_entry> &entries) {
  FakeCpu cpu(entries);
  char out[8192];
  write_report(out, sizeof out, SMT2.c_str());
  // The last argument turns off exceptions: invalid text yields a discarded value, which the tests
  // check before they use any key.
  Report r{out, nlohmann::ordered_json::parse(out, nullptr, false)};
  return r;
}

TEST(Report, ExactTextOfAKnownProcessor) {
  Report r = report_for(intel_desktop("12th Gen Intel(R) Core(TM) i9-12900K"));
  ASSERT_FALSE(r.json.is_discarded()) << r.text;
  // The rate is measured while the report is built and differs from run to run, so the expected
  // text takes it from the report itself.
  const int mhz = r.json["current_mhz"].get<int>();
  const long logical = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(r.text,
            "{\"vendor\":\"GenuineIntel\",\"brand\":\"12th Gen Intel(R) Core(TM) i9-12900K\","
            "\"family\":6,\"model\":151,\"stepping\":2,\"physical_cores\":2,\"logical_cores\":" +
                std::to_string(logical) +
                ",\"l1d_kb\":48,\"l1i_kb\":32,\"l2_kb\":1280,\"l3_kb\":30720,\"base_mhz\":3600,"
                "\"max_mhz\":5000,\"current_mhz\":" +
                std::to_string(mhz) +
                ",\"features\":[\"sse\",\"sse2\",\"htt\",\"sse3\",\"ssse3\",\"fma\",\"sse41\","
                "\"sse42\",\"popcnt\",\"aes\",\"avx\",\"f16c\",\"rdrand\",\"bmi1\",\"avx2\","
                "\"bmi2\",\"rdseed\",\"sha\"],\"hypervisor\":1,\"x64\":1}");
  // The seventeen keys, in order, and nothing else.
  ASSERT_EQ(r.json.size(), 17u);
  size_t i = 0;
  for (auto it = r.json.begin(); it != r.json.end(); ++it, ++i) EXPECT_EQ(it.key(), KEYS[i]);
}

// The highest basic leaf is 1 but leaf 1 has no row, so family, model and stepping come out as 0.
// Without extended leaves the brand is "Unknown" and x64 is 0.
TEST(Report, BareProcessor) {
  // Nothing but a vendor: no brand leaves, no caches, no features.
  Report r = report_for({{0x0, 0, vendor_leaf("CyrixInstead", 1)}});
  ASSERT_FALSE(r.json.is_discarded()) << r.text;
  // The text is compared in pieces that leave out the core counts and current_mhz, which depend on
  // the fixture or the machine.
  const std::string tail = r.text.substr(r.text.find("\"l1d_kb\""));
  EXPECT_EQ(
      r.text.substr(0, r.text.find(",\"physical_cores\"")),
      "{\"vendor\":\"CyrixInstead\",\"brand\":\"Unknown\",\"family\":0,\"model\":0,\"stepping\":0");
  EXPECT_EQ(tail.substr(0, tail.find(",\"current_mhz\"")),
            "\"l1d_kb\":0,\"l1i_kb\":0,\"l2_kb\":0,\"l3_kb\":0,\"base_mhz\":0,\"max_mhz\":0");
  EXPECT_EQ(tail.substr(tail.find(",\"features\"")),
            ",\"features\":[],\"hypervisor\":0,\"x64\":0}");
  // This count comes from the cpuinfo fixture, not from cpuid, so even a bare processor reports 2.
  EXPECT_EQ(r.json["physical_cores"], 2);
}

TEST(Report, ThreeFeatures) {
  Report r = report_for({{0x1, 0, {0, 0, 0, 1u << 25 | 1u << 26 | 1u << 28}}});
  // The report puts the brackets around the list; the match runs on into the next key to show that
  // nothing follows the third name.
  EXPECT_NE(r.text.find(",\"features\":[\"sse\",\"sse2\",\"htt\"],\"hypervisor\":0,"),
            std::string::npos)
      << r.text;
}

TEST(Report, HostileBrandStaysValidJson) {
  // A quote, a backslash, a control character, a byte that is not UTF-8, and
  // a valid two-byte sequence, as a hypervisor may set them.
  const std::string brand =
      "Q\"B\\C\x01"
      "D\xff"
      "E\xc3\xa9";
  Report r = report_for(std::vector<cpuid_entry>{{0x0, 0, vendor_leaf("Bad\"Vendor\x80!", 1)},
                                                 {0x80000000, 0, {0x80000004, 0, 0, 0}}} +
                        brand_leaves(brand.data(), brand.size()));
  ASSERT_FALSE(r.json.is_discarded()) << r.text;
  EXPECT_EQ(
      r.text.substr(0, r.text.find(",\"family\"")),
      "{\"vendor\":\"Bad\\\"Vendor\\ufffd!\",\"brand\":\"Q\\\"B\\\\C\\u0001D\\ufffdE\xc3\xa9\"");
  EXPECT_EQ(r.json["brand"],
            "Q\"B\\C\x01"
            "D\xef\xbf\xbd"
            "E\xc3\xa9");
}

TEST(JsonEscape, Cases) {
  struct Case {
    const char *what;
    std::string in, out;
  } cases[] = {
      {"plain ASCII and DEL", "AMD EPYC\x7f", "AMD EPYC\x7f"},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
      {"controls", "\t\n\x1f", "\\u0009\\u000a\\u001f"},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"lone continuation byte", "a\x80z", "a\\ufffdz"},
      {"lead byte cut short by the end", "a\xe2\x82", "a\\ufffd\\ufffd"},
      {"lead byte cut short by ASCII",
       "\xc3"
       "A",
       "\\ufffdA"},
      {"overlong NUL", "\xc0\x80", "\\ufffd\\ufffd"},
      {"overlong three-byte", "\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},
      {"surrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"overlong four-byte", "\xf0\x8f\xbf\xbf", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"third byte not a continuation", "\xe2\x82\xc3\xa9", "\\ufffd\\ufffd\xc3\xa9"},
      {"fourth byte not a continuation", "\xf0\x9f\x98\xc0", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"U+10FFFF itself", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"0xFE and 0xFF", "\xfe\xff", "\\ufffd\\ufffd"},
      {"empty", "", ""},
  };
  for (const Case &c : cases) {
    char out[300];
    // The result is the length written without the NUL, so it must equal the size of the expected
    // text.
    const size_t n = json_escape(c.in.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.out) << c.what;
    EXPECT_EQ(n, c.out.size()) << c.what;
    EXPECT_FALSE(nlohmann::json::parse("\"" + c.out + "\"", nullptr, false).is_discarded())
        << c.what;
  }
}

// A piece is a whole escape or a whole character. After "ab" the six bytes of the escape and a NUL
// would need nine in all, so the output stops at 2. Half an escape would make the JSON invalid.
TEST(JsonEscape, NeverSplitsAPiece) {
  char out[6];
  EXPECT_EQ(json_escape("ab\x01", out, sizeof out), 2u);  // "\u0001" needs six more
  EXPECT_STREQ(out, "ab");
  // With a size of 0 there is no room even for the NUL, and the result is 0.
  EXPECT_EQ(json_escape("anything", out, 0), 0u);
}

// The returned text stays valid only until the next call, which writes into the same buffer. A
// caller that needs it longer must copy it.
TEST(Exported, GetJsonReusesItsBufferAndLeavesNoError) {
  FakeCpu first({{0x0, 0, vendor_leaf("GenuineIntel", 1)}});
  const char *a = ombrix_get_json();
  EXPECT_EQ(std::string(a).rfind("{\"vendor\":\"GenuineIntel\"", 0), 0u) << a;
  EXPECT_STREQ(ombrix_last_error(), "");
  {
    // While both fakes exist, the inner one answers the probes.
    FakeCpu second({{0x0, 0, vendor_leaf("AuthenticAMD", 1)}});
    const char *b = ombrix_get_json();
    EXPECT_EQ(a, b);
    // Read through the first pointer, the text now names the second vendor, which shows that the
    // buffer was overwritten.
    EXPECT_EQ(std::string(a).rfind("{\"vendor\":\"AuthenticAMD\"", 0), 0u) << a;
  }
  EXPECT_STREQ(ombrix_last_error(), "");
}

TEST(Exported, VersionAndLastErrorArePlainConstants) {
  EXPECT_STREQ(ombrix_last_error(), "");
  // EXPECT_EQ on two char pointers compares addresses, not text, so this checks that repeated
  // calls return the same string object.
  EXPECT_EQ(ombrix_last_error(), ombrix_last_error());
  EXPECT_STREQ(ombrix_version(), OMBRIX_VERSION_STRING);
  EXPECT_EQ(ombrix_version(), ombrix_version());
}

}  // namespace
