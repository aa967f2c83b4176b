/*
 * Turns a compiler's name into a compiler, ending the program on an unknown one, and tells by
 * prefix whether an operand is such a name.
 */
#include "speak/compiler_arg.h"

#include <cstring>
#include <string>

compiler compiler_named(const cli_program &program, const char *text) {
  if (text == nullptr) return newest_gcc();
  compiler c;
  if (!parse_compiler(text, c))
    cli_usage_error(program, std::string("unknown compiler '") + text + "': the known ones are " +
                                 known_compilers() + " (a release as -dumpversion prints it, " +
                                 "gcc-12.2.0, is taken too)");
  return c;
}

bool names_a_compiler(const char *operand) {
  // The lengths count the dash, so "gcc" alone does not match.
  return strncmp(operand, "gcc-", 4) == 0 || strncmp(operand, "clang-", 6) == 0;
}
