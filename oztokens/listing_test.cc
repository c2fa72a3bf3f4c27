#include "oztokens/listing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/database/index_ctx.h"
#include "core/names/walker.h"
#include "core/names/workdir.h"
#include "core/scanners/lang_map.h"
#include "core/scanners/scanner_test_support.h"
#include "tests/support/fresh_index.h"
#include "tests/support/process.h"

namespace {

// The members are found first and the files read afterwards; what happens
// to a file in between is what these tests change.  Each test runs with one
// thread and with several workers: the output must not tell them apart.
struct listing : scanner_test, testing::WithParamInterface<int> {
  temp_dir tree, maps;
  std::string saved_cwd;

  void SetUp() override {
    scanner_test::SetUp();
    char buf[4096];
    saved_cwd = getcwd(buf, sizeof buf);
    fresh_index();
    reset_walker();
    reset_language_map();
    language_map_load(maps.file("map", "*.t text\n").c_str());
  }
  void TearDown() override {
    fresh_index();
    reset_walker();
    reset_language_map();
    (void)!chdir(saved_cwd.c_str());
    scanner_test::TearDown();
  }
  void walk() {
    ASSERT_EQ(chdir(tree.path().c_str()), 0);
    walk_entry(get_cwd_node(), nullptr);
    number_members(&the_index);
  }
  // What the listing wrote to standard output and to standard error.
  std::pair<std::string, std::string> list() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    list_all_tokens(&the_index, GetParam());
    fflush(stdout);
    std::string err = testing::internal::GetCapturedStderr();
    return {testing::internal::GetCapturedStdout(), err};
  }
  // Standard output and standard error into one file, as on a terminal:
  // what the listing wrote, in the order it came.
  std::string list_merged() {
    return merged_output_of(maps / "merged", [&] { list_all_tokens(&the_index, GetParam()); });
  }
};

TEST_P(listing, prints_each_token_on_its_own_line_member_after_member) {
  tree.file("a.t", "one two\n");
  tree.file("sub/b.t", "three");  // no final line end
  tree.file("empty.t", "");
  tree.file("none.t", "+-*/ ... \n");
  walk();
  auto [out, err] = list();
  EXPECT_EQ(out, "one\ntwo\nthree\n");
  EXPECT_EQ(err, "");
}

TEST_P(listing, a_member_that_cannot_be_read_is_named_and_skipped) {
  tree.file("a.t", "alpha\n");
  tree.file("gone.t", "never\n");
  tree.file("now_a_dir.t", "never\n");
  tree.file("lost/c.t", "never\n");
  tree.file("z.t", "omega\n");
  walk();
  ASSERT_EQ(unlink((tree / "gone.t").c_str()), 0);
  ASSERT_EQ(unlink((tree / "now_a_dir.t").c_str()), 0);
  tree.dir("now_a_dir.t");
  ASSERT_EQ(unlink((tree / "lost/c.t").c_str()), 0);
  ASSERT_EQ(rmdir((tree / "lost").c_str()), 0);
  auto [out, err] = list();
  EXPECT_EQ(out, "alpha\nomega\n");
  EXPECT_EQ(err, "ozkit_tests: can't open `gone.t': No such file or directory\n"
                 "ozkit_tests: can't read `now_a_dir.t': Is a directory\n"
                 "ozkit_tests: can't chdir to `lost' from `" + tree.path() +
                     "': No such file or directory\n");
}

TEST_P(listing, a_member_that_is_no_regular_file_by_now_is_named_and_skipped) {
  // Each was a file when the walk met it; what stands there when it is read
  // must neither hold the run (a FIFO nobody writes to), nor feed it forever
  // (a device), nor be read past the size it states (a /proc file says 0).
  tree.file("a.t", "alpha\n");
  tree.file("fifo.t", "never\n");
  tree.file("pagemap.t", "never\n");
  tree.file("zero.t", "never\n");
  tree.file("z.t", "omega\n");
  walk();
  ASSERT_EQ(unlink((tree / "fifo.t").c_str()), 0);
  ASSERT_EQ(mkfifo((tree / "fifo.t").c_str(), 0600), 0);
  ASSERT_EQ(unlink((tree / "zero.t").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (tree / "zero.t").c_str()), 0);
  const bool proc = access("/proc/self/pagemap", F_OK) == 0;
  ASSERT_EQ(unlink((tree / "pagemap.t").c_str()), 0);
  if (proc) {
    ASSERT_EQ(symlink("/proc/self/pagemap", (tree / "pagemap.t").c_str()), 0);
  }
  auto [out, err] = list();
  EXPECT_EQ(out, "alpha\nomega\n");
  EXPECT_EQ(err, "ozkit_tests: can't read `fifo.t': not a regular file\n" +
                     std::string(proc ? "" : "ozkit_tests: can't open `pagemap.t': No such file or directory\n") +
                     "ozkit_tests: can't read `zero.t': not a regular file\n");
}

TEST_P(listing, a_member_cut_short_while_it_is_read_says_so_after_its_tokens) {
  // A file of the kernel's own states a size that it never gives: the
  // member ends before the size it had when it was opened.
  const std::string short_file = "/sys/devices/system/cpu/online";
  struct stat st;
  const std::string content = read_file(short_file);
  if (stat(short_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size <= static_cast<off_t>(content.size()))
    GTEST_SKIP() << short_file << " is no file that is shorter than it says";
  tree.file("a.t", "alpha\n");
  tree.file("short.t", "never\n");
  tree.file("z.t", "omega\n");
  walk();
  ASSERT_EQ(unlink((tree / "short.t").c_str()), 0);
  ASSERT_EQ(symlink(short_file.c_str(), (tree / "short.t").c_str()), 0);
  std::string its_tokens;
  for (const scanned &t : scan_text(text_get_token, &text_default_args, content))
    its_tokens += t.text + "\n";
  EXPECT_EQ(list_merged(), "alpha\n" + its_tokens +
                               "ozkit_tests: can't read `short.t': it was cut short while it was read\n"
                               "omega\n");
}

TEST_P(listing, messages_come_between_the_tokens_at_their_members_place) {
  // Enough members that several workers are busy at once, with a failure
  // every few files; the files' names sort in the order they are made.
  std::string expected;
  std::vector<std::string> doomed;
  for (int i = 0; i < 60; i++) {
    char name[16];
    snprintf(name, sizeof name, "f%02d.t", i);
    std::string words;
    for (int w = 0; w <= i % 7; w++) words += "w" + std::to_string(i) + "_" + std::to_string(w) + " ";
    tree.file(name, words + "\n");
    if (i % 9 == 4) {
      doomed.push_back(name);
      expected += "ozkit_tests: can't open `" + std::string(name) +
                  "': No such file or directory\n";
    } else {
      for (int w = 0; w <= i % 7; w++)
        expected += "w" + std::to_string(i) + "_" + std::to_string(w) + "\n";
    }
  }
  walk();
  for (const auto &name : doomed) ASSERT_EQ(unlink((tree / name).c_str()), 0);
  EXPECT_EQ(list_merged(), expected);
}

INSTANTIATE_TEST_SUITE_P(workers, listing, testing::Values(1, 2, 7),
                         [](const testing::TestParamInfo<int> &p) {
                           return "jobs_" + std::to_string(p.param);
                         });

}  // namespace
