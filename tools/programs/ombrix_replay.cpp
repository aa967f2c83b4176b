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

#include "ask/cflags.h"
#include "ask/level.h"
#include "ask/names.h"
#include "core_count.h"
#include "dumps/dump_reader.h"
#include "ombrix.h"
#include "report.h"
#include "speak/cli.h"
#include "speak/compiler_arg.h"
#include "speak/render.h"

namespace {

enum {
  OPT_CPU,
  OPT_ALL,
  OPT_KINDS,
  OPT_PROMETHEUS,
  OPT_LEVEL,
  OPT_MARCH,
  OPT_HYPERVISOR,
  OPT_CPUINFO,
  OPT_MHZ,
  OPT_LOGICAL,
  OPT_PHYSICAL,
  OPT_CFLAGS
};

const cli_program PROGRAM = {
    "ombrix-replay",
    "[OPTION]... DUMP...",
    "Prints the report for the processor that each DUMP records (the layouts of `cpuid -r`\n"
    "and ombrix-dump, AIDA64/InstLatx64, or libcpuid; - reads standard input). One DUMP\n"
    "gives one report line; several, or --all, give JSON Lines:\n"
    "  {\"dump\":NAME,\"cpu\":BLOCK,\"report\":{...}}\n"
    "(with --level, --march, --hypervisor or --cflags, \"level\", \"march\", \"hypervisor\"\n"
    "or \"cflags\" in place of \"report\").\n"
    "BLOCK is the processor number the dump's headers give (\"CPU 2:\"), or the block's\n"
    "position from 0 where they give none; --cpu counts by position. current_mhz,\n"
    "logical_cores and physical_cores come from this machine unless fixed.",
    {
        {"cpu", "N", "the Nth processor block of each dump, from 0 (default 0)"},
        {"all", nullptr, "every processor block of each dump"},
        {"kinds", nullptr, "one record for each kind of processor in each dump"},
        {"prometheus", nullptr, "the report in Prometheus' text exposition format (one dump)"},
        {"level", nullptr, "the processor's x86-64 level in place of the report"},
        {"march", nullptr, "its name in GCC's tables, as -march= takes it (else the level)"},
        {"hypervisor", nullptr, "the hypervisor it recorded (kvm, microsoft, ...), or none"},
        {"cpuinfo", "FILE", "count physical cores in FILE instead of /proc/cpuinfo"},
        {"mhz", "N", "current_mhz is N; nothing is measured"},
        {"logical", "N", "logical_cores is N (at least 1)"},
        {"physical", "N", "physical_cores is N (at least 1; wins over --cpuinfo)"},
        {"cflags", "COMPILER",
         "the flags -march=native gives there: gcc-N or clang-N (default: the newest GCC)", true},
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

// The physical count in a cpuinfo file: the number of distinct pairs, 0 when
// it names none. False, with why set, when the file cannot be read at all (a
// directory opens, but reads fail).
bool count_pairs_in(const char *path, int &pairs, std::string &why) {
  FILE *in = fopen(path, "r");
  if (in == nullptr) {
    why = strerror(errno);
    return false;
  }
  errno = 0;
  const int first = fgetc(in);
  if (first == EOF && ferror(in)) {
    why = errno != 0 ? strerror(errno) : "read error";
    fclose(in);
    return false;
  }
  if (first != EOF) ungetc(first, in);
  pairs = count_core_pairs(in);
  fclose(in);
  return true;
}

// This machine's three values, each taken the first time a report needs it.
// Where a source gives no answer, the fallback is the report's own value (the
// logical count as given or as read here), never a second reading of this
// machine.
class machine {
 public:
  machine(const cli_args &args)
      : cpuinfo_(args.given(OPT_CPUINFO) ? args.value[OPT_CPUINFO] : "/proc/cpuinfo"),
        named_cpuinfo_(args.given(OPT_CPUINFO)) {
    if (args.given(OPT_MHZ))
      mhz_ = option_int(args, OPT_MHZ, INT_MIN, INT_MAX, "a rate in MHz within the int range");
    if (args.given(OPT_LOGICAL))
      logical_ = option_int(args, OPT_LOGICAL, 1, INT_MAX, "a count from 1");
    if (args.given(OPT_PHYSICAL))
      physical_ = option_int(args, OPT_PHYSICAL, 1, INT_MAX, "a count from 1");
    has_mhz_ = args.given(OPT_MHZ);
  }

  // Counts the cores in the cpuinfo file, unless --physical fixes them. A
  // named file must be readable; the live one may be missing (no pairs).
  bool count_cores(std::string &why) {
    if (physical_ != 0 || count_pairs_in(cpuinfo_, pairs_, why)) return true;
    pairs_ = 0;
    return !named_cpuinfo_;
  }

  machine_values values() {
    if (!has_mhz_) {
      mhz_ = ombrix_current_mhz();  // sleeps 50 ms, once
      has_mhz_ = true;
    }
    if (logical_ == 0) logical_ = logical_cores();
    if (physical_ == 0) physical_ = pairs_ > 0 ? pairs_ : logical_;
    return machine_values{mhz_, logical_, physical_};
  }

  const char *cpuinfo() const { return cpuinfo_; }

 private:
  const char *cpuinfo_;
  bool named_cpuinfo_;
  bool has_mhz_ = false;
  int mhz_ = 0, logical_ = 0, physical_ = 0, pairs_ = 0;
};

enum class output { line, json_lines, kinds, prometheus, name, name_lines };

std::string json_text(const char *s) {
  std::string out(strlen(s) * 6 + 1, '\0');
  out.resize(json_escape(s, out.data(), out.size()));
  return out;
}

std::string report_of(const cpuid_block &block, const machine_values &m) {
  char report[8192];
  FakeCpu processor(block);
  write_report_with(report, sizeof report, m);
  return report;
}

// What a block's processor is named and rated: its CPUID bits, with OSXSAVE
// and every register state taken as enabled (a dump holds no XCR0).
int level_of(const cpuid_block &block) {
  FakeCpu processor(block);
  return check_levels(0, true).level;
}

const char *level_name_of(const cpuid_block &block) {
  return level_name(level_of(block));
}

const char *march_of(const cpuid_block &block) {
  FakeCpu processor(block);
  return march_answer(0, true);
}

// The compiler --cflags speaks for, and its answer for the last block asked
// about (read before the next is asked).
compiler g_compiler = newest_gcc();
std::string g_cflags;

const char *cflags_of(const cpuid_block &block) {
  FakeCpu processor(block);
  g_cflags = cflags_for(g_compiler, 0, true);
  return g_cflags.c_str();
}

const char *hypervisor_of(const cpuid_block &block) {
  FakeCpu processor(block);
  return hypervisor_name();
}

prometheus_extras recorded_extras(const cpuid_block &block) {
  prometheus_extras extras;
  extras.level = level_of(block);
  extras.march = march_of(block);
  extras.hypervisor = hypervisor_of(block);
  return extras;
}

// The options that answer with one name a block in place of the report:
// the key of their JSON Lines records, and the answer.
const struct name_option {
  int option;
  const char *key;
  const char *(*answer)(const cpuid_block &);
} NAME_OPTIONS[] = {
    {OPT_LEVEL, "level", level_name_of},
    {OPT_MARCH, "march", march_of},
    {OPT_HYPERVISOR, "hypervisor", hypervisor_of},
    {OPT_CFLAGS, "cflags", cflags_of},
};

bool has_leaf(const cpuid_block &block, uint32_t leaf) {
  for (const cpuid_entry &e : block) {
    if (e.leaf == leaf) return true;
  }
  return false;
}

// Reports the chosen blocks of one dump; false after a message if it has none.
bool replay(const char *dump, const cli_args &args, int cpu, output out, const name_option *asked,
            bool named, machine &live) {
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
  std::vector<int> headers;
  dump_error err;
  if (!parse_dump(text, blocks, headers, err)) {
    cli_error(PROGRAM,
              name + (err.line > 0 ? ":" + std::to_string(err.line) : "") + ": " + err.message);
    return false;
  }
  size_t first = static_cast<size_t>(cpu), last = first + 1;
  if (args.given(OPT_ALL) || args.given(OPT_KINDS)) {
    first = 0;
    last = blocks.size();
  } else if (first >= blocks.size()) {
    const size_t n = blocks.size();
    cli_error(PROGRAM, name + ": no processor block " + std::to_string(cpu) + ": the dump holds " +
                           std::to_string(n) + (n == 1 ? " block" : " blocks") +
                           ", numbered from 0 by position");
    return false;
  }
  const std::string dump_json = json_text(dump);
  const std::vector<int> numbers = processor_numbers(headers);
  std::vector<std::pair<int, std::string>> reports;
  for (size_t i = first; i < last; ++i) {
    if (!has_leaf(blocks[i], 1)) {
      cli_error(PROGRAM, "warning: " + name + ": block " + std::to_string(i) +
                             " has no leaf 1; its signature and leaf-1 features are zeros");
    }
    if (out == output::name) {
      puts(asked->answer(blocks[i]));
      continue;
    }
    if (out == output::name_lines) {
      printf("{\"dump\":\"%s\",\"cpu\":%d,\"%s\":\"%s\"}\n", dump_json.c_str(), numbers[i],
             asked->key, asked->answer(blocks[i]));
      continue;
    }
    const std::string report = report_of(blocks[i], live.values());
    switch (out) {
      case output::line:
        puts(report.c_str());
        break;
      case output::json_lines:
        printf("{\"dump\":\"%s\",\"cpu\":%d,\"report\":%s}\n", dump_json.c_str(), numbers[i],
               report.c_str());
        break;
      case output::kinds:
        reports.emplace_back(numbers[i], report);
        break;
      case output::prometheus:
        fputs(prometheus_text(nlohmann::ordered_json::parse(report), feature_names(),
                              recorded_extras(blocks[i]))
                  .c_str(),
              stdout);
        break;
      case output::name:
      case output::name_lines:
        break;
    }
  }
  for (const processor_kind &k : group_kinds(reports))
    puts(kind_record(k, named ? dump_json.c_str() : nullptr).c_str());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  cli_args args = cli_parse(PROGRAM, argc, argv);
  if (args.given(OPT_CFLAGS))
    g_compiler = chosen_compiler(PROGRAM, args.value[OPT_CFLAGS], args.operands, false);
  if (args.operands.empty()) cli_usage_error(PROGRAM, "no dump given");
  int stdin_uses = 0;
  for (const char *d : args.operands) stdin_uses += strcmp(d, "-") == 0;
  if (stdin_uses > 1) cli_usage_error(PROGRAM, "standard input (-) can be read only once");
  const int listing = args.count[OPT_ALL] + args.count[OPT_KINDS] + args.count[OPT_PROMETHEUS];
  if (listing > 1) cli_usage_error(PROGRAM, "--all, --kinds and --prometheus exclude each other");
  const name_option *asked = nullptr;
  for (const name_option &n : NAME_OPTIONS) {
    if (!args.given(n.option)) continue;
    if (asked != nullptr)
      cli_usage_error(PROGRAM,
                      std::string("--") + asked->key + " and --" + n.key + " exclude each other");
    asked = &n;
  }
  if (asked != nullptr && (args.given(OPT_KINDS) || args.given(OPT_PROMETHEUS)))
    cli_usage_error(PROGRAM, std::string("--") + asked->key + " and --" +
                                 (args.given(OPT_KINDS) ? "kinds" : "prometheus") +
                                 " exclude each other");
  if (args.given(OPT_CPU) && (args.given(OPT_ALL) || args.given(OPT_KINDS)))
    cli_usage_error(PROGRAM, std::string("--cpu and --") + (args.given(OPT_ALL) ? "all" : "kinds") +
                                 " exclude each other");
  if (args.given(OPT_PROMETHEUS) && args.operands.size() > 1)
    cli_usage_error(PROGRAM, "--prometheus takes one dump");
  int cpu = 0;
  if (args.given(OPT_CPU)) cpu = option_int(args, OPT_CPU, 0, 1000000, "a block number from 0");
  machine live(args);
  std::string why;
  if (!live.count_cores(why)) {
    cli_error(PROGRAM, std::string("cannot read ") + live.cpuinfo() + ": " + why);
    return 2;
  }

  const bool several = args.operands.size() > 1;
  output out = several || args.given(OPT_ALL) ? output::json_lines : output::line;
  if (args.given(OPT_KINDS)) out = output::kinds;
  if (args.given(OPT_PROMETHEUS)) out = output::prometheus;
  if (asked != nullptr) out = out == output::line ? output::name : output::name_lines;
  int status = 0;
  for (const char *dump : args.operands) {
    if (!replay(dump, args, cpu, out, asked, several, live)) status = 2;
  }
  return cli_finish(PROGRAM, status);
}
