#pragma once

#include <cstddef>

// Aborts unless text is one JSON object with the report's seventeen keys in
// order, every number a valid int, and the whole within size - 1 bytes.
void check_report(const char *text, size_t size);

// Every fuzz target's nanosleep (the library's 50 ms sleep) returns at once.
extern "C" int __wrap_nanosleep(const struct timespec *, struct timespec *);
