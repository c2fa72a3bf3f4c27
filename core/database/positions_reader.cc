/*
 * Decodes the positions section of a token database, which holds line starts for each member and
 * use records for each token, as varints packed in two blocks that tables of 32-bit offsets cut
 * into runs. open_positions checks the header and the two ends of each offset table, leaving a
 * view that points into the caller's file bytes, so those must outlive it. Each run is then read
 * with a cursor, through its begin, step and done functions, and is checked as it is decoded.
 * Cursors keep a pointer to the view, where a fault found at any stage is recorded.
 */
#include <cstring>

#include "core/database/positions.h"
#include "core/support/line_positions.h"
#include "core/support/varint.h"

const char *positions_fault_text(positions_fault fault) {
  switch (fault) {
    case positions_fault::none: return "no fault";
    case positions_fault::header_cut: return "the file ends inside its positions header";
    case positions_fault::signature: return "its positions section is missing";
    case positions_fault::header_length: return "its positions header length is too small";
    case positions_fault::counts:
      return "its positions counts differ from the token section's";
    case positions_fault::steps: return "its positions steps are 0";
    case positions_fault::section_cut: return "its positions reach past the end of the file";
    case positions_fault::start_offsets: return "a line-start offset is out of range";
    case positions_fault::line_starts: return "a member's line starts are malformed";
    case positions_fault::use_offsets: return "a use offset is out of range";
    case positions_fault::use_records: return "a token's use records are malformed";
  }
  // Reached only by a value that matches no enumerator; with no default case above, a compiler can
  // warn when a new fault has no text.
  return "unknown fault";
}

static positions_status damaged(positions_view *view, positions_fault fault) {
  positions_fail(view, fault);
  return positions_status::damaged;
}

// Reads the section header at S. The view's fields and BLOCKS are usable only after ok, since
// fields are loaded before they are checked; the offsets in BLOCKS count from S, not from the
// start of the file.
positions_status read_positions_header(const uint8_t *s, uint64_t available,
                                       uint32_t member_count, uint32_t token_count,
                                       positions_view *view, positions_blocks *blocks) {
  // Carried over the reset, because the caller has set it and the section's end in the file is
  // worked out from it.
  const uint64_t offset = view->offset;
  *view = positions_view{};
  view->offset = offset;
  if (available < sizeof positions_signature) return damaged(view, positions_fault::header_cut);
  if (memcmp(s, positions_signature, sizeof positions_signature) != 0)
    return damaged(view, positions_fault::signature);
  if (available < 12) return damaged(view, positions_fault::header_cut);
  // Tested before the full header length is required, so that another version is reported as such
  // even if its header is shorter. It is a status of its own, with no fault recorded.
  if (load_u32(s + 8) != positions_version) return positions_status::unknown_version;
  if (available < positions_header_bytes) return damaged(view, positions_fault::header_cut);
  const uint32_t header_length = load_u32(s + 12);
  view->member_count = load_u32(s + 16);
  view->token_count = load_u32(s + 20);
  view->line_step = load_u32(s + 24);
  view->byte_step = load_u32(s + 28);
  view->starts_length = load_u32(s + 32);
  view->uses_length = load_u32(s + 36);
  view->flags = load_u32(s + 40);
  view->definitions_generation = load_u32(s + 44);
  if (header_length < positions_header_bytes) return damaged(view, positions_fault::header_length);
  if (view->member_count != member_count || view->token_count != token_count)
    return damaged(view, positions_fault::counts);
  if (view->line_step == 0 || view->byte_step == 0) return damaged(view, positions_fault::steps);
  positions_blocks &b = *blocks;
  // The blocks start where the header says it ends, so a header longer than the fields read here
  // is skipped over.
  b.start_offsets = header_length;
  // Each offset table has one entry more than its count, and is widened to 64 bits so that a huge
  // count can't wrap. With a header length of 64, 3 members and starts_length 10, the starts begin
  // at 64 + 16 = 80 and the use offsets at 90, which need not be aligned.
  b.starts = b.start_offsets + 4 * (uint64_t{view->member_count} + 1);
  b.use_offsets = b.starts + view->starts_length;
  b.uses = b.use_offsets + 4 * (uint64_t{view->token_count} + 1);
  b.end = b.uses + view->uses_length;
  // The blocks follow one another, so this one comparison bounds all four.
  if (b.end > available) return damaged(view, positions_fault::section_cut);
  view->end = offset + b.end;
  return positions_status::ok;
}

positions_status open_positions(const uint8_t *file, size_t size, const token_index_view &tokens,
                                positions_view *view) {
  *view = positions_view{};
  if (tokens.version < 2 || tokens.positions_offset == 0) return positions_status::absent;
  view->offset = tokens.positions_offset;
  // Must come before the subtraction below, which would wrap for an offset past the end.
  if (tokens.positions_offset >= size) return damaged(view, positions_fault::header_cut);
  positions_blocks b;
  const uint8_t *s = file + tokens.positions_offset;
  positions_status status = read_positions_header(s, size - tokens.positions_offset,
                                                  tokens.member_count, tokens.token_count, view, &b);
  if (status != positions_status::ok) return status;
  view->start_offsets = s + b.start_offsets;
  view->starts = s + b.starts;
  view->use_offsets = s + b.use_offsets;
  view->uses = s + b.uses;
  // Only the first and last entries are checked here, so opening costs the same for any count; the
  // entries between are checked in pairs when a cursor begins.
  if (load_u32(view->start_offsets) != 0 ||
      load_u32(view->start_offsets + 4 * uint64_t{view->member_count}) != view->starts_length)
    return damaged(view, positions_fault::start_offsets);
  if (load_u32(view->use_offsets) != 0 ||
      load_u32(view->use_offsets + 4 * uint64_t{view->token_count}) != view->uses_length)
    return damaged(view, positions_fault::use_offsets);
  return positions_status::ok;
}

// SIZE is the member's length in bytes, which every start must lie below.
bool line_starts_begin(positions_view *view, uint32_t member, uint64_t size,
                       line_start_cursor *c) {
  *c = line_start_cursor{};
  c->view = view;
  c->last = {1, 0};
  if (member >= view->member_count) return positions_fail(view, positions_fault::start_offsets);
  const uint32_t begin = load_u32(view->start_offsets + 4 * uint64_t{member});
  const uint32_t end = load_u32(view->start_offsets + 4 * (uint64_t{member} + 1));
  if (begin > end || end > view->starts_length)
    return positions_fail(view, positions_fault::start_offsets);
  c->at = view->starts + begin;
  c->end = view->starts + end;
  c->line_step = view->line_step;
  c->size = size;
  // An empty run means no list was stored, unlike a stored count of 0, which takes a byte.
  if (begin == end) {
    c->none = true;
    return true;
  }
  // Each start takes two bytes at least.
  if (!varint_get(&c->at, c->end, &c->left) ||
      c->left > static_cast<uint64_t>(c->end - c->at) / 2)
    return positions_fail(view, positions_fault::line_starts);
  return true;
}

// False means either the end of the list or a fault. A fault leaves the count of starts left above
// 0, so line_starts_done fails too.
bool line_starts_next(line_start_cursor *c, line_start *out) {
  if (c->left == 0) return false;
  uint32_t lines, bytes;
  if (!varint_get(&c->at, c->end, &lines) || !varint_get(&c->at, c->end, &bytes) ||
      lines == 0 || bytes == 0 || lines > c->line_step)
    return positions_fail(c->view, positions_fault::line_starts);
  const line_start next = {c->last.line + lines, c->last.offset + bytes};
  if (next.line > UINT32_MAX || next.offset >= c->size)
    return positions_fail(c->view, positions_fault::line_starts);
  c->last = next;
  c->left--;
  *out = next;
  return true;
}

bool line_starts_done(line_start_cursor *c) {
  if (c->none) return true;
  if (c->left != 0 || c->at != c->end) return positions_fail(c->view, positions_fault::line_starts);
  return true;
}

// RECORDS comes from the caller, as the run itself doesn't store how many records it has;
// token_uses_done later checks that they fill it exactly.
bool token_uses_begin(positions_view *view, uint32_t token, uint32_t records, use_cursor *c) {
  *c = use_cursor{};
  c->view = view;
  if (token >= view->token_count) return positions_fail(view, positions_fault::use_offsets);
  const uint32_t begin = load_u32(view->use_offsets + 4 * uint64_t{token});
  const uint32_t end = load_u32(view->use_offsets + 4 * (uint64_t{token} + 1));
  if (begin > end || end > view->uses_length)
    return positions_fail(view, positions_fault::use_offsets);
  c->at = view->uses + begin;
  c->end = view->uses + end;
  c->records_left = records;
  return true;
}

bool use_record_begin(use_cursor *c, uint32_t *lines) {
  uint32_t v;
  // The previous record must be read to its end first, by use_record_line or use_record_end, or
  // the position would be inside it.
  if (c->records_left == 0 || c->lines_left != 0 || !varint_get(&c->at, c->end, &v))
    return positions_fail(c->view, positions_fault::use_records);
  c->records_left--;
  c->last_line = 0;
  if ((v & 3) != 0) {
    // One line, with a kind or without: the varint was the whole record.
    c->lines_left = 1;
    c->kinds = (v & 1) == 0;
    c->line_held = true;
    c->held_gap = c->kinds ? v >> 7 : v >> 1;
    c->held_kind = c->kinds ? (v >> 2) % use_short_kinds : 0;
    c->kind_at = c->at;
    *lines = 1;
    return true;
  }
  // Low bits of 0 mean a list: the next bit tells whether kinds follow, and the rest is the line
  // count. So 28 gives h = 7, which is 3 lines with kinds, needing 6 bytes or more. A count of 0
  // is accepted and leaves the record already finished.
  const uint32_t h = v >> 2;
  const uint32_t n = h >> 1;
  // Each line takes a byte at least, and each kind one more.
  const uint64_t least = (h & 1) ? 2 * uint64_t{n} : n;
  // Bounds the loop below, and the count given to the caller, by the bytes that remain.
  if (least > static_cast<uint64_t>(c->end - c->at))
    return positions_fail(c->view, positions_fault::use_records);
  c->lines_left = n;
  c->kinds = (h & 1) != 0;
  c->line_held = false;
  c->kind_at = c->at;
  if (c->kinds) {
    // The kinds come after the lines: found by passing over these once,
    // so that each line is given with its own.
    uint32_t skipped;
    for (uint32_t k = 0; k < n; k++)
      if (!varint_get(&c->kind_at, c->end, &skipped))
        return positions_fail(c->view, positions_fault::use_records);
  }
  *lines = n;
  return true;
}

// KIND may be null; a record without kinds gives 0.
bool use_record_line(use_cursor *c, uint32_t *line, uint32_t *kind) {
  uint32_t gap, of = 0;
  if (c->lines_left == 0) return positions_fail(c->view, positions_fault::use_records);
  if (c->line_held) {
    gap = c->held_gap;
    of = c->held_kind;
    c->line_held = false;
  } else if (!varint_get(&c->at, c->end, &gap)) {
    return positions_fail(c->view, positions_fault::use_records);
  } else if (c->kinds && !varint_get(&c->kind_at, c->end, &of)) {
    return positions_fail(c->view, positions_fault::use_records);
  }
  const uint64_t next = c->last_line + uint64_t{gap} + 1;
  if (next > UINT32_MAX) return positions_fail(c->view, positions_fault::use_records);
  c->last_line = next;
  c->lines_left--;
  // The record's last line: what follows is past its kinds (for a record
  // of one varint, where it is already).
  if (c->lines_left == 0 && c->kinds) c->at = c->kind_at;
  *line = static_cast<uint32_t>(next);
  if (kind != nullptr) *kind = of;
  return true;
}

// Varints have no fixed length, so the lines left unread must be decoded to find the next record;
// this does nothing when none are left.
bool use_record_end(use_cursor *c) {
  uint32_t v;
  while (c->lines_left != 0)
    if (!use_record_line(c, &v)) return false;
  return true;
}

// Bytes left over in the run are a fault, as are records not yet read.
bool token_uses_done(use_cursor *c) {
  if (c->records_left != 0 || c->lines_left != 0 || c->at != c->end)
    return positions_fail(c->view, positions_fault::use_records);
  return true;
}
