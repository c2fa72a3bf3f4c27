#include "core/scanners/member_lines.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "core/scanners/scanner_test_support.h"

namespace {

// Names that begin with "x" are asked for.
bool wanted_x(const void *, const char *text, size_t length) {
  return length != 0 && text[0] == 'x';
}

void record(void *context, const member_line &line) {
  auto *out = static_cast<std::string *>(context);
  *out += std::to_string(line.number) + "|" + std::string(line.text, line.length) + "|" +
          std::string(line.token, line.token_length) + "\n";
}

struct member_lines : scanner_test {
  // The lines of TEXT, a file that claims to be CLAIMED bytes long, read
  // through a window of PIECE bytes: what read_member_lines returned and
  // the window's failure.
  std::string lines_of(const std::string &text, size_t claimed, size_t piece, bool *whole,
                       int *failure) {
    int fd = memfd_create("member", MFD_CLOEXEC);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    file_window w;
    w.piece = piece;
    window_open(&w, fd, claimed);
    std::string out;
    *whole = read_member_lines(&w, {c_get_token, &c_default_args}, wanted_x, nullptr, record, &out);
    *failure = w.failure;
    window_close(&w);
    return out;
  }
};

// Each line is given once, with the first token asked for on it, wherever
// the window ends; a file that ends before the size it was opened with
// gives the lines it holds whole and says it was cut short: the last line,
// whose end never came, is not given.
TEST_F(member_lines, give_each_line_once_with_its_first_token) {
  const std::string text = "a xa b xb\n\n/* x */ y\n  xc\nxd";
  struct {
    const char *what;
    size_t claimed;
    std::string expected;
    bool whole;
    int failure;
  } cases[] = {
      {"read to its end", text.size(), "1|a xa b xb|xa\n4|  xc|xc\n5|xd|xd\n", true, 0},
      {"cut short", text.size() + 100, "1|a xa b xb|xa\n4|  xc|xc\n", false, window_cut_short},
  };
  for (const auto &c : cases) {
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1} << 20}) {
      bool whole;
      int failure;
      EXPECT_EQ(lines_of(text, c.claimed, piece, &whole, &failure), c.expected)
          << c.what << ", a window of " << piece;
      EXPECT_EQ(whole, c.whole) << c.what << ", a window of " << piece;
      EXPECT_EQ(failure, c.failure) << c.what << ", a window of " << piece;
    }
  }
}

}  // namespace
