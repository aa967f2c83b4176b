/* A program with functions of its own under the names the library uses
 * inside: linked with libombrix.a, both sets work, since the archive's only
 * global names are the six ombrix_ functions. */
#include <ombrix.h>
#include <stdio.h>
#include <string.h>

int cpuid_query(int leaf) {
  return leaf + 1;
}
int has_feature(const char *name) {
  return (int)strlen(name);
}
int count_physical_cores(void) {
  return 42;
}
int logical_cores(void) {
  return 7;
}

int main(void) {
  int ours = cpuid_query(1) == 2 && has_feature("abc") == 3 && count_physical_cores() == 42 &&
             logical_cores() == 7;
  int theirs = ombrix_has_feature("sse2") == 1 && ombrix_logical_cores() >= 1;
  printf("own=%d library=%d\n", ours, theirs);
  return ours && theirs ? 0 : 1;
}
