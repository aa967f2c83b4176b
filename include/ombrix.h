/* ombrix: what processor is this?
 *
 * Six functions with no set-up. Every text returned lives in storage the
 * library owns; never free it. Nothing is cached: each call asks the processor
 * and the kernel again. */
#ifndef OMBRIX_H
#define OMBRIX_H

#if defined(__GNUC__)
#define OMBRIX_API __attribute__((visibility("default")))
#else
#define OMBRIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version, "1.0.0". The same constant pointer on every call.
 * Never fails; does not sleep; safe on several threads at once. */
OMBRIX_API const char *ombrix_version(void);

/* The last error text: always the empty text in this version, never NULL, the
 * same pointer on every call. Does not sleep; safe on several threads at once,
 * but do not read it while ombrix_get_json runs (that call empties it). */
OMBRIX_API const char *ombrix_last_error(void);

/* The number of logical processors online (sysconf), at least 1: a failing or
 * zero answer gives 1. Does not sleep; safe on several threads at once. */
OMBRIX_API int ombrix_logical_cores(void);

/* Tests one named processor feature: 1 present, 0 absent, -1 for NULL or a
 * name the library does not know. Names are lower case and exact: "sse",
 * "sse2", "htt", "sse3", "ssse3", "fma", "sse41", "sse42", "popcnt", "aes",
 * "avx", "f16c", "rdrand", "hypervisor", "bmi1", "avx2", "bmi2", "rdseed",
 * "sha", "avx512f", and "x64" for long mode. Does not sleep; safe on several
 * threads at once. */
OMBRIX_API int ombrix_has_feature(const char *name);

/* The clock rate in MHz measured by the time-stamp counter across a 50 ms
 * sleep: this call blocks for about 50 ms. -1 when the monotonic clock shows no
 * elapsed time; -2147483648 when the rate falls outside the int range (a counter
 * that ran backwards). Safe on several threads at once. */
OMBRIX_API int ombrix_current_mhz(void);

/* The whole report as one line of JSON with seventeen fields, in a buffer the
 * library owns: the same pointer on every call, overwritten by the next call.
 * Sleeps about 50 ms (it measures the clock rate). Fields that cannot be
 * learnt carry their fallback ("Unknown" brand, 0 for caches and nominal
 * rates, the logical count for the physical count). Not reentrant: two calls
 * must not overlap, and the previous report must not be read while a call
 * runs; every other function may run beside it. */
OMBRIX_API const char *ombrix_get_json(void);

#ifdef __cplusplus
}
#endif

#endif /* OMBRIX_H */
