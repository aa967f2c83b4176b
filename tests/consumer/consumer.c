/* A C program that links the installed library through pkg-config. */
#include <ombrix.h>
#include <stdio.h>

int main(void) {
  int sse2 = ombrix_has_feature("sse2");
  printf("%s sse2=%d cores=%d\n", ombrix_version(), sse2, ombrix_logical_cores());
  puts(ombrix_get_json());
  return sse2 == 1 ? 0 : 1;
}
