// The COMPILER of --cflags: the option's own value (--cflags=gcc-12), or the
// operand after it (--cflags gcc-12), or the newest GCC where none is given.
// A name the tables do not know is a usage error that lists those they do.
#pragma once

#include <vector>

#include "ask/compilers.h"
#include "speak/cli.h"

// value is the option's value (nullptr: none). Without one, the first
// operand names the compiler and is taken out of operands: any operand where
// the program takes no others (any_operand), else only one that begins with
// "gcc-" or "clang-".
compiler chosen_compiler(const cli_program &program, const char *value,
                         std::vector<const char *> &operands, bool any_operand);
