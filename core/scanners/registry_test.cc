#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/scanners/scanner_test_support.h"
#include "core/support/error.h"

namespace {

using registry = scanner_test;

// -l arguments are cut in place, as they are in argv: keep them writable and
// alive for as long as the rows point into them.
struct arguments {
  std::vector<std::vector<char>> texts;
  void add(const std::string &argument) {
    texts.emplace_back(argument.begin(), argument.end());
    texts.back().push_back('\0');
    add_language_option(texts.back().data());
  }
};

std::vector<std::string> words_of(const scanner_def &row) {
  std::vector<std::string> out;
  for (int i = 0; i < row.option_count; i++) out.emplace_back(row.option_words[i]);
  return out;
}

TEST_F(registry, rows_in_order) {
  const char *names[] = {"C", "C++", "asm", "text"};
  for (int i = 0; i < scanner_count; i++)
    EXPECT_STREQ(scanner_registry[i].name, names[i]);
  // "C" and "C++" are one scanner.
  EXPECT_EQ(scanner_registry[0].parse_args, scanner_registry[1].parse_args);
  EXPECT_EQ(scanner_registry[0].get_token, scanner_registry[1].get_token);
  EXPECT_EQ(scanner_registry[0].help, scanner_registry[1].help);
  EXPECT_EQ(scanner_registry[3].get_token, text_get_token);
}

TEST_F(registry, find_scanner_matches_exactly) {
  struct {
    const char *name;
    int row;  // -1: none
  } cases[] = {
      {"C", 0}, {"C++", 1}, {"asm", 2}, {"text", 3},
      {"c", -1}, {"c++", -1}, {"ASM", -1}, {"Text", -1},
      {"", -1}, {"C ", -1}, {"tex", -1}, {"texts", -1},
  };
  for (auto &c : cases) {
    scanner_def *expected = c.row < 0 ? nullptr : &scanner_registry[c.row];
    EXPECT_EQ(find_scanner(c.name), expected) << '"' << c.name << '"';
  }
}

TEST_F(registry, collects_one_word_per_option) {
  arguments args;
  args.add("text:-i.");
  args.add(":::text:--exclude=_");       // leading colons are skipped
  args.add("text:\t --include=-  rest");  // blanks around; the rest is dropped
  args.add("text:-i \xa7");               // a blank-separated value is lost
  args.add("asm:x:y");                    // the word runs on past a colon
  EXPECT_EQ(words_of(scanner_registry[3]),
            (std::vector<std::string>{program_name, "-i.", "--exclude=_",
                                      "--include=-", "-i"}));
  EXPECT_EQ(words_of(scanner_registry[2]), (std::vector<std::string>{program_name, "x:y"}));
  EXPECT_EQ(scanner_registry[0].option_count, 0);
  EXPECT_EQ(scanner_registry[1].option_count, 0);
}

TEST_F(registry, fifteen_words_fit_a_row) {
  arguments args;
  for (int i = 0; i < option_word_slots - 1; i++) args.add("text:-i" + std::to_string(i % 10));
  EXPECT_EQ(scanner_registry[3].option_count, option_word_slots);
  EXPECT_STREQ(scanner_registry[3].option_words[option_word_slots - 1], "-i4");
}

// Bad -l arguments end the program with a message and the usage hint; none
// of them may reach the option parser as an empty or missing word.
TEST_F(registry, bad_language_options_end_the_program) {
  struct {
    const char *argument;
    const char *message;
  } cases[] = {
      {"pascal:-x", "unrecognized language: `pascal'\nTry `"},
      {"c:-u", "unrecognized language: `c'\n"},
      {"", "unrecognized language: `'\n"},
      {":", "unrecognized language: `'\n"},
      {":::", "unrecognized language: `'\n"},
      {"C", "no option given for language `C'\nTry `"},
      {"text:", "no option given for language `text'\n"},
      {"asm: \t ", "no option given for language `asm'\n"},
  };
  for (auto &c : cases) {
    EXPECT_EXIT(
        {
          arguments args;
          args.add(c.argument);
        },
        testing::ExitedWithCode(1), c.message)
        << '"' << c.argument << '"';
  }
}

TEST_F(registry, sixteenth_word_is_refused) {
  EXPECT_EXIT(
      {
        arguments args;
        for (int i = 0; i < option_word_slots; i++) args.add("C++:-u");
      },
      testing::ExitedWithCode(1),
      "too many options for language `C\\+\\+' \\(at most 15\\)\nTry `");
}

TEST_F(registry, applied_options_change_the_default_object) {
  arguments args;
  args.add("text:-i.");
  args.add("text:--exclude=_");
  apply_language_options();
  const uint8_t *classes = text_default_args.classes;
  ASSERT_NE(classes, text_builtin_classes.data());
  EXPECT_EQ(class_of(classes, '.'), TEXT_LETTER);
  EXPECT_EQ(class_of(classes, '_'), 0);
  // The built-in table is never written.
  EXPECT_EQ(class_of(text_builtin_classes.data(), '.'), 0);
  EXPECT_EQ(class_of(text_builtin_classes.data(), '_'), TEXT_LETTER);
  // A map entry without arguments shares the changed default object.
  EXPECT_EQ(map_entry_options(text_parse_args, nullptr), &text_default_args);
  EXPECT_EQ(text_parse_args(nullptr, 0), &text_default_args);
  EXPECT_EQ(scan_text(text_get_token, &text_default_args, "a.b_c"),
            (std::vector<scanned>{{"a.b", 0x14}, {"c", 0x14}}));
}

// A map entry with arguments gets an object of its own, built from the
// built-in values: the -l changes do not reach it, nor do its own reach the
// default object.
TEST_F(registry, map_entry_gets_its_own_object) {
  arguments args;
  args.add("text:-i.");
  apply_language_options();
  auto *own = static_cast<text_args *>(map_entry_options(text_parse_args, "-i-"));
  ASSERT_NE(own, &text_default_args);
  EXPECT_EQ(class_of(own->classes, '-'), TEXT_LETTER);
  EXPECT_EQ(class_of(own->classes, '.'), 0);
  EXPECT_EQ(class_of(text_default_args.classes, '-'), 0);
  EXPECT_NE(own->classes, text_default_args.classes);

  // Arguments that change no classes keep the shared built-in table.
  auto *plain = static_cast<text_args *>(map_entry_options(text_parse_args, "word"));
  ASSERT_NE(plain, &text_default_args);
  EXPECT_EQ(plain->classes, text_builtin_classes.data());
}

// "C" and "C++" are two rows of one scanner: what -l collects under either
// reaches the one default object, which every map entry of either language
// without arguments shares.  An entry with arguments starts from the
// built-in values instead.
TEST_F(registry, c_and_cpp_options_reach_one_default_object) {
  arguments args;
  args.add("C:-u");
  args.add("C++:--keep=.");
  apply_language_options();
  EXPECT_EQ(c_default_args.strip_underscore, 1);
  EXPECT_EQ(class_of(c_default_args.classes, '.'), C_KEEP);
  EXPECT_EQ(class_of(c_builtin_classes.data(), '.'), 0);

  void *c_plain = map_entry_options(scanner_registry[0].parse_args, nullptr);
  void *cpp_plain = map_entry_options(scanner_registry[1].parse_args, nullptr);
  EXPECT_EQ(c_plain, &c_default_args);
  EXPECT_EQ(cpp_plain, &c_default_args);
  EXPECT_EQ(scan_text(c_get_token, cpp_plain, "\"_a.b\""),
            (std::vector<scanned>{{"a.b", TOKEN_STRING}}));

  void *own = map_entry_options(scanner_registry[0].parse_args, "-u");
  ASSERT_NE(own, &c_default_args);
  EXPECT_EQ(static_cast<c_args *>(own)->classes, c_builtin_classes.data());
  EXPECT_EQ(scan_text(c_get_token, own, "\"_a.b\" \"_ab\""),
            (std::vector<scanned>{{"ab", TOKEN_STRING}}));
}

TEST_F(registry, asm_options_reach_its_default_object) {
  arguments args;
  args.add("asm:--no-cpp");
  args.add("asm:-c;");
  apply_language_options();
  EXPECT_EQ(asm_default_args.handle_cpp, 0);
  EXPECT_EQ(class_of(asm_default_args.classes, ';'), ASM_COMMENT);
  EXPECT_EQ(class_of(asm_builtin_classes.data(), ';'), 0);
  EXPECT_EQ(scan_text(asm_get_token, &asm_default_args, "#define a ;b"),
            (std::vector<scanned>{{"define", 0x14}, {"a", 0x14}}));
}

TEST_F(registry, c_keep_value_must_be_joined) {
  EXPECT_EXIT(
      {
        arguments args;
        args.add("C:-k .");
        apply_language_options();
      },
      testing::ExitedWithCode(1), "option requires an argument -- 'k'\nTry `");
}

// Each parse starts getopt_long afresh: a second parse of the same shape
// still sees its first option.
TEST_F(registry, every_parse_restarts_the_option_scan) {
  auto *first = static_cast<text_args *>(map_entry_options(text_parse_args, "-i- -i."));
  auto *second = static_cast<text_args *>(map_entry_options(text_parse_args, "-i+ -i/"));
  EXPECT_EQ(class_of(first->classes, '.'), TEXT_LETTER);
  EXPECT_EQ(class_of(second->classes, '+'), TEXT_LETTER);
  EXPECT_EQ(class_of(second->classes, '/'), TEXT_LETTER);
  EXPECT_EQ(class_of(second->classes, '-'), 0);
}

// Words that do not begin with "-" are skipped without a message, wherever
// they stand, and the options around them still apply.
TEST_F(registry, non_option_words_are_skipped) {
  auto *a = static_cast<text_args *>(map_entry_options(text_parse_args, "one -i- two -- -i."));
  EXPECT_EQ(class_of(a->classes, '-'), TEXT_LETTER);
  EXPECT_EQ(class_of(a->classes, '.'), 0) << "\"--\" ends the options";

  arguments args;
  args.add("text:plain");
  testing::internal::CaptureStderr();
  apply_language_options();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(text_default_args.classes, text_builtin_classes.data());
}

TEST_F(registry, bad_scanner_options_end_the_program) {
  // The value of "-i" is a separate -l word, so "-i" arrives without it.
  EXPECT_EXIT(
      {
        arguments args;
        args.add("text:-i .");
        apply_language_options();
      },
      testing::ExitedWithCode(1), "option requires an argument -- 'i'\nTry `");
  EXPECT_EXIT(map_entry_options(text_parse_args, "-q"), testing::ExitedWithCode(1),
              "invalid option -- 'q'\nTry `");
  EXPECT_EXIT(map_entry_options(text_parse_args, "--keep=."), testing::ExitedWithCode(1),
              "unrecognized option '--keep=.'\nTry `");
  EXPECT_EXIT(map_entry_options(text_parse_args, "--include"), testing::ExitedWithCode(1),
              "option '--include' requires an argument\nTry `");
  // --utf8 takes no value, and has no short form.
  EXPECT_EXIT(map_entry_options(text_parse_args, "--utf8=yes"), testing::ExitedWithCode(1),
              "option '--utf8' doesn't allow an argument\nTry `");
  EXPECT_EXIT(map_entry_options(text_parse_args, "-u"), testing::ExitedWithCode(1),
              "invalid option -- 'u'\nTry `");
}

// Every row's help after a newline, so the C scanner's comes twice.
TEST_F(registry, language_help_is_exact) {
  const std::string c_text =
      "C language:\n"
      "  -k,--keep=CHARS        Allow CHARS in single-token strings, keep the result\n"
      "  -i,--ignore=CHARS      Allow CHARS in single-token strings, toss the result\n"
      "  -u,--strip-underscore  Strip a leading underscore from single-token strings\n";
  const std::string asm_text =
      "Assembly language:\n"
      "  -c,--comment=CHARS     Any of CHARS starts a comment until end-of-line\n"
      "  -k,--keep=CHARS        Allow CHARS in tokens, and keep the result\n"
      "  -i,--ignore=CHARS      Allow CHARS in tokens, and toss the result\n"
      "  -u,--strip-underscore  Strip a leading underscore from tokens\n"
      "  -n,--no-cpp            Don't handle C pre-processor directives\n";
  const std::string text_text =
      "Text language:\n"
      "  -i,--include=CHAR-CLASS  Treat characters of CHAR-CLASS as token constituents\n"
      "  -x,--exclude=CHAR-CLASS  Treat characters of CHAR-CLASS as token delimiters\n"
    "     --utf8                Treat UTF-8 letters and digits as token constituents\n";
  testing::internal::CaptureStdout();
  print_language_help();
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n" + c_text + "\n" + c_text + "\n" + asm_text + "\n" + text_text);
}

TEST_F(registry, split_cuts_words_in_place) {
  struct {
    const char *text;
    std::vector<std::string> words;  // after the program name
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"-u", {"-u"}},
      {"  -k.  --ignore=x\t-u ", {"-k.", "--ignore=x", "-u"}},
      {"a b c d e f", {"a", "b", "c", "d", "e", "f"}},
      {"x\ny", {"x\ny"}},  // only blanks and tabs separate
  };
  for (auto &c : cases) {
    std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
    int count = -1;
    char **vector = nullptr;
    split_scanner_args(text.data(), &count, &vector);
    ASSERT_EQ(count, static_cast<int>(c.words.size()) + 1) << '"' << c.text << '"';
    EXPECT_STREQ(vector[0], program_name);
    for (size_t i = 0; i < c.words.size(); i++) {
      EXPECT_EQ(vector[i + 1], c.words[i]);
      EXPECT_TRUE(vector[i + 1] >= text.data() && vector[i + 1] < text.data() + text.size())
          << "word is not cut out of the text";
    }
    EXPECT_EQ(vector[count], nullptr) << "vector ends with a null";
    free(vector);
  }
}

TEST_F(registry, class_bits_change_only_the_named_bytes) {
  uint8_t t8[class_table_size] = {};
  uint16_t t16[class_table_size] = {};
  t8[0] = 0x80;
  t16[0] = 0x0200;
  set_class_bits8(t8, "a\xff\x01", 0x11);
  set_class_bits16(t16, "a\xff\x01", 0x0401);
  for (int c = -1; c < 256; c++) {
    bool named = c == 'a' || c == 0xff || c == 1;
    EXPECT_EQ(t8[c + 1], named ? 0x11 : c == -1 ? 0x80 : 0) << c;
    EXPECT_EQ(t16[c + 1], named ? 0x0401 : c == -1 ? 0x0200 : 0) << c;
  }
  clear_class_bits8(t8, "\xff", 0x10);
  clear_class_bits16(t16, "\xff", 0x0400);
  EXPECT_EQ(t8[0xff + 1], 0x01);
  EXPECT_EQ(t16[0xff + 1], 0x0001);
  EXPECT_EQ(t8['a' + 1], 0x11);
  EXPECT_EQ(t8[0], 0x80);
  EXPECT_EQ(t16[0], 0x0200);
}

}  // namespace
