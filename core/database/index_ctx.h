// The run-time index context: the tables and arenas that the file-name tree,
// the walker and the database reader share.  Each program has exactly one.
#pragma once
#include <cstdio>

#include "core/containers/hash_table.h"
#include "core/database/header.h"
#include "core/names/names.h"
#include "core/support/arena.h"

struct index_ctx {
  db_header header;
  const char *file_name;
  hash_table member_table;
  hash_table node_table;
  arena member_arena;
  arena node_arena;
  hash_table inode_table;
  arena inode_arena;
  FILE *stream;
};

// The one index context of the program.
extern index_ctx the_index;

void init_arenas(index_ctx *ctx);
void init_tables(index_ctx *ctx);
name_node *init_index_ctx(index_ctx *ctx);
// Frees CTX's tables, arenas (every node, member and identity in them) and
// stream, and leaves it all zero as at the start, ready for init_arenas.
// Nothing may point into it afterwards: the working directory's node goes
// with the tree, so a host that starts over resets the name tree and the
// working directory too.
void reset_index_ctx(index_ctx *ctx);
