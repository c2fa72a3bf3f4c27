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

// --utf8 makes a well-formed UTF-8 sequence one character, classed by its
// code point: letters and marks continue a name, decimal digits a number
// or a name; other code points part words.  Bytes that form no well-formed
// sequence keep their class of the table.  Each input is read without and
// with --utf8, after the other options of the case.
struct utf8_case {
  const char *what;
  std::string input;
  const char *args;  // other options of the map entry; null for none
  std::vector<scanned> without, with;
};

TEST_F(text_scanner, utf8_reads_letters_marks_and_digits_whole) {
  const utf8_case cases[] = {
      // U+5B57, a CJK letter of three bytes, cut after its first without.
      {"a letter after ASCII", "kmalloc\xe5\xad\x97(", nullptr,
       {{"kmalloc\xe5", name}},
       {{"kmalloc\xe5\xad\x97", name}}},
      {"letters alone", "\xe5\xad\x97\xe5\x85\xb8 G\xc3\xbc\xc3\x9f" "e", nullptr,
       {{"\xe5", name}, {"\xe5", name}, {"G\xc3", name}, {"\xc3", name}, {"e", name}},
       {{"\xe5\xad\x97\xe5\x85\xb8", name}, {"G\xc3\xbc\xc3\x9f" "e", name}}},
      // U+20000, a letter of four bytes.
      {"a letter of four bytes", "x\xf0\xa0\x80\x80y", nullptr,
       {{"x\xf0", name}, {"y", name}},
       {{"x\xf0\xa0\x80\x80y", name}}},
      // The 8-byte skip over separators stops at a letter beyond ASCII.
      {"a letter after a run of blanks", "          \xce\xbb", nullptr,
       {{"\xce", name}},
       {{"\xce\xbb", name}}},
      // U+0301, a combining acute accent, inside and after a word.
      {"a combining mark", "re\xcc\x81sume\xcc\x81 ok", nullptr,
       {{"re\xcc", name}, {"sume\xcc", name}, {"ok", name}},
       {{"re\xcc\x81sume\xcc\x81", name}, {"ok", name}}},
      {"a mark continues a number", "12\xcc\x81 ", nullptr,
       {{"12", number}, {"\xcc", name}},
       {{"12\xcc\x81", number}}},
      {"a mark with nothing before it begins a name", "(\xcc\x81" "a", nullptr,
       {{"\xcc", name}, {"a", name}},
       {{"\xcc\x81" "a", name}}},
      // U+0663 and U+0662, Arabic-Indic digits: digits, as 0 to 9 are.
      {"a digit of another script in a name", "x\xd9\xa3y", nullptr,
       {{"x\xd9", name}, {"y", name}},
       {{"x\xd9\xa3y", name}}},
      {"digits of another script make a number", "12\xd9\xa3 \xd9\xa3\xd9\xa2", nullptr,
       {{"12", number}, {"\xd9", name}, {"\xd9", name}, {"\xd9", name}},
       {{"12\xd9\xa3", number}, {"\xd9\xa3\xd9\xa2", number}}},
      {"a letter ends a number, as g does", "12\xe5\xad\x97", nullptr,
       {{"12", number}, {"\xe5", name}},
       {{"12", number}, {"\xe5\xad\x97", name}}},

      // Well-formed, but no letter, mark or decimal digit.
      {"a no-break space", "a\xc2\xa0" "b", nullptr,
       {{"a\xc2", name}, {"b", name}},
       {{"a", name}, {"b", name}}},
      {"an em dash", "a\xe2\x80\x94" "b", nullptr,
       {{"a\xe2", name}, {"b", name}},
       {{"a", name}, {"b", name}}},
      {"an emoji", "a\xf0\x9f\x98\x80" "b", nullptr,
       {{"a\xf0", name}, {"b", name}},
       {{"a", name}, {"b", name}}},
      {"the multiplication sign", "a\xc3\x97" "b", nullptr,
       {{"a\xc3", name}, {"b", name}},
       {{"a", name}, {"b", name}}},
      // U+2165, a letter number (Nl), and U+00B2, another number (No).
      {"numbers that are not decimal digits", "a\xe2\x85\xa5" "b\xc2\xb2", nullptr,
       {{"a\xe2", name}, {"b\xc2", name}},
       {{"a", name}, {"b", name}}},
      {"the last code point, unassigned", "a\xf4\x8f\xbf\xbf" "b", nullptr,
       {{"a\xf4", name}, {"b", name}},
       {{"a", name}, {"b", name}}},

      // No well-formed sequence: each byte as the table has it.
      {"a lone continuation byte", "a\x80" "b\xbf", nullptr,
       {{"a", name}, {"b", name}},
       {{"a", name}, {"b", name}}},
      {"an overlong slash", "a\xc0\xaf" "b", nullptr,
       {{"a\xc0", name}, {"b", name}},
       {{"a\xc0", name}, {"b", name}}},
      {"an overlong of three bytes", "a\xe0\x80\xaf" "b", nullptr,
       {{"a\xe0", name}, {"b", name}},
       {{"a\xe0", name}, {"b", name}}},
      {"an overlong of four bytes", "a\xf0\x8f\xbf\xbf" "b", nullptr,
       {{"a\xf0", name}, {"b", name}},
       {{"a\xf0", name}, {"b", name}}},
      {"a surrogate", "a\xed\xa0\x80" "b", nullptr,
       {{"a\xed", name}, {"b", name}},
       {{"a\xed", name}, {"b", name}}},
      {"beyond U+10FFFF", "a\xf4\x90\x80\x80" "b", nullptr,
       {{"a\xf4", name}, {"b", name}},
       {{"a\xf4", name}, {"b", name}}},
      {"a lead byte that none is", "a\xf8\x88\x80\x80\x80" "b", nullptr,
       {{"a\xf8", name}, {"b", name}},
       {{"a\xf8", name}, {"b", name}}},
      {"a sequence cut by the end", "ab\xe5\xad", nullptr,
       {{"ab\xe5", name}},
       {{"ab\xe5", name}}},
      {"a lead byte at the end", "ab\xf0", nullptr, {{"ab\xf0", name}}, {{"ab\xf0", name}}},
      {"a sequence cut by a blank", "ab\xe5\xad b", nullptr,
       {{"ab\xe5", name}, {"b", name}},
       {{"ab\xe5", name}, {"b", name}}},
      // Latin-1 text stays what it was: 0xFC then b is no sequence.
      {"Latin-1 letters", "\xfc" "ber", nullptr, {{"\xfc" "ber", name}}, {{"\xfc" "ber", name}}},
      {"a good sequence after a bad lead", "\xe5\xc3\xa9", nullptr,
       {{"\xe5\xc3", name}},
       {{"\xe5\xc3\xa9", name}}},

      // With the other options, which change the classes of bytes.
      {"-i joins UTF-8 words too", "\xe5\xad\x97-\xe5\x85\xb8", "-i-",
       {{"\xe5", name}, {"-\xe5", name}},
       {{"\xe5\xad\x97-\xe5\x85\xb8", name}}},
      {"-x an ASCII letter", "a_\xce\xbb", "--exclude=_",
       {{"a", name}, {"\xce", name}},
       {{"a", name}, {"\xce\xbb", name}}},
      // The bytes of a well-formed sequence are classed by its code point,
      // whatever the table says of them; the table still classes the
      // bytes that form none.
      {"-x a lead byte", "caf\xc3\xa9 a\xc3", "-x\xc3",
       {{"caf", name}, {"a", name}},
       {{"caf\xc3\xa9", name}, {"a", name}}},
      {"-i a continuation byte", "a\xc2\xa0" "b a\xa0", "-i\xa0",
       {{"a\xc2\xa0" "b", name}, {"a\xa0", name}},
       {{"a", name}, {"b", name}, {"a\xa0", name}}},
  };
  for (const utf8_case &c : cases) {
    std::string with_args = c.args ? std::string(c.args) + " --utf8" : "--utf8";
    EXPECT_EQ(scan_text(text_get_token, map_entry_options(text_parse_args, c.args), c.input),
              c.without)
        << c.what << ", without --utf8";
    EXPECT_EQ(scan_text(text_get_token, map_entry_options(text_parse_args, with_args.c_str()),
                        c.input),
              c.with)
        << c.what << ", with --utf8";
  }
}

// --utf8 changes no class of a byte: the shared table stays, and an option
// after it changes the table as before.
TEST_F(text_scanner, utf8_is_a_flag_of_its_own) {
  auto *plain = static_cast<text_args *>(map_entry_options(text_parse_args, "--utf8"));
  EXPECT_TRUE(plain->utf8);
  EXPECT_EQ(plain->classes, text_builtin_classes.data());
  auto *both = static_cast<text_args *>(map_entry_options(text_parse_args, "--utf8 -i-"));
  EXPECT_TRUE(both->utf8);
  EXPECT_EQ(class_of(both->classes, '-'), TEXT_LETTER);
  // What --utf8 reads by is made again after each option: the - given
  // after it counts.
  EXPECT_EQ(scan_text(text_get_token, both, "a-\xce\xbb"),
            (std::vector<scanned>{{"a-\xce\xbb", name}}));
  EXPECT_FALSE(static_cast<text_args *>(map_entry_options(text_parse_args, "-i-"))->utf8);
  EXPECT_FALSE(text_default_args.utf8);
}

// Every prefix of a UTF-8 text ends cleanly: a sequence that the end cuts
// is read no further than the end, and what comes before it stays whole.
TEST_F(text_scanner, truncated_utf8_stops_cleanly) {
  void *options = map_entry_options(text_parse_args, "--utf8");
  const std::string text = "\xe5\xad\x97 \xf0\xa0\x80\x80" "a\xcc\x81 \xd9\xa3";
  for (size_t n = 0; n <= text.size(); n++) {
    auto tokens = scan_text(text_get_token, options, text.substr(0, n));
    std::string joined;
    for (const scanned &t : tokens) joined += t.text;
    std::string expected;
    for (char ch : text.substr(0, n))
      if (ch != ' ') expected += ch;
    // A cut sequence leaves its lead byte, a letter of the table, and
    // drops its continuation bytes, which separate.
    std::string cut;
    for (size_t i = 0; i < expected.size(); i++) {
      auto b = static_cast<unsigned char>(expected[i]);
      size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (i + length > expected.size()) {
        cut += expected[i];
        break;
      }
      cut += expected.substr(i, length);
      i += length - 1;
    }
    EXPECT_EQ(joined, cut) << "prefix of " << n;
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
            "  -x,--exclude=CHAR-CLASS  Treat characters of CHAR-CLASS as token delimiters\n"
            "     --utf8                Treat UTF-8 letters and digits as token constituents\n");
}

}  // namespace
