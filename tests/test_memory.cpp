// The library's memory discipline, measured: the allocator calls of each
// exported function (counted by interposing the allocator in this program),
// and the stack that a whole report needs.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ombrix.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

// Counted on the test's own thread only, into fixed storage: the counter must
// not allocate.
thread_local bool t_counting = false;
struct Tally {
  int allocs = 0, frees = 0, live = 0;
  void *blocks[64] = {};
} g_tally;

void note_alloc(void *p) {
  if (!t_counting || p == nullptr) return;
  ++g_tally.allocs;
  for (void *&slot : g_tally.blocks) {
    if (slot == nullptr) {
      slot = p;
      ++g_tally.live;
      return;
    }
  }
}

void note_free(void *p) {
  if (!t_counting || p == nullptr) return;
  ++g_tally.frees;
  for (void *&slot : g_tally.blocks) {
    if (slot == p) {
      slot = nullptr;
      --g_tally.live;
      return;
    }
  }
}

}  // namespace

extern "C" {
void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  note_alloc(p);
  return p;
}
void *calloc(size_t n, size_t size) {
  void *p = __libc_calloc(n, size);
  note_alloc(p);
  return p;
}
void *realloc(void *old, size_t n) {
  note_free(old);
  void *p = __libc_realloc(old, n);
  note_alloc(p);
  return p;
}
void free(void *p) {
  note_free(p);
  __libc_free(p);
}
}

namespace {

template <typename F>
Tally count(F f) {
  g_tally = Tally{};
  t_counting = true;
  f();
  t_counting = false;
  return g_tally;
}

TEST(Memory, ReportAllocatesOnlyWhatOpeningCpuinfoCosts) {
  // The reference: the C library's own cost of opening and reading the file.
  const Tally file = count([] {
    FILE *in = fopen("/proc/cpuinfo", "r");
    char line[256];
    while (in != nullptr && fgets(line, sizeof line, in) != nullptr) {
    }
    if (in != nullptr) fclose(in);
  });
  // Without this, a malloc that was not interposed would make both counts 0
  // and the comparison below pass for nothing.
  ASSERT_GT(file.allocs, 0) << "the allocator calls are not being counted";
  const Tally report = count([] { ombrix_get_json(); });
  EXPECT_EQ(report.allocs, file.allocs);
  EXPECT_EQ(report.frees, report.allocs);
  EXPECT_EQ(report.live, 0) << "a block outlived the call";
  printf("ombrix_get_json: %d allocations, all freed (fopen, its buffer)\n", report.allocs);
}

TEST(Memory, EveryOtherFunctionAllocatesNothing) {
  struct {
    const char *what;
    void (*call)();
  } calls[] = {
      {"ombrix_version", [] { ombrix_version(); }},
      {"ombrix_last_error", [] { ombrix_last_error(); }},
      {"ombrix_logical_cores", [] { ombrix_logical_cores(); }},
      {"ombrix_has_feature",
       [] {
         for (const char *n : {"sse", "avx2", "x64", "hypervisor", "nope", ""})
           ombrix_has_feature(n);
       }},
      {"ombrix_current_mhz", [] { ombrix_current_mhz(); }},
  };
  for (const auto &c : calls) {
    const Tally t = count(c.call);
    EXPECT_EQ(t.allocs + t.frees, 0) << c.what;
  }
}

// Runs body on a thread whose whole stack is 32 KB, painted beforehand so that
// the deepest byte touched shows how much of it was used. glibc keeps the
// thread's descriptor and TLS at the top of that stack too.
size_t stack_used(void *(*body)(void *)) {
  constexpr size_t GUARD = 4096, STACK = 32 * 1024;
  char *region = static_cast<char *>(
      mmap(nullptr, GUARD + STACK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (region == MAP_FAILED) return 0;
  mprotect(region, GUARD, PROT_NONE);  // an overflow faults instead of scribbling
  char *stack = region + GUARD;
  memset(stack, 0xa5, STACK);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, STACK);
  pthread_t thread;
  const bool ran = pthread_create(&thread, &attr, body, nullptr) == 0;
  if (ran) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  size_t untouched = 0;
  while (untouched < STACK && static_cast<unsigned char>(stack[untouched]) == 0xa5) ++untouched;
  munmap(region, GUARD + STACK);
  return ran ? STACK - untouched : 0;
}

std::string g_report;

TEST(Memory, ReportFitsA32KStack) {
  const size_t idle = stack_used([](void *) -> void * { return nullptr; });
  const size_t used = stack_used([](void *) -> void * {
    g_report = ombrix_get_json();
    return nullptr;
  });
  ASSERT_GT(idle, 0u) << "no thread with a 32 KB stack could be started";
  EXPECT_EQ(g_report.rfind("{\"vendor\":", 0), 0u) << g_report;
  EXPECT_EQ(g_report.back(), '}');
  printf("ombrix_get_json: %zu bytes of stack (a thread doing nothing touches %zu of its own)\n",
         used - idle, idle);
  RecordProperty("stack_bytes", static_cast<int>(used - idle));
}

}  // namespace
