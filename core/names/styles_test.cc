#include "core/names/styles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fresh_index.h"

namespace {

// Nodes by full name under the root "/", the start directory being /w/s.
struct styles : ::testing::Test {
  name_node *start = nullptr;
  void SetUp() override {
    fresh_index();
    start = node("/w/s");
  }
  void TearDown() override { fresh_index(); }
  static name_node *node(const std::string &path) {
    name_node *n = intern_name("/", nullptr);
    size_t i = 1;
    while (i < path.size()) {
      size_t end = path.find('/', i);
      if (end == std::string::npos) end = path.size();
      n = intern_name(path.substr(i, end - i).c_str(), n);
      i = end + 1;
    }
    return n;
  }
  std::string print(const std::vector<std::string> &names, separator_style style) {
    std::vector<name_node *> list;
    for (const auto &n : names) list.push_back(node(n[0] == '/' ? n : "/w/s/" + n));
    list.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    print_names(list.data(), style, start);
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(styles, braces_group_neighbours_of_one_directory_and_suffix) {
  struct {
    std::vector<std::string> names;
    const char *expected;
  } cases[] = {
      {{}, "\n"},
      {{"a.c"}, "a.c\n"},
      {{"a.c", "b.c"}, "{a,b}.c\n"},
      {{"src/a.c", "src/b.c", "src/c.h"}, "src/{a,b}.c src/c.h\n"},
      {{"a.c", "src/b.c"}, "a.c src/b.c\n"},
      {{"Makefile", "README"}, "{Makefile,README}\n"},
      {{"x.tar.gz", "y.gz"}, "{x.tar,y}.gz\n"},
      {{".profile", "a.profile"}, "{,a}.profile\n"},
      {{"a.c", "b.h", "c.c"}, "a.c b.h c.c\n"},
      {{"/w/lib/x.c", "/w/lib/y.c"}, "../lib/{x,y}.c\n"},
      {{"/x.c", "/y.c"}, "/{x,y}.c\n"},
      {{"a.c", "b.c", "c.c", "d.h", "e.h"}, "{a,b,c}.c {d,e}.h\n"},
      // Names that brace expansion would read differently stay whole.
      {{"a,b.c", "c.c"}, "a,b.c c.c\n"},
      {{"x.c", "{y}.c"}, "x.c {y}.c\n"},
      {{"p}.c", "q.c"}, "p}.c q.c\n"},
      {{"d{1,2}/a.c", "d{1,2}/b.c"}, "d{1,2}/a.c d{1,2}/b.c\n"},
      {{"d,x/a.c", "d,x/b.c", "ok/a.c", "ok/b.c"}, "d,x/a.c d,x/b.c ok/{a,b}.c\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(print(c.names, style_braces), c.expected);
}

TEST_F(styles, space_and_newline_never_group) {
  EXPECT_EQ(print({"a.c", "b.c"}, style_space), "a.c b.c\n");
  EXPECT_EQ(print({"a.c", "b.c"}, style_newline), "a.c\nb.c\n");
  EXPECT_EQ(print({}, style_space), "\n");
  EXPECT_EQ(print({}, style_newline), "\n");
  EXPECT_EQ(print({"/w/lib/x.c"}, style_newline), "../lib/x.c\n");
}

TEST_F(styles, stems_and_suffixes) {
  EXPECT_STREQ(name_stem("x.tar.gz"), "x.tar");
  EXPECT_STREQ(name_suffix("x.tar.gz"), ".gz");
  EXPECT_STREQ(name_stem("Makefile"), "Makefile");
  EXPECT_STREQ(name_suffix("Makefile"), "");
  EXPECT_STREQ(name_stem(".profile"), "");
  std::string big(20000, 's');
  EXPECT_EQ(std::string(name_stem((big + ".c").c_str())), big);
}

TEST_F(styles, style_words_may_be_abbreviated) {
  struct {
    const char *text;
    separator_style style;
  } accepted[] = {{"braces", style_braces}, {"b", style_braces}, {"br", style_braces},
                  {"", style_braces},       {"s", style_space},  {"space", style_space},
                  {"n", style_newline},     {"newline", style_newline}};
  for (const auto &a : accepted) EXPECT_EQ(parse_separator_style(a.text), a.style) << a.text;
  for (const char *bad : {"x", "races", "Space", "spaces", "newlines"})
    EXPECT_EXIT(parse_separator_style(bad), ::testing::ExitedWithCode(1),
                std::string("^ozkit_tests: invalid `--separator' style: `") + bad +
                    "'\nTry `ozkit_tests --help' for more information.\n$");
}

}  // namespace
