// Reading an OZ database's header and file-name table into the tree.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/database/index_ctx.h"
#include "core/database/name_cursor.h"
#include "core/database/name_index.h"
#include "core/names/styles.h"
#include "core/support/mapped_file.h"

void read_header(index_ctx *ctx);

// The member list: the nodes of the entries flagged NODE_MEMBER, in table
// order, ended by null; the caller owns the array.  Every entry becomes a
// node, as if each had been interned in table order.
name_node **try_read_database(const char *path, index_ctx *ctx);
name_node **read_database(const char *path, index_ctx *ctx);
name_node **read_name_table(index_ctx *ctx);

// A file-name table parsed where it lies in memory.  Names stay in the
// file's bytes; an entry becomes a node only when it must: at once when it
// is a node interned before the table was read (a root, or a name of the
// working directory's chain), else when it is asked for.  Two entries of
// one parent and one text still share one node.
//
// Per entry only the place of its name's NUL is kept: the name, its flags
// and its parent index follow from it, since the entries lie back to back.
// The nodes and the marks of entries met before come in blocks made on
// first use, so a lookup that needs a few names writes a few pages.
struct name_table {
  struct node_block;
  index_ctx *ctx = nullptr;
  const uint8_t *data = nullptr;  // the table's first byte
  uint32_t entry_count = 0;
  uint32_t member_count = 0;
  uint32_t *ends = nullptr;       // each name's NUL, from DATA; or, when the
  uint64_t *wide_ends = nullptr;  // table passes 4 GiB, here
  node_block **blocks = nullptr;  // one for each run of entries, or null
  // table_member walks the members in table order from where it last was.
  uint32_t next_member = 0;
  uint32_t next_entry = 0;
  // With the database's name index, no walk: entries are reached through
  // it, each checked as it is first used, and the first damage met is kept
  // here.
  bool indexed = false;
  name_index_view index;
  db_fault fault;
};

// End the program, through the error reporter, with the message of FAULT
// (of the header or the file-name table of PATH), or with that of a
// database PATH that is no regular file (ERRNUM EISDIR for a directory).
[[noreturn]] void refuse_db_fault(const db_fault &fault, const char *path);
[[noreturn]] void refuse_not_regular(const char *path, int errnum);

// Parses the SIZE bytes at DATA, which start at the table (the file's bytes
// from the table's offset to its end), as CTX's header describes it, through
// the name cursor.  Returns the fault met, the table left empty (nothing to
// free), or a fault of code none.  START, when given, is a node whose chain
// of directories may be all that the node table holds (it is checked);
// names under it are then compared with that chain instead of being looked
// up.  DATA must outlive TABLE.
db_fault parse_name_table(const uint8_t *data, size_t size, index_ctx *ctx, name_table *table,
                          const name_node *start = nullptr);

// The table of the database of SIZE bytes at FILE, whose header CTX holds:
// through its name index when it has one (nothing walked; the start
// directory's chain is found in it), else as parse_name_table parses it.
db_fault open_name_table(const uint8_t *file, size_t size, index_ctx *ctx, name_table *table,
                         const name_node *start);

// Entry I's node, interned (with any of its directories not yet interned).
// The checked forms return false at damage that the name index shows, with
// TABLE->fault set; the others end the program with its message.
bool table_node_checked(name_table *table, uint32_t i, name_node **node);
name_node *table_node(name_table *table, uint32_t i);

// Member K (0 to member_count - 1) as a name to print.  Members asked for
// in increasing order cost one walk over the table in all, without a name
// index; with one, each costs the entries of its chain not yet made.
bool table_member_checked(name_table *table, uint32_t k, listed_name *name);
listed_name table_member(name_table *table, uint32_t k);

// End the program with TABLE's fault.
[[noreturn]] void refuse_table_fault(const name_table *table);

void free_name_table(name_table *table);

// What ozfiles and ozwhere do to reach their database, in this order: find
// it from NAME (the -f argument, or null), set up the tables, take the start
// directory into *START, open the database and check its header, map it
// into *FILE and parse its table into *TABLE, nodes made only where they
// must be.  Every failure ends the program, a fault with its message.
void open_located_database(const char *name, index_ctx *ctx, name_node **start,
                           mapped_file *file, name_table *table);
