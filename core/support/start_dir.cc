/*
 * Keeps one descriptor of the directory that was current at remember_start_dir and resolves
 * relative names against it with the *at calls, so a later chdir does not change what they mean.
 * Absolute names need no base. The functions that return a stream give null on failure, with errno
 * describing the reason.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/support/start_dir.h"

constinit start_dir_state the_start_dir = {AT_FDCWD};

void remember_start_dir() {
  int &start_fd = the_start_dir.fd;
  // A second call keeps the first descriptor; opening again after a chdir would leak it and change
  // the base.
  if (start_fd != AT_FDCWD) return;
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  // A directory we may enter but not list still works as a base.
  if (fd < 0) fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  if (fd >= 0) start_fd = fd;
}

void reset_start_dir() {
  if (the_start_dir.fd != AT_FDCWD) close(the_start_dir.fd);
  the_start_dir.fd = AT_FDCWD;
}

int start_dir_fd() { return the_start_dir.fd; }

FILE *open_from_start(const char *name, const char *mode) {
  int start_fd = the_start_dir.fd;
  if (start_fd == AT_FDCWD || name[0] == '/') return fopen(name, mode);
  int fd = openat(start_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, mode);
  if (f == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return f;
}

FILE *open_regular_from_start(const char *name, bool *not_regular) {
  return open_regular_at(the_start_dir.fd, name, not_regular);
}

FILE *open_regular_at(int dir_fd, const char *name, bool *not_regular) {
  *not_regular = false;
  // The type is tested with fstat on the open descriptor, so the file tested is the one read, even
  // if the name is replaced meanwhile.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = openat(dir_fd, name, flags);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *not_regular = true;
    close(fd);
    // Set after the close, which could itself change errno.
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  FILE *f = fdopen(fd, "rb");
  if (f == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return f;
}

int stat_from_start(const char *name, struct stat *st) {
  int start_fd = the_start_dir.fd;
  if (start_fd == AT_FDCWD || name[0] == '/') return stat(name, st);
  return fstatat(start_fd, name, st, 0);
}
