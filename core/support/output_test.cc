/*
 * Checks the exact text and exit status that the error reporter and the output checks give.
 * Whatever ends the program runs inside EXPECT_EXIT, in a child process, so its exit handlers and
 * redirected output leave the test process alone.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "core/support/error.h"
#include "core/support/output.h"

namespace {

TEST(error_reporter, formats_and_exit_statuses) {
  ::testing::internal::CaptureStderr();
  report_error(0, 0, "plain %d", 7);
  report_error(0, ENOENT, "with `%s'", "x");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string("ozkit_tests: plain 7\nozkit_tests: with `x': ") + strerror(ENOENT) + "\n");
  EXPECT_EXIT(report_error(3, 0, "bye"), ::testing::ExitedWithCode(3), "^ozkit_tests: bye\n$");
  EXPECT_EXIT(fatal_error(EACCES, "no"), ::testing::ExitedWithCode(1),
              "^ozkit_tests: no: Permission denied\n$");
}

TEST(output_check, a_failed_write_is_reported_at_exit) {
  // puts only fills the buffer; the write fails at the exit handler's flush, which turns status 0
  // into 1.
  EXPECT_EXIT(
      {
        check_output_at_exit();
        if (!freopen("/dev/full", "w", stdout)) _exit(9);
        puts("lost");
        exit(0);
      },
      ::testing::ExitedWithCode(1), "^ozkit_tests: write error: No space left on device\n$");
}

TEST(output_check, a_reader_that_went_away_ends_quietly) {
  // The 500,000 bytes overflow the stdio buffer, so a write has failed before check_output_now;
  // status 7 would mean it went unnoticed.
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0) _exit(9);
        close(fds[0]);
        signal(SIGPIPE, SIG_IGN);  // as when the parent ignores it
        dup2(fds[1], 1);
        check_output_at_exit();
        for (int i = 0; i < 100000; i++) puts("lost");
        check_output_now();
        _exit(7);
      },
      ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
