// The language map's state: one record for the run, and its reset.
#pragma once
#include <cstdint>

#include "core/scanners/scanners.h"
#include "core/support/arena.h"
#include "core/support/buffer.h"

// An options object that a map entry's arguments made, and the scanner
// whose record it is.
struct made_options {
  const scanner_def *scanner;
  void *options;
};

struct open_map;

// The map of the run.  It is loaded on the main thread before the walk and
// only read after that; the workers read bindings, never this record.
struct language_map {
  lang_binding *map_bindings = nullptr;     // in map order, includes in place
  lang_binding *default_binding = nullptr;  // the first "**" line's
  int32_t next_sequence = 0;                // of the next binding linked in
  arena lang_args_arena = {};               // every binding with its texts
  bool arena_begun = false;
  // The files whose parse is under way, innermost first: a file that shows
  // up here again would include itself for ever.
  const open_map *open_maps = nullptr;
  // The bindings use these for the rest of the run; only a reset frees them.
  grow_array<made_options> made;
  // default_map_file(), worked out once: it is fixed for the process, and
  // the fallback that finds it cannot be asked again after a move.
  char *default_map = nullptr;
};
extern language_map the_map;

// Frees every binding and the options objects that their arguments made,
// and empties the map as at the start; the default map's name is kept.
// Nothing may use a binding afterwards: a host that starts over resets the
// index context, whose members point at bindings, as well.
void reset_language_map();
