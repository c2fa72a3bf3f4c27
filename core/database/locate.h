// Finding the database file to read.
#pragma once
#include <cstdio>

#include "core/support/buffer.h"

// What a result may point into, kept until the next call.
struct locator_state {
  // The last candidate of the upward search, as long as it needs to be.
  grow_array<char> candidate;
  char *ozpath_copy = nullptr;  // the copy of OZPATH that a name came from
  // The directory that the upward search found the candidate in, held open:
  // from a start deep below, the candidate's text is longer than the system
  // takes as one name.  -1 when the last result was not found by climbing.
  int found_dir = -1;
  const char *found_base = nullptr;  // the name searched for, taken from there
};
extern locator_state the_locator;
// Frees both texts and lets the directory go; a result of an earlier call
// is gone with them.
void reset_locator();

// The database name to open: absolute names as given, relative ones looked
// for in the start directory and then upwards.  Null when none was found.
const char *locate_database(const char *name);
// Opens a name that locate_database returned (or any other) as
// open_regular_from_start does; a name found by climbing is opened from
// the directory it was found in.
FILE *open_located(const char *path, bool *not_regular);

// The name NAME stands for before any search: NAME itself, else the first
// element of OZPATH, else "OZ".  The text lives until the next call.
const char *database_name(const char *name);
