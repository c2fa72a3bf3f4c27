// What ozindex does after the walk: every member scanned in member order
// into the token index, and the database written.
//
// When the database being replaced was written by ozindex with the same
// settings (its build record says what they were) and is sound in every
// part that the update keeps (damage makes a full build), the members that it
// holds and that are unchanged since (device, inode, size, modification and
// change time, and a read that did not fail and came after the times of
// the file by at least the second the build started in) keep their tokens
// without being read; every other member is read.  With the environment
// variable OZINDEX_SHOW_READS set and not empty, each member read is named
// on standard error ("read NAME", its absolute name), for the tests.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/database/token_writer.h"
#include "core/database/writer.h"
#include "core/support/progress.h"

struct index_ctx;
struct file_replacement;
struct scan_member;

struct index_run {
  scan_member **members = nullptr;  // in member order, ended by null
  size_t count = 0;
  token_index_builder tokens;
  name_table_plan names;
  bool full = false;      // --full: every member read, whatever the database holds
  int64_t start_ns = 0;   // when the build started, before the walk
  bool unchanged = false; // the database already holds what would be written
  progress_line line;     // begun by the caller; each step of the run shows on it
};

// The start time to record: the system clock, in nanoseconds.
int64_t build_start_time();

// Begins reading the database that TARGET names, when it may be updated,
// so that its lists are checked while the tree is walked.  Optional: the
// update reads it anyway.
void start_update(const file_replacement *target);

// Scans the members of CTX, JOBS at a time, merging each member's tokens
// into RUN->tokens in member order.  TARGET, when it names an existing
// database, is the index that the run may update instead of rebuilding.
void index_members(index_ctx *ctx, index_run *run, int jobs = 1,
                   const file_replacement *target = nullptr);

// Writes the database (header, file-name table, token section) to OUT and
// puts it in place; leaves the old one as it is when RUN->unchanged.  Ends the program when the index does not fit the
// format or the file cannot be written.
void write_index(index_run *run, file_replacement *out);
