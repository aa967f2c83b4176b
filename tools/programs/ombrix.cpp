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
#include "ask/cflags.h"
#include "ask/level.h"
#include "ask/names.h"
#include "ask/usable.h"
#include "core_count.h"
#include "report.h"
#include "speak/cli.h"
#include "speak/compiler_arg.h"
#include "speak/render.h"

namespace {

enum {
  OPT_PRETTY,
  OPT_HAS,
  OPT_USABLE,
  OPT_WHY,
  OPT_LEVEL,
  OPT_LEVELS,
  OPT_MARCH,
  OPT_HYPERVISOR,
  OPT_LIST,
  OPT_MHZ,
  OPT_CORES,
  OPT_AVAILABLE,
  OPT_ALL,
  OPT_KINDS,
  OPT_PROMETHEUS,
  OPT_TEXTFILE,
  OPT_FACT,
  OPT_CFLAGS
};

const cli_program PROGRAM = {
    "ombrix",
    "[OPTION]",
    "Prints this machine's processor report as one line of JSON.",
    {
        {"pretty", nullptr, "the report, indented for a person"},
        {"has", "NAME", "1, 0 or -1 for one feature (exit 0 present, 1 absent, 2 unknown)"},
        {"usable", "NAME", "as --has, and 1 only if the kernel enabled its state and lists it"},
        {"why", "NAME", "one line: usable, or the condition of --usable that fails"},
        {"level", nullptr, "the x86-64 level, as -march= spells it (x86-64, x86-64-v2 to v4)"},
        {"levels", nullptr, "each x86-64 level on a line: supported, or what it lacks"},
        {"march", nullptr,
         "the processor's name in GCC's tables, as -march= takes it (else --level)"},
        {"hypervisor", nullptr, "the hypervisor it runs under (kvm, microsoft, ...), or none"},
        {"list", nullptr, "the feature names that --has accepts, one a line"},
        {"mhz", nullptr, "the clock rate measured over 50 ms, in MHz"},
        {"cores", nullptr, "the number of online logical processors"},
        {"available", nullptr, "the number of processors this process may use"},
        {"all", nullptr, "a report for each processor it may use, as JSON Lines"},
        {"kinds", nullptr, "one report for each kind of processor, as JSON Lines"},
        {"prometheus", nullptr, "the report in Prometheus' text exposition format"},
        {"textfile", "FILE", "--prometheus into FILE, replaced atomically (node exporter)"},
        {"fact", nullptr, "the report with x86_64_level, march, hypervisor_name, usable (Ansible)"},
        {"cflags", "COMPILER",
         "flags for exactly this processor: gcc-N or clang-N (default: the newest GCC)", true},
    },
    ombrix_version(),
};

bool known(const std::string &name) {
  for (const std::string &n : feature_names()) {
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
  const bool read = on_each_processor(PROGRAM, [&](int cpu) {
    write_report_with(report, sizeof report, machine);
    reports.emplace_back(cpu, report);
  });
  if (!read) return false;
  return !reports.empty();
}

// This machine's levels: CPUID, and the state the kernel enabled.
level_check this_machines_levels() {
  return check_levels(enabled_xcr0(), false);
}

// The names --usable answers 1 for, in --list's order.
std::vector<std::string> usable_names() {
  const kernel_flags flags = read_kernel_flags("/proc/cpuinfo");
  std::vector<std::string> usable;
  for (const std::string &name : feature_names()) {
    if (usable_answer(name.c_str(), ombrix_has_feature(name.c_str()), flags) == 1)
      usable.push_back(name);
  }
  return usable;
}

// The live exposition: the report, and what this machine adds to it.
std::string this_machines_prometheus(const nlohmann::ordered_json &report) {
  const uint64_t xcr0 = enabled_xcr0();
  const std::vector<std::string> usable = usable_names();
  prometheus_extras extras;
  extras.level = check_levels(xcr0, false).level;
  extras.march = march_answer(xcr0, false);
  extras.hypervisor = hypervisor_name();
  extras.usable = &usable;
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

}  // namespace

int main(int argc, char **argv) {
  cli_args args = cli_parse(PROGRAM, argc, argv);
  compiler cc{};
  if (args.given(OPT_CFLAGS))
    cc = chosen_compiler(PROGRAM, args.value[OPT_CFLAGS], args.operands, true);
  if (!args.operands.empty()) {
    cli_usage_error(PROGRAM, std::string("unexpected argument '") + args.operands[0] + "'");
  }
  int chosen = -1, given = 0;
  for (size_t i = 0; i < args.count.size(); ++i) {
    given += args.count[i];
    if (args.given(i)) chosen = static_cast<int>(i);
  }
  if (given > 1) cli_usage_error(PROGRAM, "one option at a time");

  if (args.given(OPT_TEXTFILE) && args.value[OPT_TEXTFILE][0] == '\0')
    cli_usage_error(PROGRAM, "--textfile needs a file name, not an empty one");
  int status = 0;
  nlohmann::ordered_json report;
  std::vector<std::pair<int, std::string>> reports;
  switch (chosen) {
    case -1:
      puts(ombrix_get_json());
      break;
    case OPT_PRETTY:
      if (parse_report(ombrix_get_json(), report)) {
        puts(report.dump(2).c_str());
      } else {
        status = 1;
      }
      break;
    case OPT_HAS:
      status = print_answer(args.value[OPT_HAS], ombrix_has_feature(args.value[OPT_HAS]));
      break;
    case OPT_USABLE: {
      const char *name = args.value[OPT_USABLE];
      status = print_answer(
          name, usable_answer(name, ombrix_has_feature(name), read_kernel_flags("/proc/cpuinfo")));
      break;
    }
    case OPT_WHY: {
      const char *name = args.value[OPT_WHY];
      const usable_reason why =
          usable_check(name, ombrix_has_feature(name), read_kernel_flags("/proc/cpuinfo"));
      if (why == usable_reason::unknown_name) {
        cli_error(PROGRAM, hint(name));
        status = 2;
      } else {
        puts(usable_explanation(name, why).c_str());
        status = why == usable_reason::usable ? 0 : 1;
      }
      break;
    }
    case OPT_LEVEL:
      puts(level_name(this_machines_levels().level));
      break;
    case OPT_LEVELS: {
      const level_check check = this_machines_levels();
      for (int level = 1; level <= LEVEL_COUNT; ++level) puts(level_line(check, level).c_str());
      break;
    }
    case OPT_MARCH:
      puts(march_answer(enabled_xcr0(), false));
      break;
    case OPT_HYPERVISOR:
      puts(hypervisor_name());
      break;
    case OPT_CFLAGS:
      puts(cflags_for(cc, enabled_xcr0(), false).c_str());
      break;
    case OPT_LIST:
      for (const std::string &name : feature_names()) puts(name.c_str());
      break;
    case OPT_MHZ:
      printf("%d\n", ombrix_current_mhz());
      break;
    case OPT_CORES:
      printf("%d\n", ombrix_logical_cores());
      break;
    case OPT_AVAILABLE:
      printf("%d\n", available_processors(affinity_count(), ""));
      break;
    case OPT_ALL:
      if (!each_processor(reports)) status = 1;
      for (const auto &[cpu, text] : reports)
        printf("{\"cpu\":%d,\"report\":%s}\n", cpu, text.c_str());
      break;
    case OPT_KINDS:
      if (!each_processor(reports)) status = 1;
      for (const processor_kind &k : group_kinds(reports)) puts(kind_record(k, nullptr).c_str());
      break;
    case OPT_PROMETHEUS:
      if (parse_report(ombrix_get_json(), report)) {
        fputs(this_machines_prometheus(report).c_str(), stdout);
      } else {
        status = 1;
      }
      break;
    case OPT_FACT:
      if (parse_report(ombrix_get_json(), report)) {
        report["x86_64_level"] = level_name(this_machines_levels().level);
        report["march"] = march_answer(enabled_xcr0(), false);
        report["hypervisor_name"] = hypervisor_name();  // "hypervisor" is the report's bit
        report["usable"] = usable_names();
        puts(report.dump().c_str());
      } else {
        status = 1;
      }
      break;
    case OPT_TEXTFILE:
      if (!parse_report(ombrix_get_json(), report) ||
          !replace_file(args.value[OPT_TEXTFILE], this_machines_prometheus(report))) {
        status = 1;
      }
      break;
  }
  return cli_finish(PROGRAM, status);
}
