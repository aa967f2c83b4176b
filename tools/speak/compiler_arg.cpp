/*
 * Turns the text of a COMPILER argument into a compiler value, or ends the program with a usage
 * error. Given text goes through parse_compiler; for nullptr the compiler in use is looked up, and
 * its state decides between returning it, falling back to the newest GCC with a note, and an error
 * that shows what was found.
 */
#include "speak/compiler_arg.h"

#include <cstring>
#include <string>

#include "ask/compiler_in_use.h"

namespace {

// Text a compiler printed, at most 80 bytes of it (cli_error shows every
// control character escaped, on one line).
std::string shown(const std::string &text) {
  return text.size() > 80 ? text.substr(0, 80) + "..." : text;
}

}  // namespace

compiler compiler_named(const cli_program &program, const char *text) {
  const std::string known = "the known ones are " + known_compilers();
  if (text == nullptr) {
    const compiler_in_use found = find_compiler_in_use();
    switch (found.state) {
      case compiler_in_use::known:
        return found.c;
      case compiler_in_use::none: {
        const compiler c = newest_gcc();
        cli_error(program,
                  "note: no compiler to ask (" +
                      std::string(found.command == "cc" ? "CC is not set and PATH has no cc"
                                                        : shown(found.command) + " does not run") +
                      "): the flags are for gcc-" + std::to_string(c.version));
        return c;
      }
      // cli_usage_error does not return, so neither this case nor the next one falls through, and
      // parse_compiler is not reached from them with a null text.
      case compiler_in_use::other_compiler:
        cli_usage_error(program, "the compiler in use, " + shown(found.command) +
                                     ", is neither GCC nor clang (its --version says '" +
                                     shown(found.said) + "'): " + known +
                                     "; name one with --cflags=COMPILER");
      case compiler_in_use::other_release:
        cli_usage_error(program, "the compiler in use, " + shown(found.command) + ", is " +
                                     shown(found.said) + ", a release the tables lack: " + known +
                                     "; name one with --cflags=COMPILER");
    }
  }
  compiler c;
  if (!parse_compiler(text, c))
    cli_usage_error(program,
                    std::string("unknown compiler '") + text + "': " + known +
                        " (a release as -dumpversion prints it, gcc-12.2.0, is taken too)");
  return c;
}

bool names_a_compiler(const char *operand) {
  return strncmp(operand, "gcc-", 4) == 0 || strncmp(operand, "clang-", 6) == 0;
}
