// The language map's state: one record for the run, and its reset.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/containers/flat_table.h"
#include "core/names/names.h"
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

// A map and all that it includes may hold this much text, counted to each
// file's end or its first NUL: far more than any hand-written map, and a
// bound on what a source without an end (a pipe fed for ever) can take.
constexpr size_t map_text_limit = size_t{64} << 20;
// Includes may nest this deep below the map that is loaded.  Each level
// holds a frame of the parse and its file's text until its inclusion ends;
// real maps nest two or three deep.
constexpr uint32_t map_include_depth_limit = 100;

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
  uint32_t open_count = 0;  // the length of that chain
  // The files whose parse has ended in this load, as inode_recs without a
  // node.  One that is included again is not read again: its bindings would
  // all stand behind the same ones of its first inclusion and never match,
  // and reading it again would make repeated includes cost exponential time.
  flat_table<by_identity_policy<bool>> ended_maps;
  size_t text_bytes = 0;  // map text read in this load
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
