// The token section of an OZ database, our own addition after the file-name
// table: every distinct token text of the members, sorted, each with the
// list of members that hold it, and the scanner settings each member was
// read with.  docs/oz-format.md gives the layout byte by byte.
//
// The reader works on bytes in memory and trusts nothing in them: every
// offset, length and count is checked before it is used, so a damaged or
// hostile section gives a fault, never a read out of bounds, a hang or an
// allocation sized from the file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/names/names.h"
#include "core/support/buffer.h"
#include "core/support/varint.h"

// Little-endian fields of the section.
inline uint32_t load_u32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void store_u32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint64_t load_u64(const uint8_t *p) {
  return static_cast<uint64_t>(load_u32(p)) | static_cast<uint64_t>(load_u32(p + 4)) << 32;
}
inline void store_u64(uint8_t *p, uint64_t v) {
  store_u32(p, static_cast<uint32_t>(v));
  store_u32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The section begins with these bytes; the header value at offset 14 gives
// its place.  Zero there, or any place where they do not stand, means the
// database has no token index (another indexer may use that value).
constexpr uint8_t token_signature[8] = {0x89, 'O', 'Z', 'T', 'O', 'K', '\r', '\n'};
// Version 2 is version 1 with two blocks after the lists, for updating the
// index in place of a rebuild: the build record (what it was built with)
// and each member's status when it was read.  Nothing in either depends on
// when the build ran, so two builds of one tree write the same bytes; the
// build's start is the database file's own modification time.
// Readers take both versions; a section without the two blocks is written
// as version 1.
constexpr uint32_t token_section_version = 2;
constexpr uint32_t token_header_bytes = 48;     // version 1's header
constexpr uint32_t token_header_bytes_v2 = 64;  // version 2's
constexpr uint32_t member_status_bytes = 48;    // one member's status record

// A member's status as the read of its bytes found it (fstat on the open
// file), or all zero when it could not be opened.
enum : uint32_t {
  MEMBER_READ_FAILED = 0x01,  // not opened, not a regular file, or a read error
  MEMBER_STATUS_FLAGS = MEMBER_READ_FAILED,  // every bit that has a meaning
};
struct member_status {
  uint64_t device;
  uint64_t inode;
  uint64_t size;
  int64_t mtime_ns;  // since the epoch
  int64_t ctime_ns;
  uint32_t flags;
  bool operator==(const member_status &) const = default;
};

// The file met as F is the one the record S was made from: the same file,
// with the same size and times.
inline bool same_file(const member_status &s, const file_status &f) {
  return s.device == f.device && s.inode == f.inode && s.size == f.size &&
         s.mtime_ns == f.mtime_ns && s.ctime_ns == f.ctime_ns;
}

enum class token_index_status { ok, absent, damaged, unknown_version };

// What was found wrong with a section; token_fault_text words it.
enum class token_fault {
  none,
  header_cut,        // the file ends inside the section header
  header_length,     // the header claims fewer bytes than it has
  member_count,      // not the file-name table's number of members
  section_cut,       // the blocks reach past the end of the file
  text_offsets,      // an offset outside the texts, backwards, or off a text's start
  text_order,        // texts not strictly increasing
  posting_offsets,   // an offset outside the lists, or going backwards
  posting_list,      // a list that is empty, runs on, or names no member
  settings,          // a settings record that is cut or malformed
  member_setting,    // a member that names no settings record
  build_record,      // version 2: a build record without even its version string
  member_status,     // version 2: a status with flag bits that mean nothing, or reserved bytes set
};
const char *token_fault_text(token_fault fault);

struct token_index_view {
  uint32_t version;
  uint32_t member_count;
  uint32_t setting_count;
  uint32_t token_count;
  const uint8_t *settings;         // setting_count records
  uint32_t settings_length;
  const uint8_t *member_settings;  // member_count little-endian u32
  const uint8_t *text_offsets;     // token_count + 1 little-endian u32
  const uint8_t *texts;
  uint32_t texts_length;
  const uint8_t *posting_offsets;  // token_count + 1 little-endian u32
  const uint8_t *postings;
  uint32_t postings_length;
  // Version 2 only (null and 0 in version 1): the build record and
  // member_count status records.
  const uint8_t *build_record;
  uint32_t build_record_length;
  const uint8_t *statuses;
  // Version 2: where the positions section begins in the file (0: none).
  uint64_t positions_offset;
  token_fault fault;               // the first fault met, for the message
};

// Finds the section of the database FILE[0..SIZE) at SECTION_OFFSET and
// checks its header and the extent of its blocks against the file.
// MEMBER_COUNT is the number of members the file-name table holds.
token_index_status open_token_index(const uint8_t *file, size_t size,
                                    uint32_t section_offset,
                                    uint32_t member_count,
                                    token_index_view *view);

// Where each block of a section lies, in bytes from the section's first.
struct token_blocks {
  uint64_t settings, member_settings, text_offsets, texts, posting_offsets, postings,
      build_record, statuses, end;
};

// The part of open_token_index that needs only the section's header, for a
// reader that brings the blocks into memory itself: reads the header at
// SECTION (AVAILABLE bytes from there to the file's end, of which no more
// than the first token_header_bytes_v2 are looked at) into VIEW's counts and
// lengths and *BLOCKS, and checks what the header alone can show.  Sets
// none of VIEW's pointers.
token_index_status read_token_header(const uint8_t *section, uint64_t available,
                                     uint32_t member_count, token_index_view *view,
                                     token_blocks *blocks);

// Records FAULT in VIEW unless a fault came first; false, for the reader's
// functions to return.
inline bool token_fail(token_index_view *view, token_fault fault) {
  if (view->fault == token_fault::none) view->fault = fault;
  return false;
}

// Token I's text as its offsets place it: they are in order and inside the
// texts block, and a NUL follows the text.  That much makes its bytes safe
// to read and to copy; token_text checks the rest.
inline bool token_text_bytes(token_index_view *view, uint32_t i, const uint8_t **text,
                             uint32_t *length) {
  if (i >= view->token_count) return token_fail(view, token_fault::text_offsets);
  uint32_t begin = load_u32(view->text_offsets + 4 * static_cast<uint64_t>(i));
  uint32_t end = load_u32(view->text_offsets + 4 * (static_cast<uint64_t>(i) + 1));
  if (begin >= end || end > view->texts_length || view->texts[end - 1] != 0)
    return token_fail(view, token_fault::text_offsets);
  *text = view->texts + begin;
  *length = end - 1 - begin;
  return true;
}

// Token I's text (followed in the file by its NUL, so it may be used as a
// C string), checked against its offsets and the NULs that must bound it:
// token_text_bytes, and no NUL inside it and one right before it.  False
// (and view->fault set) when they are damaged.
bool token_text(token_index_view *view, uint32_t i, const uint8_t **text,
                uint32_t *length);

// Binary search for the token TEXT[0..LENGTH).  Sets *FOUND to its number
// and returns true, or returns true with *FOUND = UINT32_MAX when there is
// no such token; false when the search met damage.
bool find_token(token_index_view *view, const uint8_t *text, uint32_t length,
                uint32_t *found);

// Checks every text offset and that the texts are strictly increasing: the
// whole table, for a walk over every token.
bool check_token_texts(token_index_view *view);
// The same for the tokens LO to HI - 1, and that they are in order with the
// texts on both sides: the range may then be read by its offsets alone.
bool check_token_range(token_index_view *view, uint32_t lo, uint32_t hi);

// Less: only that the offsets of the tokens LO to HI - 1 increase and stay
// inside the texts block, for a reader that checks with token_text each
// text it reads and needs the offsets to find which token holds a byte.
bool check_token_offsets(token_index_view *view, uint32_t lo, uint32_t hi);

// The tokens [*LO, *HI) whose texts begin with PREFIX[0..LENGTH), found by
// a search whose every probe is checked against its neighbours.  False on
// damage.  The range's own texts are not read: check_token_range or
// check_token_offsets before reading them by their offsets.
bool token_prefix_range(token_index_view *view, const uint8_t *prefix, uint32_t length,
                        uint32_t *lo, uint32_t *hi);

// In a range [LO, HI) that check_token_offsets passed, the token whose text
// holds the byte at OFFSET of the texts block (from the range's first text
// on).
uint32_t token_at_offset(const token_index_view *view, uint32_t lo, uint32_t hi,
                         uint32_t offset);

// The one decoder of a member list: a varint count, the first member's
// number, then each later member as its gap from the one before, less one.
// It checks as it goes that the count is 1 to MEMBER_COUNT, that every
// varint ends inside the list, that every member is below MEMBER_COUNT and,
// in member_list_done, that the list ends where its last varint does.
struct member_list {
  const uint8_t *begin;   // the list's first byte
  const uint8_t *at;      // the next varint
  const uint8_t *end;
  uint32_t count;         // the members it holds, as it says
  uint32_t left;          // of those, the ones not read yet
  uint32_t member_count;  // every member is below it
  uint64_t last;          // the member read last
};

// Begins the list [LIST, END) and reads its count; false when the count is
// cut or out of range.
inline bool member_list_begin(member_list *l, const uint8_t *list, const uint8_t *end,
                              uint32_t member_count) {
  *l = member_list{list, list, end, 0, 0, member_count, 0};
  if (!varint_get(&l->at, end, &l->count) || l->count == 0 || l->count > member_count)
    return false;
  l->left = l->count;
  return true;
}

// The next member into *MEMBER, in increasing order; false on damage, and
// when every member has been read.
inline bool member_list_next(member_list *l, uint32_t *member) {
  uint32_t step;
  if (l->left == 0 || !varint_get(&l->at, l->end, &step)) return false;
  const uint64_t m = l->left == l->count ? step : l->last + step + 1;
  if (m >= l->member_count) return false;
  l->last = m;
  l->left--;
  *member = static_cast<uint32_t>(m);
  return true;
}

// True when every member has been read and nothing follows the last.
inline bool member_list_done(const member_list *l) { return l->left == 0 && l->at == l->end; }

// Begins token I's member list, its offsets checked; false (view->fault
// set) on damage.
inline bool token_member_list(token_index_view *view, uint32_t i, member_list *list) {
  if (i >= view->token_count) return token_fail(view, token_fault::posting_offsets);
  uint32_t begin = load_u32(view->posting_offsets + 4 * static_cast<uint64_t>(i));
  uint32_t end = load_u32(view->posting_offsets + 4 * (static_cast<uint64_t>(i) + 1));
  if (begin > end || end > view->postings_length)
    return token_fail(view, token_fault::posting_offsets);
  // A list names each member once, so it can never be longer than that.
  if (!member_list_begin(list, view->postings + begin, view->postings + end, view->member_count))
    return token_fail(view, token_fault::posting_list);
  return true;
}

// Token I's member list: the members' numbers go to EACH in increasing
// order.  *COUNT receives their number.  False on damage.
using member_fn = void (*)(void *context, uint32_t member);
bool token_members(token_index_view *view, uint32_t i, member_fn each,
                   void *context, uint32_t *count);

// One scanner settings record: the language's name and the option words
// its scanner was given, WORD_COUNT NUL-terminated words back to back.
struct token_setting {
  const char *language;
  uint32_t word_count;
  const char *words;
  uint32_t number;  // the record's place among the records, from 0
};
// Where each settings record begins in the settings block, as the walk
// that checks them found it: a record is then read at its place instead of
// walked to, so that members that each name a record of their own cost no
// more than members that share one.  One entry per record read sound, so
// it never holds more than the block has been shown to hold.
struct token_setting_starts {
  grow_array<uint32_t> at;
};
// Checks every settings record, and that every member names one.  STARTS
// receives where each record begins: all of them when the check passes,
// those before the first damaged one when it does not.
bool check_token_settings(token_index_view *view, token_setting_starts *starts);
// Record INDEX, read at its place in STARTS; false on damage (a record
// that STARTS does not hold, or an INDEX beyond the records).
bool read_token_setting(token_index_view *view, const token_setting_starts *starts,
                        uint32_t index, token_setting *out);
// The record that member MEMBER was scanned with.
bool member_token_setting(token_index_view *view, const token_setting_starts *starts,
                          uint32_t member, token_setting *out);

// Member MEMBER's status record (version 2; false otherwise or past the
// members).  A record with a flag that no writer sets, or with its last
// four bytes not 0, is damage: false, with view->fault set.  Its flags are
// what decides whether the tokens of the file may be kept, so a bit of
// unknown meaning must not be passed over.
bool read_member_status(token_index_view *view, uint32_t member, member_status *out);
void encode_member_status(const member_status &status, uint8_t out[member_status_bytes]);

// Byte order of token texts: as memcmp, a text before every longer one
// that it begins.
int compare_token_texts(const uint8_t *a, uint32_t a_length, const uint8_t *b,
                        uint32_t b_length);
