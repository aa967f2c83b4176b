// What every ombrix program does the same way: options through getopt_long
// (so "--opt=value", "--opt value" and "--" work), --help and --version, usage
// errors as one line that says what to try and exit status 2, and a check
// that standard output really was written (exit status 1 otherwise).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct cli_option {
  const char *name;        // long name, without the dashes
  const char *value_name;  // nullptr for an option without a value
  const char *help;        // one line for --help
  // The value may be left out ("--opt" or "--opt=value"); in a program that
  // takes no operands "--opt value" works too. A program that takes operands
  // decides itself which of them is such a value.
  bool optional_value = false;
};

struct cli_program {
  const char *name;                 // as it appears in messages
  const char *usage;                // what follows the name on the usage line
  const char *summary;              // a line or two under the usage line
  std::vector<cli_option> options;  // without --help and --version, which every program has
  const char *version;
  bool takes_operands = false;  // words that are no option (DUMP...); else each is a usage error
};

// The options of a table whose rows pair a cli_option (`option`) with what the
// program does for it, in the table's order: option i of the program is row i.
template <typename Row, size_t N>
std::vector<cli_option> cli_options(const Row (&rows)[N]) {
  std::vector<cli_option> options;
  for (const Row &row : rows) options.push_back(row.option);
  return options;
}

struct cli_args {
  // For each option of the program, in its order: how often it was given and
  // its value (the last one; a value option given twice is a usage error).
  std::vector<int> count;
  std::vector<const char *> value;
  std::vector<const char *> operands;
  // How many of the operands, from the first, came before a "--": only those
  // may be the value of an option whose value may be left out ("--cflags
  // gcc-12 DUMP"); after "--" every word is an operand ("--cflags -- gcc-box.txt").
  size_t before_dashes = 0;

  bool given(size_t option) const { return count[option] > 0; }
  // The first operand, where it came before any "--"; else nullptr.
  const char *loose_operand() const { return before_dashes > 0 ? operands[0] : nullptr; }
  // Takes that operand away, as an option's value.
  void take_loose_operand() {
    operands.erase(operands.begin());
    --before_dashes;
  }
};

// Parses argv. A usage error (an unknown option, a missing value, an operand
// the program does not take) ends the program here, beside --help or
// --version too; then --help and --version are answered and the program exits.
cli_args cli_parse(const cli_program &program, int argc, char **argv);

// text as one line of plain characters, escaped as the report escapes its
// strings (json_escape): a backslash as \\, a control character as \u00XX, a
// byte outside a valid UTF-8 sequence as \ufffd, valid UTF-8 as it is. Beyond
// the report, DEL and the C1 controls (U+0080 to U+009F) are escaped too, which
// JSON allows raw but a terminal acts on; a double quote is not, since no
// message puts a word between double quotes. Every message below passes
// through it, so that a word the user gave (a name, a value, a file name, a
// dump's line) can neither end the line nor move the cursor.
std::string escaped_line(const std::string &text);

// One line on standard error, "NAME: MESSAGE (try 'NAME --help')", and exit 2.
[[noreturn]] void cli_usage_error(const cli_program &program, const std::string &message);

// One line on standard error, "NAME: MESSAGE".
void cli_error(const cli_program &program, const std::string &message);

// cli_error for each of messages, in order.
void cli_errors(const cli_program &program, const std::vector<std::string> &messages);

// Flushes standard output. If it could not be written, says so in one line and
// gives 1; otherwise gives status.
int cli_finish(const cli_program &program, int status);
