#include "core/support/output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
