// ombrix-replay: the report the library would give on the processor a recorded
// CPUID dump describes. The probes and the format are the library's own code;
// only cpuid_query answers from the dump. The three values that the running
// machine decides (the measured clock rate and the two counts) come from this
// machine, taken at most once per run, unless options fix them.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"
#include "core_count.h"
#include "dump_reader.h"
#include "ombrix.h"
#include "report.h"

namespace {

enum { OPT_CPU, OPT_ALL, OPT_CPUINFO, OPT_MHZ, OPT_LOGICAL, OPT_PHYSICAL };

const cli_program PROGRAM = {
    "ombrix-replay",
    "[OPTION]... DUMP...",
    "Prints the report for the processor that each DUMP records (the layouts of `cpuid -r`\n"
    "and ombrix-dump, AIDA64/InstLatx64, or libcpuid; - reads standard input). One DUMP\n"
    "gives one report line; several, or --all, give JSON Lines:\n"
    "  {\"dump\":NAME,\"cpu\":BLOCK,\"report\":{...}}\n"
    "current_mhz, logical_cores and physical_cores come from this machine unless fixed.",
    {
        {"cpu", "N", "the Nth processor block of each dump, from 0 (default 0)"},
        {"all", nullptr, "every processor block of each dump"},
        {"cpuinfo", "FILE", "count physical cores in FILE instead of /proc/cpuinfo"},
        {"mhz", "N", "current_mhz is N; nothing is measured"},
        {"logical", "N", "logical_cores is N (at least 1)"},
        {"physical", "N", "physical_cores is N (at least 1; wins over --cpuinfo)"},
    },
    ombrix_version(),
};

// A dump larger than this is not a CPUID dump: the largest real ones, of
// machines with hundreds of processors, are a few MiB.
constexpr size_t MAX_DUMP = 16u << 20;

enum class read_result { ok, too_large, failed };

read_result read_all(const char *path, std::string &text, std::string &why) {
  FILE *in = strcmp(path, "-") == 0 ? stdin : fopen(path, "rb");
  if (in == nullptr) {
    why = strerror(errno);
    return read_result::failed;
  }
  read_result result = read_result::ok;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) {
    if (text.size() + n > MAX_DUMP) {
      result = read_result::too_large;
      break;
    }
    text.append(chunk, n);
  }
  if (result == read_result::ok && ferror(in)) {
    why = strerror(errno);
    result = read_result::failed;
  }
  if (in != stdin) fclose(in);
  return result;
}

// A whole decimal integer within [lo, hi]; no blanks, no '+'.
bool parse_int(const char *s, long long lo, long long hi, long long &out) {
  if (!((*s >= '0' && *s <= '9') || (*s == '-' && s[1] >= '0' && s[1] <= '9'))) return false;
  errno = 0;
  char *end;
  const long long v = strtoll(s, &end, 10);
  if (*end != '\0' || errno != 0 || v < lo || v > hi) return false;
  out = v;
  return true;
}

int option_int(const cli_args &args, int option, long long lo, long long hi, const char *what) {
  long long v = 0;
  if (!parse_int(args.value[option], lo, hi, v)) {
    cli_usage_error(PROGRAM, std::string("--") + PROGRAM.options[option].name + " needs " + what +
                                 ", not '" + args.value[option] + "'");
  }
  return static_cast<int>(v);
}

// This machine's three values, each taken the first time a report needs it.
class machine {
 public:
  machine(const cli_args &args)
      : cpuinfo_(args.given(OPT_CPUINFO) ? args.value[OPT_CPUINFO] : "/proc/cpuinfo") {
    if (args.given(OPT_MHZ))
      mhz_ = option_int(args, OPT_MHZ, INT_MIN, INT_MAX, "a rate in MHz within the int range");
    if (args.given(OPT_LOGICAL))
      logical_ = option_int(args, OPT_LOGICAL, 1, INT_MAX, "a count from 1");
    if (args.given(OPT_PHYSICAL))
      physical_ = option_int(args, OPT_PHYSICAL, 1, INT_MAX, "a count from 1");
    has_mhz_ = args.given(OPT_MHZ);
  }

  machine_values values() {
    if (!has_mhz_) {
      mhz_ = ombrix_current_mhz();  // sleeps 50 ms, once
      has_mhz_ = true;
    }
    if (logical_ == 0) logical_ = logical_cores();
    if (physical_ == 0) physical_ = count_physical_cores_at(cpuinfo_);
    return machine_values{mhz_, logical_, physical_};
  }

  const char *cpuinfo() const { return cpuinfo_; }
  bool counts_cpuinfo() const { return physical_ == 0; }

 private:
  const char *cpuinfo_;
  bool has_mhz_ = false;
  int mhz_ = 0, logical_ = 0, physical_ = 0;
};

void print_report(const machine_values &m, bool json_lines, const char *dump, size_t cpu) {
  static char report[8192];
  write_report_with(report, sizeof report, m);
  if (!json_lines) {
    puts(report);
    return;
  }
  std::string name(strlen(dump) * 6 + 1, '\0');
  json_escape(dump, name.data(), name.size());
  printf("{\"dump\":\"%s\",\"cpu\":%zu,\"report\":%s}\n", name.c_str(), cpu, report);
}

// Reports the chosen blocks of one dump; false after a message if it has none.
bool replay(const char *dump, const cli_args &args, int cpu, bool json_lines, machine &live) {
  const std::string name = strcmp(dump, "-") == 0 ? "standard input" : dump;
  std::string text, why;
  switch (read_all(dump, text, why)) {
    case read_result::failed:
      cli_error(PROGRAM, "cannot read " + name + ": " + why);
      return false;
    case read_result::too_large:
      cli_error(PROGRAM, name + ": too large for a CPUID dump (the limit is 16 MiB)");
      return false;
    case read_result::ok:
      break;
  }
  std::vector<cpuid_block> blocks;
  dump_error err;
  if (!parse_dump(text, blocks, err)) {
    cli_error(PROGRAM,
              name + (err.line > 0 ? ":" + std::to_string(err.line) : "") + ": " + err.message);
    return false;
  }
  size_t first = static_cast<size_t>(cpu), last = first + 1;
  if (args.given(OPT_ALL)) {
    first = 0;
    last = blocks.size();
  } else if (first >= blocks.size()) {
    cli_error(PROGRAM, name + ": no processor block " + std::to_string(cpu) + " (the dump holds " +
                           std::to_string(blocks.size()) + ", numbered from 0)");
    return false;
  }
  for (size_t i = first; i < last; ++i) {
    const machine_values m = live.values();
    FakeCpu processor(blocks[i]);
    print_report(m, json_lines, dump, i);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const cli_args args = cli_parse(PROGRAM, argc, argv);
  if (args.operands.empty()) cli_usage_error(PROGRAM, "no dump given");
  int stdin_uses = 0;
  for (const char *d : args.operands) stdin_uses += strcmp(d, "-") == 0;
  if (stdin_uses > 1) cli_usage_error(PROGRAM, "standard input (-) can be read only once");
  if (args.given(OPT_ALL) && args.given(OPT_CPU))
    cli_usage_error(PROGRAM, "--cpu and --all exclude each other");
  int cpu = 0;
  if (args.given(OPT_CPU)) cpu = option_int(args, OPT_CPU, 0, 1000000, "a block number from 0");
  machine live(args);
  if (live.counts_cpuinfo() && args.given(OPT_CPUINFO)) {
    // The live file may be missing; a named one must be there.
    FILE *f = fopen(live.cpuinfo(), "r");
    if (f == nullptr) {
      cli_error(PROGRAM, std::string("cannot read ") + live.cpuinfo() + ": " + strerror(errno));
      return 2;
    }
    fclose(f);
  }

  const bool json_lines = args.given(OPT_ALL) || args.operands.size() > 1;
  int status = 0;
  for (const char *dump : args.operands) {
    if (!replay(dump, args, cpu, json_lines, live)) status = 2;
  }
  return cli_finish(PROGRAM, status);
}
