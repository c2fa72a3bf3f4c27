// What ozindex does after the walk: every member scanned in member order
// into the token index, and the database written.
//
// When the database being replaced was written by ozindex with the same
// settings (its build record says what they were) and is sound in every
// part that the update keeps (damage makes a full build), the members that it
// holds and that are unchanged since (device, inode, size, modification and
// change time, and a read that did not fail and came after the times of
// the file by at least the second the build started in) keep their tokens
// without being read; every other member is read, once for all the members
// that name one file with one binding.  With -v each read is named on
// standard error, by the name of the member it was made for.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/database/token_writer.h"
#include "core/database/writer.h"
#include "core/support/progress.h"

struct index_ctx;
struct file_replacement;
struct name_node;
struct scan_member;

// What the run was asked to index with, beside what the walk leaves in the
// index context: the build record keeps it, so that a later run asked
// nothing can take it up again.
struct build_request {
  const char *map_file = nullptr;     // -m as given; null: the default map
  const name_node *start = nullptr;   // the start directory
  const grow_array<char *> *lang_options = nullptr;  // each -l as given; null: none
  const grow_array<name_node *> *operands = nullptr; // what each operand resolved to
};

// What the build record of an existing database says its run was asked,
// as texts of the caller's own (the walk splits some in place).
struct recorded_request {
  char *map_file = nullptr;  // absolute; null: the default map
  grow_array<char *> lang_options;
  bool has_include = false, has_exclude = false;
  grow_array<char *> include, exclude;  // language names
  grow_array<char *> pruned;            // absolute names
  grow_array<char *> operands;          // absolute names, in order

  recorded_request() = default;
  recorded_request(const recorded_request &) = delete;
  recorded_request &operator=(const recorded_request &) = delete;
  ~recorded_request();
};

struct index_run {
  scan_member **members = nullptr;  // in member order, ended by null
  size_t count = 0;
  token_index_builder tokens;
  name_table_plan names;
  bool full = false;      // --full: every member read, whatever the database holds
  bool verbose = false;   // -v: each file read named on standard error
  int64_t start_ns = 0;   // when the build started, before the walk
  bool unchanged = false; // the database already holds what would be written
  progress_line line;     // begun by the caller; each step of the run shows on it
  build_request request;  // set by the caller before index_members
};

// The start time to record: the system clock, in nanoseconds.
int64_t build_start_time();

// Begins reading the database that TARGET names, when it may be updated,
// so that its lists are checked while the tree is walked (CHECK false: it
// is opened for its build record only, as a run that reads every file
// again needs nothing more of it).  Optional: the update reads it anyway.
void start_update(const file_replacement *target, bool check = true);
// The threads that the check of the old database may take (-j): it runs
// beside the walk, and with nothing changed it is what an update waits for.
void update_jobs(int jobs);

// Fills *OUT from the build record of the database that TARGET names when
// there is one, of the layout this build writes; false otherwise (no
// database, another layout, damage).  Begins the update as start_update
// does.
bool recorded_request_of(const file_replacement *target, recorded_request *out,
                         bool check = true);

// Scans the members of CTX, JOBS at a time, merging each member's tokens
// into RUN->tokens in member order.  TARGET, when it names an existing
// database, is the index that the run may update instead of rebuilding.
void index_members(index_ctx *ctx, index_run *run, int jobs = 1,
                   const file_replacement *target = nullptr);

// Writes the database (header, file-name table, token section) to OUT and
// puts it in place; leaves the old one as it is when RUN->unchanged.  Ends the program when the index does not fit the
// format or the file cannot be written.
void write_index(index_run *run, file_replacement *out);
