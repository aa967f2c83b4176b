// The replay tool's reader over arbitrary text: a clean error, or a dump whose
// first processor block gives a valid report.
#include <cstdlib>
#include <string_view>

#include "dumps/dump_reader.h"
#include "report.h"
#include "report_check.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  std::vector<cpuid_block> blocks;
  dump_error err;
  if (!parse_dump(std::string_view(reinterpret_cast<const char *>(data), size), blocks, err)) {
    if (err.message.empty() || err.line < 0) abort();
    return 0;
  }
  if (blocks.empty() || blocks[0].empty()) abort();
  FakeCpu cpu(blocks[0]);
  static char out[8192];
  write_report(out, sizeof out, "/nonexistent/cpuinfo");
  check_report(out, sizeof out);
  return 0;
}
