// ozwhere -n: the lines of the members in which their own scanners return
// a selected token, as FILE:LINE:TEXT.  Only the members that the token
// lists name are read, each once, side by side on worker threads, and
// written strictly in member order with each member's messages at its
// place, so that any number of workers gives the bytes that one gives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/stat.h>

#include "core/database/reader.h"
#include "core/database/positions.h"
#include "core/database/token_section.h"
#include "core/names/sink.h"
#include "core/query/lookup.h"
#include "core/scanners/member_lines.h"
#include "core/scanners/scanners.h"
#include "core/support/buffer.h"
#include "core/support/file_window.h"

struct lines_run {
  token_index_view *index;
  name_table *table;
  const name_node *start;    // FILE is relative to it
  const char *database;      // the database's name, for messages
  struct timespec written;   // the database's modification time
  const sink_def *sink;      // writes each line
  int jobs;                  // workers; 1 or less: all on this thread
  // The database's positions (null: none): a member whose file is the one
  // indexed has its lines read where they are recorded.
  positions_view *positions = nullptr;
  // -d and -r: only the uses that it accepts are printed, and in JSON each
  // such use is an object of its own, with its kind when it defines the
  // token; null: every use, a line at a time (-n).
  const use_filter *uses = nullptr;
};

// Prints, for every member marked in KEPT (one byte per member), each line
// in which the member's scanner returns one of TOKENS (token numbers, each
// once) that the member's list holds.  *STATUS receives the exit status: 0
// when a line was printed, 1 when none was, 2 when a member could not be
// read (whatever else was printed).  False, before anything is printed,
// when the index is damaged (its view's fault says how).
bool print_token_lines(const lines_run &run, const grow_array<uint32_t> &tokens,
                       const uint8_t *kept, int *status);

// Whether a member, open as ST, may differ from what was indexed, for a
// database that records no status of its members (version 1): its data or
// its status changed after the database was written.
bool changed_since_indexing(const struct stat &st, const struct timespec &written);
// The same where the index recorded the status of the file it read: any
// difference of device, inode, size, or modification or change time.
bool differs_from_record(const struct stat &st, const member_status &was);

// Gives SINK, for each line of the file that W is open on that holds a
// token of SCANNER that WANTED accepts, once however many it holds: PATH,
// the line's number (from 1; a line ends at a newline), the line's bytes
// without its newline, and the first such token on it.  The file is read
// through W to its end, or to a failure that W's FAILURE tells.
void append_token_lines(file_window *w, const line_scanner &scanner, token_wanted_fn wanted,
                        const void *context, const char *path, size_t path_length,
                        result_sink *sink);

// Set while a settings record of the database is being parsed: the parser
// refuses bad words through usage_error, which must then blame the
// database, not the command line.  usage_error calls the second.
bool reading_recorded_settings();
[[noreturn]] void refuse_recorded_settings();
