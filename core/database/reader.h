// Reading an OZ database's header and file-name table into the tree.
#pragma once
#include "core/database/index_ctx.h"

void read_header(index_ctx *ctx);

// The member list: the nodes of the entries flagged NODE_MEMBER, in table
// order, ended by null; the caller owns the array.
name_node **try_read_database(const char *path, index_ctx *ctx);
name_node **read_database(const char *path, index_ctx *ctx);
name_node **read_name_table(index_ctx *ctx);
