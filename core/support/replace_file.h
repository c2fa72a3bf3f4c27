// Replacing a file without ever leaving a half-written one: the new bytes go
// to a temporary file beside the target, which takes the target's place by
// a rename once it is complete and on disk.  Until then the old file stays
// as it was, and the temporary file goes away on any failure, on exit, and
// on SIGINT, SIGTERM or SIGHUP.
#pragma once
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

struct file_replacement {
  const char *name;    // as the user gave it: every message names it
  int dir_fd;          // the directory that holds the final file
  char *base;          // the final file's name in that directory
  char *temp;          // the temporary file's name in that directory
  FILE *stream;        // open on the temporary file
  bool existed;        // whether a file was there to be replaced
  struct stat old;     // its status
  struct stat fresh;   // the temporary file's status
};

// Asked of an existing target before it may be replaced: true when FD, open
// on it for reading, holds what may be overwritten.
using replace_check = bool (*)(int fd);

// Finds where NAME leads (from the start directory, through symbolic
// links), refuses a target that is not a regular file or that CHECK
// rejects (REFUSAL is then the message, with the name for its %s), and
// creates the temporary file.  Every failure ends the program.
void replacement_begin(file_replacement *r, const char *name, replace_check check,
                       const char *refusal);

// Flushes, syncs and closes the temporary file, then renames it over the
// target.  Every failure ends the program, the temporary file removed.
void replacement_commit(file_replacement *r);

// Leaves the target as it was: the temporary file is closed and removed.
void replacement_abandon(file_replacement *r);

// Sets the temporary file's modification time to SECONDS since the epoch,
// after every byte has been written to it.  Ends the program on failure.
void replacement_set_time(file_replacement *r, int64_t seconds);
