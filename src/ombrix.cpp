// The exported frame. The six ombrix_ functions are the whole ABI (see
// ombrix.map); g_err and g_json are the only storage that outlives a call. The
// report itself is written by report.cpp, on the caller's stack.
#include "ombrix.h"

#include "core_count.h"
#include "cpu_probe.h"
#include "report.h"

namespace {

char g_err[256];
char g_json[8192];

const char VERSION[] = OMBRIX_VERSION_STRING;

}  // namespace

extern "C" {

const char *ombrix_version(void) {
  return VERSION;
}

const char *ombrix_last_error(void) {
  return g_err;
}

int ombrix_logical_cores(void) {
  return logical_cores();
}

int ombrix_has_feature(const char *name) {
  return has_feature(name);
}

int ombrix_current_mhz(void) {
  return measure_mhz();
}

const char *ombrix_get_json(void) {
  g_err[0] = '\0';
  write_report(g_json, sizeof g_json, "/proc/cpuinfo");
  return g_json;
}

}  // extern "C"
