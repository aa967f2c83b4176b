// What the tables say of one compiler release, for test_cflags.py to hold
// against the compiler itself: a line per -m flag the release takes
// ("flag avx512vl __AVX512VL__", "-" where it predefines nothing), then a
// line per -march= name with the macros of every set it brings
// ("march znver3 __ADX__ __AES__ ..."), then a line per name it takes only in
// a 32-bit compile with the names of every set it brings, those without a
// flag among them ("march32 pentium-m cmov mmx sse sse2 cmpxchg8b fxsr").
#include <cstdio>

#include "ask/compilers.h"
#include "ask/isa.h"

int main(int argc, char **argv) {
  compiler c{};
  if (argc != 2 || !parse_compiler(argv[1], c)) {
    fprintf(stderr, "usage: print_compiler_table gcc-N|clang-N\n");
    return 2;
  }
  for (const size_t i : isa_flag_rows()) {
    if (isa_known(ISAS[i], c.family, c.version))
      printf("flag %s %s\n", ISAS[i].name, ISAS[i].macro != nullptr ? ISAS[i].macro : "-");
  }
  for (const march_name &n : march_names(c)) {
    printf("march %s", n.name);
    for (const size_t i : isa_flag_rows()) {
      if (n.features[i] && ISAS[i].macro != nullptr) printf(" %s", ISAS[i].macro);
    }
    printf("\n");
  }
  for (const char *name : names_32bit(c)) {
    isa_set sets;
    name32_features(c, name, sets);
    printf("march32 %s", name);
    for (size_t i = 0; i < ISA_ROWS; ++i) {
      if (sets[i]) printf(" %s", ISAS[i].name);
    }
    printf("\n");
  }
  return 0;
}
