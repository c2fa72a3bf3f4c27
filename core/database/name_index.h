// The name index: a section of ozindex's own, between the file-name table
// and the token section, that lets a reader reach a member's name, a
// directory by its name, the members below a directory and the members
// by the end of their names without walking the table.  The header's
// bytes 18 to 21 give its offset; readers of a time before it ignore that
// field, and a database without it is read by the walk.
//
// Nothing here trusts the file: every offset, number and name is checked
// when it is used, so that a hostile file gives a fault, never a read out
// of bounds.  Nothing here exits or prints.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/database/header.h"
#include "core/database/name_cursor.h"

struct name_table_plan;

constexpr uint8_t name_index_signature[8] = {0x89, 'O', 'Z', 'N', 'A', 'M', 0x0D, 0x0A};
constexpr uint32_t name_index_version = 1;
constexpr uint32_t name_index_header_bytes = 32;

// The section laid over the file's bytes.  Entry offsets are relative to
// the table's first byte.
struct name_index_view {
  const uint8_t *table = nullptr;  // the file-name table's first byte
  size_t table_size = 0;           // bytes the entries lie in
  size_t name_max = 0;             // the header's name_bytes_max
  uint32_t entry_count = 0, member_count = 0, dir_count = 0;
  const uint8_t *offsets = nullptr;     // 4 x (entries + 1): where each entry begins
  const uint8_t *members = nullptr;     // 4 x members: each member's entry
  const uint8_t *dirs = nullptr;        // 4 x dirs: the other entries by (name, parent)
  const uint8_t *dir_ranges = nullptr;  // 8 x dirs: each one's members in TREE
  const uint8_t *tree = nullptr;        // 4 x members: members by absolute name
  const uint8_t *by_end = nullptr;      // 4 x members: members by their names reversed
};

enum class name_index_status : uint8_t { absent, ok, damaged };

// The index of the database of SIZE bytes at FILE whose header is H, into
// *V.  Absent when the header gives no offset or no signature stands
// there (another indexer may use the field); damaged, with *FAULT set,
// when the section does not fit the file or does not describe the table.
name_index_status open_name_index(const uint8_t *file, size_t size, const db_header &h,
                                  name_index_view *v, db_fault *fault);

// Entry I as the index places it, checked as the walk checks it and shown
// to begin and end where entries do.  False with *FAULT set.
bool index_entry(const name_index_view &v, uint32_t i, name_entry *e, db_fault *fault);

// The entry of member K, shown to be a member's and to come between its
// neighbours', into *E as index_entry gives it.
bool index_member_entry(const name_index_view &v, uint32_t k, name_entry *e, db_fault *fault);

// The directory entries (non-member entries) whose name is the LENGTH bytes at
// NAME, and with PARENT (an entry index, or UINT32_MAX for a root) when
// PARENT_KNOWN: their places in the dirs block are [*FIRST, *END).
bool index_find_dirs(const name_index_view &v, const uint8_t *name, size_t length,
                     bool parent_known, uint32_t parent, uint32_t *first, uint32_t *end,
                     db_fault *fault);
// Dirs block place R's entry, and its members' places in the tree block.
bool index_dir_at(const name_index_view &v, uint32_t r, uint32_t *entry, db_fault *fault);
bool index_dir_members(const name_index_view &v, uint32_t r, uint32_t *first, uint32_t *end,
                       db_fault *fault);
// The member at place P of the tree block.
bool index_tree_member(const name_index_view &v, uint32_t p, uint32_t *member, db_fault *fault);

// The members whose own names end with the LENGTH bytes at TAIL, into
// MARKS (one bit per member, set).
bool index_mark_ending(const name_index_view &v, const uint8_t *tail, size_t length,
                       uint64_t *marks, db_fault *fault);

// The section for PLAN: its size, and its bytes to OUT.  Zero size when the
// table is too large for it (it is then not written).
uint64_t name_index_size(const name_table_plan &plan);
void write_name_index(FILE *out, const name_table_plan &plan);
