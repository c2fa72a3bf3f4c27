#include "tests/support/fresh_index.h"

#include "core/database/index_ctx.h"
#include "core/names/names.h"
#include "core/names/workdir.h"

void fresh_index() {
  reset_index_ctx(&the_index);
  // Both point into the tree just freed.
  reset_name_tree();
  reset_workdir();
  init_arenas(&the_index);
  init_tables(&the_index);
}
