// Unit tests work on the process-wide index context, like the programs do;
// each test starts from an empty one.
#pragma once

// Frees the old tree, tables and drive table, makes them anew and puts the
// real file-system layer back.  The working directory is not touched.
void fresh_index();
