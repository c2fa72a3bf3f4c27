#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scanners/scanner_test_support.h"

namespace {

constexpr uint32_t name = TOKEN_NAME | TOKEN_BARE;      // 0x14
constexpr uint32_t number = TOKEN_NUMBER | TOKEN_BARE;  // 0x12
constexpr uint32_t str = TOKEN_STRING;                  // 0x08

struct asm_case {
  const char *what;
  std::string input;
  const char *args;  // a map entry's arguments; null for the built-in values
  std::vector<scanned> expected;
};

using asm_scanner = scanner_test;

void run_cases(const std::vector<asm_case> &cases) {
  for (const asm_case &c : cases) {
    void *options = map_entry_options(asm_parse_args, c.args);
    EXPECT_EQ(scan_text(asm_get_token, options, c.input), c.expected) << c.what;
  }
}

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
  });
}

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
  });
}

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
  });
}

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
  });
}

// The include scan runs across lines but stops at the end of the file.  An
// operand that the file ends before it closes is no file name: nothing is
// returned for it, and the file ends there.
TEST_F(asm_scanner, include_scan_stops_at_the_end_of_the_file) {
  run_cases({
      {"nothing after include", "#include", nullptr, {}},
      {"no opening quote", "#include foo\nbar\n", nullptr, {}},
      {"opening quote last", "#include \"", nullptr, {}},
      {"unclosed operand", "x\n#include <open\nmore lines\n", nullptr, {{"x", name}}},
  });
}

// Each scanner keeps its own line-start flag, carried from file to file:
// whatever state a file ends in, the next file's first "#" is a directive.
TEST_F(asm_scanner, every_file_begins_at_a_line_start) {
  const char *endings[] = {
      "x /* open comment", "#include <open", "#include", "#endif", "#define A",
      "name",              "a /* x *",       "",          "_",
  };
  void *plain = &asm_default_args;
  void *strip = map_entry_options(asm_parse_args, "-u -c;");
  for (void *options : {plain, strip}) {
    for (const char *ending : endings) {
      scan_text(asm_get_token, options, ending);
      EXPECT_EQ(scan_text(asm_get_token, options, "#include <f.inc>\n#endif\nz"),
                (std::vector<scanned>{{"f.inc", str}, {"z", name}}))
          << "after a file of \"" << ending << '"';
    }
  }
  // The C scanner's flag is another one: a C file left mid-line does not
  // touch it.
  scan_text(asm_get_token, plain, "a");
  FILE *c_file = open_text("x y");
  uint32_t flags;
  arena_release(&token_arena, c_get_token(c_file, &c_default_args, &flags));
  fclose(c_file);
  EXPECT_EQ(scan_text(asm_get_token, plain, "#endif\nz"), (std::vector<scanned>{{"z", name}}));
  scan_text(c_get_token, &c_default_args, "");
}

TEST_F(asm_scanner, truncated_input_stops_cleanly) {
  const std::string text =
      "#include \"a.inc\" x\n#define Y 0x1F ; c\n_start: mov eax, $5 /* b */\n"
      "#endif\n_ __z";
  void *options = map_entry_options(asm_parse_args, "-c; -u -i$");
  for (size_t n = 0; n <= text.size(); n++) {
    scan_text(asm_get_token, options, text.substr(0, n));
    EXPECT_EQ(scan_text(asm_get_token, options, "#include <z>\n"),
              (std::vector<scanned>{{"z", str}}))
        << "after a prefix of " << n;
  }
}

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
