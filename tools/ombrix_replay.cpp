// ombrix-replay: the report the library would give on the processor a recorded
// CPUID dump describes. The probes and the format are the library's own code;
// only cpuid_query answers from the dump. The measured clock rate and the
// logical count come from the machine this runs on.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dump_reader.h"
#include "report.h"

namespace {

const char USAGE[] =
    "usage: ombrix-replay [--cpu N] [--cpuinfo FILE] DUMP\n"
    "Prints the report for the processor that DUMP records (`cpuid -r`, ombrix-dump,\n"
    "or AIDA64/InstLatx64 layout; - reads standard input).\n"
    "\n"
    "  --cpu N         the Nth processor block of the dump (default 0)\n"
    "  --cpuinfo FILE  count physical cores in FILE instead of /proc/cpuinfo\n"
    "  --help          this text\n";

constexpr size_t MAX_DUMP = 16u << 20;

int fail(const std::string &message) {
  fprintf(stderr, "ombrix-replay: %s\n", message.c_str());
  return 2;
}

bool read_all(const char *path, std::string &text, std::string &why) {
  FILE *in = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
  if (in == nullptr) {
    why = strerror(errno);
    return false;
  }
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) {
    text.append(chunk, n);
    if (text.size() > MAX_DUMP) {
      why = "larger than 16 MiB, not a CPUID dump";
      break;
    }
  }
  if (why.empty() && ferror(in)) why = strerror(errno);
  if (in != stdin) fclose(in);
  return why.empty();
}

bool parse_index(const char *s, int &out) {
  if (*s < '0' || *s > '9') return false;
  errno = 0;
  char *end;
  const long v = strtol(s, &end, 10);
  if (*end != '\0' || errno != 0 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  int cpu = 0;
  const char *cpuinfo = "/proc/cpuinfo";
  bool cpuinfo_given = false;
  const char *dump = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(USAGE, stdout);
      return 0;
    } else if (arg == "--cpu" || arg == "--cpuinfo") {
      if (i + 1 >= argc) return fail("option " + arg + " needs an argument");
      const char *value = argv[++i];
      if (arg == "--cpuinfo") {
        cpuinfo = value;
        cpuinfo_given = true;
      } else if (!parse_index(value, cpu)) {
        return fail(std::string("--cpu needs a block number from 0, not '") + value + "'");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return fail("unknown option: " + arg + " (try 'ombrix-replay --help')");
    } else if (dump != nullptr) {
      return fail("one dump at a time: unexpected argument '" + arg + "'");
    } else {
      dump = argv[i];
    }
  }
  if (dump == nullptr) return fail("no dump given (try 'ombrix-replay --help')");

  const std::string name = strcmp(dump, "-") == 0 ? "standard input" : dump;
  std::string text, why;
  if (!read_all(dump, text, why)) return fail("cannot read " + name + ": " + why);
  if (cpuinfo_given) {  // the live file may be missing; a named one must be there
    FILE *f = fopen(cpuinfo, "r");
    if (f == nullptr) return fail(std::string("cannot read ") + cpuinfo + ": " + strerror(errno));
    fclose(f);
  }

  std::vector<cpuid_block> blocks;
  dump_error err;
  if (!parse_dump(text, blocks, err)) {
    if (err.line > 0) return fail(name + ":" + std::to_string(err.line) + ": " + err.message);
    return fail(name + ": " + err.message);
  }
  if (static_cast<size_t>(cpu) >= blocks.size()) {
    return fail(name + ": no processor block " + std::to_string(cpu) + " (the dump holds " +
                std::to_string(blocks.size()) + ", numbered from 0)");
  }

  FakeCpu processor(blocks[cpu]);
  static char report[8192];
  write_report(report, sizeof report, cpuinfo);
  puts(report);
  return 0;
}
