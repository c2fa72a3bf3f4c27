// A digest of output bytes, for the tests that tie a generation number to
// what the scanners or the recognisers give: FNV-1a, 64 bits, begun from
// fnv1a_start.
#pragma once
#include <cstdint>
#include <string>

constexpr uint64_t fnv1a_start = 0xcbf29ce484222325ULL;

inline uint64_t fnv1a(uint64_t h, const std::string &bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}
