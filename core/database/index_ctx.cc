#include "core/database/database.h"
#include "core/names/workdir.h"

index_ctx the_index;

void init_arenas(index_ctx *ctx) {
  arena_begin(&ctx->member_arena);
  arena_begin(&ctx->node_arena);
  arena_begin(&ctx->inode_arena);
}

void init_tables(index_ctx *ctx) {
  hash_table_init(&ctx->member_table, 16384, member_primary_hash,
                  member_step_hash, member_compare);
  hash_table_init(&ctx->node_table, 16384, node_primary_hash, node_step_hash,
                  node_compare);
  hash_table_init(&ctx->inode_table, 16384, inode_primary_hash,
                  inode_step_hash, inode_compare);
}

name_node *init_index_ctx(index_ctx *ctx) {
  init_arenas(ctx);
  init_tables(ctx);
  return get_cwd_node();
}
