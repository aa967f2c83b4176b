// ombrix: prints what the shared library says about this machine. A client of
// the public header, like any program that links the library, for every single
// answer. For --all and --kinds it runs the library's own report code (linked
// in, not a copy) on each processor of its affinity mask in turn, so that the
// clock is measured once for all of them rather than once per processor.
#include "ombrix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ask/available.h"
#include "ask/caches.h"
#include "ask/cflags.h"
#include "ask/features.h"
#include "ask/hypervisor.h"
#include "ask/level.h"
#include "ask/march.h"
#include "ask/topology.h"
#include "ask/usable.h"
#include "core_count.h"
#include "report.h"
#include "speak/caches.h"
#include "speak/cli.h"
#include "speak/compiler_arg.h"
#include "speak/render.h"
#include "speak/topology.h"

namespace {

// Defined below the option table, whose options it lists; the answers name
// the program in their messages.
extern const cli_program PROGRAM;

bool known(const std::string &name) {
  return find_feature(name.c_str()) != nullptr;
}

// A level as -march= spells it ("x86-64-v3"), or a name of GCC's processor
// tables ("znver5"): what people try in place of a feature.
bool names_a_level(const std::string &name) {
  for (int level = 1; level <= LEVEL_COUNT; ++level) {
    if (name == level_name(level)) return true;
  }
  return false;
}

bool names_a_processor(const std::string &name) {
  for (const std::string &n : gcc_march_names()) {
    if (name == n) return true;
  }
  return false;
}

// The line that tells a user which name to use instead.
std::string hint(const char *name) {
  std::string lower = name;
  for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const char *ours = our_name_for_kernel_flag(name);
  std::string line = std::string("unknown feature name '") + name + "'";
  if (ours != nullptr) {
    line += std::string(": that is the kernel's name for ") + ours;
  } else if (lower != name && known(lower)) {
    line += ": did you mean " + lower + "?";
  } else if (names_a_level(lower)) {
    line += ": that is an x86-64 level, which --level answers";
  } else if (names_a_processor(lower)) {
    line += ": that is a processor's name, which --march answers";
  }
  return line + " (see 'ombrix --list')";
}

bool parse_report(const char *text, nlohmann::ordered_json &report) {
  report = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!report.is_discarded()) return true;
  cli_error(PROGRAM, std::string("the library's report is not valid JSON: ") + text);
  return false;
}

// Prints 1, 0 or -1 and gives the exit status of --has and --usable.
int print_answer(const char *name, int answer) {
  printf("%d\n", answer);
  if (answer == -1) cli_error(PROGRAM, hint(name));
  return answer == 1 ? 0 : answer == 0 ? 1 : 2;
}

// The report of every processor in the starting affinity mask, by moving the
// thread onto each in turn. CPUID answers for the processor it runs on; the
// time-stamp counter and the counts are the machine's, taken once.
bool each_processor(std::vector<std::pair<int, std::string>> &reports) {
  const machine_values machine{ombrix_current_mhz(), ombrix_logical_cores(),
                               count_physical_cores()};
  char report[8192];
  std::vector<std::string> notes;
  const bool read = on_each_processor(
      [&](int cpu) {
        write_report_with(report, sizeof report, machine);
        reports.emplace_back(cpu, report);
      },
      notes);
  cli_errors(PROGRAM, notes);
  if (!read) return false;
  return !reports.empty();
}

// The caches of the processors this process may use, each read on its own
// processor. With note, one line says so when those are not all the online
// processors: an instance shared with the others lists only these.
std::vector<cache_instance> this_machines_caches(bool note) {
  std::vector<processor_caches> processors;
  std::vector<std::string> notes;
  on_each_processor([&](int cpu) { processors.push_back(read_processor_caches(cpu)); }, notes);
  cli_errors(PROGRAM, notes);
  const int online = ombrix_logical_cores();
  if (note && static_cast<int>(processors.size()) < online) {
    cli_error(PROGRAM, "note: this process may use " + std::to_string(processors.size()) +
                           " of the " + std::to_string(online) +
                           " online processors; each cache lists only those it may use");
  }
  return cache_instances(processors);
}

// Where each processor this process may use sits, each read on its own
// processor, and with caches their cache instances from the same visit. With
// note, one line says so when those are not all the online processors. The
// leaves' warnings are printed, each once.
std::vector<processor_place> this_machines_places(bool note,
                                                  std::vector<cache_instance> *caches = nullptr) {
  std::vector<processor_place> places;
  std::vector<processor_caches> processors;
  std::vector<std::string> notes;
  on_each_processor(
      [&](int cpu) {
        places.push_back(read_processor_place(cpu));
        if (caches != nullptr) processors.push_back(read_processor_caches(cpu));
      },
      notes);
  cli_errors(PROGRAM, notes);
  const int online = ombrix_logical_cores();
  if (note && static_cast<int>(places.size()) < online) {
    cli_error(PROGRAM, "note: this process may use " + std::to_string(places.size()) + " of the " +
                           std::to_string(online) + " online processors; only those are listed");
  }
  cli_errors(PROGRAM, place_warnings(places, ""));
  if (caches != nullptr) *caches = cache_instances(processors);
  return places;
}

// This machine's levels: CPUID, and the state the kernel enabled.
level_check this_machines_levels() {
  return check_levels(enabled_xcr0(), false);
}

// --usable's answer for each instruction set of --list, in its order: of the
// names the processor has (present, in --list's order too), those the kernel
// lets a program use.
std::vector<std::pair<std::string, bool>> usable_answers(const std::vector<std::string> &present) {
  const kernel_flags flags = read_kernel_flags("/proc/cpuinfo");
  std::vector<std::pair<std::string, bool>> answers;
  size_t next = 0;
  for (const std::string &name : feature_names()) {
    const bool has = next < present.size() && present[next] == name;
    if (has) ++next;
    if (!names_instructions(name)) continue;
    answers.emplace_back(name, has && usable_answer(name.c_str(), 1, flags) == 1);
  }
  return answers;
}

// The instruction sets of --list that --usable answers 1 for, in its order.
std::vector<std::string> usable_names(const std::vector<std::string> &present) {
  std::vector<std::string> usable;
  for (const auto &[name, answer] : usable_answers(present)) {
    if (answer) usable.push_back(name);
  }
  return usable;
}

// The live exposition: the report, and what this machine adds to it.
std::string this_machines_prometheus(const nlohmann::ordered_json &report) {
  const uint64_t xcr0 = enabled_xcr0();
  const std::vector<std::string> present = present_features();
  const std::vector<std::pair<std::string, bool>> usable = usable_answers(present);
  prometheus_extras extras;
  extras.level = check_levels(xcr0, false).level;
  extras.march = march_answer(xcr0, false);
  extras.hypervisor = hypervisor_name();
  extras.present = &present;
  extras.usable = &usable;
  std::vector<cache_instance> caches;
  const topology_counts topology = count_topology(this_machines_places(false, &caches));
  extras.caches = &caches;
  extras.topology = &topology;
  return prometheus_text(report, feature_names(), extras);
}

// Writes text to path the way the node exporter's textfile collector needs it:
// into a new file in the same directory, flushed, then renamed over path, so
// that a scrape sees the old file or the new one and never half of one. On
// any failure the old file stays and the new one is removed.
bool replace_file(const std::string &path, const std::string &text) {
  // Every failure leaves what was at path; the message says so whenever
  // something was there, in the same words.
  struct stat st;
  const bool existed = lstat(path.c_str(), &st) == 0;
  const auto fail = [&](const std::string &why) {
    cli_error(PROGRAM, "cannot write " + path + ": " + why +
                           (existed ? " (the file already there is left as it was)" : ""));
    return false;
  };
  // Only a regular file is replaced: a rename over a device, a pipe or a
  // socket named by mistake (as root, /dev/full) would put a file in its place.
  if (existed && !S_ISREG(st.st_mode)) return fail("not a regular file");
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // A dot first: the collector reads only names ending in .prom.
  std::string temp = dir + "." + base + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    const std::string folder = dir.empty()      ? "."
                               : dir.size() > 1 ? dir.substr(0, dir.size() - 1)
                                                : dir;
    return fail("cannot make a temporary file in " + folder + ": " + strerror(errno));
  }
  // Readable by the exporter, which need not run as this user.
  bool ok = fchmod(fd, 0644) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  const int saved = errno;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  const int e = ok ? errno : saved;
  unlink(temp.c_str());
  return fail(strerror(e != 0 ? e : EIO));
}

// The answers, one an option (and the report line for none), each giving the
// exit status. An option's value, where it takes one, is the argument.

int print_report(const char *) {
  puts(ombrix_get_json());
  return 0;
}

int print_pretty(const char *) {
  nlohmann::ordered_json report;
  if (!parse_report(ombrix_get_json(), report)) return 1;
  puts(report.dump(2).c_str());
  return 0;
}

int print_has(const char *name) {
  return print_answer(name, feature_answer(name));
}

int print_usable(const char *name) {
  return print_answer(
      name, usable_answer(name, feature_answer(name), read_kernel_flags("/proc/cpuinfo")));
}

int print_why(const char *name) {
  const usable_reason why =
      usable_check(name, feature_answer(name), read_kernel_flags("/proc/cpuinfo"));
  if (why == usable_reason::unknown_name) {
    cli_error(PROGRAM, hint(name));
    return 2;
  }
  puts(usable_explanation(name, why).c_str());
  return why == usable_reason::usable ? 0 : 1;
}

int print_level(const char *) {
  puts(level_name(this_machines_levels().level));
  return 0;
}

int print_levels(const char *) {
  const level_check check = this_machines_levels();
  for (int level = 1; level <= LEVEL_COUNT; ++level) puts(level_line(check, level).c_str());
  return 0;
}

int print_march(const char *) {
  puts(march_answer(enabled_xcr0(), false));
  return 0;
}

int print_cflags(const char *compiler_text) {
  puts(cflags_for(compiler_named(PROGRAM, compiler_text), enabled_xcr0(), false).c_str());
  return 0;
}

int print_hypervisor(const char *) {
  puts(hypervisor_name());
  return 0;
}

int print_list(const char *) {
  for (const std::string &name : feature_names()) puts(name.c_str());
  return 0;
}

int print_features(const char *) {
  for (const std::string &name : present_features()) puts(name.c_str());
  return 0;
}

int print_mhz(const char *) {
  printf("%d\n", ombrix_current_mhz());
  return 0;
}

int print_cores(const char *) {
  printf("%d\n", ombrix_logical_cores());
  return 0;
}

int print_available(const char *) {
  printf("%d\n", available_processors(affinity_count(), ""));
  return 0;
}

int print_all(const char *) {
  std::vector<std::pair<int, std::string>> reports;
  const bool read = each_processor(reports);
  for (const auto &[cpu, text] : reports) printf("{\"cpu\":%d,\"report\":%s}\n", cpu, text.c_str());
  return read ? 0 : 1;
}

int print_kinds(const char *) {
  std::vector<std::pair<int, std::string>> reports;
  const bool read = each_processor(reports);
  for (const processor_kind &k : group_kinds(reports)) puts(kind_record(k, nullptr).c_str());
  return read ? 0 : 1;
}

int print_prometheus(const char *) {
  nlohmann::ordered_json report;
  if (!parse_report(ombrix_get_json(), report)) return 1;
  fputs(this_machines_prometheus(report).c_str(), stdout);
  return 0;
}

int write_textfile(const char *path) {
  if (path[0] == '\0') cli_usage_error(PROGRAM, "--textfile needs a file name, not an empty one");
  nlohmann::ordered_json report;
  if (!parse_report(ombrix_get_json(), report)) return 1;
  return replace_file(path, this_machines_prometheus(report)) ? 0 : 1;
}

int print_fact(const char *) {
  nlohmann::ordered_json report;
  if (!parse_report(ombrix_get_json(), report)) return 1;
  report["x86_64_level"] = level_name(this_machines_levels().level);
  report["march"] = march_answer(enabled_xcr0(), false);
  report["hypervisor_name"] = hypervisor_name();  // "hypervisor" is the report's bit
  const std::vector<std::string> present = present_features();
  report["has"] = present;
  report["usable"] = usable_names(present);
  std::vector<cache_instance> caches;
  const topology_counts topology = count_topology(this_machines_places(false, &caches));
  report["caches"] = nlohmann::ordered_json::array();
  for (const cache_instance &c : caches) report["caches"].push_back(cache_record(c));
  report["topology"] = topology_counts_record(topology);
  puts(report.dump().c_str());
  return 0;
}

// Every answer that holds while the machine runs, as one JSON document, so
// that a program (the Python module) asks once: --list's names, and every
// other spelling --has takes with the listed name it stands for, --features,
// the names --usable answers 1 for, --level, --march, --hypervisor and
// --caches' records (none where the leaves list no cache). New keys may come;
// a key never changes its meaning.
int print_answers(const char *) {
  const std::vector<std::string> present = present_features();
  const kernel_flags flags = read_kernel_flags("/proc/cpuinfo");
  nlohmann::ordered_json doc;
  doc["names"] = feature_names();
  doc["spellings"] = nlohmann::ordered_json::object();
  doc["has"] = present;
  doc["usable"] = nlohmann::ordered_json::array();
  size_t next = 0;
  for (const isa_def *row : feature_rows()) {
    const std::string name = row->names[0].text;
    for (const spelling &s : row->names) {
      if (s.text != nullptr && name != s.text) doc["spellings"][s.text] = name;
    }
    const bool has = next < present.size() && present[next] == name;
    if (has) ++next;
    if (has && usable_answer(name.c_str(), 1, flags) == 1) doc["usable"].push_back(name);
  }
  doc["level"] = level_name(this_machines_levels().level);
  doc["march"] = march_answer(enabled_xcr0(), false);
  doc["hypervisor"] = hypervisor_name();
  doc["caches"] = nlohmann::ordered_json::array();
  for (const cache_instance &c : this_machines_caches(false))
    doc["caches"].push_back(cache_record(c));
  puts(doc.dump().c_str());
  return 0;
}

// --caches, as JSON Lines or as a table. A processor whose leaves list no
// cache (a hypervisor that hides them) is a failure with one line.
int print_caches_as(std::string (*render)(const std::vector<cache_instance> &)) {
  const std::vector<cache_instance> caches = this_machines_caches(true);
  if (caches.empty()) {
    cli_error(PROGRAM, "the processors' leaves list no cache (leaf 4, or 0x8000001D on AMD)");
    return 1;
  }
  fputs(render(caches).c_str(), stdout);
  return 0;
}

std::string cache_records(const std::vector<cache_instance> &caches) {
  return cache_lines(caches, nullptr);
}

int print_caches(const char *) {
  return print_caches_as(cache_records);
}

int print_cache_table(const char *) {
  return print_caches_as(cache_table);
}

// --topology, as JSON Lines or as a table. The process always runs on some
// processor, so there is at least one line.
int print_topology(const char *) {
  const std::vector<processor_place> places = this_machines_places(true);
  fputs(place_lines(places, nullptr).c_str(), stdout);
  return places.empty() ? 1 : 0;
}

int print_topology_table(const char *) {
  std::vector<cache_instance> caches;
  const std::vector<processor_place> places = this_machines_places(true, &caches);
  fputs(place_table(places, caches).c_str(), stdout);
  return places.empty() ? 1 : 0;
}

int print_topology_svg(const char *) {
  std::vector<cache_instance> caches;
  const std::vector<processor_place> places = this_machines_places(true, &caches);
  nlohmann::ordered_json report;
  if (!parse_report(ombrix_get_json(), report)) return 1;
  const std::string brand = report.value("brand", std::string("Unknown"));
  fputs(place_svg(places, caches, "Machine: " + brand).c_str(), stdout);
  return places.empty() ? 1 : 0;
}

// --svg alone: it draws what --topology finds.
int svg_alone(const char *) {
  cli_usage_error(PROGRAM, "--svg goes with --topology");
}

// Each option of the program: its name, its value, its line of --help, and
// the answer it prints; for the few that --pretty goes with, the answer for a
// person. A new option is one row here and its function above.
const struct action {
  cli_option option;
  int (*print)(const char *value);
  int (*pretty)(const char *value) = nullptr;
  int (*svg)(const char *value) = nullptr;
} ACTIONS[] = {
    {{"pretty", nullptr, "the report, indented for a person"}, print_pretty},
    {{"has", "NAME", "1, 0 or -1 for one feature (exit 0 present, 1 absent, 2 unknown)"},
     print_has},
    {{"usable", "NAME", "as --has, and 1 only if the kernel enabled its state and lists it"},
     print_usable},
    {{"why", "NAME",
      "one line: usable, or the condition of --usable that fails (exit 0, 1 not usable, 2 "
      "unknown)"},
     print_why},
    {{"level", nullptr, "the x86-64 level, as -march= spells it (x86-64, x86-64-v2 to v4)"},
     print_level},
    {{"levels", nullptr, "each x86-64 level on a line: supported, or what it lacks"}, print_levels},
    {{"march", nullptr, "the processor's name in GCC's tables, as -march= takes it (else --level)"},
     print_march},
    {{"cflags", "COMPILER",
      "flags for exactly this processor: gcc-N or clang-N (default: $CC, else cc)", true},
     print_cflags},
    {{"hypervisor", nullptr, "the hypervisor it runs under (kvm, microsoft, ...), or none"},
     print_hypervisor},
    {{"list", nullptr, "the feature names that --has accepts, one a line"}, print_list},
    {{"features", nullptr, "the names --has answers 1 for, one a line, in --list's order"},
     print_features},
    {{"mhz", nullptr, "the clock rate measured over 50 ms, in MHz"}, print_mhz},
    {{"cores", nullptr, "the number of online logical processors"}, print_cores},
    {{"available", nullptr, "the number of processors this process may use"}, print_available},
    {{"all", nullptr, "a report for each processor it may use, as JSON Lines"}, print_all},
    {{"kinds", nullptr, "one report for each kind of processor, as JSON Lines"}, print_kinds},
    {{"prometheus", nullptr, "the report in Prometheus' text exposition format"}, print_prometheus},
    {{"textfile", "FILE", "--prometheus into FILE, replaced atomically (node exporter)"},
     write_textfile},
    {{"fact", nullptr,
      "the report with x86_64_level, march, hypervisor_name, has, usable, caches, topology "
      "(Ansible)"},
     print_fact},
    {{"caches", nullptr,
      "each cache and the processors sharing it, as JSON Lines (a table with --pretty)"},
     print_caches,
     print_cache_table},
    {{"answers", nullptr, "every answer that holds while the machine runs, as one JSON document"},
     print_answers},
    {{"topology", nullptr,
      "where each processor it may use sits (package, die, core, thread, kind), as JSON Lines"},
     print_topology,
     print_topology_table,
     print_topology_svg},
    {{"svg", nullptr, "with --topology: the machine drawn as SVG, as lstopo draws it"}, svg_alone},
};
constexpr size_t PRETTY = 0;                                    // the row of --pretty
constexpr size_t SVG = sizeof ACTIONS / sizeof ACTIONS[0] - 1;  // the row of --svg

const cli_program PROGRAM = {
    "ombrix",
    "[OPTION]",
    "Prints this machine's processor report as one line of JSON.",
    cli_options(ACTIONS),
    ombrix_version(),
};

// The answer to the one option given (--pretty beside an option whose row
// has one for a person: that one), or nullptr for none.
using answer_fn = int (*)(const char *value);
answer_fn the_one_option(const cli_args &args, const char *&value) {
  const action *chosen = nullptr;
  int given = 0;
  for (size_t i = 0; i < args.count.size(); ++i) {
    given += args.count[i];
    if (args.given(i) && (chosen == nullptr || i != SVG)) chosen = &ACTIONS[i];
  }
  const bool pretty = given == 2 && args.count[PRETTY] == 1 && chosen->pretty != nullptr;
  const bool svg = given == 2 && args.count[SVG] == 1 && chosen->svg != nullptr;
  if (given > 1 && !pretty && !svg) cli_usage_error(PROGRAM, "one option at a time");
  if (chosen == nullptr) return nullptr;
  value = args.value[chosen - ACTIONS];
  return pretty ? chosen->pretty : svg ? chosen->svg : chosen->print;
}

}  // namespace

int main(int argc, char **argv) {
  const cli_args args = cli_parse(PROGRAM, argc, argv);
  const char *value = nullptr;
  const answer_fn answer = the_one_option(args, value);
  const int status = answer == nullptr ? print_report(nullptr) : answer(value);
  return cli_finish(PROGRAM, status);
}
