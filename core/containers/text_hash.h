// The hash of a token text, a word at a time.  The workers that take a
// member's repeats out compute it once per text, and the index builder
// keys its table by the same value, so a text is hashed once in a run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint32_t text_hash(const char *p, size_t n) {
  uint64_t h = 0x9e3779b97f4a7c15u ^ n;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdu;
    h ^= h >> 32;
  }
  uint64_t w = 0;
  memcpy(&w, p, n);
  h = (h ^ w) * 0xc4ceb9fe1a85ec53u;
  return static_cast<uint32_t>(h ^ (h >> 29));
}
