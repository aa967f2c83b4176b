#include "speak/compiler_arg.h"

#include <cstring>
#include <string>

compiler chosen_compiler(const cli_program &program, const char *value,
                         std::vector<const char *> &operands, bool any_operand) {
  if (value == nullptr && !operands.empty() &&
      (any_operand || strncmp(operands[0], "gcc-", 4) == 0 ||
       strncmp(operands[0], "clang-", 6) == 0)) {
    value = operands[0];
    operands.erase(operands.begin());
  }
  if (value == nullptr) return newest_gcc();
  compiler c;
  if (!parse_compiler(value, c))
    cli_usage_error(program, std::string("unknown compiler '") + value + "': the known ones are " +
                                 known_compilers() + " (a release as -dumpversion prints it, " +
                                 "gcc-12.2.0, is taken too)");
  return c;
}
