#include "oztokens/listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "core/database/index_ctx.h"
#include "core/names/walker.h"
#include "core/names/workdir.h"
#include "core/scanners/scanner_test_support.h"
#include "tests/support/fresh_index.h"
#include "tests/support/process.h"

namespace {

// The members are found first and the files read afterwards; what happens
// to a file in between is what these tests change.
struct listing : scanner_test {
  temp_dir tree, maps;
  std::string saved_cwd;

  void SetUp() override {
    scanner_test::SetUp();
    char buf[4096];
    saved_cwd = getcwd(buf, sizeof buf);
    fresh_index();
    clear_language_lists();
    language_map_load(maps.file("map", "*.t text\n").c_str());
  }
  void TearDown() override {
    fresh_index();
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
    list_all_tokens(&the_index);
    fflush(stdout);
    std::string err = testing::internal::GetCapturedStderr();
    return {testing::internal::GetCapturedStdout(), err};
  }
};

TEST_F(listing, prints_each_token_on_its_own_line_member_after_member) {
  tree.file("a.t", "one two\n");
  tree.file("sub/b.t", "three");  // no final line end
  tree.file("empty.t", "");
  tree.file("none.t", "+-*/ ... \n");
  walk();
  auto [out, err] = list();
  EXPECT_EQ(out, "one\ntwo\nthree\n");
  EXPECT_EQ(err, "");
}

TEST_F(listing, a_member_that_cannot_be_read_is_named_and_skipped) {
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

}  // namespace
