// Reading an OZ database's header and file-name table into the tree.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/database/index_ctx.h"
#include "core/names/styles.h"
#include "core/support/mapped_file.h"

void read_header(index_ctx *ctx);

// The member list: the nodes of the entries flagged NODE_MEMBER, in table
// order, ended by null; the caller owns the array.  Every entry becomes a
// node, as if each had been interned in table order.
name_node **try_read_database(const char *path, index_ctx *ctx);
name_node **read_database(const char *path, index_ctx *ctx);
name_node **read_name_table(index_ctx *ctx);

// What ozfiles and ozwhere do to reach their database, in this order: find
// it from NAME (the -f argument, or null), set up the tables, take the start
// directory into *START, read the file-name table.  Every failure ends the
// program.
name_node **read_located_database(const char *name, index_ctx *ctx, name_node **start);

// A file-name table parsed where it lies in memory.  Names stay in the
// file's bytes; an entry becomes a node only when it must: at once when it
// may meet a node interned before the table was read (a root, or a name
// under such a meeting: the working directory's chain), else when it is
// asked for.  Two entries of one parent and one text still share one node.
struct name_table {
  index_ctx *ctx = nullptr;
  uint32_t entry_count = 0;
  uint32_t member_count = 0;
  const char **names = nullptr;  // each entry's text, NUL-terminated in place
  uint32_t *links = nullptr;     // each entry's parent index | flags << 24
  name_node **nodes = nullptr;   // each entry's node, or null until needed
  uint8_t *met = nullptr;        // 1: the node was there before the entry
  uint32_t *members = nullptr;   // the member entries, in table order
};

// Parses the SIZE bytes at DATA, which start at the table (the file's bytes
// from the table's offset to its end), as CTX's header describes it.
// Damage ends the program with the same messages as read_name_table.
void parse_name_table(const uint8_t *data, size_t size, index_ctx *ctx, name_table *table);

// Entry I's node, interned (with any of its directories not yet interned).
name_node *table_node(name_table *table, uint32_t i);

// Member K (0 to member_count - 1) as a name to print.
listed_name table_member(name_table *table, uint32_t k);

void free_name_table(name_table *table);

// As read_located_database, but the database is mapped into *FILE and its
// table parsed into *TABLE, nodes made only where they must be.
void open_located_database(const char *name, index_ctx *ctx, name_node **start,
                           mapped_file *file, name_table *table);
