// The directory the program was started in.  Names the user gave are taken
// from there even after the tree code has moved the working directory.
#pragma once
#include <cstdio>
#include <sys/stat.h>

// A descriptor of the start directory, so that names the user gave are
// opened from there even after the tree code has moved elsewhere.
struct start_dir_state {
  int fd;  // AT_FDCWD until remembered: names are then taken from "."
};
extern start_dir_state the_start_dir;

// Records the start directory; main calls it before anything moves.
void remember_start_dir();
// Closes the descriptor and forgets the start directory, as at the start.
void reset_start_dir();
// A descriptor of the start directory, or AT_FDCWD when none could be had.
int start_dir_fd();

FILE *open_from_start(const char *name, const char *mode);
// Opens NAME for reading only if it is a regular file, without waiting on
// a FIFO and without taking a terminal.  Null with errno set when it cannot
// be opened, and with *NOT_REGULAR set (errno EISDIR for a directory) when it
// is something else.
FILE *open_regular_from_start(const char *name, bool *not_regular);
// The same, for NAME taken from the directory open at DIR_FD.
FILE *open_regular_at(int dir_fd, const char *name, bool *not_regular);
int stat_from_start(const char *name, struct stat *st);
