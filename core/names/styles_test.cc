/*
 * Checks the text that each separator style gives for names, tokens and lines, and the parsing of
 * names and style words behind it. The fixture builds a small tree of name nodes, prints a list of
 * them relative to the start directory and returns what reached standard output. Expected outputs
 * are written out as literals, except in the JSON name test, which compares against the NUL-ended
 * output of the same names. Records go through a sink instead, once into a buffer and once to
 * standard output. Rejected style words are tried in death tests, since parsing one ends the
 * process.
 */
#include "core/names/styles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/names/sink.h"
#include "tests/support/fresh_index.h"
#include "tests/support/json_lines.h"

namespace {

// Nodes by full name under the root "/", the start directory being /w/s.
struct styles : ::testing::Test {
  name_node *start = nullptr;
  void SetUp() override {
    // The index is renewed before the start node is interned, so that start belongs to the index
    // the test uses.
    fresh_index();
    start = node("/w/s");
  }
  void TearDown() override { fresh_index(); }
  // Interns one component at a time below the root: "/w/s" gives "w" at 1, then "s" at 3, and ends
  // with i at 5. The path must begin with a slash, as the first byte is skipped unread; a doubled
  // slash would intern an empty component.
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
  // A name without a leading slash is placed under /w/s, so it prints without a directory prefix;
  // an absolute one may print through "..". The list ends with a null pointer, which is all that
  // an empty list holds.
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

// A group needs adjacent names with equal directory and equal suffix, the suffix starting at the
// last dot. Thus src/a.c and src/b.c join while src/c.h stands apart, and a.c and c.c stay
// separate because b.h lies between them.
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

// The JSON style gives each name as the other styles print it, NUL-ended
// names being the oracle, whatever bytes the name holds.
TEST_F(styles, json_gives_each_name_back_byte_for_byte) {
  // The first two names would become {a,b}.c in the braces style, so they show that JSON keeps one
  // record per name.
  std::vector<std::string> names = {
      "a.c", "b.c",  // no group
      "caf\xc3\xa9.c", "latin\xe9.c", "d\xff/x.h", "tab\there", "new\nline",
      "q\"uote\\back.c", "/w/lib/x.c", "/top.c", "\x01\x1f\x7f.c"};
  std::string ended = print(names, style_null);
  std::vector<std::string> expected;
  // The NUL ends a name rather than parting two, so "a.c\0b.c\0" yields pieces at 0 and 4 and the
  // loop stops at 8 with no empty piece.
  for (size_t at = 0; at < ended.size();) {
    size_t end = ended.find('\0', at);
    expected.push_back(ended.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(expected.size(), names.size());
  // The oracle is itself checked at two names, one under the start directory and one outside it;
  // index 8 must follow any reordering of names.
  EXPECT_EQ(expected[0], "a.c");
  EXPECT_EQ(expected[8], "../lib/x.c");

  std::vector<json_ptr> lines = parse_json_lines(print(names, style_json));
  // A newline left raw inside a name would split its record, and the counts would differ.
  ASSERT_EQ(lines.size(), names.size());
  for (size_t i = 0; i < lines.size(); i++) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(json_keys(lines[i].get()), std::vector<std::string>{"path"});
    std::string path, why;
    bool as_text;
    ASSERT_TRUE(json_data_bytes(json_object_get(lines[i].get(), "path"), &path, &as_text, &why))
        << why;
    EXPECT_EQ(path, expected[i]);
    // The bytes e9 and ff are what makes a name here invalid UTF-8; c3 a9 is a valid sequence and
    // counts as text. A new name with other invalid bytes needs them added to this set.
    EXPECT_EQ(as_text, expected[i].find_first_of("\xe9\xff") == std::string::npos);
  }
  EXPECT_EQ(print({}, style_json), "");
}

// Tokens and lines are records that end themselves: no style groups or
// parts them, and the list of them gets no newline of its own at the end.
TEST_F(styles, tokens_and_lines_are_records_in_each_style) {
  const uint8_t token[] = {'a', '\t', 'b', '\\', '\n'};
  line_result line = {"src/a.c", 7, 12, "x\t\"y\"\r", 6, "x", 1};
  // The token is escaped and followed by a tab and its file count, 3, while the line's text keeps
  // its tab and carriage return raw.
  std::string text_token = "a\\tb\\\\\\n\t3\n", text_line = "src/a.c:12:x\t\"y\"\r\n";
  std::string null_token = text_token, null_line = text_line;
  // Just the record's final newline becomes NUL; the token's own newline stays escaped in this
  // style too.
  null_token.back() = null_line.back() = '\0';
  std::string json_token = R"({"token":{"text":"a\tb\\\n"},"files":3})" "\n";
  std::string json_line =
      R"({"path":{"text":"src/a.c"},"line":12,"text":{"text":"x\t\"y\"\r"},"token":{"text":"x"}})" "\n";
  struct {
    separator_style style;
    std::string token, line;
  } cases[] = {
      {style_braces, text_token + text_token, text_line + text_line},
      {style_space, text_token + text_token, text_line + text_line},
      {style_newline, text_token + text_token, text_line + text_line},
      {style_null, null_token + null_token, null_line + null_line},
      {style_json, json_token + json_token, json_line + json_line},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.style);
    // Into a buffer, as -n's workers write them.
    text_buffer out;
    out.clear();
    result_sink into = records_into(style_sink(c.style), &out);
    into.def->line(&into, line);
    into.def->line(&into, line);
    // The length is passed because the NUL style puts NUL bytes inside the buffer.
    EXPECT_EQ(std::string(out.data, out.length), c.line);
    // To standard output, ended.
    for (int kind = 0; kind < 2; kind++) {
      ::testing::internal::CaptureStdout();
      {
        output_sink o(c.style, nullptr);
        for (int n = 0; n < 2; n++) {
          if (kind == 0)
            o.sink.def->token(&o.sink, token, sizeof token, 3);
          else
            o.sink.def->line(&o.sink, line);
        }
        // The expected text is exactly two records, so anything that ending the sink added would
        // fail the comparison.
        o.sink.def->end(&o.sink);
      }
      fflush(stdout);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), kind == 0 ? c.token : c.line);
    }
  }
  // What JSON gives is JSON, read back to the same bytes.
  std::vector<json_ptr> parsed = parse_json_lines(json_line + json_token);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(json_keys(parsed[0].get()), (std::vector<std::string>{"path", "line", "text", "token"}));
  EXPECT_EQ(json_integer_value(json_object_get(parsed[0].get(), "line")), 12);
  EXPECT_EQ(json_keys(parsed[1].get()), (std::vector<std::string>{"token", "files"}));
  std::string bytes, why;
  bool as_text;
  ASSERT_TRUE(json_data_bytes(json_object_get(parsed[0].get(), "text"), &bytes, &as_text, &why));
  EXPECT_EQ(bytes, std::string(line.text, line.text_length));
  ASSERT_TRUE(json_data_bytes(json_object_get(parsed[1].get(), "token"), &bytes, &as_text, &why));
  // The token array has no terminating NUL, so its size bounds the comparison.
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char *>(token), sizeof token));
}

TEST_F(styles, stems_and_suffixes) {
  EXPECT_STREQ(name_stem("x.tar.gz"), "x.tar");
  EXPECT_STREQ(name_suffix("x.tar.gz"), ".gz");
  EXPECT_STREQ(name_stem("Makefile"), "Makefile");
  EXPECT_STREQ(name_suffix("Makefile"), "");
  EXPECT_STREQ(name_stem(".profile"), "");
  std::string big(20000, 's');
  // The temporary path lives until the full expression ends, long enough for the stem to be copied
  // into a string.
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
  // A word must be a prefix in the same case: "races" starts inside a word, "Space" differs in
  // case and "spaces" runs past the end. The anchored pattern also rejects extra output on
  // standard error.
  for (const char *bad : {"x", "races", "Space", "spaces", "newlines"})
    EXPECT_EXIT(parse_separator_style(bad), ::testing::ExitedWithCode(1),
                std::string("^ozkit_tests: invalid `--separator' style: `") + bad +
                    "'\nTry `ozkit_tests --help' for more information.\n$");
}

}  // namespace
