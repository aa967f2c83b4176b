/* A loop the compiler vectorises with whatever the flags allow; the sum says
   the program ran to its end, whatever instructions it was built with. */
#include <stdio.h>

int main(void) {
  float a[1024];
  float sum = 0;
  for (int i = 0; i < 1024; ++i) a[i] = (float)i * 0.5f;
  for (int i = 0; i < 1024; ++i) sum += a[i] * a[i];
#ifdef __AVX2__
  const char *widest = "avx2";
#elif defined(__SSE2__)
  const char *widest = "sse2";
#else
  const char *widest = "x87";
#endif
  printf("sum %.0f %s\n", (double)sum, widest);
  return 0;
}
