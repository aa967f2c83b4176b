// ombrix: prints what the shared library says about this machine. A client of
// the public header, like any program that links the library; it borrows only
// the feature table's names, for --list and for hints.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "cli.h"
#include "feature_table.h"
#include "ombrix.h"

namespace {

// These values index PROGRAM's option list as well as args.count and args.value, so both lists
// must keep the same order.
enum { OPT_PRETTY, OPT_HAS, OPT_LIST, OPT_MHZ, OPT_CORES };

const cli_program PROGRAM = {
    "ombrix",
    "[OPTION]",
    "Prints this machine's processor report as one line of JSON.",
    {
        {"pretty", nullptr, "the report, indented for a person"},
        {"has", "NAME", "1, 0 or -1 for one feature (exit 0 present, 1 absent, 2 unknown)"},
        {"list", nullptr, "the feature names that --has accepts, one a line"},
        {"mhz", nullptr, "the clock rate measured over 50 ms, in MHz"},
        {"cores", nullptr, "the number of online logical processors"},
    },
    ombrix_version(),
};

// The kernel's /proc/cpuinfo spelling of the features whose names differ.
const struct {
  const char *kernel, *ours;
} KERNEL_NAMES[] = {
    {"ht", "htt"},       {"pni", "sse3"},   {"sse4_1", "sse41"},
    {"sse4_2", "sse42"}, {"sha_ni", "sha"}, {"lm", "x64"},
};

// Exact, case-sensitive match. x64 is tested apart from the FEATS loop, just as --list prints it
// apart, so the two places must change together.
bool known(const std::string &name) {
  if (name == "x64") return true;
  for (const feat_def &f : FEATS) {
    if (name == f.name) return true;
  }
  return false;
}

// The line that tells a user which name to use instead.
std::string hint(const char *name) {
  std::string lower = name;
  // tolower is undefined for negative values other than EOF, which a plain char may hold for bytes
  // above 0x7f; hence the inner cast.
  for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  std::string ours;
  // The kernel's spelling is looked up in lower case and wins over the case hint: "PNI" leads to
  // sse3, while "X64" matches no kernel name and gets "did you mean x64?".
  for (const auto &k : KERNEL_NAMES) {
    if (lower == k.kernel) ours = k.ours;
  }
  std::string line = std::string("unknown feature name '") + name + "'";
  if (!ours.empty()) {
    // Reached only when lowering changed something, so the hint never offers the very spelling
    // that was typed.
    line += ": that is the kernel's name for " + ours;
  } else if (lower != name && known(lower)) {
    line += ": did you mean " + lower + "?";
  }
  return line + " (see 'ombrix --list')";
}

int print_pretty() {
  const char *text = ombrix_get_json();
  // The false turns off exceptions, so bad JSON comes back as a discarded value that the next test
  // catches. ordered_json keeps the keys in the order the library wrote them, where plain json
  // would sort them.
  nlohmann::ordered_json report = nlohmann::ordered_json::parse(text, nullptr, false);
  if (report.is_discarded()) {
    cli_error(PROGRAM, std::string("the library's report is not valid JSON: ") + text);
    return 1;
  }
  puts(report.dump(2).c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const cli_args args = cli_parse(PROGRAM, argc, argv);
  if (!args.operands.empty()) {
    cli_usage_error(PROGRAM, std::string("unexpected argument '") + args.operands[0] + "'");
  }
  // chosen stays -1 without options, which selects the one-line report. given adds up the counts
  // rather than the options seen, so an option counted twice is refused like two different ones.
  int chosen = -1, given = 0;
  for (size_t i = 0; i < args.count.size(); ++i) {
    given += args.count[i];
    if (args.given(i)) chosen = static_cast<int>(i);
  }
  if (given > 1) cli_usage_error(PROGRAM, "one option at a time");

  int status = 0;
  switch (chosen) {
    case -1:
      puts(ombrix_get_json());
      break;
    case OPT_PRETTY:
      status = print_pretty();
      break;
    case OPT_HAS: {
      const char *name = args.value[OPT_HAS];
      const int answer = ombrix_has_feature(name);
      // The answer goes out even when it is -1, so a script reading the output gets a number in
      // each case; the hint is a separate message.
      printf("%d\n", answer);
      if (answer == -1) cli_error(PROGRAM, hint(name));
      // Turned round for the shell, where 0 means success: answer 1 gives status 0, answer 0 gives
      // 1, and anything else gives 2.
      status = answer == 1 ? 0 : answer == 0 ? 1 : 2;
      break;
    }
    case OPT_LIST:
      for (const feat_def &f : FEATS) puts(f.name);
      puts("x64");
      break;
    case OPT_MHZ:
      printf("%d\n", ombrix_current_mhz());
      break;
    case OPT_CORES:
      printf("%d\n", ombrix_logical_cores());
      break;
  }
  return cli_finish(PROGRAM, status);
}
