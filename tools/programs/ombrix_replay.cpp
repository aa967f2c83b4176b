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

#include "ask/caches.h"
#include "ask/cflags.h"
#include "ask/common.h"
#include "ask/features.h"
#include "ask/hypervisor.h"
#include "ask/level.h"
#include "ask/march.h"
#include "ask/topology.h"
#include "core_count.h"
#include "dumps/dump_reader.h"
#include "ombrix.h"
#include "report.h"
#include "speak/caches.h"
#include "speak/cli.h"
#include "speak/compiler_arg.h"
#include "speak/render.h"
#include "speak/topology.h"

namespace {

enum {
  OPT_CPU,
  OPT_ALL,
  OPT_KINDS,
  OPT_PROMETHEUS,
  OPT_LEVEL,
  OPT_MARCH,
  OPT_HYPERVISOR,
  OPT_FEATURES,
  OPT_CPUINFO,
  OPT_MHZ,
  OPT_LOGICAL,
  OPT_PHYSICAL,
  OPT_CACHES,
  OPT_CFLAGS,
  OPT_PRETTY,
  OPT_COMMON,
  OPT_WHY,
  OPT_TOPOLOGY,
  OPT_SVG
};

const cli_program PROGRAM = {
    "ombrix-replay",
    "[OPTION]... DUMP...",
    "Prints the report for the processor that each DUMP records (the layouts of `cpuid -r`\n"
    "and ombrix-dump, AIDA64/InstLatx64, or libcpuid; - reads standard input). One DUMP\n"
    "gives one report line; several, or --all, give JSON Lines:\n"
    "  {\"dump\":NAME,\"cpu\":BLOCK,\"report\":{...}}\n"
    "(with --level, --march, --hypervisor or --cflags, \"level\", \"march\", \"hypervisor\"\n"
    "or \"cflags\" in place of \"report\"; with --features, \"features\":[NAME,...], and\n"
    "one DUMP gives the names one a line).\n"
    "BLOCK is the processor number the dump's headers give (\"CPU 2:\"), or the block's\n"
    "position from 0 where they give none; --cpu counts by position. current_mhz comes\n"
    "from this machine unless fixed; logical_cores and physical_cores from the dump where\n"
    "its blocks are every processor its leaves describe, else from this machine.",
    {
        {"cpu", "N", "the Nth processor block of each dump, from 0 (default 0)"},
        {"all", nullptr, "every processor block of each dump"},
        {"kinds", nullptr, "one record for each kind of processor in each dump"},
        {"prometheus", nullptr, "the report in Prometheus' text exposition format (one dump)"},
        {"level", nullptr, "the processor's x86-64 level in place of the report"},
        {"march", nullptr, "its name in GCC's tables, as -march= takes it (else the level)"},
        {"hypervisor", nullptr, "the hypervisor it recorded (kvm, microsoft, ...), or none"},
        {"features", nullptr, "the names ombrix --has answers 1 for on its processor"},
        {"cpuinfo", "FILE", "count physical cores in FILE instead of /proc/cpuinfo"},
        {"mhz", "N", "current_mhz is N; nothing is measured"},
        {"logical", "N", "logical_cores is N (at least 1)"},
        {"physical", "N", "physical_cores is N (at least 1; wins over --cpuinfo)"},
        {"caches", nullptr,
         "each cache of each dump and the blocks sharing it, as JSON Lines (a table with "
         "--pretty)"},
        {"cflags", "COMPILER",
         "the flags -march=native gives there: gcc-N or clang-N (default: $CC, else cc)", true},
        {"pretty", nullptr,
         "with --caches or --topology, a table for a person, as ombrix prints it"},
        {"common", nullptr, "with --level, --march or --cflags: one answer for every block given"},
        {"why", nullptr,
         "with --common: each set some blocks lack, and the first block lacking it"},
        {"topology", nullptr,
         "where each block's processor sits (package, die, core, thread, kind), as JSON Lines"},
        {"svg", nullptr, "with --topology and one dump: the machine drawn as SVG"},
    },
    ombrix_version(),
    true,  // the DUMPs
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
    fixed_logical_ = args.given(OPT_LOGICAL);
    fixed_physical_ = args.given(OPT_PHYSICAL) || args.given(OPT_CPUINFO);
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

  // Whether the options fix the counts (--physical, or --cpuinfo to count in),
  // which then win over a dump's own.
  bool fixes_logical() const { return fixed_logical_; }
  bool fixes_physical() const { return fixed_physical_; }

 private:
  const char *cpuinfo_;
  bool named_cpuinfo_;
  bool has_mhz_ = false, fixed_logical_ = false, fixed_physical_ = false;
  int mhz_ = 0, logical_ = 0, physical_ = 0, pairs_ = 0;
};

enum class output { line, json_lines, kinds, prometheus, name, name_lines, caches, topology };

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

// The compiler --cflags speaks for.
compiler g_compiler = newest_gcc();

std::vector<std::string> cflags_of(const cpuid_block &block) {
  FakeCpu processor(block);
  return {cflags_for(g_compiler, 0, true)};
}

const char *hypervisor_of(const cpuid_block &block) {
  FakeCpu processor(block);
  return hypervisor_name();
}

// The names --has answers 1 for on a block's processor, from its CPUID bits
// alone (the state a feature needs is no part of --has).
std::vector<std::string> features_of(const cpuid_block &block) {
  FakeCpu processor(block);
  return present_features();
}

prometheus_extras recorded_extras(const cpuid_block &block,
                                  const std::vector<std::string> &present) {
  prometheus_extras extras;
  extras.present = &present;
  extras.level = level_of(block);
  extras.march = march_of(block);
  extras.hypervisor = hypervisor_of(block);
  return extras;
}

using names_answer = std::vector<std::string> (*)(const cpuid_block &);

// The options that answer with names a block in place of the report: the
// key of their JSON Lines records, the answer, and whether it is a list (a
// JSON array; one name a line) or one name (a JSON string). A new one is its
// OPT_ and --help line above, a row here and its function; the exclusions,
// the records and the plain line follow from the row.
const struct name_option {
  int option;
  const char *key;
  names_answer answer;
  bool list;
} NAME_OPTIONS[] = {
    {OPT_LEVEL, "level",
     [](const cpuid_block &b) { return std::vector<std::string>{level_name_of(b)}; }, false},
    {OPT_MARCH, "march", [](const cpuid_block &b) { return std::vector<std::string>{march_of(b)}; },
     false},
    {OPT_HYPERVISOR, "hypervisor",
     [](const cpuid_block &b) { return std::vector<std::string>{hypervisor_of(b)}; }, false},
    {OPT_FEATURES, "features", features_of, true},
    {OPT_CFLAGS, "cflags", cflags_of, false},
};

// The answer as a JSON value; the names need no escaping.
std::string json_names(const name_option &n, const std::vector<std::string> &names) {
  if (!n.list) return "\"" + (names.empty() ? std::string() : names[0]) + "\"";
  std::string out = "[";
  for (const std::string &name : names) out += (out.size() > 1 ? ",\"" : "\"") + name + "\"";
  return out + "]";
}

bool has_leaf(const cpuid_block &block, uint32_t leaf) {
  for (const cpuid_entry &e : block) {
    if (e.leaf == leaf) return true;
  }
  return false;
}

// What a run prints, decided once from the options: the rendering, the one
// name asked in place of the report, and which blocks of each dump.
struct plan {
  output out;
  const name_option *asked;  // --level, --march, --hypervisor or --features; nullptr for the report
  bool every_block;          // --all or --kinds
  int cpu;                   // --cpu's block otherwise
  bool several;              // more than one dump: records say which
  bool pretty;               // --caches as tables
  bool svg;                  // --topology drawn
};

// One dump read and split: its name as messages give it, its name for JSON,
// its blocks and the processor number each is shown with.
struct dump {
  std::string name, json;
  std::vector<cpuid_block> blocks;
  block_numbers numbers;
};

// What a message about a dump adds under --common: a common answer that left
// the dump out would not be common.
std::string g_advice;

// Reads and splits one dump; false after a message if it cannot.
bool read_dump(const char *path, dump &d) {
  d.name = strcmp(path, "-") == 0 ? "standard input" : path;
  d.json = json_text(path);
  if (path[0] == '\0') {  // "cannot read : ..." would name nothing
    cli_error(PROGRAM, "a dump needs a file name, not an empty one");
    return false;
  }
  std::string text, why;
  switch (read_all(path, text, why)) {
    case read_result::failed:
      cli_error(PROGRAM, "cannot read " + d.name + ": " + why + g_advice);
      return false;
    case read_result::too_large:
      cli_error(PROGRAM, d.name + ": too large for a CPUID dump (the limit is 16 MiB)" + g_advice);
      return false;
    case read_result::ok:
      break;
  }
  std::vector<int> headers;
  dump_error err;
  if (!parse_dump(text, d.blocks, headers, err)) {
    cli_error(PROGRAM, d.name + (err.line > 0 ? ":" + std::to_string(err.line) : "") + ": " +
                           err.message + g_advice);
    return false;
  }
  d.numbers = processor_numbers(headers);
  return true;
}

// The blocks [first, last) the plan asks of a dump; false after a message
// where --cpu names a block it does not hold.
bool chosen_blocks(const plan &p, const dump &d, size_t &first, size_t &last) {
  if (p.every_block) {
    first = 0;
    last = d.blocks.size();
    return true;
  }
  first = static_cast<size_t>(p.cpu);
  last = first + 1;
  if (first < d.blocks.size()) return true;
  const size_t n = d.blocks.size();
  cli_error(PROGRAM, d.name + ": no processor block " + std::to_string(p.cpu) +
                         ": the dump holds " + std::to_string(n) + (n == 1 ? " block" : " blocks") +
                         ", numbered from 0 by position" + g_advice);
  return false;
}

// The caches of the dump's processors, each block one processor under the
// number it is shown with.
std::vector<cache_instance> recorded_caches(const dump &d) {
  std::vector<processor_caches> processors;
  for (size_t i = 0; i < d.blocks.size(); ++i) {
    FakeCpu processor(d.blocks[i]);
    processors.push_back(read_processor_caches(d.numbers.shown[i]));
  }
  return cache_instances(processors);
}

// --caches for one dump; a dump of one processor says what it cannot show.
// As tables, each dump's is headed by its name where there are several, as
// head(1) heads its files, a blank line between two.
void print_caches(const dump &d, const char *path, const plan &p) {
  if (d.blocks.size() == 1) {
    cli_error(PROGRAM, "warning: " + d.name +
                           " records one processor: its caches are listed as its own, since "
                           "which processors share them needs every processor's leaves");
  }
  const std::vector<cache_instance> caches = recorded_caches(d);
  if (caches.empty()) {
    cli_error(PROGRAM,
              "warning: " + d.name + ": its leaves list no cache (leaf 4, or 0x8000001D on AMD)");
  }
  if (!p.pretty) {
    fputs(cache_lines(caches, p.several ? path : nullptr).c_str(), stdout);
    return;
  }
  if (caches.empty()) return;
  static bool first_table = true;
  if (p.several) printf("%s==> %s <==\n", first_table ? "" : "\n", d.name.c_str());
  first_table = false;
  fputs(cache_table(caches).c_str(), stdout);
}

// Where each block's processor sits, under the number it is shown with.
std::vector<processor_place> recorded_places(const dump &d) {
  std::vector<processor_place> places;
  for (size_t i = 0; i < d.blocks.size(); ++i) {
    FakeCpu processor(d.blocks[i]);
    places.push_back(read_processor_place(d.numbers.shown[i]));
  }
  return places;
}

// --topology for one dump; a dump of one processor says what it cannot show.
// As tables, headed as --caches heads them.
void print_topology(const dump &d, const char *path, const plan &p) {
  if (d.blocks.size() == 1) {
    cli_error(PROGRAM, "warning: " + d.name +
                           " records one processor: only its place is given, since where the "
                           "others sit needs every processor's leaves");
  }
  const std::vector<processor_place> places = recorded_places(d);
  cli_errors(PROGRAM, place_warnings(places, d.name + ": "));
  if (p.svg) {
    std::string brand = "Unknown";
    nlohmann::ordered_json report = nlohmann::ordered_json::parse(
        report_of(d.blocks[0], machine_values{0, 1, 1}), nullptr, false);
    if (report.is_object()) brand = report.value("brand", brand);
    fputs(place_svg(places, recorded_caches(d), d.name + ": " + brand).c_str(), stdout);
    return;
  }
  if (!p.pretty) {
    fputs(place_lines(places, p.several ? path : nullptr).c_str(), stdout);
    return;
  }
  static bool first_table = true;
  if (p.several) printf("%s==> %s <==\n", first_table ? "" : "\n", d.name.c_str());
  first_table = false;
  fputs(place_table(places, recorded_caches(d)).c_str(), stdout);
}

// The counts of the report for a dump: the dump's own (its blocks, and their
// distinct cores) where its blocks are every processor their leaves describe
// (covers_machine), unless options fix them; else this machine's, with one
// line saying the dump records only some processors.
machine_values counts_for(const dump &d, machine &live) {
  machine_values m = live.values();
  if (live.fixes_logical() && live.fixes_physical()) return m;
  const std::vector<processor_place> places = recorded_places(d);
  if (covers_machine(places)) {
    if (!live.fixes_logical()) m.logical_cores = static_cast<int>(places.size());
    if (!live.fixes_physical()) m.physical_cores = count_topology(places).cores;
    return m;
  }
  const topology_counts c = count_topology(places);
  const uint32_t per_package = places.empty() ? 0 : places[0].per_package;
  std::string described;
  if (per_package > 0 && repeated_apic_ids(places).empty())
    described =
        " of the " + std::to_string(uint64_t{per_package} * c.packages) + " its leaves describe";
  cli_error(PROGRAM, "warning: " + d.name + " records only some processors (" +
                         std::to_string(places.size()) +
                         (places.size() == 1 ? " block" : " blocks") + described +
                         "): logical_cores and physical_cores are this machine's");
  return m;
}

void warn_without_leaf_1(const dump &d, size_t i) {
  if (has_leaf(d.blocks[i], 1)) return;
  cli_error(PROGRAM, "warning: " + d.name + ": block " + std::to_string(i) +
                         " has no leaf 1; its signature and leaf-1 features are zeros");
}

// Whether the rendering gives each block its processor number.
bool shows_numbers(output out) {
  return out == output::json_lines || out == output::kinds || out == output::name_lines ||
         out == output::caches || out == output::topology;
}

// One block in the plan's rendering (--kinds: its report kept in reports).
void print_block(const plan &p, const dump &d, size_t i, const machine_values &counts,
                 std::vector<std::pair<int, std::string>> &reports) {
  const cpuid_block &block = d.blocks[i];
  const int cpu = d.numbers.shown[i];
  if (p.out == output::name) {
    for (const std::string &name : p.asked->answer(block)) puts(name.c_str());
    return;
  }
  if (p.out == output::name_lines) {
    printf("{\"dump\":\"%s\",\"cpu\":%d,\"%s\":%s}\n", d.json.c_str(), cpu, p.asked->key,
           json_names(*p.asked, p.asked->answer(block)).c_str());
    return;
  }
  const std::string report = report_of(block, counts);
  switch (p.out) {
    case output::line:
      puts(report.c_str());
      break;
    case output::json_lines:
      printf("{\"dump\":\"%s\",\"cpu\":%d,\"report\":%s}\n", d.json.c_str(), cpu, report.c_str());
      break;
    case output::kinds:
      reports.emplace_back(cpu, report);
      break;
    case output::prometheus: {
      // A dump of one processor shows no sharing: the caches and the topology
      // are counted only where it records several.
      const std::vector<std::string> present = features_of(block);
      prometheus_extras extras = recorded_extras(block, present);
      const std::vector<cache_instance> caches =
          d.blocks.size() > 1 ? recorded_caches(d) : std::vector<cache_instance>{};
      const topology_counts topology = count_topology(recorded_places(d));
      if (d.blocks.size() > 1) {
        extras.caches = &caches;
        extras.topology = &topology;
      }
      fputs(prometheus_text(nlohmann::ordered_json::parse(report), feature_names(), extras).c_str(),
            stdout);
      break;
    }
    case output::name:
    case output::name_lines:
    case output::caches:
    case output::topology:
      break;
  }
}

// Reports the chosen blocks of one dump; false after a message if it has none.
bool replay(const char *path, const plan &p, machine &live) {
  dump d;
  size_t first = 0, last = 0;
  if (!read_dump(path, d)) return false;
  const bool whole = p.out == output::caches || p.out == output::topology;
  if (!whole && !chosen_blocks(p, d, first, last)) return false;
  if (shows_numbers(p.out) && !d.numbers.doubt.empty())
    cli_error(PROGRAM, "warning: " + d.name + ": " + d.numbers.doubt);
  if (p.out == output::caches) {
    print_caches(d, path, p);
    return true;
  }
  if (p.out == output::topology) {
    print_topology(d, path, p);
    return true;
  }
  const bool names = p.out == output::name || p.out == output::name_lines;
  const machine_values counts = names ? machine_values{} : counts_for(d, live);
  std::vector<std::pair<int, std::string>> reports;
  for (size_t i = first; i < last; ++i) {
    warn_without_leaf_1(d, i);
    print_block(p, d, i, counts, reports);
  }
  for (const processor_kind &k : group_kinds(reports))
    puts(kind_record(k, p.several ? d.json.c_str() : nullptr).c_str());
  return true;
}

// --common: one answer over the chosen blocks of every dump, or none at all
// where a dump cannot be read (an answer that left a machine out would not be
// common); with --why, a line for each set that some blocks lack.
int print_common(const cli_args &args, const plan &p) {
  g_advice = " (a common answer needs every dump: mend it or leave it out)";
  const compiler c = args.given(OPT_CFLAGS) ? g_compiler : newest_gcc();
  std::vector<fleet_member> members;
  std::vector<std::string> labels;
  bool read = true;
  for (const char *path : args.operands) {
    dump d;
    size_t first = 0, last = 0;
    if (!read_dump(path, d) || !chosen_blocks(p, d, first, last)) {
      read = false;
      continue;
    }
    if (args.given(OPT_WHY) && !d.numbers.doubt.empty())
      cli_error(PROGRAM, "warning: " + d.name + ": " + d.numbers.doubt);
    for (size_t i = first; i < last; ++i) {
      warn_without_leaf_1(d, i);
      FakeCpu processor(d.blocks[i]);
      members.push_back(read_fleet_member(c, 0, true));
      labels.push_back(d.name + " cpu " + std::to_string(d.numbers.shown[i]));
    }
  }
  if (!read) return 2;
  const common_answer a = args.given(OPT_LEVEL)   ? common_level(members)
                          : args.given(OPT_MARCH) ? common_march(members)
                                                  : common_cflags(c, members);
  puts(a.line.c_str());
  if (!args.given(OPT_WHY)) return 0;
  for (const held_back &h : a.why) {
    printf("%s: held back by %s (%zu of %zu blocks lack it)\n", h.what.c_str(),
           labels[h.first].c_str(), h.lacking, members.size());
  }
  return 0;
}

// The options that exclude each other, and the dumps: a usage error for any
// combination that cannot be answered.
void check_combinations(const cli_args &args) {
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
  if (args.given(OPT_SVG) && !args.given(OPT_TOPOLOGY))
    cli_usage_error(PROGRAM, "--svg goes with --topology");
  if (args.given(OPT_SVG) && args.operands.size() > 1)
    cli_usage_error(PROGRAM, "--svg takes one dump");
  // --caches and --topology answer for every block of a dump, in place of
  // the report.
  for (const int whole : {OPT_CACHES, OPT_TOPOLOGY}) {
    if (!args.given(whole)) continue;
    const std::string name = std::string("--") + PROGRAM.options[whole].name;
    for (const int other : {OPT_CPU, OPT_ALL, OPT_KINDS, OPT_PROMETHEUS, OPT_CACHES}) {
      if (other != whole && args.given(other))
        cli_usage_error(PROGRAM,
                        name + " and --" + PROGRAM.options[other].name + " exclude each other");
    }
    if (asked != nullptr)
      cli_usage_error(PROGRAM, name + " and --" + asked->key + " exclude each other");
  }
  if (args.given(OPT_PRETTY) && !args.given(OPT_CACHES) && !args.given(OPT_TOPOLOGY))
    cli_usage_error(
        PROGRAM, "--pretty goes with --caches or --topology only (a report is one line of JSON)");
  if (args.given(OPT_PRETTY) && args.given(OPT_SVG))
    cli_usage_error(PROGRAM, "--pretty and --svg exclude each other");
  if (args.given(OPT_COMMON) &&
      (asked == nullptr || asked->option == OPT_HYPERVISOR || asked->option == OPT_FEATURES))
    cli_usage_error(PROGRAM, asked == nullptr ? "--common needs --level, --march or --cflags"
                                              : std::string("--common and --") + asked->key +
                                                    " exclude each other");
  if (args.given(OPT_WHY) && !args.given(OPT_COMMON))
    cli_usage_error(PROGRAM, "--why goes with --common");
}

// The plan of a run whose options check_combinations let through.
plan plan_of(const cli_args &args) {
  plan p{};
  p.several = args.operands.size() > 1;
  p.pretty = args.given(OPT_PRETTY);
  for (const name_option &n : NAME_OPTIONS) {
    if (args.given(n.option)) p.asked = &n;
  }
  p.every_block = args.given(OPT_ALL) || args.given(OPT_KINDS);
  if (args.given(OPT_CPU)) p.cpu = option_int(args, OPT_CPU, 0, 1000000, "a block number from 0");
  p.out = p.several || args.given(OPT_ALL) ? output::json_lines : output::line;
  if (args.given(OPT_KINDS)) p.out = output::kinds;
  if (args.given(OPT_PROMETHEUS)) p.out = output::prometheus;
  if (p.asked != nullptr) p.out = p.out == output::line ? output::name : output::name_lines;
  if (args.given(OPT_CACHES)) p.out = output::caches;
  if (args.given(OPT_TOPOLOGY)) p.out = output::topology;
  p.svg = args.given(OPT_SVG);
  return p;
}

}  // namespace

int main(int argc, char **argv) {
  cli_args args = cli_parse(PROGRAM, argc, argv);
  if (args.given(OPT_CFLAGS)) {
    // "--cflags gcc-12 DUMP": the first operand names the compiler, unless
    // it comes after "--" ("--cflags -- gcc-box.txt" is a dump).
    const char *text = args.value[OPT_CFLAGS];
    const char *first = args.loose_operand();
    if (text == nullptr && first != nullptr && names_a_compiler(first)) {
      text = first;
      args.take_loose_operand();
    }
    g_compiler = compiler_named(PROGRAM, text);
  }
  check_combinations(args);
  const plan p = plan_of(args);
  machine live(args);
  std::string why;
  if (!live.count_cores(why)) {
    cli_error(PROGRAM, std::string("cannot read ") + live.cpuinfo() + ": " + why);
    return 2;
  }
  if (args.given(OPT_COMMON)) return cli_finish(PROGRAM, print_common(args, p));
  int status = 0;
  for (const char *path : args.operands) {
    if (!replay(path, p, live)) status = 2;
  }
  return cli_finish(PROGRAM, status);
}
