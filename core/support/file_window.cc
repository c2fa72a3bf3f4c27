#include "core/support/file_window.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/support/error.h"
#include "core/support/regular_file.h"

file_window::~file_window() {
  if (fd >= 0) close(fd);
}

void window_open(file_window *w, int fd, uint64_t size) {
  if (w->fd >= 0) close(w->fd);
  w->fd = fd;
  w->size = size;
  w->offset = 0;
  w->failure = 0;
  w->bytes.length = 0;
  w->bytes.reserve(window_room);  // never a null window
}

bool window_more(file_window *w, size_t *keep) {
  byte_buffer &b = w->bytes;
  const uint64_t read_to = w->offset + b.length;
  if (w->fd < 0 || w->failure != 0 || read_to >= w->size) return false;
  const size_t from = *keep;
  if (from != 0) {
    if (w->passing != nullptr) w->passing(w->passing_context, b.data, from, w->offset);
    b.length -= from;
    memmove(b.data, b.data + from, b.length);
    w->offset += from;
    *keep = 0;
  }
  // A kept run longer than the piece grows the window, for as long as the
  // run is, and is read on in pieces as long as it: a long token costs as
  // many reads as doublings of its length.
  const uint64_t left = w->size - read_to;
  const size_t piece = b.length > w->piece ? b.length : w->piece;
  const size_t want = left < piece ? static_cast<size_t>(left) : piece;
  b.reserve(checked_add(b.length, checked_add(want, window_room)));
  ssize_t n;
  do n = read(w->fd, b.data + b.length, want);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    w->failure = n < 0 ? errno : window_cut_short;
    return false;
  }
  b.length += static_cast<size_t>(n);
  return true;
}

// Appends COUNT bytes of the file at OFFSET to OUT, read from the file.
static bool read_into(file_window *w, uint64_t offset, size_t count, text_buffer *out) {
  const size_t at = out->length;
  out->reserve(checked_add(at, count));
  if (!read_exactly(w->fd, out->data + at, count, offset)) {
    w->failure = errno != 0 ? errno : window_cut_short;
    out->truncate(at);
    return false;
  }
  out->truncate(at + count);
  return true;
}

bool window_copy(file_window *w, uint64_t offset, size_t n, text_buffer *out) {
  const byte_buffer &b = w->bytes;
  const uint64_t end = offset + n;
  const uint64_t window_from = w->offset, window_to = w->offset + b.length;
  // Before the window, in it, after it: each part from where it is.
  while (offset < end) {
    uint64_t stop = end;
    if (offset < window_from || offset >= window_to) {
      if (offset < window_from && window_from < stop) stop = window_from;
      if (!read_into(w, offset, static_cast<size_t>(stop - offset), out)) return false;
    } else {
      if (window_to < stop) stop = window_to;
      out->append(b.data + (offset - window_from), static_cast<size_t>(stop - offset));
    }
    offset = stop;
  }
  return true;
}

void window_close(file_window *w) {
  if (w->fd >= 0) close(w->fd);
  w->fd = -1;
  w->bytes.trim(2 * (w->piece + window_room) > (size_t{1} << 16)
                    ? 2 * (w->piece + window_room)
                    : size_t{1} << 16);
}

void report_read_failure(int failure, const char *shown) {
  if (failure == window_cut_short)
    report_error(0, 0, "can't read `%s': it was cut short while it was read", shown);
  else if (failure != 0)
    report_error(0, failure, "can't read `%s'", shown);
}
