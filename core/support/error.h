// The one error reporter of ozkit, and the two things the library asks of
// the program that hosts it.
#pragma once

// Set by each program's main to its first command-line word.
extern const char *program_name;

// The status of every fatal path of the library (fatal_error, "Memory
// exhausted", a failed write of standard output): 1 unless the program
// sets another before anything can fail.
extern int exit_failure;

// Provided by each program: the "Try `%s --help'" hint, then exit status 1.
[[noreturn]] void usage_error();

// Flushes standard output, writes "PROGRAM: message[: system text]\n" to
// standard error, and ends the program when STATUS is not 0.  STATUS 0 means
// report and go on.  ERRNUM 0 adds no system text.
void report_error(int status, int errnum, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Same, for the callers that never come back; the status is exit_failure.
[[noreturn]] void fatal_error(int errnum, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
