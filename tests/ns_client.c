/* A client of the shared object for the strange-system test: the report on
 * the first line, the logical count on the second. */
#include <stdio.h>
#include <unistd.h>

#include "ombrix.h"

/* In a sanitizer build, LeakSanitizer lists the process's threads through
 * /proc at exit and gives up when /proc is gone (the missing-file case mounts
 * an empty tmpfs there). It asks this function first; elsewhere it is never
 * called. */
int __lsan_is_turned_off(void) {
  return access("/proc/self", F_OK) != 0;
}

int main(void) {
  printf("%s\n%d\n", ombrix_get_json(), ombrix_logical_cores());
  return 0;
}
