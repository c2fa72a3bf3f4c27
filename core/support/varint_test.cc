/*
 * Checks the varint functions against hand-written encodings and against each other. Accepted
 * integers must round-trip, alone, before other bytes and in a row. Refused ones all go through
 * expect_refused, which also checks that the caller's pointer and value are untouched.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/support/varint.h"

namespace {

using bytes = std::vector<uint8_t>;

// Reads one integer from the whole of B; *USED gets the bytes consumed.
bool get(const bytes &b, uint32_t *v, size_t *used) {
  const uint8_t *p = b.data();
  bool ok = varint_get(&p, b.data() + b.size(), v);
  *used = static_cast<size_t>(p - b.data());
  return ok;
}

TEST(varint, values_at_every_length_edge_round_trip) {
  // Each pair straddles a change of length, as 127 in one byte and 128 in two. 300 shows the
  // order: its low seven bits are 0x2C, written 0xAC with the top bit set, and 300 >> 7 leaves
  // 0x02.
  struct {
    uint32_t value;
    bytes encoded;
  } cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {(1u << 14) - 1, {0xFF, 0x7F}},
      {1u << 14, {0x80, 0x80, 0x01}},
      {(1u << 21) - 1, {0xFF, 0xFF, 0x7F}},
      {1u << 21, {0x80, 0x80, 0x80, 0x01}},
      {(1u << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}},
      {1u << 28, {0x80, 0x80, 0x80, 0x80, 0x01}},
      {0x87654321, {0xA1, 0x86, 0x95, 0xBB, 0x08}},
      {UINT32_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    // Three bytes longer than the longest encoding, so out[n] exists even when n is 5.
    uint8_t out[varint_max_bytes + 3] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    size_t n = varint_put(out, c.value);
    EXPECT_EQ(bytes(out, out + n), c.encoded);
    EXPECT_EQ(varint_length(c.value), n);
    EXPECT_EQ(out[n], 0xEE) << "wrote past its own bytes";

    // Read back alone, and followed by other bytes that it must leave.
    for (const bytes &tail : {bytes{}, bytes{0x05}, bytes{0x80, 0x80}}) {
      // The tail of 0x80 bytes would be swallowed by a reader that did not stop at the first byte
      // with its top bit clear.
      bytes b = c.encoded;
      b.insert(b.end(), tail.begin(), tail.end());
      uint32_t v = 0xDEADBEEF;
      size_t used = 0;
      ASSERT_TRUE(get(b, &v, &used));
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(used, c.encoded.size());
    }
  }
}

TEST(varint, integers_one_after_another_are_read_in_turn) {
  std::vector<uint32_t> values = {0, 128, UINT32_MAX, 1u << 21, 127, 1u << 28, 5};
  bytes b;
  for (uint32_t v : values) {
    uint8_t out[varint_max_bytes];
    size_t n = varint_put(out, v);
    b.insert(b.end(), out, out + n);
  }
  const uint8_t *p = b.data();
  for (uint32_t expected : values) {
    uint32_t v;
    ASSERT_TRUE(varint_get(&p, b.data() + b.size(), &v));
    EXPECT_EQ(v, expected);
  }
  // The reads must have used up exactly the bytes written; from here p equals the end, so one more
  // read fails.
  EXPECT_EQ(p, b.data() + b.size());
  uint32_t v;
  EXPECT_FALSE(varint_get(&p, b.data() + b.size(), &v));
}

// A refused integer moves nothing and stores nothing.
void expect_refused(const bytes &b, const char *what) {
  uint32_t v = 0xDEADBEEF;
  // An exact-size copy on the heap, so a read past the end is caught.
  std::vector<uint8_t> exact(b.begin(), b.end());
  // With no bytes, start and end are both null, so a reader that looked at a byte before comparing
  // with the end would crash.
  const uint8_t *start = exact.empty() ? nullptr : exact.data();
  const uint8_t *p = start;
  EXPECT_FALSE(varint_get(&p, start + exact.size(), &v)) << what;
  EXPECT_EQ(p, start) << what;
  EXPECT_EQ(v, 0xDEADBEEF) << what;
}

TEST(varint, integers_cut_short_are_refused_at_every_length) {
  // Every byte before the last has its top bit set, so any shorter prefix still asks for more and
  // must run into the end.
  for (uint32_t value : {128u, (1u << 14) - 1, 1u << 14, 1u << 21, 1u << 28, UINT32_MAX}) {
    uint8_t out[varint_max_bytes];
    size_t n = varint_put(out, value);
    for (size_t cut = 0; cut < n; cut++)
      expect_refused(bytes(out, out + cut), ("cut " + std::to_string(value) + " at " +
                                             std::to_string(cut)).c_str());
  }
  expect_refused({}, "no bytes at all");
}

TEST(varint, integers_wider_than_32_bits_or_longer_than_5_bytes_are_refused) {
  // The fifth byte carries bits 28 and up, so only its low four bits fit: 0x0F is the largest
  // allowed, and 0x10 would be bit 32. A continuation bit there also exceeds 0x0F, so the longer
  // cases are refused at the fifth byte, whatever follows.
  struct {
    bytes b;
    const char *what;
  } cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, "bit 32 set in the fifth byte"},
      {{0x80, 0x80, 0x80, 0x80, 0x10}, "only bit 32 set"},
      {{0x80, 0x80, 0x80, 0x80, 0x70}, "high bits of the fifth byte"},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, "six bytes, the last a zero"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x8F, 0x00}, "six bytes, UINT32_MAX and a continuation"},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, "ten bytes"},
      {{0x81, 0x80, 0x80, 0x80, 0x80}, "five continuation bytes and the end"},
  };
  for (const auto &c : cases) expect_refused(c.b, c.what);
}

}  // namespace
