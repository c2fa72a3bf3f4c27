// One line of progress on standard error, for a terminal only: drawn over
// itself in place, wiped before any message and at the end, so that what
// stays on the screen is exactly what a run without it leaves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "core/support/buffer.h"

struct progress_line {
  bool on = false;  // standard error is a terminal and the user did not say -q
  size_t files_total = 0, files_done = 0;
  uint64_t bytes_total = 0, bytes_done = 0;
  timespec started = {}, drawn = {};
  text_buffer text;  // the line as last drawn
};

// Starts P for a run of FILES files holding BYTES bytes; the line is shown
// only when WANTED (no -q) and standard error is a terminal.  While P is
// on, every message first wipes the line.
void progress_begin(progress_line *p, bool wanted, size_t files, uint64_t bytes);
// One more file done, of BYTES bytes; redraws at most ten times a second.
void progress_step(progress_line *p, uint64_t bytes);
// Wipes the line for good.
void progress_end(progress_line *p);

// The line's text, no wider than WIDTH columns (0: no limit), e.g.
// "ozindex: 1,234 of 7,961 files, 45.2 of 110.0 MiB, 120.5 MiB/s".
void progress_text(text_buffer *out, const char *program, size_t files_done,
                   size_t files_total, uint64_t bytes_done, uint64_t bytes_total,
                   uint64_t elapsed_ns, size_t width);
