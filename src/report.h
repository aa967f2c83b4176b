// The report, written into a caller's buffer. ombrix_get_json is write_report
// with g_json and "/proc/cpuinfo"; the replay tool gives the three values that
// come from the running machine rather than from CPUID.
#pragma once

#include <cstddef>

// Writes s as JSON string contents: quote and backslash escaped, bytes below
// 0x20 as \u00XX, valid UTF-8 copied, every byte outside a valid UTF-8
// sequence as \ufffd. Stops before a piece that would not fit; always
// NUL-terminates when out_size > 0. Returns the length written.
size_t json_escape(const char *s, char *out, size_t out_size);

// Runs every probe in order, measuring the clock and counting processors here,
// and writes the seventeen-field line into out.
void write_report(char *out, size_t out_size, const char *cpuinfo_path);

// The report's fields that the running machine decides.
struct machine_values {
  int current_mhz;
  int logical_cores;
  int physical_cores;
};

// The same report with those three fields given: no sleep, no file.
void write_report_with(char *out, size_t out_size, const machine_values &machine);
