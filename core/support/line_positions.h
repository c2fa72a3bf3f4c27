// Where a member's tokens stand, by line, as the index records them: each
// token's lines in the member, and enough of the member's line starts to
// reach any line without reading the file from its start.  The scan that
// reads a member records them; the database writer lays them out and
// ozwhere reads them back.  docs/oz-format.md gives the bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/support/buffer.h"
#include "core/support/varint.h"

// A line start is recorded once this many lines, or this many bytes, have
// passed since the one recorded before: a line is then reached by reading
// fewer than the step's lines, and fewer than the step's bytes and one
// line, from a recorded start.
constexpr uint32_t line_start_step = 64;
constexpr uint32_t line_start_bytes = 8192;

inline void put_varint(grow_array<uint8_t> *out, uint32_t v) {
  out->reserve(checked_add(out->count, varint_max_bytes));
  out->count += varint_put(out->items + out->count, v);
}

// Counts the lines of one file as its bytes go by, in order, and records
// its line starts (the gaps of lines and bytes from the one before, the
// first from line 1 at byte 0).  A file whose lines or gaps outgrow 32
// bits is LOST: the index keeps no positions for it, and it is read from
// its start.
struct line_recorder {
  uint64_t counted = 0;  // bytes whose newlines have been counted
  uint64_t line = 1;     // the line that holds byte COUNTED
  uint64_t size = 0;     // the file's size: no line starts at it
  uint64_t last_line = 1, last_offset = 0;
  uint32_t recorded = 0;
  bool lost = false;
  grow_array<uint8_t> gaps;

  void begin(uint64_t file_size) {
    counted = 0;
    line = 1;
    size = file_size;
    last_line = 1;
    last_offset = 0;
    recorded = 0;
    lost = false;
    gaps.clear();
  }

  // Counts the newlines of the N bytes at BYTES, which lie at OFFSET in the
  // file, that are not counted yet.
  void count(const char *bytes, size_t n, uint64_t offset) {
    const uint64_t stop = offset + n;
    if (counted >= stop) return;
    const char *p = bytes + (counted > offset ? counted - offset : 0);
    const char *end = bytes + n;
    while (const void *newline = memchr(p, '\n', static_cast<size_t>(end - p))) {
      p = static_cast<const char *>(newline) + 1;
      line++;
      const uint64_t start = offset + static_cast<uint64_t>(p - bytes);
      if (start < size &&
          (line - last_line >= line_start_step || start - last_offset >= line_start_bytes))
        record(start);
    }
    counted = stop;
  }

  void record(uint64_t start) {
    if (line > UINT32_MAX || start - last_offset > UINT32_MAX) {
      lost = true;
      return;
    }
    if (lost) return;
    put_varint(&gaps, static_cast<uint32_t>(line - last_line));
    put_varint(&gaps, static_cast<uint32_t>(start - last_offset));
    last_line = line;
    last_offset = start;
    recorded++;
  }

  // The member's line starts as the section holds them: the count, then
  // the gaps.
  void encode(grow_array<uint8_t> *out) const {
    put_varint(out, recorded);
    out->reserve(checked_add(out->count, gaps.count));
    if (gaps.count) memcpy(out->items + out->count, gaps.items, gaps.count);
    out->count += gaps.count;
  }
};

// A use record begins with a varint V, whose low bits say its form.  Most
// records are one line, and most lines have no kind (kinds will mark the
// uses that define a name), so:
//   V & 1 == 1: one line without a kind, V alone: the line less 1 is V >> 1;
//   V & 3 == 2: one line of a kind K from 1 to use_short_kinds - 1, V
//     alone: K is (V >> 2) % use_short_kinds, the line less 1 V >> 7;
//   V & 3 == 0: H = V >> 2, the lines L = H >> 1, H's low bit saying whether
//     kinds follow; then the L lines (the first less 1, each later one less
//     the one before, less 1), then, when flagged, a kind for each line.
// A one-line record whose line less 1 (or kind) has no room in its short
// form takes the last; a record holds at most use_record_most_lines lines,
// so that its V stays within 32 bits.
constexpr uint32_t use_short_kinds = 32;
constexpr uint32_t use_record_short_lines = uint32_t{1} << 31;
constexpr uint32_t use_record_kind_lines = uint32_t{1} << 25;
constexpr size_t use_record_most_lines = (size_t{1} << 29) - 1;

// Whether a record of COUNT lines without kinds, the first FIRST, is
// written as V alone.
inline bool use_record_is_short(size_t count, uint32_t first) {
  return count == 1 && first - 1 < use_record_short_lines;
}

// Appends to OUT one use record: the COUNT lines at LINES (increasing,
// from 1; COUNT at most use_record_most_lines) and, unless KINDS is null,
// the kind of the use on each (0 a plain use).  Kinds that are all 0 are
// written as none, so a reader never finds kinds flagged on plain uses.
inline void put_use_record(grow_array<uint8_t> *out, const uint32_t *lines, size_t count,
                           const uint32_t *kinds = nullptr) {
  if (kinds != nullptr) {
    size_t k = 0;
    while (k < count && kinds[k] == 0) k++;
    if (k == count) kinds = nullptr;
  }
  if (kinds == nullptr && use_record_is_short(count, count ? lines[0] : 0)) {
    put_varint(out, (lines[0] - 1) << 1 | 1);
    return;
  }
  if (count == 1 && kinds != nullptr && kinds[0] < use_short_kinds &&
      lines[0] - 1 < use_record_kind_lines) {
    put_varint(out, (lines[0] - 1) << 7 | kinds[0] << 2 | 2);
    return;
  }
  put_varint(out, static_cast<uint32_t>(count << 3 | (kinds != nullptr ? 4 : 0)));
  for (size_t k = 0; k < count; k++) put_varint(out, k == 0 ? lines[0] - 1 : lines[k] - lines[k - 1] - 1);
  if (kinds != nullptr)
    for (size_t k = 0; k < count; k++) put_varint(out, kinds[k]);
}

// The bytes of the use record at P (a record that a writer of ours made,
// ending before END); 0 when it does not read.
inline size_t use_record_length(const uint8_t *p, const uint8_t *end) {
  const uint8_t *at = p;
  uint32_t v, skipped;
  if (!varint_get(&at, end, &v)) return 0;
  if ((v & 3) == 0) {
    const uint32_t h = v >> 2;
    const uint32_t values = (h >> 1) * ((h & 1) ? 2 : 1);
    for (uint32_t k = 0; k < values; k++)
      if (!varint_get(&at, end, &skipped)) return 0;
  }
  return static_cast<size_t>(at - p);
}
