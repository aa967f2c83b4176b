// ombrix: prints what the shared library says about this machine. A client of
// the public header only, like any program that links the library.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "ombrix.h"

namespace {

const char USAGE[] =
    "usage: ombrix [OPTION]\n"
    "Prints this machine's processor report as one line of JSON.\n"
    "\n"
    "  --pretty      the report, indented for a person\n"
    "  --has NAME    1, 0 or -1 for one feature (exit 0 present, 1 absent, 2 unknown)\n"
    "  --mhz         the clock rate measured over 50 ms, in MHz\n"
    "  --cores       the number of online logical processors\n"
    "  --version     the library's version\n"
    "  --help, -h    this text\n";

int fail(const char *message, const char *arg) {
  fprintf(stderr, "ombrix: %s%s%s (try 'ombrix --help')\n", message, arg ? ": " : "",
          arg ? arg : "");
  return 2;
}

int print_pretty() {
  const char *text = ombrix_get_json();
  nlohmann::ordered_json report = nlohmann::ordered_json::parse(text, nullptr, false);
  if (report.is_discarded()) {
    fprintf(stderr, "ombrix: the library's report is not valid JSON: %s\n", text);
    return 1;
  }
  puts(report.dump(2).c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 1) return puts(ombrix_get_json()) < 0 ? 1 : 0;
  const char *opt = argv[1];
  const int extra = argc - 2;  // arguments after the option
  if (strcmp(opt, "--has") == 0) {
    if (extra < 1) return fail("option needs a feature name", opt);
    if (extra > 1) return fail("unexpected argument", argv[3]);
    const int answer = ombrix_has_feature(argv[2]);
    printf("%d\n", answer);
    return answer == 1 ? 0 : answer == 0 ? 1 : 2;
  }
  if (strcmp(opt, "--help") == 0 || strcmp(opt, "-h") == 0) {
    if (extra > 0) return fail("unexpected argument", argv[2]);
    fputs(USAGE, stdout);
    return 0;
  }
  if (extra > 0) return fail("unexpected argument", argv[2]);
  if (strcmp(opt, "--pretty") == 0) return print_pretty();
  if (strcmp(opt, "--mhz") == 0) return printf("%d\n", ombrix_current_mhz()) < 0 ? 1 : 0;
  if (strcmp(opt, "--cores") == 0) return printf("%d\n", ombrix_logical_cores()) < 0 ? 1 : 0;
  if (strcmp(opt, "--version") == 0) return printf("%s\n", ombrix_version()) < 0 ? 1 : 0;
  return fail("unknown option", opt);
}
