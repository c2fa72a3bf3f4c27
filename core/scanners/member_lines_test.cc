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

namespace {

void record_uses(void *context, const member_line &line) {
  auto *out = static_cast<std::string *>(context);
  *out += std::to_string(line.number) + "|" + std::string(line.text, line.length) + "|";
  for (size_t k = 0; k < line.use_count; k++)
    *out += std::string(k ? "," : "") + std::string(line.uses[k].text, line.uses[k].length) +
            "=" + std::to_string(line.uses[k].kind);
  *out += "\n";
}

struct member_definitions : scanner_test {
  // CLAIMED: the size the file is opened with (0: its own).
  std::string lines_of(const std::string &text, const line_scanner &scanner, size_t piece,
                       bool *whole, size_t claimed = 0) {
    int fd = memfd_create("member", MFD_CLOEXEC);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    file_window w;
    w.piece = piece;
    window_open(&w, fd, claimed ? claimed : text.size());
    std::string out;
    *whole = read_member_definitions(&w, scanner, wanted_x, nullptr, record_uses, &out);
    window_close(&w);
    return out;
  }
};

// Each line with every wanted text on it once, in the order met, and the
// kind of each use: known only when the body after the name has been read
// (the function), however the window cuts the file; a line is read again
// whole where it left the window long ago.
TEST_F(member_definitions, give_each_line_with_the_kinds_of_its_uses) {
  const std::string c_text =
      "int xf(int xa)\n"
      "{ return xa + xg(xa); }\n"
      "struct xs { int xm; } xv;\n"
      "#define xd(xp) xp\n"
      "int q = xf(1), xw; xg(xf);\n";
  const std::string asm_text =
      ".macro xmac\n"
      ".endm\n"
      "xl: call xl\n"
      "  .set xk, 2 # xz\n";
  struct {
    const char *what;
    std::string text;
    line_scanner scanner;
    std::string expected;
  } cases[] = {
      {"C", c_text, {c_get_token, &c_default_args},
       "1|int xf(int xa)|xf=2,xa=0\n"
       "2|{ return xa + xg(xa); }|xa=0,xg=0\n"
       "3|struct xs { int xm; } xv;|xs=4,xm=13,xv=11\n"
       "4|#define xd(xp) xp|xd=1,xp=0\n"
       "5|int q = xf(1), xw; xg(xf);|xf=0,xw=11,xg=0\n"},
      {"assembly", asm_text, {asm_get_token, &asm_default_args},
       "1|.macro xmac|xmac=1\n"
       "3|xl: call xl|xl=14\n"
       "4|  .set xk, 2 # xz|xk=15,xz=0\n"},
      {"text, which has no recogniser", "xa xb\nxa\n", {text_get_token, &text_default_args},
       "1|xa xb|xa=0,xb=0\n2|xa|xa=0\n"},
  };
  for (const auto &c : cases) {
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1} << 20}) {
      bool whole = false;
      EXPECT_EQ(lines_of(c.text, c.scanner, piece, &whole), c.expected)
          << c.what << ", a window of " << piece;
      EXPECT_TRUE(whole) << c.what << ", a window of " << piece;
    }
  }
}

// A file that ends before the size it was opened with gives the lines
// before its end, marked as far as its bytes tell, and says so.
TEST_F(member_definitions, a_file_cut_short_gives_what_it_holds) {
  const std::string text = "#define xa 1\nint xf(void) { return xa; }\n";
  for (size_t piece : {size_t{1}, size_t{4}, size_t{1} << 20}) {
    bool whole = true;
    EXPECT_EQ(lines_of(text, {c_get_token, &c_default_args}, piece, &whole, text.size() + 50),
              "1|#define xa 1|xa=1\n2|int xf(void) { return xa; }|xf=2,xa=0\n")
        << "a window of " << piece;
    EXPECT_FALSE(whole) << "a window of " << piece;
  }
}

}  // namespace
