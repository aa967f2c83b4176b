// The compilers --cflags speaks for, a row per release: GCC 11 to 15 and
// clang 14 to 22, each with the -march= names it takes and the instruction
// sets each name brings in that release (isa.h). The releases differ: GCC 12
// has no znver4, its sapphirerapids still brings AVX512-VP2INTERSECT, GCC 13
// dropped it; clang's sets differ from GCC's for a dozen names.
#pragma once

#include <string>
#include <vector>

#include "ask/isa.h"

struct compiler {
  compiler_family family;
  int version;  // the major release: 12 for gcc 12.2.0
};

// "gcc-12", "gcc-12.2.0", "clang-22", "clang-22.1.8" (as -dumpversion prints
// the release); false for any other text or a release the table lacks.
bool parse_compiler(const char *text, compiler &out);

// "gcc-11 to gcc-15, clang-14 to clang-22", for a usage error.
std::string known_compilers();

// How a release's rows are known: held against the compiler itself (Debian
// has it), read off its source, or bridged where no dated source was found
// (the names of the release below, each with the sets of both neighbours).
enum class rows_known { checked, source, bridged };
rows_known release_rows_known(const compiler &c);

// The newest GCC of the table: what --cflags speaks for without a name.
compiler newest_gcc();

// The vendor whose processors a name is for; LEVEL for the x86-64 levels.
enum class name_vendor { INTEL, AMD, ZHAOXIN, LEVEL };

struct march_name {
  const char *name;
  name_vendor vendor;
  isa_set features;  // every set the name brings in that release
};

// Every -march= name the release takes for a 64-bit target, in the order of
// its own list.
std::vector<march_name> march_names(const compiler &c);

// The sets a name brings in that release; false where it does not take it.
bool name_features(const compiler &c, const char *name, isa_set &features);

// Whether the release takes name only in a 32-bit compile (-m32): the names
// GCC's driver gives processors without long mode (pentium-m, athlon-4,
// prescott, i386, ...), which no 64-bit list holds.
bool takes_32bit_name(const compiler &c, const char *name);

// The sets such a name brings in that release, cmpxchg8b and cmov among
// them where the name emits those instructions; false where it does not
// take the name.
bool name32_features(const compiler &c, const char *name, isa_set &features);

// Those names, in the table's order.
std::vector<const char *> names_32bit(const compiler &c);
