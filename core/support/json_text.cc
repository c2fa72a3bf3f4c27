/*
 * Appends strings, raw bytes and numbers to a text_buffer as JSON. A string is escaped straight
 * into reserved space while its UTF-8 is checked, so one pass does both. When that check fails,
 * append_json_data cuts the buffer back to where it began and writes the same bytes in base64.
 */
#include "core/support/json_text.h"

#include <cstdint>
#include <cstring>

#include "core/support/utf8.h"

namespace {

// What a byte of a string becomes: 0, itself; 1, a two-character escape;
// 2, \u00XX (the control characters without a short form).  Bytes of 0x80
// and more are themselves once their sequence is found well-formed.
struct escape_table {
  uint8_t kind[256] = {};
  char short_form[256] = {};
  constexpr escape_table() {
    for (int c = 0; c < 0x20; c++) kind[c] = 2;
    const char pairs[][2] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                             {'\n', 'n'}, {'\r', 'r'},  {'\t', 't'}};
    for (const auto &p : pairs) {
      kind[static_cast<uint8_t>(p[0])] = 1;
      short_form[static_cast<uint8_t>(p[0])] = p[1];
    }
  }
};
constexpr escape_table escapes;

// Writes the escaped form of P[0..N) at TO, which has room for 6 × N
// bytes; returns the end, or null when the bytes are not UTF-8.
char *escape_into(char *to, const unsigned char *p, size_t n) {
  static const char hex[] = "0123456789abcdef";
  const unsigned char *end = p + n;
  while (p < end) {
    unsigned char c = *p;
    if (c >= 0x80) {
      int32_t code;
      // The whole sequence is copied at once, so the switch below sees only ASCII.
      size_t length = utf8_sequence(p, end, &code);
      if (length == 0) return nullptr;
      memcpy(to, p, length);
      to += length;
      p += length;
      continue;
    }
    p++;
    switch (escapes.kind[c]) {
      case 0:
        *to++ = static_cast<char>(c);
        break;
      case 1:
        *to++ = '\\';
        *to++ = escapes.short_form[c];
        break;
      default:
        memcpy(to, "\\u00", 4);
        // The byte's two hex digits, high one first: 0x1f gives 1 and f.
        to[4] = hex[c >> 4];
        to[5] = hex[c & 15];
        to += 6;
    }
  }
  return to;
}

void append_base64(text_buffer *out, const unsigned char *p, size_t n) {
  static const char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each full group of three bytes takes 4 digits, and the extra 4 cover a padded tail: 5 bytes
  // reserve 4 + 4.
  out->reserve(checked_add(out->length, checked_add(n / 3 * 4, 4)));
  char *to = out->data + out->length;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = uint32_t{p[i]} << 16 | uint32_t{p[i + 1]} << 8 | p[i + 2];
    to[0] = digits[v >> 18];
    to[1] = digits[v >> 12 & 63];
    to[2] = digits[v >> 6 & 63];
    to[3] = digits[v & 63];
    to += 4;
  }
  if (i < n) {
    // One or two bytes are left, and zero bits fill the group. The bytes ff fe make 0xfffe00,
    // whose digits 63, 63 and 56 give "//4="; ff alone gives "/w==".
    uint32_t v = uint32_t{p[i]} << 16 | (i + 1 < n ? uint32_t{p[i + 1]} << 8 : 0);
    to[0] = digits[v >> 18];
    to[1] = digits[v >> 12 & 63];
    to[2] = i + 1 < n ? digits[v >> 6 & 63] : '=';
    to[3] = '=';
    to += 4;
  }
  out->length = static_cast<size_t>(to - out->data);
  out->data[out->length] = '\0';
}

}  // namespace

bool append_json_string(text_buffer *out, const char *bytes, size_t length) {
  // The worst case is six bytes for each input byte, plus the two quotes, so escape_into needs no
  // bounds checks.
  out->reserve(checked_add(out->length, checked_add(checked_size(length, 6), 2)));
  char *to = out->data + out->length;
  *to++ = '"';
  to = escape_into(to, reinterpret_cast<const unsigned char *>(bytes), length);
  if (to == nullptr) {
    // The opening quote overwrote the terminator; the length was never changed, so restoring that
    // byte is enough.
    out->data[out->length] = '\0';
    return false;
  }
  *to++ = '"';
  out->length = static_cast<size_t>(to - out->data);
  out->data[out->length] = '\0';
  return true;
}

void append_json_data(text_buffer *out, const char *bytes, size_t length) {
  size_t mark = out->length;
  out->append("{\"text\":", 8);
  if (!append_json_string(out, bytes, length)) {
    out->truncate(mark);
    out->append("{\"bytes\":\"", 10);
    append_base64(out, reinterpret_cast<const unsigned char *>(bytes), length);
    out->append('"');
  }
  out->append('}');
}

void append_json_number(text_buffer *out, unsigned long long n) {
  // Digits come out lowest first, so they fill the array from its end; a 64-bit value needs at
  // most 20.
  char digits[24];
  char *p = digits + sizeof digits;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  out->append(p, static_cast<size_t>(digits + sizeof digits - p));
}
