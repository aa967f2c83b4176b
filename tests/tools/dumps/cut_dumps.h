// A dump cut between two lines at every line of its last block, as `head -n`
// cuts one, for the reader's tests and the writer's.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dumps/dump_reader.h"

// The lines of text, each with its newline.
inline std::vector<std::string> lines_with_newlines(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(at, next - at));
    at = next;
  }
  return lines;
}

// A record of the layouts these tests cut: `cpuid -r` ("eax=0x"), AIDA64
// ("CPUID 0000...", "CPUID 8000...") and libcpuid ("table[N]=").
inline bool is_record_line(const std::string &line) {
  return line.find("eax=0x") != std::string::npos || line.rfind("CPUID 0", 0) == 0 ||
         line.rfind("CPUID 8", 0) == 0 || line.find("]=") != std::string::npos;
}

// text is a whole dump whose last block starts at the last line that holds
// header and is processor `processor`. Each cut from that header to the line
// before the block's last record is refused, naming the processor and the
// line the cut block reached (the header, or its last record); the cut after
// that record reads as the whole dump does.
inline void expect_every_cut_refused(const std::string &text, const std::string &header,
                                     int processor, const std::string &what) {
  const std::vector<std::string> lines = lines_with_newlines(text);
  size_t header_line = 0, last_record = 0;  // 1-based
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(header) != std::string::npos) header_line = i + 1;
    if (is_record_line(lines[i])) last_record = i + 1;
  }
  ASSERT_GT(header_line, 0u) << what << ": no line holds " << header;
  ASSERT_GT(last_record, header_line) << what;
  std::vector<cpuid_block> whole, blocks;
  dump_error err;
  ASSERT_TRUE(parse_dump(text, whole, err)) << what << ":" << err.line << ": " << err.message;
  const std::string refusal = "processor " + std::to_string(processor) + " is cut short: ";
  std::string cut;
  size_t reached = header_line;  // the line of the cut block's last record, or its header
  for (size_t n = 1; n <= last_record; ++n) {
    cut += lines[n - 1];
    if (n < header_line) continue;
    if (is_record_line(lines[n - 1])) reached = n;
    const bool ok = parse_dump(cut, blocks, err);
    if (n == last_record) {
      EXPECT_TRUE(ok) << what << ": the whole last block: " << err.line << ": " << err.message;
      EXPECT_EQ(blocks.size(), whole.size()) << what;
      continue;
    }
    EXPECT_FALSE(ok) << what << ": cut after line " << n << " of " << lines.size() << " is taken";
    if (ok) continue;
    EXPECT_EQ(err.message.rfind(refusal, 0), 0u) << what << ": line " << n << ": " << err.message;
    EXPECT_EQ(err.line, static_cast<int>(reached)) << what << ": line " << n;
  }
}
