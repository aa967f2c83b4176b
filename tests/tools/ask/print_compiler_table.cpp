// What the tables say of one compiler release, for test_cflags.py to hold
// against the compiler itself: a line per -m flag the release takes
// ("flag avx512vl __AVX512VL__", "-" where it predefines nothing), then a
// line per -march= name with the macros of every set it brings
// ("march znver3 __ADX__ __AES__ ..."), then a line per name it takes only in
// a 32-bit compile ("march32 pentium-m").
#include <cstdio>

#include "ask/compilers.h"
#include "ask/isa.h"

int main(int argc, char **argv) {
  compiler c{};
  if (argc != 2 || !parse_compiler(argv[1], c)) {
    fprintf(stderr, "usage: print_compiler_table gcc-N|clang-N\n");
    return 2;
  }
  size_t count = 0;
  const isa_row *rows = isa_rows(count);
  for (size_t i = 0; i < count; ++i) {
    if (isa_known(rows[i], c.family, c.version))
      printf("flag %s %s\n", rows[i].name, rows[i].macro != nullptr ? rows[i].macro : "-");
  }
  for (const march_name &n : march_names(c)) {
    printf("march %s", n.name);
    for (size_t i = 0; i < count; ++i) {
      if (n.features[i] && rows[i].macro != nullptr) printf(" %s", rows[i].macro);
    }
    printf("\n");
  }
  for (const char *name : names_32bit(c)) printf("march32 %s\n", name);
  return 0;
}
