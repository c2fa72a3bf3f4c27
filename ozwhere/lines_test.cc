#include "ozwhere/lines.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/scanners/scanner_test_support.h"
#include "tests/support/process.h"

namespace {

bool wanted_x(const void *, const char *text, size_t length) {
  return length == 1 && text[0] == 'x';
}

struct token_lines : scanner_test {
  temp_dir dir;

  // The records of the lines of TEXT that hold the name x, read through a
  // window of PIECE bytes.
  std::string lines_of(const std::string &text, size_t piece) {
    std::string path = dir.file("f.c", text);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    file_window w;
    w.piece = piece;
    window_open(&w, fd, text.size());
    text_buffer out;
    out.clear();
    result_sink sink = records_into(style_sink(style_newline), &out);
    append_token_lines(&w, {c_get_token, &c_default_args}, wanted_x, nullptr, "f.c", 3, &sink);
    EXPECT_EQ(w.failure, 0);
    window_close(&w);
    return std::string(out.data, out.length);
  }
};

// Wherever the window ends (in a line, in the token, before the line's
// start or past its end), each line is counted and shown whole, once.
TEST_F(token_lines, are_whole_and_counted_whatever_the_window) {
  const std::string long_line = "y" + std::string(300, ' ') + "x" + std::string(200, '-');
  struct {
    const char *what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"none", "a b\nc\n", ""},
      {"first and last line", "x\nb\nc x", "f.c:1:x\nf.c:3:c x\n"},
      {"twice on a line, shown once", "a x b x\n\nx\n", "f.c:1:a x b x\nf.c:3:x\n"},
      {"a long line with the token in its middle", "a\n" + long_line + "\nb x\n",
       "f.c:2:" + long_line + "\nf.c:3:b x\n"},
      {"newlines in a comment count", "/* \n\n */ 'q' x\n", "f.c:3: */ 'q' x\n"},
      {"an include operand", "#include <x>  tail\nx", "f.c:1:#include <x>  tail\nf.c:2:x\n"},
      {"a carriage return stays", "x\r\n", "f.c:1:x\r\n"},
      {"lines of nothing but newlines", std::string(100, '\n') + "x", "f.c:101:x\n"},
  };
  for (const auto &c : cases) {
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{8}, size_t{1} << 20}) {
      EXPECT_EQ(lines_of(c.text, piece), c.expected) << c.what << ", a window of " << piece;
    }
  }
}

}  // namespace
