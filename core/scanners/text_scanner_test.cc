#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scanners/scanner_test_support.h"

namespace {

constexpr uint32_t name = TOKEN_NAME | TOKEN_BARE;      // 0x14
constexpr uint32_t number = TOKEN_NUMBER | TOKEN_BARE;  // 0x12

struct text_case {
  const char *what;
  std::string input;
  const char *args;  // a map entry's arguments; null for the built-in table
  std::vector<scanned> expected;
};

using text_scanner = scanner_test;

TEST_F(text_scanner, reads_names_and_numbers) {
  const text_case cases[] = {
      {"empty file", "", nullptr, {}},
      {"only separators", " ,;.()\t\r\n-+*/\x7f\xb0", nullptr, {}},
      {"hex stays one number", "0x1F", nullptr, {{"0x1F", number}}},
      {"hex letters continue a number", "12abc", nullptr, {{"12abc", number}}},
      {"other letters end it", "12g", nullptr, {{"12", number}, {"g", name}}},
      {"names with digits", "x1F _tmp2", nullptr, {{"x1F", name}, {"_tmp2", name}}},
      {"separators are dropped", "a,b;;c", nullptr,
       {{"a", name}, {"b", name}, {"c", name}}},
      {"no final newline", "last word", nullptr, {{"last", name}, {"word", name}}},
      {"CR LF lines", "one\r\ntwo\r\n", nullptr, {{"one", name}, {"two", name}}},
      {"NUL bytes separate", std::string("a\0b", 3), nullptr,
       {{"a", name}, {"b", name}}},
      {"Latin-1 letters", "\xfc" "ber \xc0\xff", nullptr,
       {{"\xfc" "ber", name}, {"\xc0\xff", name}}},
      {"times and divide signs separate", "a\xd7" "b\xf7" "c", nullptr,
       {{"a", name}, {"b", name}, {"c", name}}},
      {"high punctuation separates", "a\xa7" "b", nullptr, {{"a", name}, {"b", name}}},
      {"a NUL after the last token", std::string("ab\0", 3), nullptr, {{"ab", name}}},
      {"a letter at the last byte", "x \xc0", nullptr, {{"x", name}, {"\xc0", name}}},

      {"-i joins hyphenated and dotted words", "well-known a.b", "-i-.",
       {{"well-known", name}, {"a.b", name}}},
      // "." is a letter now, not a digit: the number stops at it, and the
      // dot then begins a name.
      {"-i adds letters, not digits", "3.5", "-i.", {{"3", number}, {".5", name}}},
      {"long form", "a-b", "--include=-", {{"a-b", name}}},
      {"-i above 127", "a\xa7" "b", "-i\xa7", {{"a\xa7" "b", name}}},
      {"-x digits changes nothing", "42 x42", "-x0123456789",
       {{"42", number}, {"x42", name}}},
      {"-x A leaves A a digit", "A AB xA", "-xA",
       {{"A", number}, {"AB", number}, {"xA", name}}},
      {"-x A and B makes AB a number", "AB", "-xAB", {{"AB", number}}},
      {"-x a plain letter makes it a separator", "agb", "--exclude=g",
       {{"a", name}, {"b", name}}},
      {"-x a Latin-1 letter", "\xfc" "ber", "-x\xfc", {{"ber", name}}},
      {"later options win", "a-b", "-i- -x-", {{"a", name}, {"b", name}}},
  };
  for (const text_case &c : cases) {
    void *options = map_entry_options(text_parse_args, c.args);
    EXPECT_EQ(scan_text(text_get_token, options, c.input), c.expected) << c.what;
  }
}

// The reader keeps no state of its own: a token cut off by the end of one
// file does not run on into the next.
TEST_F(text_scanner, streams_are_independent) {
  EXPECT_EQ(scan_text(text_get_token, &text_default_args, "abc"),
            (std::vector<scanned>{{"abc", name}}));
  EXPECT_EQ(scan_text(text_get_token, &text_default_args, "def 1"),
            (std::vector<scanned>{{"def", name}, {"1", number}}));
}

// Tokens are kept whole at any length: one run of 40,000 letters, then a
// number.
TEST_F(text_scanner, long_tokens_are_kept_whole) {
  std::string word(40000, 'w');
  word[0] = 'q';
  word.back() = 'z';
  std::string digits(20000, '7');
  auto tokens = scan_text(text_get_token, &text_default_args, word + " " + digits + "\n");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0], (scanned{word, name}));
  EXPECT_EQ(tokens[1], (scanned{digits, number}));
}

// Every prefix of a text ends cleanly: the last token comes out whole up to
// where the text stops, and the reader then says end of file.
TEST_F(text_scanner, truncated_input_stops_cleanly) {
  const std::string text = "alpha 0x1F \xfc" "ber, beta";
  for (size_t n = 0; n <= text.size(); n++) {
    auto tokens = scan_text(text_get_token, &text_default_args, text.substr(0, n));
    std::string joined;
    for (const scanned &t : tokens) joined += t.text;
    std::string expected;
    for (char ch : text.substr(0, n))
      if (ch != ' ' && ch != ',') expected += ch;
    EXPECT_EQ(joined, expected) << "prefix of " << n;
  }
}

TEST_F(text_scanner, help_text_is_exact) {
  testing::internal::CaptureStdout();
  text_help();
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Text language:\n"
            "  -i,--include=CHAR-CLASS  Treat characters of CHAR-CLASS as token constituents\n"
            "  -x,--exclude=CHAR-CLASS  Treat characters of CHAR-CLASS as token delimiters\n");
}

}  // namespace
