// A file read through a window of fixed size, so that reading a file of any
// size takes memory for the window and for what its reader keeps (a token,
// a line), never for the whole file.  The reader asks for more when it
// reaches the window's end and says from where on it still needs the bytes
// it has: those move to the front, and the next piece of the file is read
// behind them.  Reading is plain read(2): a file cut short under a mapping
// would end the process with SIGBUS.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/support/buffer.h"

// The most bytes one read takes in; a test build reads in tiny pieces, so
// that every place where a reader crosses from one window to the next is
// crossed.
#ifdef OZKIT_SMALL_SIZES
constexpr size_t window_piece = 5;
#else
constexpr size_t window_piece = size_t{1} << 20;
#endif

// Bytes past the window's last that may be read (not used): a reader may
// copy a short run in one block of this size.
constexpr size_t window_room = 16;

// FAILURE of a file that ended before the size it had when it was opened.
constexpr int window_cut_short = -1;

struct file_window {
  int fd = -1;
  uint64_t size = 0;    // the file's size when it was opened: nothing past it is read
  uint64_t offset = 0;  // where in the file bytes.data[0] lies
  // Not 0: reading stopped early, for this errno or window_cut_short.
  int failure = 0;
  size_t piece = window_piece;  // what one read takes in, unless more is kept
  byte_buffer bytes;            // the window: bytes.data[0, bytes.length)
  // Told of the bytes that leave the window, before they go (may be null):
  // a reader that counts something over all the bytes counts them there.
  void (*passing)(void *context, const char *bytes, size_t n, uint64_t offset) = nullptr;
  void *passing_context = nullptr;

  file_window() = default;
  file_window(const file_window &) = delete;
  file_window &operator=(const file_window &) = delete;
  ~file_window();
};

// Starts reading FD, which the window now owns, up to SIZE bytes: a file
// that grows meanwhile is read as far as it was then.  The window is empty
// at offset 0, and the first window_more reads.
void window_open(file_window *w, int fd, uint64_t size);

// The bytes from *KEEP (an index into the window, at most its length) on
// move to the front, *KEEP becomes their new place, and the next piece of
// the file is read after them.  True when bytes came; false at the size
// the file had, or when a read fails or finds the file's end first (with
// FAILURE set); the kept bytes stay, at *KEEP, either way.
bool window_more(file_window *w, size_t *keep);

// Appends the N bytes of the file at OFFSET to OUT, from the window where
// it holds them and read from the file where it does not: for a reader
// that must show bytes that have left the window, or that it has not come
// to yet.  False, with FAILURE set, when the file cannot give them.
bool window_copy(file_window *w, uint64_t offset, size_t n, text_buffer *out);

// Closes the file; a window that one long run blew up is given back.
void window_close(file_window *w);

// Says, through the error reporter, why the file shown as SHOWN could not
// be read to its end, for FAILURE as a window left it: "can't read `SHOWN'"
// and the reason.
void report_read_failure(int failure, const char *shown);
