/*
 * Compares the exact line progress_text makes from hand-made states, with no limit and at chosen
 * widths. Small makers fill a progress_state for one phase, text_of runs it through progress_text,
 * and the tests hold the result against a literal. The elapsed time is a figure in the state, so
 * the rates are the same on every run and no terminal is needed. The last test switches the
 * process's character locale and puts it back.
 */
#include "core/support/progress.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

// mib / 5 rounds down to 209,715 bytes, so 45 * mib + mib / 5 is a hair under 45.2 MiB; the cases
// expect 45.2, which holds only if figures are rounded, not truncated.
constexpr uint64_t kib = 1024, mib = 1024 * kib, gib = 1024 * mib;

std::string text_of(const char *program, const progress_state &s, size_t width) {
  text_buffer out;
  progress_text(&out, program, s, width);
  return std::string(out.data, out.length);
}

// The makers fill the state by position, so swapping two uint64_t fields in the struct would still
// compile and silently mix up the figures here.
progress_state walking(uint64_t found) { return {progress_phase::walking, found, 0, 0, 0, nullptr, 0}; }
// The one maker that takes a time, for the rate: 45.2 MiB in 500,000,000 ns gives 90.4 MiB/s.
progress_state reading(uint64_t done, uint64_t total, uint64_t bytes_done, uint64_t bytes_total,
                       uint64_t elapsed_ns) {
  return {progress_phase::reading, done, total, bytes_done, bytes_total, nullptr, elapsed_ns};
}
progress_state sorting(uint64_t tokens) { return {progress_phase::sorting, 0, tokens, 0, 0, nullptr, 0}; }
progress_state merging(uint64_t done, uint64_t total) {
  return {progress_phase::merging, done, total, 0, 0, nullptr, 0};
}
progress_state writing(const char *name, uint64_t done, uint64_t total) {
  return {progress_phase::writing, 0, 0, done, total, name, 0};
}
progress_state syncing(const char *name) { return {progress_phase::syncing, 0, 0, 0, 0, name, 0}; }

TEST(progress, each_phase_says_what_it_does_and_how_far_it_has_come) {
  // The two byte figures share one unit, so none of 110 MiB reads "0.0 of 110.0 MiB". The rate is
  // rounded too: 1536 bytes in 2 s are 0.75 KiB/s, shown as 0.8.
  struct {
    progress_state state;
    std::string expected;
  } cases[] = {
      {walking(0), "ozindex: walking the tree, 0 files found"},
      {walking(1), "ozindex: walking the tree, 1 file found"},
      {walking(1234567), "ozindex: walking the tree, 1,234,567 files found"},
      {reading(0, 7961, 0, 110 * mib, 0), "ozindex: reading 0 of 7,961 files, 0.0 of 110.0 MiB"},
      {reading(1234, 7961, 45 * mib + mib / 5, 110 * mib, 500000000),
       "ozindex: reading 1,234 of 7,961 files, 45.2 of 110.0 MiB, 90.4 MiB/s"},
      // No rate from the first tenth of a second.
      {reading(1, 1, 100, 100, 99999999), "ozindex: reading 1 of 1 file, 0.1 of 0.1 KiB"},
      {reading(3, 40, 1536, 3 * kib, 2000000000),
       "ozindex: reading 3 of 40 files, 1.5 of 3.0 KiB, 0.8 KiB/s"},
      {reading(2, 9, 2 * gib + gib / 2, 3 * gib, 1000000000),
       "ozindex: reading 2 of 9 files, 2.5 of 3.0 GiB, 2.5 GiB/s"},
      {sorting(4921539), "ozindex: sorting 4,921,539 tokens"},
      {sorting(1), "ozindex: sorting 1 token"},
      {sorting(0), "ozindex: sorting the tokens"},  // no number known
      {merging(1234567, 4921539), "ozindex: merging the old index, 1,234,567 of 4,921,539 tokens"},
      {writing("OZ", 45 * mib + mib / 5, 216 * mib), "ozindex: writing OZ, 45.2 of 216.0 MiB"},
      {writing("OZ", 0, 0), "ozindex: writing OZ, 0.0 of 0.0 KiB"},
      {syncing("db/OZ"), "ozindex: syncing db/OZ to disk"},
      // A name that would move the cursor or start an escape sequence.
      {writing("a\nb\033[2J\x7f", 0, 100), "ozindex: writing a?b?[2J?, 0.0 of 0.1 KiB"},
  };
  for (const auto &c : cases) EXPECT_EQ(text_of("ozindex", c.state, 0), c.expected);
}

// Each line at the widths where one more of its parts has to go: the rate,
// then the byte figures beside the count, then the name of what is worked
// on, then the program's name; only the shortest form is ever cut.
TEST(progress, a_narrow_terminal_drops_the_least_useful_parts_first) {
  // 68 columns whole: 37 up to "files", 19 for the byte figures, 12 for the rate. Each width that
  // just fits is paired with one column less, where the next part goes.
  const progress_state read = reading(1234, 7961, 45 * mib + mib / 5, 110 * mib, 500000000);
  // Here the bytes are the measure itself, so they stay and the name goes: 38 columns whole, 35
  // without " OZ", 26 without the program's name, and at 25 the text is cut.
  const progress_state write = writing("OZ", 45 * mib + mib / 5, 216 * mib);
  const progress_state walk = walking(12345);
  const progress_state merge = merging(1234567, 4921539);
  struct {
    const progress_state *state;
    size_t width;
    std::string expected;
  } cases[] = {
      {&read, 68, "ozindex: reading 1,234 of 7,961 files, 45.2 of 110.0 MiB, 90.4 MiB/s"},
      {&read, 67, "ozindex: reading 1,234 of 7,961 files, 45.2 of 110.0 MiB"},
      {&read, 56, "ozindex: reading 1,234 of 7,961 files, 45.2 of 110.0 MiB"},
      {&read, 55, "ozindex: reading 1,234 of 7,961 files"},
      {&read, 37, "ozindex: reading 1,234 of 7,961 files"},
      {&read, 36, "reading 1,234 of 7,961 files"},
      {&read, 28, "reading 1,234 of 7,961 files"},
      {&read, 27, "reading 1,234 of 7,961 file"},  // the last resort
      {&read, 1, "r"},
      {&write, 38, "ozindex: writing OZ, 45.2 of 216.0 MiB"},
      {&write, 37, "ozindex: writing, 45.2 of 216.0 MiB"},
      {&write, 35, "ozindex: writing, 45.2 of 216.0 MiB"},
      {&write, 34, "writing, 45.2 of 216.0 MiB"},
      {&write, 25, "writing, 45.2 of 216.0 Mi"},
      {&walk, 45, "ozindex: walking the tree, 12,345 files found"},
      {&walk, 44, "ozindex: walking, 12,345 files found"},
      {&walk, 36, "ozindex: walking, 12,345 files found"},
      {&walk, 35, "walking, 12,345 files found"},
      {&merge, 61, "ozindex: merging the old index, 1,234,567 of 4,921,539 tokens"},
      {&merge, 60, "ozindex: merging, 1,234,567 of 4,921,539 tokens"},
      {&merge, 46, "merging, 1,234,567 of 4,921,539 tokens"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(text_of("ozindex", *c.state, c.width), c.expected) << c.width;
}

// A long name goes before the program's, however short the rest would be.
TEST(progress, a_long_name_of_the_file_written_goes_first) {
  // The whole line takes 133 columns. Dropping only the program's name would leave 124, still over
  // 79; dropping only the file's name leaves 32.
  std::string name(100, 'n');
  EXPECT_EQ(text_of("ozindex", writing(name.c_str(), 0, mib), 79),
            "ozindex: writing, 0.0 of 1.0 MiB");
  EXPECT_EQ(text_of("ozindex", writing(name.c_str(), 0, mib), 200),
            "ozindex: writing " + name + ", 0.0 of 1.0 MiB");
}

// Widths are counted in columns, and a cut never splits a character.
TEST(progress, widths_count_characters_not_bytes) {
  // A later setlocale may overwrite the string returned here, so it is copied before the switch.
  const char *before = setlocale(LC_CTYPE, nullptr);
  std::string saved = before != nullptr ? before : "C";
  if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  const char *program = "\xc3\xadndex";  // "índex": five columns, six bytes
  // "índex: " is 7 columns and the rest 18, so 25 just fits; counted in bytes the line would be 26
  // and lose the program's name.
  EXPECT_EQ(text_of(program, sorting(0), 25), "\xc3\xadndex: sorting the tokens");
  EXPECT_EQ(text_of(program, sorting(1), 22), "\xc3\xadndex: sorting 1 token");
  EXPECT_EQ(text_of(program, sorting(1), 21), "sorting 1 token");
  EXPECT_EQ(text_of(program, sorting(0), 17), "sorting the token");
  EXPECT_EQ(text_of(program, writing("\xc3\xa9t\xc3\xa9", 0, 0), 34),
            "\xc3\xadndex: writing \xc3\xa9t\xc3\xa9, 0.0 of 0.0 KiB");
  EXPECT_EQ(text_of(program, writing("\xc3\xa9t\xc3\xa9", 0, 0), 33),
            "\xc3\xadndex: writing, 0.0 of 0.0 KiB");
  // Bytes that are no character in the locale are shown as "?".
  EXPECT_EQ(text_of(program, syncing("a\xff" "b"), 0), "\xc3\xadndex: syncing a?b to disk");
  // Reached even after a failed check, as EXPECT_EQ does not leave the test; the skip above needs
  // no restoring, since a failed setlocale changes nothing.
  setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
