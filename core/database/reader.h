// Reading an OZ database's header and file-name table into the tree.
#pragma once
#include "core/database/index_ctx.h"

void read_header(index_ctx *ctx);

// The member list: the nodes of the entries flagged NODE_MEMBER, in table
// order, ended by null; the caller owns the array.
name_node **try_read_database(const char *path, index_ctx *ctx);
name_node **read_database(const char *path, index_ctx *ctx);
name_node **read_name_table(index_ctx *ctx);

// What ozfiles and ozwhere do to reach their database, in this order: find
// it from NAME (the -f argument, or null), set up the tables, take the start
// directory into *START, read the file-name table.  Every failure ends the
// program.
name_node **read_located_database(const char *name, index_ctx *ctx, name_node **start);
