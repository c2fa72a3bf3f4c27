#include "core/support/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(progress, the_line_says_files_bytes_and_rate_within_the_width) {
  constexpr uint64_t mib = 1024 * 1024;
  struct {
    size_t files_done, files_total;
    uint64_t bytes_done, bytes_total, elapsed_ns;
    size_t width;
    std::string expected;
  } cases[] = {
      {0, 7961, 0, 110 * mib, 0, 0, "ozindex: 0 of 7,961 files, 0.0 of 110.0 MiB"},
      {1234, 7961, 45 * mib + mib / 5, 110 * mib, 500000000, 0,
       "ozindex: 1,234 of 7,961 files, 45.2 of 110.0 MiB, 90.4 MiB/s"},
      {1, 1, 100, 100, 2000000000, 0, "ozindex: 1 of 1 file, 0.0 of 0.0 MiB, 0.0 MiB/s"},
      {1000000, 1000000, 0, 0, 99999999, 0, "ozindex: 1,000,000 of 1,000,000 files, 0.0 of 0.0 MiB"},
      // Never wider than the terminal, so it cannot wrap.
      {1234, 7961, 0, 0, 0, 20, "ozindex: 1,234 of 7,"},
  };
  text_buffer out;
  for (const auto &c : cases) {
    progress_text(&out, "ozindex", c.files_done, c.files_total, c.bytes_done, c.bytes_total,
                  c.elapsed_ns, c.width);
    EXPECT_EQ(std::string(out.data, out.length), c.expected);
  }
}

}  // namespace
