// Unsigned LEB128 integers of up to 32 bits: seven bits a byte, low bits
// first, the top bit set on every byte but the last.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t varint_max_bytes = 5;

inline size_t varint_length(uint32_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    n++;
  }
  return n;
}

// Writes V at OUT, which has room for varint_max_bytes; returns the bytes used.
inline size_t varint_put(uint8_t *out, uint32_t v) {
  size_t n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  out[n++] = static_cast<uint8_t>(v);
  return n;
}

// Reads one integer from *P, never past END.  False when the bytes end
// first, or the integer is longer than five bytes or wider than 32 bits.
inline bool varint_get(const uint8_t **p, const uint8_t *end, uint32_t *v) {
  const uint8_t *q = *p;
  uint32_t value = 0;
  for (size_t i = 0; i < varint_max_bytes; i++) {
    if (q == end) return false;
    uint8_t byte = *q++;
    if (i == varint_max_bytes - 1 && byte > 0x0F) return false;
    value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      *p = q;
      *v = value;
      return true;
    }
  }
  return false;
}
