// The COMPILER of --cflags: the option's own value (--cflags=gcc-12), or an
// operand after it (--cflags gcc-12), or the compiler in use where none is
// given (compiler_in_use.h): $CC, else cc; the newest GCC, with a note, where
// none can be asked.
// A name the tables do not know is a usage error that lists those they do.
#pragma once

#include "ask/compilers.h"
#include "speak/cli.h"

// The compiler text names; nullptr names the compiler in use.
compiler compiler_named(const cli_program &program, const char *text);

// Whether an operand names a compiler rather than a file: it begins with
// "gcc-" or "clang-" (a dump of that name is read as ./gcc-12).
bool names_a_compiler(const char *operand);
