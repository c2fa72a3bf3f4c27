/*
 * Builds a message from the program's name, the formatted text and an optional system text, then
 * writes it to standard error or appends it to this thread's capture buffer. report_error picks
 * between the two, while fatal_error always writes and then exits. Captured text stays in the
 * caller's buffer until show_captured writes it.
 */
#include "core/support/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/support/buffer.h"

int exit_failure = 1;
void (*before_message)();

static thread_local text_buffer *captured;

void capture_reports(text_buffer *into) { captured = into; }

void show_captured(const text_buffer &reports) {
  if (reports.length == 0) return;
  fflush(stdout);
  if (before_message != nullptr) before_message();
  fwrite(reports.data, 1, reports.length, stderr);
  fflush(stderr);
}

static void vcapture(int errnum, const char *format, va_list args) {
  text_buffer *b = captured;
  b->append(program_name ? program_name : "ozkit");
  b->append(": ");
  va_list again;
  // Measuring uses up an argument list, so it works on a copy and ARGS stays good for the real
  // formatting.
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (n > 0) {
    size_t at = b->length;
    b->reserve(checked_add(at, static_cast<size_t>(n)));
    // Writes behind the buffer's back, so length is set by hand: with 7 bytes there and n = 5, it
    // becomes 12 and the terminator lies at index 12.
    vsnprintf(b->data + at, static_cast<size_t>(n) + 1, format, args);
    b->length = at + static_cast<size_t>(n);
  }
  if (errnum != 0) {
    b->append(": ");
    b->append(strerror(errnum));
  }
  b->append('\n');
}

static void vreport(int errnum, const char *format, va_list args) {
  fflush(stdout);
  if (before_message != nullptr) before_message();
  fprintf(stderr, "%s: ", program_name ? program_name : "ozkit");
  vfprintf(stderr, format, args);
  if (errnum != 0) fprintf(stderr, ": %s", strerror(errnum));
  fputc('\n', stderr);
  fflush(stderr);
}

void report_error(int status, int errnum, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // A report that ends the program skips the buffer, which might never be shown.
  if (status == 0 && captured != nullptr)
    vcapture(errnum, format, args);
  else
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
