// The one reader of a database's file-name table: a cursor over the
// table's bytes that hands out one entry at a time (name, flags, parent)
// and checks each as it goes, by the rules of docs/oz-format.md.  It never
// exits, never prints and allocates nothing: damage is a fault code, and
// the caller decides what to do with it.  The programs end with the
// message that db_fault_text gives it; an update builds afresh instead.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/database/header.h"
#include "core/names/names.h"

struct text_buffer;

// What is wrong with a database's header or its file-name table, in the
// order the reading meets it.
enum class db_fault_code : uint8_t {
  none,
  bad_magic,         // the first two bytes are not the magic
  header_cut,        // the file ends inside the header
  version,           // a version other than 4 (VALUE)
  names_cannot_fit,  // ENTRY names claimed cannot fit in VALUE bytes
  table_cut,         // the file ends inside the table
  name_too_long,     // entry ENTRY's name passes VALUE bytes, its NUL included
  parent_later,      // entry ENTRY has parent index VALUE, past itself
  name_empty,
  not_a_root,        // its own parent, but not "/" or a drive's root
  name_dot,          // "."
  name_dot_dot,      // ".."
  name_slash,        // holds a "/"
  too_many_members,  // more entries flagged NODE_MEMBER than VALUE
  // The name index, of a reader that uses it:
  index_cut,         // it does not fit the file
  index_counts,      // its counts or ends are not the table's
  index_entry,       // its place of entry ENTRY is not an entry's
  index_member,      // its entry of member ENTRY is not that member's
  index_order,       // its place ENTRY of a sorted block is out of order or out of range
};

// A fault with what its message names beside the file: ENTRY and VALUE as
// each code says above.
struct db_fault {
  db_fault_code code = db_fault_code::none;
  uint64_t entry = 0;  // the entry at fault
  uint64_t value = 0;
};

// Appends FAULT as the programs report it of the database PATH, the
// message without the program's name: "`PATH' is corrupt: name 3 is
// empty".
void db_fault_text(const db_fault &fault, const char *path, text_buffer *out);

// Checks the header H as read; WHOLE false when the file ended inside it.
// The magic is looked at first: a file of another kind is refused as that,
// however short it is.
db_fault check_db_header(const db_header &h, bool whole);

// Whether a root's text (the LENGTH bytes at NAME) is "/" or a drive's root.
bool root_name_sound(const uint8_t *name, size_t length);

// What is wrong with entry INDEX by itself, if anything: its name (the
// LENGTH bytes at NAME, before its NUL) or its parent index PARENT.
// A name is printed as its directory's name, a "/" and its own text, so a
// text that is no plain component would name another file than the one
// listed; a root's text that is neither "/" nor a drive's root would print
// as a relative name.  A backslash inside a component is kept: on a system
// of one tree it is a character of the name.
inline db_fault_code check_name_entry(const uint8_t *name, size_t length, uint32_t index,
                                      uint32_t parent) {
  if (parent > index) return db_fault_code::parent_later;
  if (length == 0) return db_fault_code::name_empty;
  if (parent == index)
    return root_name_sound(name, length) ? db_fault_code::none : db_fault_code::not_a_root;
  if (name[0] == '.' && length == 1) return db_fault_code::name_dot;
  if (name[0] == '.' && length == 2 && name[1] == '.') return db_fault_code::name_dot_dot;
  if (memchr(name, '/', length) != nullptr) return db_fault_code::name_slash;
  return db_fault_code::none;
}

// One entry as the cursor hands it out.
struct name_entry {
  const uint8_t *name;  // LENGTH bytes, then the NUL
  size_t length;
  uint8_t flags;
  uint32_t parent;      // the entry's own index for a root
  uint32_t index;
};

// Smallest sound entry: a name of one byte, its NUL, the flags byte, the
// parent index.  An empty name is refused, so a table that claims more
// entries than its bytes hold at this size is refused before anything is
// sized from the claim.
constexpr size_t min_name_entry_bytes = 1 + 1 + 1 + 3;

struct name_cursor {
  const uint8_t *at;     // the next entry's first byte
  const uint8_t *end;    // where the bytes that may hold the table end
  uint32_t entry_count;  // entries the header claims
  uint32_t next;         // the next entry's index
  uint32_t file_count;   // entries flagged NODE_MEMBER that the header claims
  uint32_t members;      // entries flagged NODE_MEMBER read so far
  size_t name_max;       // the header's name_bytes_max
  db_fault fault;
};

// Begins at the table's first byte DATA, with SIZE bytes from there to the
// end of what may hold it, for the counts that the header gives.  False
// (and C->fault set) when so many entries cannot fit.
bool name_cursor_begin(name_cursor *c, const uint8_t *data, size_t size, uint32_t name_count,
                       uint32_t file_count, size_t name_bytes_max);
inline bool name_cursor_begin(name_cursor *c, const uint8_t *data, size_t size,
                              const db_header &h) {
  return name_cursor_begin(c, data, size, h.name_count, h.file_count, h.name_bytes_max);
}

inline bool name_cursor_fail(name_cursor *c, db_fault_code code, uint64_t value = 0) {
  c->fault = {code, c->next, value};
  return false;
}

// The next entry into *E.  False after the last one (C->fault none), or at
// damage (C->fault says what): the name does not end within name_max bytes
// or before the bytes do, the flags or parent index are cut, check_name_entry
// refuses it, or it is one member entry more than the header counts.  After
// a false, every later call is false too.
inline bool name_cursor_next(name_cursor *c, name_entry *e) {
  if (c->next == c->entry_count || c->fault.code != db_fault_code::none) return false;
  const uint8_t *p = c->at;
  const size_t available = static_cast<size_t>(c->end - p);
  const size_t limit = available < c->name_max ? available : c->name_max;
  const auto *nul = static_cast<const uint8_t *>(memchr(p, 0, limit));
  if (nul == nullptr) {
    // The byte after NAME_MAX bytes exists: the name is too long; else the
    // bytes ended first.
    if (available <= c->name_max) return name_cursor_fail(c, db_fault_code::table_cut);
    return name_cursor_fail(c, db_fault_code::name_too_long, c->name_max);
  }
  if (static_cast<size_t>(c->end - nul) < 1 + 1 + 3)
    return name_cursor_fail(c, db_fault_code::table_cut);
  e->name = p;
  e->length = static_cast<size_t>(nul - p);
  e->flags = nul[1];
  e->parent = static_cast<uint32_t>(nul[2]) | static_cast<uint32_t>(nul[3]) << 8 |
              static_cast<uint32_t>(nul[4]) << 16;
  e->index = c->next;
  db_fault_code wrong = check_name_entry(p, e->length, e->index, e->parent);
  if (wrong != db_fault_code::none)
    return name_cursor_fail(c, wrong, wrong == db_fault_code::parent_later ? e->parent : 0);
  if (e->flags & NODE_MEMBER) {
    if (c->members == c->file_count)
      return name_cursor_fail(c, db_fault_code::too_many_members, c->file_count);
    c->members++;
  }
  c->at = nul + 5;
  c->next++;
  return true;
}
