// Writing an OZ database: the header and the file-name table that the reader
// reads back, with the members in the order given and before each member
// the whole chain of its directories from its root.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/containers/flat_table.h"
#include "core/database/header.h"
#include "core/names/names.h"
#include "core/support/arena.h"
#include "core/support/buffer.h"

struct name_table_entry {
  const name_node *node;
  uint8_t flags;    // as written
  uint32_t parent;  // index of the containing entry; its own for a root
};

// A node that has an entry already, and its entry's index.
struct written_node {
  const name_node *node;  // null: an empty slot
  uint32_t index;
};
uint32_t written_hash(const name_node *n);

struct name_table_plan {
  grow_array<name_table_entry> entries;
  uint32_t file_count = 0;
  uint64_t bytes = 0;           // of the whole table
  uint32_t name_bytes_max = 0;  // of the longest name, its NUL included
  // Node -> entry, while the plan is made.
  flat_table<pointer_key_policy<written_node, &written_node::node, &written_hash>> written;
};

// The flags byte that the table gives node N, as a member's entry or as a
// directory's: the node's own flags with the kind and the member bit that
// the entry's place says.
uint8_t table_flags(const name_node *n, bool member);

// Plans the table for MEMBERS[0..COUNT), in that order.  False, with the
// reason in *PROBLEM, when the names do not fit the format (more entries
// than a 3-byte parent index reaches, a name longer than 65534 bytes).
bool plan_name_table(name_node *const *members, size_t count, name_table_plan *plan,
                     const char **problem);

// The header for PLAN: the table right after the header, and the token
// section (0 for none) at TOKEN_SECTION_OFFSET.
db_header database_header(const name_table_plan &plan, uint32_t token_section_offset);

// Writes the header and then the table.  Errors stay on the stream.
void write_names(FILE *out, db_header *header, const name_table_plan &plan);

// True when the file open on FD begins with the database magic.
bool looks_like_database(int fd);
