#include "core/names/walk_run.h"

#include "core/database/index_ctx.h"
#include "core/names/walker.h"
#include "core/names/workdir.h"
#include "core/scanners/scanners.h"

bool take_walk_option(walk_request *w, int c, char *argument) {
  switch (c) {
    case 'i': add_include_langs(argument); return true;
    case 'x': add_exclude_langs(argument); return true;
    case 'l': add_language_option(argument); return true;
    case 'm': w->map_file = argument; return true;
    // Taken and ignored: the map's "**" line is the only default language.
    case 'd': return true;
    case 'p':
      if (w->start == nullptr) w->start = init_index_ctx(&the_index);
      prune_names(argument, w->start);
      return true;
    default: return false;
  }
}

void run_walk(walk_request *w, char **operands, int count) {
  apply_language_options();
  if (w->start == nullptr) w->start = init_index_ctx(&the_index);
  language_map_load(w->map_file);
  static char dot[] = ".";
  static char *default_operands[] = {dot};
  if (count == 0) {
    operands = default_operands;
    count = 1;
  }
  for (int i = 0; i < count; i++) {
    name_node *n = parse_path(operands[i], w->start);
    if (n != nullptr) walk_entry(n, nullptr);
  }
  number_members(&the_index);
}
