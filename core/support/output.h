// Standard output is a result like any other: a write that fails must not
// pass for success.
#pragma once

// Registers an exit handler that flushes standard output and checks it.  A
// write error is reported ("write error" and the system text) and the exit
// status becomes exit_failure; a reader that went away (EPIPE) ends the
// program quietly with that status.  Call it first thing in main.
void check_output_at_exit();

// For long runs: ends the program the same way as soon as standard output is
// known to have failed, instead of producing the rest for nobody.
void check_output_now();

// For programs that print far more than a screenful: standard output, when
// it is not a terminal, is written in large blocks (and a pipe is asked to
// hold as much), so that a reader on the same processor is woken rarely.
// A terminal keeps its line buffering.  Messages still come at their place:
// the error reporter flushes standard output first.
void buffer_output_in_large_blocks();
