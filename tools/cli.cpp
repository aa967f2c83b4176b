/*
 * Translates a program's option table into getopt_long's form and gathers the results in vectors
 * that share the table's indexes, with operands kept apart. A usage error exits with status 2, and
 * --help and --version also exit from inside the parse, so cli_parse returns only for a command
 * line it accepted. Output ends in cli_finish, which turns a failed write to standard output into
 * status 1.
 */
#include "cli.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Long-only options get ids above the range of a char.
constexpr int LONG_ONLY = 256;
// Ids for long-only options are 256 plus the index, so they would meet HELP at index 744; a table
// must stay shorter than that.
constexpr int HELP = 1000, VERSION = 1001;

int option_id(const cli_program &p, size_t i) {
  return p.options[i].short_name != 0 ? p.options[i].short_name : LONG_ONLY + static_cast<int>(i);
}

void print_help(const cli_program &p) {
  printf("usage: %s %s\n%s\n\n", p.name, p.usage, p.summary);
  std::vector<std::pair<std::string, const char *>> rows;
  for (const cli_option &o : p.options) {
    std::string left = std::string("--") + o.name;
    if (o.value_name != nullptr) left += std::string(" ") + o.value_name;
    if (o.short_name != 0) left += std::string(", -") + o.short_name;
    rows.emplace_back(left, o.help);
  }
  rows.emplace_back("--version", "the version");
  rows.emplace_back("--help, -h", "this text");
  size_t width = 0;
  for (const auto &r : rows) width = r.first.size() > width ? r.first.size() : width;
  for (const auto &r : rows)
    printf("  %-*s  %s\n", static_cast<int>(width), r.first.c_str(), r.second);
}

}  // namespace

void cli_error(const cli_program &program, const std::string &message) {
  fprintf(stderr, "%s: %s\n", program.name, message.c_str());
}

void cli_usage_error(const cli_program &program, const std::string &message) {
  fprintf(stderr, "%s: %s (try '%s --help')\n", program.name, message.c_str(), program.name);
  exit(2);
}

int cli_finish(const cli_program &program, int status) {
  // ferror can report an earlier failed write while fflush now succeeds, so errno is cleared first
  // to keep an unrelated old error out of the message.
  errno = 0;
  if (fflush(stdout) != 0 || ferror(stdout)) {
    const int e = errno;
    cli_error(program, std::string("cannot write standard output: ") +
                           (e != 0 ? strerror(e) : "write error"));
    return 1;
  }
  return status;
}

cli_args cli_parse(const cli_program &program, int argc, char **argv) {
  std::vector<option> longs;
  std::string shorts = ":h";  // a missing value reported as ':'
  for (size_t i = 0; i < program.options.size(); ++i) {
    const cli_option &o = program.options[i];
    // The null flag pointer makes getopt_long return the id in the last field, which the loop
    // below maps back to an index.
    longs.push_back({o.name, o.value_name != nullptr ? required_argument : no_argument, nullptr,
                     option_id(program, i)});
    if (o.short_name != 0) {
      shorts += o.short_name;
      if (o.value_name != nullptr) shorts += ':';
    }
  }
  longs.push_back({"help", no_argument, nullptr, HELP});
  longs.push_back({"version", no_argument, nullptr, VERSION});
  longs.push_back({nullptr, 0, nullptr, 0});

  cli_args args;
  args.count.assign(program.options.size(), 0);
  args.value.assign(program.options.size(), nullptr);
  // Silences getopt's own messages, so that errors are worded here.
  opterr = 0;
  optind = 1;
  for (;;) {
    const int c = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
    if (c == -1) break;
    if (c == HELP || c == 'h') {
      print_help(program);
      exit(cli_finish(program, 0));
    }
    if (c == VERSION) {
      printf("%s %s\n", program.name, program.version);
      exit(cli_finish(program, 0));
    }
    // getopt_long leaves the offending word in argv[optind - 1].
    const char *word = argv[optind - 1];
    if (c == '?' || c == ':') {
      const bool is_long = strncmp(word, "--", 2) == 0;
      // A long option is cut at '=', so "--name=x" is shown as "--name". A short one comes from
      // optopt, since one word may hold several letters.
      std::string shown = is_long ? std::string(word).substr(0, std::string(word).find('='))
                                  : std::string("-") + static_cast<char>(optopt);
      if (c == ':') cli_usage_error(program, "option " + shown + " needs a value");
      // For an unwanted value glibc leaves the option's id in optopt, and for an unknown long name
      // it leaves 0.
      if (is_long && optopt != 0) cli_usage_error(program, "option " + shown + " takes no value");
      cli_usage_error(program, "unknown option " + shown);
    }
    size_t i = 0;
    while (i < program.options.size() && option_id(program, i) != c) ++i;
    if (i == program.options.size())
      cli_usage_error(program, std::string("unknown option ") + word);
    // Only options that take a value are refused when repeated; a plain flag given twice counts 2.
    if (program.options[i].value_name != nullptr && args.count[i] > 0) {
      cli_usage_error(program, std::string("option --") + program.options[i].name + " given twice");
    }
    ++args.count[i];
    // Points into argv rather than at a copy, and is null for an option without a value.
    args.value[i] = optarg;
  }
  for (int i = optind; i < argc; ++i) args.operands.push_back(argv[i]);
  return args;
}
