// Unit tests work on the process-wide index context, like the programs do;
// each test starts from an empty one.
#pragma once

// Frees the old tree, tables and drive table, makes the tables anew, forgets
// the working directory's node and puts the real file-system layer back.
// The working directory itself is not touched, and the language map and the
// walker's lists stay: a test that uses them resets them itself.
void fresh_index();
