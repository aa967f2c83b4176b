/* The public header as a C program sees it: compiled as C99 with -pedantic,
 * linked against the shared object, run once. */
#include <stdio.h>
#include <string.h>

#include "ombrix.h"

#if OMBRIX_VERSION_MAJOR < 1 || OMBRIX_VERSION_MINOR < 0
#error the version macros are numbers usable in #if
#endif

int main(void) {
  const char *(*text_fns[])(void) = {ombrix_version, ombrix_last_error};
  int (*int_fns[])(void) = {ombrix_logical_cores, ombrix_current_mhz};
  int (*feature)(const char *) = ombrix_has_feature;
  const char *(*report)(void) = ombrix_get_json;
  char from_parts[32];
  /* The header's version macros agree with each other and with the library. */
  snprintf(from_parts, sizeof from_parts, "%d.%d.%d", OMBRIX_VERSION_MAJOR, OMBRIX_VERSION_MINOR,
           OMBRIX_VERSION_PATCH);
  if (strcmp(from_parts, OMBRIX_VERSION_STRING) != 0) return 1;
  if (strcmp(text_fns[0](), OMBRIX_VERSION_STRING) != 0 || strcmp(text_fns[1](), "") != 0) return 1;
  if (int_fns[0]() < 1 || feature("x64") != 1 || feature(NULL) != -1) return 1;
  (void)int_fns[1];
  (void)report;
  puts("ok");
  return 0;
}
