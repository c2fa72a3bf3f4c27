/*
 * Checks the tokens of c_get_token, text and flags, against written lists, and the option handling
 * of c_parse_args with them. Most tests pass a table to run_cases, which scans each input from the
 * start with the options of its row. The others look at what outlasts one call or one file: the
 * line-start flag kept in scan_input, inputs cut at any byte, and very long tokens. The help text
 * is compared as a whole at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scanners/scanner_test_support.h"

namespace {

using namespace std::string_literals;

// The bare bit marks tokens taken from program text. Strings and include operands come without it,
// so name and include_name differ in that bit alone.
constexpr uint32_t name = TOKEN_NAME | TOKEN_BARE;      // 0x14
constexpr uint32_t number = TOKEN_NUMBER | TOKEN_BARE;  // 0x12
// Stands both for a one-word literal and for an include operand in quotes or angle brackets; the
// flags do not tell them apart.
constexpr uint32_t str = TOKEN_STRING;                  // 0x08
constexpr uint32_t include_name = TOKEN_NAME;           // 0x04

struct c_case {
  const char *what;
  // A std::string, so that a case written with the s suffix keeps its NUL bytes; a plain literal
  // would be cut at the first one.
  std::string input;
  const char *args;  // a map entry's arguments; null for the built-in values
  // Compared as a whole and in order, so an extra token fails just as a missing one does.
  std::vector<scanned> expected;
};

using c_scanner = scanner_test;

void run_cases(const std::vector<c_case> &cases) {
  for (const c_case &c : cases) {
    void *options = map_entry_options(c_parse_args, c.args);
    // EXPECT rather than ASSERT lets the rows after a failing one still run.
    EXPECT_EQ(scan_text(c_get_token, options, c.input), c.expected) << c.what;
  }
}

// A number runs over digits and the letters A to F, L and X in either case. So 1.5 splits at the
// dot into 1 and 5, and 12UL ends before the U, which starts the name UL. The literal with NUL
// bytes is written in two parts because "\0" directly followed by 2 would be read as one octal
// escape.
TEST_F(c_scanner, program_text) {
  run_cases({
      {"empty file", "", nullptr, {}},
      {"names and punctuation", "int main(void) { return x->y; }", nullptr,
       {{"int", name}, {"main", name}, {"void", name}, {"return", name},
        {"x", name}, {"y", name}}},
      {"numbers", "0x1F 123L 1e10 1.5 12UL", nullptr,
       {{"0x1F", number}, {"123L", number}, {"1e10", number}, {"1", number},
        {"5", number}, {"12", number}, {"UL", name}}},
      {"division and stray operators", "a/b x*y\\z a/", nullptr,
       {{"a", name}, {"b", name}, {"x", name}, {"y", name}, {"z", name}, {"a", name}}},
      {"bytes above 127 separate", "caf\xe9 x", nullptr,
       {{"caf", name}, {"x", name}}},
      {"last token without newline", "end", nullptr, {{"end", name}}},
      {"a mid-line # is dropped", "a # define b", nullptr,
       {{"a", name}, {"define", name}, {"b", name}}},
      {"number reaching the last byte", "x 0x1F", nullptr, {{"x", name}, {"0x1F", number}}},
      {"NUL bytes separate", "a\0b 1\0" "2\0"s, nullptr,
       {{"a", name}, {"b", name}, {"1", number}, {"2", number}}},
      {"a slash at the last byte", "x /", nullptr, {{"x", name}}},
  });
}

TEST_F(c_scanner, comments) {
  run_cases({
      {"block comment across lines, no line start inside",
       "a /* b\n#include <no>\n */ c", nullptr, {{"a", name}, {"c", name}}},
      {"runs of stars", "/***/x /** y **/z", nullptr, {{"x", name}, {"z", name}}},
      {"slash star slash stays open", "/*/ still */w", nullptr, {{"w", name}}},
      {"unclosed block comment ends the file", "a /* never closed\nx y", nullptr,
       {{"a", name}}},
      {"unclosed, ending on a star", "a /* x *", nullptr, {{"a", name}}},
      {"line comment ends at its newline", "a // b c\nd", nullptr,
       {{"a", name}, {"d", name}}},
      {"line comment sets a line start", "a // b\n#include <y>\n", nullptr,
       {{"a", name}, {"y", str}}},
      {"line comment on the last line", "a // last", nullptr, {{"a", name}}},
      {"line comment opened at the last byte", "a //", nullptr, {{"a", name}}},
      {"block comment opened at the last byte", "a /*", nullptr, {{"a", name}}},
      {"block comment with only a star", "a /**", nullptr, {{"a", name}}},
      {"block comment closing at the last byte", "a /* b */", nullptr, {{"a", name}}},
  });
}

// A literal gives a token only when all its characters are word characters; an empty one gives
// none. Stop characters are tested before word characters, so -k of a quote or a backslash cannot
// change where a string ends. Options apply in order, so -i after -k takes the dot out again, but
// it clears only the keep bit and leaves letters alone. With -u one underscore goes, and only from
// two characters up: "__x" becomes _x and "_" stays.
TEST_F(c_scanner, literals) {
  run_cases({
      {"one-word string", "f(\"word_1\")", nullptr, {{"f", name}, {"word_1", str}}},
      {"strings that are not one word", "\"two words\" \"a.h\" \"esc\\n\" \"\" x",
       nullptr, {{"x", name}}},
      {"escaped quote runs on to the real end", "\"say \\\"hi\\\" x\" after", nullptr,
       {{"after", name}}},
      {"escaped newline stays in the string", "\"a\\\nb\" c", nullptr, {{"c", name}}},
      {"unterminated string, next line still a line start",
       "\"unterminated\n#include <y>\n", nullptr, {{"y", str}}},
      {"unterminated string at the end", "x \"abc", nullptr, {{"x", name}}},
      {"character literals yield nothing", "'a' b '\\'' c '\"' d", nullptr,
       {{"b", name}, {"c", name}, {"d", name}}},
      {"unterminated character literal stops at its line", "'ab\ncd", nullptr,
       {{"cd", name}}},
      {"backslash at the end of a literal", "\"a\\", nullptr, {}},
      {"escaped newline at the end of a literal", "\"a\\\n", nullptr, {}},
      {"string closing at the last byte", "x \"abc\"", nullptr, {{"x", name}, {"abc", str}}},
      {"string opened at the last byte", "x \"", nullptr, {{"x", name}}},
      {"a NUL makes a string no word", "\"a\0b\" c"s, nullptr,
       {{"c", name}}},
      {"character literal open at the end", "x 'ab", nullptr, {{"x", name}}},
      {"character literal opened at the last byte", "x '", nullptr, {{"x", name}}},
      {"backslash at the end of a character literal", "x '\\", nullptr, {{"x", name}}},
      {"-k lets a dot into strings", "\"a.h\" a.h", "-k.",
       {{"a.h", str}, {"a", name}, {"h", name}}},
      {"-i takes it out again", "\"a.h\"", "-k. -i.", {}},
      {"long forms", "\"a-b.c\"", "--keep=.- --ignore=", {{"a-b.c", str}}},
      {"-i leaves letters word characters", "\"_x\"", "--ignore=_x", {{"_x", str}}},
      {"-k above 127", "\"caf\xe9\"", "-k\xe9", {{"caf\xe9", str}}},
      {"-u strips a leading underscore", "\"_name\" \"__x\" \"_\" \"x_\"", "-u",
       {{"name", str}, {"_x", str}, {"_", str}, {"x_", str}}},
      {"-u leaves program text alone", "_name", "--strip-underscore",
       {{"_name", name}}},
      {"-u abbreviated", "\"_a\"", "--strip", {{"a", str}}},
      {"-u on a string closing at the last byte", "\"_ab\"", "-u", {{"ab", str}}},
      {"-k of a quote still closes the string", "\"a\" b\"", "-k\"",
       {{"a", str}, {"b", name}}},
      {"-k of a backslash still escapes", "\"a\\\"b\" c", "-k\\", {{"c", name}}},
  });
}

// A directive needs its "#" as the very first character of the line; after a blank it is program
// text, giving include, a and h. Any name that begins with "if" keeps its line, so #ifxyz yields
// U, while #inc is not include and is skipped. An empty operand is a token, unlike an empty
// literal. An unclosed operand runs to the newline, so with CR LF lines it keeps the CR: "b.h\r".
TEST_F(c_scanner, directives) {
  run_cases({
      {"angle-bracket include", "#include <stdio.h>\nint", nullptr,
       {{"stdio.h", str}, {"int", name}}},
      {"quoted include, rest of line dropped", "#include \"local.h\" more words\nx",
       nullptr, {{"local.h", str}, {"x", name}}},
      {"macro include, rest of line dropped", "#include FOO bar\nx", nullptr,
       {{"FOO", include_name}, {"x", name}}},
      {"macro include ending its line", "#include FOO\nint x;", nullptr,
       {{"FOO", include_name}, {"int", name}, {"x", name}}},
      {"quoted include ending the file", "#include \"a.h\"", nullptr, {{"a.h", str}}},
      {"blanks after the #", "#  \tinclude<a.h>\n", nullptr, {{"a.h", str}}},
      {"blank before the #", " #include <a.h>\n", nullptr,
       {{"include", name}, {"a", name}, {"h", name}}},
      {"empty operand", "#include \"\"\nx", nullptr, {{"", str}, {"x", name}}},
      {"unterminated operand stops at its line", "#include <a.h\nnext", nullptr,
       {{"a.h", str}, {"next", name}}},
      {"include with nothing", "#include\nx", nullptr, {{"x", name}}},
      {"include with something else", "#include (x)\ny", nullptr, {{"y", name}}},
      {"include at the end of the file", "#include", nullptr, {}},
      {"define yields its name and body", "#define MAX 10\n", nullptr,
       {{"MAX", name}, {"10", number}}},
      {"if-like directives yield their lines",
       "#if X\n#ifdef Y\n#ifndef Z\n#elif W\n#undef V\n#ifxyz U\n", nullptr,
       {{"X", name}, {"Y", name}, {"Z", name}, {"W", name}, {"V", name}, {"U", name}}},
      {"other directives yield nothing",
       "#else junk\n#endif junk\n#pragma once\n#error bad thing\n#line 5\nok", nullptr,
       {{"ok", name}}},
      {"a directive ending its line keeps the next", "#endif\nint x;", nullptr,
       {{"int", name}, {"x", name}}},
      {"directives in a row", "#else\n#endif\n#include <z>\nint x;", nullptr,
       {{"z", str}, {"int", name}, {"x", name}}},
      {"directive at the end of the file", "#endif", nullptr, {}},
      {"# alone", "#\nx", nullptr, {{"x", name}}},
      {"# then a number is program text", "# 1 \"file.c\"\nx", nullptr,
       {{"1", number}, {"x", name}}},
      {"directive after a comment line", "/* c */\n#include <q>\n", nullptr,
       {{"q", str}}},
      {"operand reaching the last byte", "#include <a.h", nullptr, {{"a.h", str}}},
      {"quoted operand reaching the last byte", "#include \"a.h", nullptr,
       {{"a.h", str}}},
      {"operand opened at the last byte", "#include <", nullptr, {{"", str}}},
      {"macro operand reaching the last byte", "#include FOO", nullptr,
       {{"FOO", include_name}}},
      {"directive name at the last byte", "#inc", nullptr, {}},
      {"define at the last byte", "#define", nullptr, {}},
      {"define body reaching the last byte", "#define X", nullptr, {{"X", name}}},
      {"# at the last byte", "x\n#", nullptr, {{"x", name}}},
      {"a NUL ends an operand's text", "#include <a\0b.h> c\ny"s, nullptr,
       {{"a", str}, {"y", name}}},
      {"an operand of a NUL alone is an empty token",
       "#include \"\0\"\nx"s, nullptr, {{"", str}, {"x", name}}},
      {"a NUL before the operand", "#include \0<a>\nx"s, nullptr,
       {{"x", name}}},
      {"CR LF lines", "#include <a.h>\r\n#define X\r\n#endif\r\n#include \"b.h\r\nY",
       nullptr, {{"a.h", str}, {"X", name}, {"b.h\r", str}, {"Y", name}}},
  });
}

// Whatever state a file ends in, the reader leaves the line-start flag set:
// a caller that carries the flags into the next file still sees its first
// "#" begin a directive.
TEST_F(c_scanner, every_file_begins_at_a_line_start) {
  // The endings stop the reader in different places: in an open comment, string or character
  // literal, after a directive name, in an operand, after an escape, or before any byte at all.
  const char *endings[] = {
      "x /* open comment",   "\"open string",  "'open char", "// comment",
      "#define A",           "#endif",         "#include",   "name",
      "#include <open",      "a /* x *",       "\"esc\\",    "",
  };
  for (const char *ending : endings) {
    // If the flag were left clear, the first line of the next file would give the names include, f
    // and h instead of the one operand f.h.
    EXPECT_EQ(scan_after(c_get_token, &c_default_args, ending, "#include <f.h>\n#endif\nz"),
              (std::vector<scanned>{{"f.h", str}, {"z", name}}))
        << "after a file of \"" << ending << '"';
  }
}

// The flag is the input's: a caller that starts mid-line gets no directive,
// and the reader never touches the assembly scanner's flag.
TEST_F(c_scanner, line_start_is_the_inputs) {
  std::vector<unsigned char> bytes = bytes_of("#include <a>\n#include <b>");
  scan_input input = scan_input_over(bytes.data(), bytes.size());
  // With the flag clear the first "#" is dropped like punctuation and its line gives plain names.
  // The newline then sets the flag, so the second line is read as a directive.
  input.c_at_line_start = false;
  EXPECT_EQ(scan_input_tokens(c_get_token, &c_default_args, &input, bytes),
            (std::vector<scanned>{{"include", name}, {"a", name}, {"b", str}}));

  // Assigning to the vector may move its storage, so the input has to be made again before it is
  // used.
  bytes = bytes_of("x y");
  input = scan_input_over(bytes.data(), bytes.size());
  input.asm_at_line_start = false;
  token_rec token;
  uint32_t flags;
  // ASSERT, because TOKEN has no value to look at if the call fails.
  ASSERT_TRUE(c_get_token(&input, &c_default_args, &token, &flags));
  EXPECT_EQ(std::string(token.text, token.length), "x");
  // Reading the x cleared this flag, and the call returned before any newline or end could set it
  // again.
  EXPECT_FALSE(input.c_at_line_start);
  EXPECT_FALSE(input.asm_at_line_start);
  // The scan goes on behind the x with the same input, so y alone is left.
  input.asm_at_line_start = true;
  EXPECT_EQ(scan_input_tokens(c_get_token, &c_default_args, &input, bytes),
            (std::vector<scanned>{{"y", name}}));
}

// Every prefix of a file stops cleanly and leaves the next file at a line
// start; its tokens are those of the whole file, but for the last one,
// which may be cut.
TEST_F(c_scanner, truncated_input_stops_cleanly) {
  // One text with an include, a define, a one-word string, both kinds of comment, a character
  // literal, a number, a skipped directive and a string with an escaped quote, so that the cuts
  // below fall inside each of them.
  const std::string text =
      "#include <a.h>\n#define X(y) \"y_z\" /* c */ 'q'\n"
      "int f(void) { return 0x1F; } // end\n#endif\n\"s\\\"t\" w";
  const std::vector<scanned> whole = scan_text(c_get_token, &c_default_args, text);
  // Both bounds count: 0 is the empty file and text.size() the whole one.
  for (size_t n = 0; n <= text.size(); n++) {
    std::vector<scanned> part = scan_text(c_get_token, &c_default_args, text.substr(0, n));
    // Also guards the indexing of WHOLE in the loop below, which is why it is an ASSERT.
    ASSERT_LE(part.size(), whole.size()) << "prefix of " << n;
    // The last token is left out because the cut may shorten it: the prefix "#include <a" gives a
    // where the whole text gives a.h. Written as i + 1 < size because size - 1 would wrap around
    // when a prefix has no token.
    for (size_t i = 0; i + 1 < part.size(); i++)
      EXPECT_EQ(part[i], whole[i]) << "prefix of " << n << ", token " << i;
    EXPECT_EQ(scan_after(c_get_token, &c_default_args, text.substr(0, n), "#include <z>\n"),
              (std::vector<scanned>{{"z", str}}))
        << "after a prefix of " << n;
  }
}

// Names, directive names, operands and strings are kept whole at any
// length.
TEST_F(c_scanner, long_tokens_are_kept_whole) {
  // Made of word characters only, so the same 20001 bytes serve as a name, as a one-word string
  // and as the name of an unknown directive, whose line is dropped.
  const std::string long_name = "a" + std::string(20000, 'b');
  // The dot is no word character, but an operand runs to its closing delimiter whatever it holds,
  // so the path stays in one piece.
  const std::string long_path = std::string(20000, 'p') + ".h";
  run_cases({
      {"long name", long_name + " x", nullptr, {{long_name, name}, {"x", name}}},
      {"long include operand", "#include <" + long_path + ">\nx", nullptr,
       {{long_path, str}, {"x", name}}},
      {"long string", "\"" + long_name + "\"", nullptr, {{long_name, str}}},
      {"long directive name", "#" + long_name + " y\nx", nullptr, {{"x", name}}},
      {"long string of many words", "\"" + std::string(30000, ' ') + "\" x", nullptr,
       {{"x", name}}},
  });
}

TEST_F(c_scanner, help_text_is_exact) {
  testing::internal::CaptureStdout();
  c_help();
  // c_help writes through stdio, so this pushes buffered text out before the capture is read.
  fflush(stdout);
  // The comparison covers each blank and newline, so a change to the wording or alignment in
  // c_help has to be repeated here.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "C language:\n"
            "  -k,--keep=CHARS        Allow CHARS in single-token strings, keep the result\n"
            "  -i,--ignore=CHARS      Allow CHARS in single-token strings, toss the result\n"
            "  -u,--strip-underscore  Strip a leading underscore from single-token strings\n");
}

}  // namespace
