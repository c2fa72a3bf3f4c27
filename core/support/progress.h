// One line of progress on standard error, for a terminal only: drawn over
// itself in place, wiped before any message, at the end of the run and when
// a signal ends it, so that what stays on the screen is exactly what a run
// without it leaves.  It says which step of an index build is under way
// and, where the step has a measure, how far it has come.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/support/buffer.h"

// The steps of a build that can last more than a second on a large tree,
// and what the line shows of each.
enum class progress_phase : uint8_t {
  walking,  // DONE: the member files found so far
  reading,  // DONE of TOTAL files, BYTES_DONE of BYTES_TOTAL bytes, the rate
  sorting,  // TOTAL tokens (0: a number not known)
  merging,  // DONE of TOTAL tokens of the index being updated
  writing,  // BYTES_DONE of BYTES_TOTAL bytes of the file NAME
  syncing,  // the file NAME, on its way to the disk
};

struct progress_state {
  progress_phase phase = progress_phase::walking;
  uint64_t done = 0, total = 0;
  uint64_t bytes_done = 0, bytes_total = 0;
  const char *name = nullptr;  // the file written
  uint64_t elapsed_ns = 0;     // since the phase began
};

struct progress_line {
  bool on = false;  // standard error is a terminal and the user did not say -q
  const char *program = nullptr;  // the base name of the program's name
  progress_state state;
  uint64_t started_ns = 0;  // when the phase began
  uint64_t drawn_ns = 0;    // when the line was last drawn, by the coarse clock
  text_buffer text;         // the line as last drawn
};

// Starts P: it is shown only when WANTED (no -q) and standard error is a
// terminal.  While P is on, every message first wipes the line, and so
// does a signal that ends the run.
void progress_begin(progress_line *p, bool wanted);
// Begins PHASE, of TOTAL things and BYTES_TOTAL bytes as the phase counts
// them, writing the file NAME; the line is drawn at once.
void progress_begin_phase(progress_line *p, progress_phase phase, uint64_t total,
                          uint64_t bytes_total = 0, const char *name = nullptr);
// COUNT more things done, and BYTES more bytes.  Redraws at most ten times
// a second; cheap enough for every file, not for every token.
void progress_step(progress_line *p, uint64_t count, uint64_t bytes);
// The same with the figures reached so far.
void progress_set(progress_line *p, uint64_t done, uint64_t bytes_done);
// Wipes the line for good.
void progress_end(progress_line *p);

// The line of state S for PROGRAM, no wider than WIDTH columns (0: no
// limit), e.g. "ozindex: writing OZ, 45.2 of 216.0 MiB".  When it is too
// wide the least useful parts go first: the rate, the byte figures that
// are not the measure, the name of what is worked on, the program's name;
// only the shortest form that is still too wide is cut.
void progress_text(text_buffer *out, const char *program, const progress_state &s,
                   size_t width);
