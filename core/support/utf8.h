// What counts as UTF-8: the text scanner's --utf8 reads its characters by
// it, and the JSON output decides by it whether a text is written as text.
#pragma once
#include <cstddef>
#include <cstdint>

// The length of the well-formed UTF-8 sequence of 2 to 4 bytes at P, a
// byte of 0x80 or more, with its code point in *CODE; 0 when the bytes
// there form none.  Well-formed is the shortest form of a code point up to
// U+10FFFF that is no surrogate: the range of the second byte, which
// depends on the first, rules out the rest (Unicode's table of well-formed
// byte sequences).
inline size_t utf8_sequence(const unsigned char *p, const unsigned char *end, int32_t *code) {
  const unsigned b0 = p[0];
  const auto left = static_cast<size_t>(end - p);
  auto follows = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (b0 < 0xC2 || b0 > 0xF4 || left < 2) return 0;
  if (b0 < 0xE0) {
    if (!follows(p[1])) return 0;
    *code = static_cast<int32_t>((b0 & 0x1F) << 6 | (p[1] & 0x3Fu));
    return 2;
  }
  unsigned low = 0x80, high = 0xBF;
  if (b0 == 0xE0) low = 0xA0;        // shorter forms of U+0000-U+07FF
  else if (b0 == 0xED) high = 0x9F;  // the surrogates U+D800-U+DFFF
  else if (b0 == 0xF0) low = 0x90;   // shorter forms of U+0000-U+FFFF
  else if (b0 == 0xF4) high = 0x8F;  // beyond U+10FFFF
  if (p[1] < low || p[1] > high || left < 3 || !follows(p[2])) return 0;
  if (b0 < 0xF0) {
    *code = static_cast<int32_t>((b0 & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu));
    return 3;
  }
  if (left < 4 || !follows(p[3])) return 0;
  *code = static_cast<int32_t>((b0 & 0x07) << 18 | (p[1] & 0x3Fu) << 12 |
                               (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu));
  return 4;
}
