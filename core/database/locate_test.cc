/*
 * Runs the database search over real directory trees under a temporary directory and compares the
 * text it returns with the expected relative path. The tests steer it through two things that
 * belong to the whole process, the working directory and OZPATH, so the fixture clears OZPATH
 * before a test and resets both after it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/database/locate.h"
#include "tests/support/deep_tree.h"
#include "tests/support/process.h"

namespace {

struct locate : ::testing::Test {
  temp_dir tree;
  std::string saved_cwd;
  void SetUp() override {
    char buf[4096];
    saved_cwd = getcwd(buf, sizeof buf);
    unsetenv("OZPATH");
    tree.dir("top/mid/low");
  }
  void TearDown() override {
    unsetenv("OZPATH");
    (void)!chdir(saved_cwd.c_str());
  }
  // The result is copied into a string at once, because the next search reuses the buffers it may
  // point into; null becomes "(null)" so that a failure compares as text too.
  std::string from(const std::string &dir, const char *name) {
    EXPECT_EQ(chdir((tree / dir).c_str()), 0);
    const char *r = locate_database(name);
    return r ? r : "(null)";
  }
};

// strtok skips empty elements: ";;work/db;other" yields "work/db" and "other" is not tried, while
// "" and ";;;" yield no element and fall back to "OZ".
TEST_F(locate, the_name_comes_from_the_option_ozpath_or_the_default) {
  tree.file("top/OZ");
  tree.file("top/work/db");
  tree.file("top/mydb");
  struct {
    const char *ozpath;  // null: unset
    const char *option;
    const char *expected;
  } cases[] = {
      {nullptr, nullptr, "OZ"},
      {"", nullptr, "OZ"},
      {";;;", nullptr, "OZ"},
      {";;work/db;other", nullptr, "work/db"},
      {"mydb", nullptr, "mydb"},
      {"work/db", "mydb", "mydb"},  // the option wins
  };
  for (const auto &c : cases) {
    if (c.ozpath)
      setenv("OZPATH", c.ozpath, 1);
    else
      unsetenv("OZPATH");
    EXPECT_EQ(from("top", c.option), c.expected) << (c.ozpath ? c.ozpath : "unset");
  }
}

// A colon in second place or a leading slash or backslash makes a name absolute, and it comes back
// before any stat, so it need not exist.
TEST_F(locate, absolute_names_are_returned_without_looking) {
  for (const char *name : {"/no/such/db", "C:x", "\\x", "/x"})
    EXPECT_EQ(from("top", name), name);
}

TEST_F(locate, relative_names_are_searched_upwards) {
  tree.file("top/OZ");
  tree.file("top/mydb");
  EXPECT_EQ(from("top/mid/low", nullptr), "../../OZ");
  EXPECT_EQ(from("top/mid/low", "mydb"), "../../mydb");
  EXPECT_EQ(from("top/mid", "mydb"), "../mydb");
  // The nearest one wins.
  tree.file("top/mid/mydb");
  EXPECT_EQ(from("top/mid/low", "mydb"), "../mydb");
}

TEST_F(locate, what_is_not_a_regular_file_is_passed_over_unless_named) {
  // A FIFO or a directory where a database is looked for: the search goes
  // on above it, for the default name and for OZPATH's; a name the user
  // gave is returned, for the reader to refuse.
  tree.file("top/OZ");
  tree.file("top/db");
  ASSERT_EQ(mkfifo((tree / "top/mid/OZ").c_str(), 0600), 0);
  tree.dir("top/mid/low/db");
  EXPECT_EQ(from("top/mid/low", nullptr), "../../OZ");
  setenv("OZPATH", "db", 1);
  EXPECT_EQ(from("top/mid/low", nullptr), "../../db");
  unsetenv("OZPATH");
  EXPECT_EQ(from("top/mid/low", "db"), "db");
  // The FIFO in top/mid that the default name climbed past is accepted here, one level up, because
  // the name was given.
  EXPECT_EQ(from("top/mid/low", "OZ"), "../OZ");
}

TEST_F(locate, the_search_ends_at_the_root) {
  EXPECT_EQ(from("top/mid/low", "no-such-database-here"), "(null)");
  // The parent of "/" is "/" itself, so the climb ends on its first step, by device and inode.
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(locate_database("no-such-database-here"), nullptr);
}

// The lookup fails at each level and the climb still goes on to the root; the errno of that last
// lookup is put back after the close, which is what the test reads.
TEST_F(locate, a_name_too_long_for_the_search_is_not_found) {
  std::string name(16380, 'n');
  errno = 0;
  EXPECT_EQ(from("top", name.c_str()), "(null)");
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(locate, a_start_below_the_path_limit_finds_and_opens_the_database_above) {
  tree.file("top/OZ", "the database");
  deep_chain chain(tree / "top", "d", 2500);
  ASSERT_EQ(chdir((tree / "top").c_str()), 0);
  // One level at a time, since "d/" 2500 times is 5000 bytes, more than Linux takes as one path.
  for (int level = 0; level < 2500; level++) ASSERT_EQ(chdir("d"), 0);
  const char *found = locate_database(nullptr);
  ASSERT_NE(found, nullptr) << strerror(errno);
  std::string expected;
  for (int level = 0; level < 2500; level++) expected += "../";
  EXPECT_EQ(found, expected + "OZ");
  bool not_regular;
  // The same pointer must be passed, not a copy: open_located compares addresses to know that it
  // should open "OZ" from the directory held open. The text itself, over 7500 bytes, could not be
  // opened as a path.
  FILE *f = open_located(found, &not_regular);
  ASSERT_NE(f, nullptr) << strerror(errno);
  char text[32] = {};
  EXPECT_EQ(fread(text, 1, sizeof text - 1, f), 12u);
  EXPECT_STREQ(text, "the database");
  fclose(f);
  // Closes the held directory and frees the text, so found dangles from here on.
  reset_locator();
}

}  // namespace
