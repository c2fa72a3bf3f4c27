// The directory the program was started in.  Names the user gave are taken
// from there even after the tree code has moved the working directory.
#pragma once
#include <cstdio>
#include <sys/stat.h>

// Records the start directory; main calls it before anything moves.
void remember_start_dir();
// A descriptor of the start directory, or AT_FDCWD when none could be had.
int start_dir_fd();

FILE *open_from_start(const char *name, const char *mode);
int stat_from_start(const char *name, struct stat *st);
