#include "core/support/output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/support/error.h"

// Called with standard output already in error, or after a failed flush.
[[noreturn]] static void output_failed(int errnum) {
  if (errnum != EPIPE) report_error(0, errnum, "write error");
  // exit() from an exit handler is undefined, and the other handlers have
  // nothing left to do that matters once the output is lost.
  fflush(stderr);
  _exit(exit_failure);
}

static void close_stdout() {
  errno = 0;
  bool failed = fflush(stdout) != 0 || ferror(stdout);
  if (failed) output_failed(errno);
}

void check_output_at_exit() { atexit(close_stdout); }

void check_output_now() {
  if (!ferror(stdout)) return;
  int errnum = errno;
  // The failing write may be long gone; flushing again tells the reason.
  errno = 0;
  if (fflush(stdout) != 0) errnum = errno;
  output_failed(errnum);
}

void buffer_output_in_large_blocks() {
  constexpr size_t block = size_t{1} << 20;
  if (isatty(STDOUT_FILENO)) return;
  struct stat st;
#ifdef F_SETPIPE_SZ
  // A failure (a limit on pipe sizes) leaves the pipe as it was.
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode))
    (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, static_cast<int>(block));
#endif
  // Kept until exit, when the last of it is flushed.
  static char *buffer = static_cast<char *>(malloc(block));
  if (buffer != nullptr) setvbuf(stdout, buffer, _IOFBF, block);
}
