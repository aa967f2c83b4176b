// UTF-8 as a JSON string may carry it raw. Shared by the report's escaping and
// the tools' error lines, so that both take the same bytes for text.
#ifndef OMBRIX_UTF8_H
#define OMBRIX_UTF8_H

#include <cstddef>

// Length of the valid UTF-8 sequence at s (1 to 4), or 0 if the byte at s does
// not start one. Overlong forms, surrogates and code points above U+10FFFF are
// not valid. s is NUL-terminated: a sequence cut by the end fails at the NUL.
inline size_t utf8_sequence(const unsigned char *s) {
  const unsigned char b = s[0];
  if (b < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xbf;  // bounds of the second byte
  if (b >= 0xc2 && b <= 0xdf) {
    len = 2;
  } else if (b >= 0xe0 && b <= 0xef) {
    len = 3;
    if (b == 0xe0) lo = 0xa0;
    if (b == 0xed) hi = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    len = 4;
    if (b == 0xf0) lo = 0x90;
    if (b == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (s[1] < lo || s[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i) {
    if (s[i] < 0x80 || s[i] > 0xbf) return 0;
  }
  return len;
}

#endif
