// Finding the database file to read.
#pragma once

// The database name to open: absolute names as given, relative ones looked
// for in the start directory and then upwards.  Null when none was found.
const char *locate_database(const char *name);

// The name NAME stands for before any search: NAME itself, else the first
// element of OZPATH, else "OZ".  The text lives until the next call.
const char *database_name(const char *name);
