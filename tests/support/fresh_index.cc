#include "tests/support/fresh_index.h"

#include <cstdlib>

#include "core/database/index_ctx.h"
#include "core/names/fs_layer.h"
#include "core/names/workdir.h"

void fresh_index() {
  static bool begun = false;
  if (begun) {
    hash_table_destroy(&the_index.member_table, false);
    hash_table_destroy(&the_index.node_table, false);
    hash_table_destroy(&the_index.inode_table, false);
    arena_release(&the_index.member_arena, nullptr);
    arena_release(&the_index.node_arena, nullptr);
    arena_release(&the_index.inode_arena, nullptr);
    if (the_index.stream) fclose(the_index.stream);
  }
  begun = true;
  the_index = index_ctx{};
  init_arenas(&the_index);
  init_tables(&the_index);
  cwd_node = nullptr;
  for (char *&d : saved_dirs) {
    free(d);
    d = nullptr;
  }
  start_drive = -1;
  fs_ops = &posix_fs_layer;
}
