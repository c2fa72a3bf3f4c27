#include "core/database/index_ctx.h"
#include "core/names/workdir.h"

index_ctx the_index;

// Tables start large, so that ordinary trees never wait for a doubling; the
// small-sizes test build starts them tiny so that growth runs constantly.
#ifdef OZKIT_SMALL_SIZES
constexpr uint32_t table_size = 4;
#else
constexpr uint32_t table_size = 16384;
#endif

void init_arenas(index_ctx *ctx) {
  arena_begin(&ctx->member_arena);
  arena_begin(&ctx->node_arena);
  arena_begin(&ctx->inode_arena);
}

void init_tables(index_ctx *ctx) {
  hash_table_init(&ctx->member_table, table_size, member_primary_hash,
                  member_step_hash, member_compare);
  hash_table_init(&ctx->node_table, table_size, node_primary_hash, node_step_hash,
                  node_compare);
  hash_table_init(&ctx->inode_table, table_size, inode_primary_hash,
                  inode_step_hash, inode_compare);
}

name_node *init_index_ctx(index_ctx *ctx) {
  init_arenas(ctx);
  init_tables(ctx);
  return get_cwd_node();
}

void reset_index_ctx(index_ctx *ctx) {
  // A context never begun is all zero, and all of this is then a no-op.
  hash_table_destroy(&ctx->member_table, false);
  hash_table_destroy(&ctx->node_table, false);
  hash_table_destroy(&ctx->inode_table, false);
  arena_release(&ctx->member_arena, nullptr);
  arena_release(&ctx->node_arena, nullptr);
  arena_release(&ctx->inode_arena, nullptr);
  if (ctx->stream != nullptr) fclose(ctx->stream);
  *ctx = index_ctx{};
}
