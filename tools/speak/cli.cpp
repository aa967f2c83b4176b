#include "speak/cli.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utf8.h"

namespace {

// getopt_long's value for option i of the program: above the range of a char,
// so that none is taken for a short option.
constexpr int FIRST_ID = 256;
constexpr int HELP = 1000, VERSION = 1001;

// The options whose names begin with what the user wrote, for a word that
// getopt_long could not place: none (unknown) or several (ambiguous).
std::vector<std::string> options_starting(const cli_program &p, const std::string &prefix) {
  std::vector<std::string> names;
  for (const char *name : {"help", "version"}) {
    if (std::string(name).rfind(prefix, 0) == 0) names.push_back(std::string("--") + name);
  }
  for (const cli_option &o : p.options) {
    if (std::string(o.name).rfind(prefix, 0) == 0) names.push_back(std::string("--") + o.name);
  }
  return names;
}

void print_help(const cli_program &p) {
  printf("usage: %s %s\n%s\n\n", p.name, p.usage, p.summary);
  std::vector<std::pair<std::string, const char *>> rows;
  for (const cli_option &o : p.options) {
    std::string left = std::string("--") + o.name;
    if (o.value_name != nullptr)
      left += o.optional_value ? std::string(" [") + o.value_name + "]"
                               : std::string(" ") + o.value_name;
    rows.emplace_back(left, o.help);
  }
  rows.emplace_back("--version", "the version");
  rows.emplace_back("--help, -h", "this text");
  size_t width = 0;
  for (const auto &r : rows) width = r.first.size() > width ? r.first.size() : width;
  for (const auto &r : rows)
    printf("  %-*s  %s\n", static_cast<int>(width), r.first.c_str(), r.second);
}

// "--opt value" for an option whose value may be left out: getopt_long takes
// only "--opt=value", so in a program that takes no operands the first word
// beside such an option is its value (any other stays a usage error). A word
// after "--" is an operand, never a value.
void take_operand_as_value(const cli_program &p, cli_args &args) {
  if (args.loose_operand() == nullptr) return;
  for (size_t i = 0; i < p.options.size(); ++i) {
    if (p.options[i].optional_value && args.given(i) && args.value[i] == nullptr) {
      args.value[i] = args.loose_operand();
      args.take_loose_operand();
      return;
    }
  }
}

}  // namespace

std::string escaped_line(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const size_t len = utf8_sequence(reinterpret_cast<const unsigned char *>(text.c_str()) + i);
    // U+0080 to U+009F, the C1 controls, are 0xc2 0x80 to 0xc2 0x9f.
    const unsigned code = len == 2 && b == 0xc2 ? static_cast<unsigned char>(text[i + 1]) : b;
    if (b == '\\') {
      out += "\\\\";
    } else if (len == 0) {
      out += "\\ufffd";
    } else if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) {
      char piece[8];
      snprintf(piece, sizeof piece, "\\u%04x", code);
      out += piece;
    } else {
      out.append(text, i, len);
    }
    i += len == 0 ? 1 : len;
  }
  return out;
}

void cli_error(const cli_program &program, const std::string &message) {
  fprintf(stderr, "%s: %s\n", program.name, escaped_line(message).c_str());
}

void cli_errors(const cli_program &program, const std::vector<std::string> &messages) {
  for (const std::string &m : messages) cli_error(program, m);
}

void cli_usage_error(const cli_program &program, const std::string &message) {
  fprintf(stderr, "%s: %s (try '%s --help')\n", program.name, escaped_line(message).c_str(),
          program.name);
  exit(2);
}

int cli_finish(const cli_program &program, int status) {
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
  for (size_t i = 0; i < program.options.size(); ++i) {
    const cli_option &o = program.options[i];
    const int has_arg = o.value_name == nullptr ? no_argument
                        : o.optional_value      ? optional_argument
                                                : required_argument;
    longs.push_back({o.name, has_arg, nullptr, FIRST_ID + static_cast<int>(i)});
  }
  longs.push_back({"help", no_argument, nullptr, HELP});
  longs.push_back({"version", no_argument, nullptr, VERSION});
  longs.push_back({nullptr, 0, nullptr, 0});

  cli_args args;
  args.count.assign(program.options.size(), 0);
  args.value.assign(program.options.size(), nullptr);
  int answer = 0;  // HELP or VERSION, answered once the whole line is known to be right
  opterr = 0;
  optind = 1;
  for (;;) {
    // "-" first: the operands come back in order (as 1), so that those after
    // a "--", which getopt_long leaves in argv, are told from those before.
    // ":" next: a missing value comes back as ':', not '?'.
    const int c = getopt_long(argc, argv, "-:h", longs.data(), nullptr);
    if (c == -1) break;
    if (c == 1) {
      args.operands.push_back(optarg);
      continue;
    }
    if (c == HELP || c == 'h' || c == VERSION) {
      if (answer == 0) answer = c == VERSION ? VERSION : HELP;  // the first of them
      continue;
    }
    if (c == '?' || c == ':') {
      // getopt_long leaves the offending word in argv[optind - 1]; a short
      // option is known by optopt alone.
      const std::string word = argv[optind - 1];
      if (word.rfind("--", 0) != 0) {
        cli_usage_error(program, std::string("unknown option -") + static_cast<char>(optopt));
      }
      const std::string shown = word.substr(0, word.find('='));
      if (c == ':') cli_usage_error(program, "option " + shown + " needs a value");
      if (optopt != 0) cli_usage_error(program, "option " + shown + " takes no value");
      const std::vector<std::string> candidates = options_starting(program, shown.substr(2));
      if (candidates.size() > 1) {
        std::string list;
        for (const std::string &name : candidates) list += (list.empty() ? "" : ", ") + name;
        cli_usage_error(program, "option " + shown + " is ambiguous (" + list + ")");
      }
      cli_usage_error(program, "unknown option " + shown);
    }
    const size_t i = static_cast<size_t>(c - FIRST_ID);
    if (program.options[i].value_name != nullptr && args.count[i] > 0) {
      cli_usage_error(program, std::string("option --") + program.options[i].name + " given twice");
    }
    ++args.count[i];
    args.value[i] = optarg;
  }
  args.before_dashes = args.operands.size();
  for (int i = optind; i < argc; ++i) args.operands.push_back(argv[i]);
  if (!program.takes_operands) take_operand_as_value(program, args);
  if (!program.takes_operands && !args.operands.empty())
    cli_usage_error(program, std::string("unexpected argument '") + args.operands[0] + "'");
  if (answer == HELP) print_help(program);
  if (answer == VERSION) printf("%s %s\n", program.name, program.version);
  if (answer != 0) exit(cli_finish(program, 0));
  return args;
}
