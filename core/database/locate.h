// Finding the database file to read.
#pragma once
#include "core/support/buffer.h"

// What a result may point into, kept until the next call.
struct locator_state {
  // The last candidate of the upward search, as long as it needs to be.
  grow_array<char> candidate;
  char *ozpath_copy = nullptr;  // the copy of OZPATH that a name came from
};
extern locator_state the_locator;
// Frees both texts; a result of an earlier call is gone with them.
void reset_locator();

// The database name to open: absolute names as given, relative ones looked
// for in the start directory and then upwards.  Null when none was found.
const char *locate_database(const char *name);

// The name NAME stands for before any search: NAME itself, else the first
// element of OZPATH, else "OZ".  The text lives until the next call.
const char *database_name(const char *name);
