// The positions section of an OZ database, after the token section: for
// every token of every member the lines of its uses, and for every member
// enough of its line starts to reach a line without reading from the
// file's start.  docs/oz-format.md gives the layout byte by byte.
//
// As for the token section, the reader trusts nothing in the bytes: every
// offset, length and count is checked before it is used, and what is wrong
// comes back as a fault code, never a read out of bounds or an exit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/database/token_section.h"

// The section begins with these bytes, at the offset that the token
// section's header gives in its bytes 52 to 59.
constexpr uint8_t positions_signature[8] = {0x89, 'O', 'Z', 'P', 'O', 'S', '\r', '\n'};
constexpr uint32_t positions_version = 1;
constexpr uint32_t positions_header_bytes = 48;

// Bits of the header's flags.  A bit this reader does not know is passed
// over, as the field was before it held any.
//   records definitions: every member's uses were marked by its language's
//   definition recogniser (a language without one has none), so a use
//   without a kind is known to define nothing.  Clear, no use has a kind.
constexpr uint32_t positions_records_definitions = 1;

enum class positions_status { ok, absent, damaged, unknown_version };

// What was found wrong with a positions section; positions_fault_text words it.
enum class positions_fault {
  none,
  header_cut,     // the file ends inside the header, or the offset lies past it
  signature,      // no signature where the token section says the section is
  header_length,  // the header claims fewer bytes than it has
  counts,         // member or token count not the token section's
  steps,          // a line or byte step of 0
  section_cut,    // the blocks reach past the end of the file
  start_offsets,  // a line-start offset out of range or going backwards
  line_starts,    // a member's line starts cut, running on or out of range
  use_offsets,    // a use offset out of range or going backwards
  use_records,    // a token's use records cut, running on or out of range
};
const char *positions_fault_text(positions_fault fault);

struct positions_view {
  uint64_t offset;  // where the section begins in the file
  uint64_t end;     // where its last block ends
  uint32_t member_count;
  uint32_t token_count;
  uint32_t line_step;
  uint32_t byte_step;
  const uint8_t *start_offsets;  // member_count + 1 little-endian u32
  const uint8_t *starts;
  uint32_t starts_length;
  const uint8_t *use_offsets;    // token_count + 1 little-endian u32
  const uint8_t *uses;
  uint32_t uses_length;
  uint32_t flags;
  // Raised whenever a recogniser's findings change: kinds recorded under
  // another number are not what today's recognisers give.
  uint32_t definitions_generation;
  positions_fault fault;  // the first fault met
};

inline bool positions_have_definitions(const positions_view &view) {
  return (view.flags & positions_records_definitions) != 0;
}

// Where each block lies, in bytes from the section's first.
struct positions_blocks {
  uint64_t start_offsets, starts, use_offsets, uses, end;
};

// Reads the header at SECTION (AVAILABLE bytes from there to the file's
// end) into VIEW's counts and lengths and *BLOCKS, and checks it against
// the token section's MEMBER_COUNT and TOKEN_COUNT and the extent of its
// blocks.  Sets none of VIEW's pointers.
positions_status read_positions_header(const uint8_t *section, uint64_t available,
                                       uint32_t member_count, uint32_t token_count,
                                       positions_view *view, positions_blocks *blocks);

// Opens the positions of the database FILE[0..SIZE) whose token section
// TOKENS is: absent when it has none (version 1, or an offset of 0), else
// the header and the extent checked and the ends of the offset tables.
positions_status open_positions(const uint8_t *file, size_t size, const token_index_view &tokens,
                                positions_view *view);

inline bool positions_fail(positions_view *view, positions_fault fault) {
  if (view->fault == positions_fault::none) view->fault = fault;
  return false;
}

// A recorded line start: the line (from 1) that begins at OFFSET.
struct line_start {
  uint64_t line;
  uint64_t offset;
};

// One member's recorded line starts, read in order and checked as they
// come: gaps of at least 1, line gaps at most the step, every start's
// offset below the member's size and its line below 2^32.
struct line_start_cursor {
  const uint8_t *at, *end;
  uint32_t left;       // starts not read yet
  uint32_t line_step;
  uint64_t size;       // the member's recorded size
  line_start last;     // the start read last (line 1 at 0 before the first)
  bool none;           // the member has no positions: read it from its start
  positions_view *view;
};
// Begins member MEMBER's starts, SIZE being its recorded size; false (the
// view's fault set) on damage.
bool line_starts_begin(positions_view *view, uint32_t member, uint64_t size,
                       line_start_cursor *c);
// The next start into *OUT; false when every start has been read (then
// line_starts_done says whether the list ended there) or on damage.
bool line_starts_next(line_start_cursor *c, line_start *out);
bool line_starts_done(line_start_cursor *c);

// One token's use records, one per member of its member list, read side by
// side with it.
struct use_cursor {
  const uint8_t *at, *end;
  uint32_t records_left;  // records not begun yet
  uint32_t lines_left;    // of the record begun, lines not read yet
  uint64_t last_line;
  bool kinds;             // the record begun gives its uses kinds
  bool line_held;         // the record's one line came in its first varint
  uint32_t held_gap;      // and this is it, less 1
  uint32_t held_kind;     // and its kind
  // The record's kinds follow all its lines: the next one to read, that of
  // the next line.
  const uint8_t *kind_at;
  positions_view *view;
};
// Begins token TOKEN's records, RECORDS being the members of its list.
bool token_uses_begin(positions_view *view, uint32_t token, uint32_t records, use_cursor *c);
// The next member's record: *LINES its lines.  False on damage or when no
// record is left.
bool use_record_begin(use_cursor *c, uint32_t *lines);
// The record's next line, and into *KIND (unless null) the kind of the use
// on it: 0 for a plain use, else the number the index stores (see
// core/scanners/definition_kinds.h), passed on as recorded, so a number
// this reader cannot name is the caller's to leave out.  False on damage
// or when no line is left.
bool use_record_line(use_cursor *c, uint32_t *line, uint32_t *kind = nullptr);
// Passes over what is left of the record (lines and kinds); false on damage.
bool use_record_end(use_cursor *c);
// True when every record has been read and the token's records end there.
bool token_uses_done(use_cursor *c);
