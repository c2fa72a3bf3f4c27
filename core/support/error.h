// The one error reporter of ozkit, and the two things the library asks of
// the program that hosts it.
#pragma once

// Set by each program's main to its first command-line word.
extern const char *program_name;

// The status of every fatal path of the library (fatal_error, "Memory
// exhausted", a failed write of standard output): 1 unless the program
// sets another before anything can fail.
extern int exit_failure;

// Called before anything goes to standard error through the reporter (a
// report, captured reports shown, a fatal error), so that a program that
// keeps a line of its own there, such as a progress line, can wipe it
// first.  Null: nothing to wipe.
extern void (*before_message)();

// Provided by each program: the "Try `%s --help'" hint, then exit status 1.
[[noreturn]] void usage_error();

// Flushes standard output, writes "PROGRAM: message[: system text]\n" to
// standard error, and ends the program when STATUS is not 0.  STATUS 0 means
// report and go on.  ERRNUM 0 adds no system text.
void report_error(int status, int errnum, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// While a buffer is set, the reports of status 0 made on this thread are
// appended to it, whole lines as they would have been written, instead of
// going out: a message can be made when its cause is met and shown at its
// place in the output.  Null goes back to standard error.
struct text_buffer;
void capture_reports(text_buffer *into);
// Writes what was captured as report_error would have: standard output
// flushed first, then standard error.
void show_captured(const text_buffer &reports);

// Same, for the callers that never come back; the status is exit_failure.
[[noreturn]] void fatal_error(int errnum, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
