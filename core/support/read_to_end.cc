/*
 * Reads a source of unknown size into one malloc block that grows as it fills. read_to_end calls
 * the reader it is given until that returns 0 or a limit stops it; the two readers fit a
 * descriptor and a stdio stream to that one form.
 */
#include "core/support/read_to_end.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/support/buffer.h"

ssize_t read_from_fd(void *fd, void *to, size_t n) {
  for (;;) {
    ssize_t got = read(*static_cast<int *>(fd), to, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

ssize_t read_from_stream(void *stream, void *to, size_t n) {
  auto *f = static_cast<FILE *>(stream);
  size_t got = fread(to, 1, n, f);
  // Bytes that came before an error are handed out first; the error flag stays set for a call that
  // gets nothing.
  if (got == 0 && ferror(f)) return -1;
  return static_cast<ssize_t>(got);
}

read_status read_to_end(read_source read, void *source, const read_limits &limits,
                        uint8_t **data, size_t *length) {
  *data = nullptr;
  *length = 0;
  size_t capacity = limits.first;
  if (capacity <= limits.room) {
    // The + 1 below would wrap to 0.
    if (limits.room == SIZE_MAX) return read_status::no_memory;
    capacity = limits.room + 1;
  }
  auto *bytes = static_cast<uint8_t *>(malloc(capacity));
  if (bytes == nullptr) return read_status::no_memory;
  size_t used = 0;
  while (used < limits.most) {
    // Always ROOM bytes free behind the last read, and one to read into.
    if (capacity - used <= limits.room) {
      void *grown = try_grow_room(bytes, &capacity, capacity + 1, capacity, SIZE_MAX, 1);
      if (grown == nullptr) {
        free(bytes);
        return read_status::no_memory;
      }
      bytes = static_cast<uint8_t *>(grown);
    }
    // At least 1 here, so a count of 0 can only mean the end.
    size_t want = capacity - used - limits.room;
    if (want > limits.most - used) want = limits.most - used;
    ssize_t n = read(source, bytes + used, want);
    if (n < 0) {
      // free may change errno, which the caller reads.
      int saved = errno;
      free(bytes);
      errno = saved;
      return read_status::failed;
    }
    if (n == 0) break;
    const uint8_t *fresh = bytes + used;
    used += static_cast<size_t>(n);
    // A source of NULs without end stops here, before it fills memory.
    if (limits.stop_at_nul && memchr(fresh, 0, static_cast<size_t>(n)) != nullptr) break;
  }
  *data = bytes;
  *length = used;
  return read_status::done;
}
