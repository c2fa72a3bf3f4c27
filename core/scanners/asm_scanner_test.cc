/*
 * Checks the assembly scanner token by token, comparing the text and flags of what it returns with
 * lists written out by hand. Table tests pass through one runner, which turns an argument string
 * into options, scans the input to its end and compares the whole list. The remaining tests build
 * an input by hand, or scan one file after another, because the line-start flag lives in the input
 * and outlasts both a token and a file. That flag decides whether a "#" opens a directive, so
 * several tests come back to it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scanners/scanner_test_support.h"

namespace {

using namespace std::string_literals;

// Names and numbers both carry TOKEN_BARE and include operands do not, so a token with the right
// text but the wrong origin still fails the comparison.
constexpr uint32_t name = TOKEN_NAME | TOKEN_BARE;      // 0x14
constexpr uint32_t number = TOKEN_NUMBER | TOKEN_BARE;  // 0x12
constexpr uint32_t str = TOKEN_STRING;                  // 0x08

struct asm_case {
  const char *what;
  // A std::string rather than a char pointer, so that a row can hold NUL bytes; such rows need the
  // s suffix, as a plain literal would be cut at its first NUL.
  std::string input;
  const char *args;  // a map entry's arguments; null for the built-in values
  // Order and count matter as well as content: an extra token fails the row, and an empty list
  // demands that the scanner return nothing.
  std::vector<scanned> expected;
};

using asm_scanner = scanner_test;

// Options are made afresh for each row from its own argument string. A row that fails does not
// stop the ones after it.
void run_cases(const std::vector<asm_case> &cases) {
  for (const asm_case &c : cases) {
    void *options = map_entry_options(asm_parse_args, c.args);
    // The row's label has to be in the message, since every row fails at this same source line.
    EXPECT_EQ(scan_text(asm_get_token, options, c.input), c.expected) << c.what;
  }
}

// Where a token ends is the main point here. In "123h" the h cannot continue a number, so it ends
// 123 and begins a name, while the x of 0x1F and the e of 1e10 stay inside theirs.
TEST_F(asm_scanner, names_and_numbers) {
  run_cases({
      {"empty file", "", nullptr, {}},
      {"instructions", "_start:\n\tmov eax, L1\n", nullptr,
       {{"_start", name}, {"mov", name}, {"eax", name}, {"L1", name}}},
      {"numbers", "0x1F 1e10 123h", nullptr,
       {{"0x1F", number}, {"1e10", number}, {"123", number}, {"h", name}}},
      {"sigils are dropped", "$5 %eax #x", nullptr,
       {{"5", number}, {"eax", name}, {"x", name}}},
      {"CR LF lines", "a\r\nb\r\n", nullptr, {{"a", name}, {"b", name}}},
      {"quotes are punctuation", "db \"a b\", 'c'", nullptr,
       {{"db", name}, {"a", name}, {"b", name}, {"c", name}}},
      {"bytes above 127 separate", "caf\xe9 x", nullptr, {{"caf", name}, {"x", name}}},
      {"NUL bytes separate", "a\0b 1\0"s, nullptr,
       {{"a", name}, {"b", name}, {"1", number}}},
      {"number reaching the last byte", "x 12", nullptr, {{"x", name}, {"12", number}}},
  });
}

// A comment must hide its text without upsetting what follows. In "a ;b\n#include" the newline
// that ends the comment still makes a line start, so the operand comes back as a string. With -c#
// the comment character wins over the directive, and the line yields nothing.
TEST_F(asm_scanner, comments) {
  run_cases({
      {"// is no comment", "a // b c", nullptr, {{"a", name}, {"b", name}, {"c", name}}},
      {"block comment across lines", "a /* b\n#include <x>\n */ c", nullptr,
       {{"a", name}, {"c", name}}},
      {"runs of stars", "/***/x /** y **/z", nullptr, {{"x", name}, {"z", name}}},
      {"unclosed block comment ends the file", "a /* x\ny", nullptr, {{"a", name}}},
      {"unclosed, ending on a star", "a /* x *", nullptr, {{"a", name}}},
      {"-c starts line comments", "mov eax ; load it\nadd;x y\nz", "-c;",
       {{"mov", name}, {"eax", name}, {"add", name}, {"z", name}}},
      {"a comment on the last line", "a ;b", "--comment=;", {{"a", name}}},
      {"a comment sets a line start", "a ;b\n#include \"i.inc\"\n", "-c;",
       {{"a", name}, {"i.inc", str}}},
      {"several comment characters", "a @b\nc !d\ne", "-c@!",
       {{"a", name}, {"c", name}, {"e", name}}},
      {"-c # makes # lines comments", "#include <x>\nmov", "-c#", {{"mov", name}}},
      {"a comment opened at the last byte", "a ;", "-c;", {{"a", name}}},
      {"a slash at the last byte", "a /", nullptr, {{"a", name}}},
      {"block comment opened at the last byte", "a /*", nullptr, {{"a", name}}},
      {"block comment closing at the last byte", "a /* b */", nullptr, {{"a", name}}},
      {"-c of a newline changes nothing", "a\n#include <b>", "-c\n",
       {{"a", name}, {"b", str}}},
  });
}

// Position decides what an ignored character does: with -i$, "1$" gives 1 because the $ ends the
// number, but "$1" gives nothing because the $ begins a name that takes in the 1. With -u a single
// underscore goes, so "__x" becomes "_x", and an underscore standing alone is kept.
TEST_F(asm_scanner, name_options) {
  run_cases({
      {"-k keeps", "$foo bar", "-k$", {{"$foo", name}, {"bar", name}}},
      {"-k above 127", "caf\xe9", "--keep=\xe9", {{"caf\xe9", name}}},
      {"-i tosses", "$foo foo$bar plain", "-i$", {{"plain", name}}},
      {"-i ends numbers", "1$ 2", "--ignore=$", {{"1", number}, {"2", number}}},
      {"ignored names leave the flags alone", "$1", "--ignore=$", {}},
      {"-u strips", "_start __x", "-u", {{"start", name}, {"_x", name}}},
      {"-u lone underscores", "_1 _ x _", "--strip-underscore",
       {{"_", name}, {"1", number}, {"_", name}, {"x", name}, {"_", name}}},
      {"-u underscore before a line end", "_\nx", "-u", {{"_", name}, {"x", name}}},
      {"-u name reaching the last byte", "x _ab", "-u", {{"x", name}, {"ab", name}}},
      {"ignored name reaching the last byte", "a $b", "-i$", {{"a", name}}},
      {"-k of a newline joins lines", "a\nb c", "-k\n", {{"a\nb", name}, {"c", name}}},
      {"-k of a slash: it goes on names, yet still opens comments", "a/b /*c*/d", "-k/",
       {{"a/b", name}, {"d", name}}},
  });
}

// An include gives its operand as a string; define, undef and the if forms lose their own name but
// have the rest of the line read; other directives lose the whole line. The first character of an
// operand is taken without asking whether it closes: in "#include <>\n>x" the first > is text, the
// second one closes, and the token is ">\n".
TEST_F(asm_scanner, directives) {
  run_cases({
      {"quoted include, rest of line tokenised", "#include \"file.inc\" more\nx",
       nullptr, {{"file.inc", str}, {"more", name}, {"x", name}}},
      {"angle-bracket include", "#include <sys/x.h>", nullptr, {{"sys/x.h", str}}},
      {"include operand across lines", "#include\n\n<x>\ny", nullptr,
       {{"x", str}, {"y", name}}},
      {"empty quoted operand runs on", "#include \"\" a\nb \"c\"", nullptr,
       {{"\" a\nb ", str}, {"c", name}}},
      {"define, undef and if yield their lines",
       "#define X 1\n#undef Y\n#if Z\n#ifdef W\n#ifndef V\n", nullptr,
       {{"X", name}, {"1", number}, {"Y", name}, {"Z", name}, {"W", name}, {"V", name}}},
      {"elif and others yield nothing",
       "#elif V\n#endif U\n#pragma T\n#else\nok", nullptr, {{"ok", name}}},
      {"directive at the end of the file", "#endif", nullptr, {}},
      {"blank before the #", " #define X", nullptr, {{"define", name}, {"X", name}}},
      {"# alone", "#\nx", nullptr, {{"x", name}}},
      {"-n: # lines are text", "#include \"a.inc\"\n", "-n",
       {{"include", name}, {"a", name}, {"inc", name}}},
      {"--no-cpp", "#endif x\n", "--no-cpp", {{"endif", name}, {"x", name}}},
      {"-k # makes a longer directive name", "#include <x>\nmov", "-k#",
       {{"mov", name}}},
      {"either closing delimiter closes", "#include <a\"b>\n#include \"c>", nullptr,
       {{"a", str}, {"b", name}, {"c", str}}},
      {"the character after the opening one is taken", "#include <>\n>x", nullptr,
       {{">\n", str}, {"x", name}}},
      {"a NUL ends an operand's text", "#include \"a\0b\" c"s, nullptr,
       {{"a", str}, {"c", name}}},
      {"an operand of a NUL alone is an empty token", "#include <\0>x"s,
       nullptr, {{"", str}, {"x", name}}},
      {"directive name at the last byte", "#inc", nullptr, {}},
      {"define body reaching the last byte", "#define X", nullptr, {{"X", name}}},
      {"# at the last byte", "x\n#", nullptr, {{"x", name}}},
      {"CR LF lines", "#define X\r\n#endif\r\n#include <a.h>\r\nY", nullptr,
       {{"X", name}, {"a.h", str}, {"Y", name}}},
  });
}

// The include scan runs across lines but stops at the end of the file.  An
// operand that the file ends before it closes is no file name: nothing is
// returned for it, and the file ends there.
TEST_F(asm_scanner, include_scan_stops_at_the_end_of_the_file) {
  // The search for an opening quote uses up the input too, which is why bar is not returned in the
  // second row. The last row is the boundary: an operand whose closing quote is the final byte is
  // complete and is returned.
  run_cases({
      {"nothing after include", "#include", nullptr, {}},
      {"no opening quote", "#include foo\nbar\n", nullptr, {}},
      {"opening quote last", "#include \"", nullptr, {}},
      {"unclosed operand", "x\n#include <open\nmore lines\n", nullptr, {{"x", name}}},
      {"one character after the opening quote", "#include \"a", nullptr, {}},
      {"closing delimiter at the last byte", "x\n#include \"a\"", nullptr,
       {{"x", name}, {"a", str}}},
  });
}

// Whatever state a file ends in, the reader leaves its line-start flag
// set: a caller that carries the flags into the next file still sees its
// first "#" begin a directive.
TEST_F(asm_scanner, every_file_begins_at_a_line_start) {
  // None of these ends in a newline, so a line start seen by the next file cannot come from one.
  // They stop in a comment, in an operand, in a directive, in a name and on a lone underscore.
  const char *endings[] = {
      "x /* open comment", "#include <open", "#include", "#endif", "#define A",
      "name",              "a /* x *",       "",          "_",
  };
  void *plain = &asm_default_args;
  // With -u the ending "_" is a name that might have been stripped, a different case from the same
  // ending under the default options.
  void *strip = map_entry_options(asm_parse_args, "-u -c;");
  for (void *options : {plain, strip}) {
    for (const char *ending : endings) {
      // Had the first "#" been taken as text, include, f and inc would come back as names instead
      // of the one string f.inc.
      EXPECT_EQ(scan_after(asm_get_token, options, ending, "#include <f.inc>\n#endif\nz"),
                (std::vector<scanned>{{"f.inc", str}, {"z", name}}))
          << "after a file of \"" << ending << '"';
    }
  }
}

// The flag is the input's, and the scanner's own: a caller that starts
// mid-line gets no directive, and the C scanner's flag is never touched.
TEST_F(asm_scanner, line_start_is_the_inputs) {
  std::vector<unsigned char> bytes = bytes_of("#include <a>\n#include <b>");
  scan_input input = scan_input_over(bytes.data(), bytes.size());
  // The first "#" is now mid-line and its line is read as plain names. The newline after it sets
  // the flag again, so the second include is a directive and b is a string.
  input.asm_at_line_start = false;
  EXPECT_EQ(scan_input_tokens(asm_get_token, &asm_default_args, &input, bytes),
            (std::vector<scanned>{{"include", name}, {"a", name}, {"b", str}}));

  bytes = bytes_of("x y");
  input = scan_input_over(bytes.data(), bytes.size());
  input.c_at_line_start = false;
  token_rec token;
  uint32_t flags;
  // An ASSERT, because the lines below read token, which is declared without a value.
  ASSERT_TRUE(asm_get_token(&input, &asm_default_args, &token, &flags));
  EXPECT_EQ(std::string(token.text, token.length), "x");
  EXPECT_FALSE(input.asm_at_line_start);
  EXPECT_FALSE(input.c_at_line_start);
  input.c_at_line_start = true;
  // Goes on with the same input, already past x, so y alone is left.
  EXPECT_EQ(scan_input_tokens(asm_get_token, &asm_default_args, &input, bytes),
            (std::vector<scanned>{{"y", name}}));

  // Without directives the flag means nothing, and is not read.
  void *no_cpp = map_entry_options(asm_parse_args, "-n");
  bytes = bytes_of("#endif\n");
  input = scan_input_over(bytes.data(), bytes.size());
  // With directives handled this line would yield nothing; under -n its name is an ordinary token.
  EXPECT_EQ(scan_input_tokens(asm_get_token, no_cpp, &input, bytes),
            (std::vector<scanned>{{"endif", name}}));
}

// Every prefix of a file stops cleanly and leaves the next file at a line
// start; its tokens are those of the whole file, but for the last one,
// which may be cut.
TEST_F(asm_scanner, truncated_input_stops_cleanly) {
  // Under the options below this gives nine tokens: a.inc, x, Y, 0x1F, start, mov, eax, _ and _z.
  // The $5 is tossed, and the text ends inside a name with no newline after it.
  const std::string text =
      "#include \"a.inc\" x\n#define Y 0x1F ; c\n_start: mov eax, $5 /* b */\n"
      "#endif\n_ __z";
  void *options = map_entry_options(asm_parse_args, "-c; -u -i$");
  const std::vector<scanned> whole = scan_text(asm_get_token, options, text);
  // Runs from the empty prefix up to and including the whole text.
  for (size_t n = 0; n <= text.size(); n++) {
    std::vector<scanned> part = scan_text(asm_get_token, options, text.substr(0, n));
    // Must stop the test on failure, as it keeps the index into whole below within range.
    ASSERT_LE(part.size(), whole.size()) << "prefix of " << n;
    // Written as i + 1 < size because size() - 1 would wrap round for an empty list. The last
    // token is left out since a cut can shorten it: a prefix ending in "mo" gives mo, not mov.
    for (size_t i = 0; i + 1 < part.size(); i++)
      EXPECT_EQ(part[i], whole[i]) << "prefix of " << n << ", token " << i;
    EXPECT_EQ(scan_after(asm_get_token, options, text.substr(0, n), "#include <z>\n"),
              (std::vector<scanned>{{"z", str}}))
        << "after a prefix of " << n;
  }
}

// Tokens of 20001 and 20004 bytes must come back in one piece. In the ignored name the $ is the
// final character, so the scanner learns that it must toss the name after reading all of it.
TEST_F(asm_scanner, long_tokens_are_kept_whole) {
  const std::string long_name = "a" + std::string(20000, 'q');
  const std::string long_path = std::string(20000, 'p') + ".inc";
  run_cases({
      {"long name", long_name + " x", nullptr, {{long_name, name}, {"x", name}}},
      {"long include operand", "#include \"" + long_path + "\"\nx", nullptr,
       {{long_path, str}, {"x", name}}},
      {"long ignored name", long_name + "$ x", "-i$", {{"x", name}}},
  });
}

TEST_F(asm_scanner, help_text_is_exact) {
  // Capture has to begin before asm_help prints, and the flush after it brings buffered text into
  // what is compared.
  testing::internal::CaptureStdout();
  asm_help();
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Assembly language:\n"
            "  -c,--comment=CHARS     Any of CHARS starts a comment until end-of-line\n"
            "  -k,--keep=CHARS        Allow CHARS in tokens, and keep the result\n"
            "  -i,--ignore=CHARS      Allow CHARS in tokens, and toss the result\n"
            "  -u,--strip-underscore  Strip a leading underscore from tokens\n"
            "  -n,--no-cpp            Don't handle C pre-processor directives\n");
}

}  // namespace
