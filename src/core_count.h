// Logical and physical processor counts, from the kernel.
#pragma once

#include <cstdio>

// sysconf(_SC_NPROCESSORS_ONLN); 0 or below (a failure) gives 1.
int logical_cores();

// What sscanf(line, "<key> : %d", &value) == 1 decides, without sscanf's cost:
// key's words must start the line, each blank of the pattern matches any run
// of white space (none included), the number may have blanks before it and a
// sign, and one that does not fit is cut to an int as the C library cuts it.
// key is "physical id" or "core id": words joined by single blanks.
bool scan_id_line(const char *line, const char *key, int &value);

// The number of distinct (physical id, core id) pairs in a cpuinfo stream, at
// most 1024; 0 when the stream names none. The stream is left open.
int count_core_pairs(FILE *in);

// Physical cores counted from the file at path; the logical count when the
// file cannot be opened or names no core.
int count_physical_cores_at(const char *path);

// count_physical_cores_at("/proc/cpuinfo").
int count_physical_cores();
