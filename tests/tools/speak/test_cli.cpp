// What every program's error line makes of the words in it.
#include <gtest/gtest.h>

#include <string>

#include "report.h"
#include "speak/cli.h"

namespace {

TEST(Cli, EscapedLineShowsEveryControlAndStrayByte) {
  struct Case {
    std::string text, line;
  } cases[] = {
      {"unknown feature name 'avx2'", "unknown feature name 'avx2'"},
      {"", ""},
      {"avx2\n", "avx2\\u000a"},
      {"a\tb\r", "a\\u0009b\\u000d"},
      {"\x1b[31mred", "\\u001b[31mred"},
      {"del\x7f", "del\\u007f"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"\xff", "\\ufffd"},
      {"\xe2\x82", "\\ufffd\\ufffd"},             // a sequence cut short: each byte
      {"\xc0\xaf", "\\ufffd\\ufffd"},             // an overlong '/'
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},  // a surrogate
      {"\xc2\x9b?25l", "\\u009b?25l"},            // CSI, a C1 control: hide the cursor
      {"\xc2\x85", "\\u0085"},                    // NEL
      {"caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xc2\xa0 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"back\\slash 'a' \"b\"", "back\\\\slash 'a' \"b\""},
      {"\\u000a", "\\\\u000a"},  // typed as it is, told from an escaped line feed
  };
  for (const Case &c : cases) {
    EXPECT_EQ(escaped_line(c.text), c.line) << c.line;
    EXPECT_EQ(escaped_line(c.text).find_first_of("\n\r"), std::string::npos) << c.line;
  }
}

// Where the report's rule covers a byte (all but DEL, the C1 controls and the
// double quote), the error line escapes it alike.
TEST(Cli, EscapedLineFollowsTheReport) {
  for (int b = 1; b < 256; ++b) {
    if (b == '"' || b == 0x7f) continue;
    for (const char *before : {"", "\xc2", "\xc3", "\xe2\x82", "\xf0\x9f\x98"}) {
      if (before[0] == '\xc2' && b >= 0x80 && b <= 0x9f) continue;  // a C1 control
      const std::string text = before + std::string(1, static_cast<char>(b)) + "x";
      char report[64];
      json_escape(text.c_str(), report, sizeof report);
      EXPECT_EQ(escaped_line(text), report) << b;
    }
  }
}

}  // namespace
