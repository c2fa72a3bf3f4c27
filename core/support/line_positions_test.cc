#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/support/line_positions.h"

namespace {

using bytes = std::vector<uint8_t>;

// Each record in the form its lines and kinds call for, and its length
// read back from its bytes alone, as the writer lays records out.
TEST(use_record, each_record_takes_the_shortest_form_that_holds_it) {
  struct {
    const char *what;
    std::vector<uint32_t> lines, kinds;  // no kinds: none given
    bytes encoded;
  } cases[] = {
      {"no lines", {}, {}, {0x00}},
      {"line 1", {1}, {}, {0x01}},
      {"line 64, the last in a byte", {64}, {}, {0x7F}},
      {"line 65", {65}, {}, {0x81, 0x01}},
      {"the last line of the short form", {1u << 31}, {}, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"the line after it", {(1u << 31) + 1}, {}, {0x08, 0x80, 0x80, 0x80, 0x80, 0x08}},
      {"two lines", {3, 4}, {}, {0x10, 0x02, 0x00}},
      {"a plain use given as kind 0", {3}, {0}, {0x05}},
      {"plain uses given as kinds 0", {3, 4}, {0, 0}, {0x10, 0x02, 0x00}},
      {"a line of a kind", {3}, {5}, {0x96, 0x02}},
      {"the last line and kind of that form", {1u << 25}, {31}, {0xFE, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"a kind past that form", {3}, {32}, {0x0C, 0x02, 0x20}},
      {"a line past that form", {(1u << 25) + 1}, {1}, {0x0C, 0x80, 0x80, 0x80, 0x10, 0x01}},
      {"two lines with kinds", {10, 11}, {5, 0}, {0x14, 0x09, 0x00, 0x05, 0x00}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    grow_array<uint8_t> out;
    out.push(0xAA);  // a record is appended to what is there
    put_use_record(&out, c.lines.data(), c.lines.size(), c.kinds.empty() ? nullptr : c.kinds.data());
    ASSERT_GE(out.count, 1u);
    EXPECT_EQ(out.items[0], 0xAA);
    EXPECT_EQ(bytes(out.items + 1, out.items + out.count), c.encoded);
    // The next record's first byte after it: the length stops short of it.
    out.push(0x01);
    EXPECT_EQ(use_record_length(out.items + 1, out.items + out.count), c.encoded.size());
    // Cut anywhere, it does not read.
    for (size_t n = 0; n < c.encoded.size(); n++)
      EXPECT_EQ(use_record_length(out.items + 1, out.items + 1 + n), 0u) << n;
  }
}

}  // namespace
