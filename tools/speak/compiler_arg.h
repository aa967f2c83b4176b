// The COMPILER of --cflags: the option's own value (--cflags=gcc-12), or an
// operand after it (--cflags gcc-12), or the newest GCC where none is given.
// A name the tables do not know is a usage error that lists those they do.
#pragma once

#include "ask/compilers.h"
#include "speak/cli.h"

// The compiler text names; nullptr names the newest GCC.
compiler compiler_named(const cli_program &program, const char *text);

// Whether an operand names a compiler rather than a file: it begins with
// "gcc-" or "clang-" (a dump of that name is read as ./gcc-12).
bool names_a_compiler(const char *operand);
