/*
 * Opens files by name but judges them by the open descriptor, then reads them at given offsets
 * without moving the file position. ends_at rests on the errno that read_exactly leaves.
 */
#include "core/support/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/support/error.h"

int open_regular_reported(int dir_fd, const char *name, const char *shown, struct stat *st) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one.
  const int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  int fd = openat(dir_fd, name, flags);
  if (fd < 0) {
    report_error(0, errno, "can't open `%s'", shown);
    return -1;
  }
  if (fstat(fd, st) != 0) {
    report_error(0, errno, "can't read `%s'", shown);
  } else if (S_ISDIR(st->st_mode)) {
    report_error(0, EISDIR, "can't read `%s'", shown);
  } else if (!S_ISREG(st->st_mode)) {
    report_error(0, 0, "can't read `%s': not a regular file", shown);
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

bool read_exactly(int fd, void *to, size_t n, uint64_t offset) {
  auto *p = static_cast<char *>(to);
  constexpr auto most = static_cast<uint64_t>(INT64_MAX);
  // N is tested first, so most - n cannot wrap.
  if (n > most || offset > most - n) {
    errno = EOVERFLOW;
    return false;
  }
  // Large reads come back in pieces (the system caps one below 2 GiB).
  while (n > 0) {
    ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {
      // Tells the end from an error, whatever errno held before.
      errno = 0;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool ends_at(int fd, uint64_t offset) {
  char byte;
  // A byte read means the file goes on; a failure counts as the end only with errno 0.
  return !read_exactly(fd, &byte, 1, offset) && errno == 0;
}
