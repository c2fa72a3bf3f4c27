#include "core/support/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int exit_failure = 1;

static void vreport(int errnum, const char *format, va_list args) {
  fflush(stdout);
  fprintf(stderr, "%s: ", program_name ? program_name : "ozkit");
  vfprintf(stderr, format, args);
  if (errnum != 0) fprintf(stderr, ": %s", strerror(errnum));
  fputc('\n', stderr);
  fflush(stderr);
}

void report_error(int status, int errnum, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vreport(errnum, format, args);
  va_end(args);
  if (status != 0) exit(status);
}

void fatal_error(int errnum, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vreport(errnum, format, args);
  va_end(args);
  exit(exit_failure);
}
