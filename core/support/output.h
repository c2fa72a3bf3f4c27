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
