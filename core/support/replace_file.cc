#include "core/support/replace_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "core/support/buffer.h"
#include "core/support/error.h"
#include "core/support/fatal_signal.h"
#include "core/support/start_dir.h"

// The replacement under way, for the exit handler and the signal handler:
// a process writes one file at a time.
struct pending_replacement {
  file_replacement *r;
  volatile sig_atomic_t live;  // the temporary file exists
  bool handlers;               // installed, once per process
};
static pending_replacement pending;

static void remove_pending() {
  if (pending.live) {
    pending.live = 0;
    unlinkat(pending.r->dir_fd, pending.r->temp, 0);
  }
}

// Run when a signal ends the process; unlinkat is safe in a handler.
static void remove_on_signal() {
  if (pending.live) unlinkat(pending.r->dir_fd, pending.r->temp, 0);
  pending.live = 0;
}

[[noreturn]] static void fail(const file_replacement *r, int errnum, const char *format) {
  fatal_error(errnum, format, r->name);
}

// Splits PATH into its directory and its last name; the directory is ""
// for a bare name.
static void split_last(const text_buffer &path, text_buffer *dir, text_buffer *base) {
  const char *slash = strrchr(path.data, '/');
  dir->clear();
  base->clear();
  if (slash == nullptr) {
    base->append(path.data);
    return;
  }
  size_t n = static_cast<size_t>(slash - path.data);
  dir->append(path.data, n == 0 ? 1 : n);  // "/x" keeps its root
  base->append(slash + 1);
}

// Follows NAME through symbolic links to the file it names (which need not
// exist yet).  False with errno set when a link cannot be read or the
// links go round.
static bool resolve_links(const char *name, text_buffer *path, struct stat *st,
                          bool *exists) {
  int base_fd = start_dir_fd();
  path->clear();
  path->append(name);
  for (int hops = 0;; hops++) {
    if (fstatat(base_fd, path->data, st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return false;
      *exists = false;
      return true;
    }
    if (!S_ISLNK(st->st_mode)) {
      *exists = true;
      return true;
    }
    if (hops == 40) {
      errno = ELOOP;
      return false;
    }
    text_buffer target;
    for (size_t size = 256;; size *= 2) {
      target.reserve(size);
      ssize_t n = readlinkat(base_fd, path->data, target.data, size);
      if (n < 0) return false;
      if (static_cast<size_t>(n) < size) {
        target.length = static_cast<size_t>(n);
        target.data[n] = '\0';
        break;
      }
    }
    // A relative link is taken from the directory that holds the link.
    if (target.data[0] != '/') {
      text_buffer dir, base;
      split_last(*path, &dir, &base);
      path->clear();
      if (dir.length) {
        path->append(dir.data);
        if (path->data[path->length - 1] != '/') path->append('/');
      }
    } else {
      path->clear();
    }
    path->append(target.data);
  }
}

// The random part comes from the kernel: a name made from the pid, the
// clock and a count could be foreseen, and whoever may write the directory
// could then take every name that would be tried before the run does.
static bool make_temp(file_replacement *r, int *fd) {
  for (int attempt = 0; attempt < 100; attempt++) {
    uint8_t noise[6];
    size_t got = 0;
    while (got < sizeof noise) {
      ssize_t n = getrandom(noise + got, sizeof noise - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      got += static_cast<size_t>(n);
    }
    text_buffer name;
    name.clear();
    name.append('.');
    name.append(r->base);
    name.append('.');
    static const char hex[] = "0123456789abcdef";
    for (uint8_t b : noise) {
      name.append(hex[b >> 4]);
      name.append(hex[b & 0xF]);
    }
    *fd = openat(r->dir_fd, name.data, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 0600);
    if (*fd >= 0) {
      r->temp = name.release();
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void replacement_begin(file_replacement *r, const char *name, replace_check check,
                       const char *refusal) {
  *r = file_replacement{};
  r->name = name;
  r->dir_fd = -1;
  text_buffer path;
  if (!resolve_links(name, &path, &r->old, &r->existed)) fail(r, errno, "can't resolve `%s'");

  if (r->existed) {
    if (S_ISDIR(r->old.st_mode)) fail(r, EISDIR, "can't write `%s'");
    if (!S_ISREG(r->old.st_mode)) fatal_error(0, refusal, name);
    int fd = openat(start_dir_fd(), path.data,
                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail(r, errno, "can't read `%s'");
    bool acceptable = check(fd);
    close(fd);
    if (!acceptable) fatal_error(0, refusal, name);
  }

  text_buffer dir, base;
  split_last(path, &dir, &base);
  // An empty name, or one ending in "/" that names no directory (one that
  // does was refused above).
  if (base.length == 0) fail(r, ENOENT, "can't write `%s'");
  r->dir_fd = openat(start_dir_fd(), dir.length ? dir.data : ".",
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (r->dir_fd < 0) fail(r, errno, "can't write `%s'");
  r->base = base.release();

  // Handlers first: from the moment the temporary file exists, every way
  // out removes it.
  pending.r = r;
  if (!pending.handlers) {
    pending.handlers = true;
    atexit(remove_pending);
    at_fatal_signal(remove_on_signal);
    // A file-size limit then shows as a write error with a message.
    signal(SIGXFSZ, SIG_IGN);
  }
  int fd;
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  bool made = make_temp(r, &fd);
  int errnum = errno;
  if (made) pending.live = 1;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (!made) fail(r, errnum, "can't create a temporary file beside `%s'");

  mode_t mode;
  if (r->existed) {
    mode = r->old.st_mode & 0777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0644 & ~mask;
  }
  if (fchmod(fd, mode) != 0 || fstat(fd, &r->fresh) != 0) fail(r, errno, "can't write `%s'");
  r->stream = fdopen(fd, "wb");
  if (r->stream == nullptr) fail(r, errno, "can't write `%s'");
  // Large pieces: the file is written front to back once.
  setvbuf(r->stream, nullptr, _IOFBF, 1 << 16);
}

void replacement_commit(file_replacement *r) {
  // The writes that failed left their reason in errno; nothing else has
  // run since that could have changed it.
  if (ferror(r->stream) || fflush(r->stream) != 0) fail(r, errno ? errno : EIO, "can't write `%s'");
  if (fsync(fileno(r->stream)) != 0) fail(r, errno, "can't write `%s'");
  FILE *stream = r->stream;
  r->stream = nullptr;
  if (fclose(stream) != 0) fail(r, errno, "can't write `%s'");
  if (renameat(r->dir_fd, r->temp, r->dir_fd, r->base) != 0) fail(r, errno, "can't replace `%s'");
  pending.live = 0;
  // The rename itself is on disk only once the directory is.
  fsync(r->dir_fd);
  close(r->dir_fd);
  r->dir_fd = -1;
}

void replacement_abandon(file_replacement *r) {
  if (r->stream != nullptr) fclose(r->stream);
  r->stream = nullptr;
  remove_pending();
  close(r->dir_fd);
  r->dir_fd = -1;
}

void replacement_set_time(file_replacement *r, int64_t seconds) {
  if (ferror(r->stream) || fflush(r->stream) != 0) fail(r, errno ? errno : EIO, "can't write `%s'");
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (futimens(fileno(r->stream), times) != 0) fail(r, errno, "can't write `%s'");
}
