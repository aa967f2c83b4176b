// The compiler a build here would use, found as make finds it: the command
// $CC names (a word on PATH, a full path, or words such as "ccache gcc"),
// or else cc on PATH. It is asked, as its own users ask it, for -dumpversion
// and --version: GCC says its release in -dumpversion ("12" or "12.2.0"),
// again in its first line, and names the Free Software Foundation in its
// copyright line; clang says
// "clang version 16.0.6" in its first line, whatever the vendor before it
// (Debian, Ubuntu, AMD). No other compiler is taken for either.
#pragma once

#include <string>

#include "ask/compilers.h"

struct compiler_in_use {
  enum { none, known, other_compiler, other_release } state = none;
  compiler c{};         // for known
  std::string command;  // how it was named: "$CC 'ccache gcc'", "cc"
  std::string said;     // for the others: its version line, or "gcc 10.2.1"
};

// What the compiler in use is. none where it cannot be asked ($CC names
// nothing that runs, or $CC is unset or empty and PATH has no cc).
compiler_in_use find_compiler_in_use();

// What the answers to -dumpversion and --version say: known with the
// release where both name GCC or clang and the tables know the release.
compiler_in_use identify_compiler(const std::string &dumpversion, const std::string &version);
