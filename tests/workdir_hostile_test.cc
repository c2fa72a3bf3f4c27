// The working directory in trees that outgrow the system's path limit: a
// start directory thousands of levels down, moves whose routes are longer
// than one change of directory takes, and members deep below an operand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/names/fs_layer.h"
#include "core/names/names.h"
#include "core/names/workdir.h"
#include "tests/support/deep_tree.h"
#include "tests/support/fresh_index.h"
#include "tests/support/process.h"

namespace {

// The real file system, with the calls that cost something counted, and the
// longest name handed to one change of directory.
struct counted_layer {
  static int changes, cwds, stats;
  static size_t longest_change;
  static void clear() { changes = cwds = stats = 0, longest_change = 0; }
  static int change_dir(const char *path) {
    changes++;
    longest_change = std::max(longest_change, strlen(path));
    return posix_fs_layer.change_dir(path);
  }
  static char *get_cwd(char *buffer, size_t size) {
    cwds++;
    return posix_fs_layer.get_cwd(buffer, size);
  }
  static int stat_name(const char *path, struct stat *st) {
    stats++;
    return posix_fs_layer.stat_name(path, st);
  }
  fs_layer layer{false, change_dir, get_cwd, stat_name, posix_fs_layer.canonicalize};
};
int counted_layer::changes, counted_layer::cwds, counted_layer::stats;
size_t counted_layer::longest_change;

ino_t inode_of_here() {
  struct stat st;
  EXPECT_EQ(stat(".", &st), 0);
  return st.st_ino;
}

ino_t inode_of(const std::string &path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

struct deep_tree : ::testing::Test {
  temp_dir tree;
  std::string saved_cwd;
  counted_layer counted;
  void SetUp() override {
    char buf[PATH_MAX];
    saved_cwd = getcwd(buf, sizeof buf);
    fresh_index();
    ASSERT_EQ(chdir(tree.path().c_str()), 0);
  }
  void TearDown() override {
    fresh_index();
    (void)!chdir(saved_cwd.c_str());
  }
  name_node *parse(const char *text, name_node *base = nullptr) {
    std::vector<char> copy(text, text + strlen(text) + 1);
    return parse_path(copy.data(), base);
  }
};

TEST_F(deep_tree, routes_past_the_path_limit_are_walked_in_pieces) {
  const int levels = 3000;
  tree.dir("a");
  tree.dir("b");
  deep_chain chain(tree / "a", "d", levels);
  name_node *start = get_cwd_node();
  name_node *a = parse("a");
  name_node *b = parse("b");
  ASSERT_TRUE(a && b);
  // The chain's nodes, as the walker would have met them.
  std::vector<name_node *> level{a};
  for (int i = 1; i <= levels; i++) {
    level.push_back(intern_name("d", level.back()));
    level.back()->flags = NODE_DIR;
  }
  auto inode = [&](const name_node *n) {
    if (n == start) return inode_of(tree.path());
    if (n == b) return inode_of(tree / "b");
    if (n == a) return inode_of(tree / "a");
    auto at = std::find(level.begin(), level.end(), n);
    return chain.inodes[static_cast<size_t>(at - level.begin()) - 1];
  };

  struct {
    const char *what;
    name_node *from, *to;
    bool from_barrier;
  } cases[] = {
      {"down the whole chain", start, level[3000], false},
      {"up to the chain's middle", level[3000], level[1500], false},
      {"up, then down the chain from its side", b, level[2999], false},
      {"up out of the chain to its side", level[2999], b, false},
      {"from a directory no route may climb out of", b, level[3000], true},
      {"up from the bottom to the top", level[3000], start, false},
  };
  fs_ops = &counted.layer;
  for (const auto &c : cases) {
    ASSERT_EQ(chdir_to_node(c.from), 1) << c.what;
    if (c.from_barrier) c.from->flags |= NODE_BARRIER;
    counted_layer::clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(chdir_to_node(c.to), 1) << c.what;
    // A failure would print a route of thousands of characters; its start says enough.
    EXPECT_EQ(::testing::internal::GetCapturedStderr().substr(0, 200), "") << c.what;
    EXPECT_EQ(cwd_node, c.to) << c.what;
    EXPECT_EQ(inode_of_here(), inode(c.to)) << c.what;
    EXPECT_LE(counted_layer::longest_change, default_route_limit) << c.what;
    // Pieces as long as the limit allows: a few, not one per level.
    EXPECT_LE(counted_layer::changes, 5) << c.what;
    c.from->flags &= static_cast<uint8_t>(~NODE_BARRIER);
  }
}

TEST_F(deep_tree, a_piece_that_fails_leaves_the_node_where_the_process_is) {
  const int levels = 3000;
  tree.dir("a");
  deep_chain chain(tree / "a", "d", levels);
  name_node *start = get_cwd_node();
  name_node *a = parse("a");
  ASSERT_NE(a, nullptr);
  std::vector<name_node *> level{a};
  for (int i = 1; i <= levels; i++) {
    level.push_back(intern_name("d", level.back()));
    level.back()->flags = NODE_DIR;
  }
  // Level 2500 is moved away: the pieces before it get through.
  std::string above(tree / "a");
  int fd = open(above.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 1; i < 2500; i++) {
    int child = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(child, 0);
    close(fd);
    fd = child;
  }
  ASSERT_EQ(renameat(fd, "d", fd, "moved"), 0);
  close(fd);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(chdir_to_node(level[3000]), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(cwd_node, start);
  int depth = node_depth(cwd_node) - node_depth(a);
  EXPECT_GT(depth, 0);
  EXPECT_LT(depth, 2500);
  EXPECT_EQ(inode_of_here(), chain.inodes[static_cast<size_t>(depth) - 1]);
  name_buffer b;
  std::string from = absolute_name(&b, cwd_node);
  EXPECT_EQ(err.rfind("ozkit_tests: can't chdir to `d/d/", 0), 0u) << err.substr(0, 80);
  EXPECT_NE(err.find("' from `" + from + "': " + strerror(ENOENT) + "\n"), std::string::npos);
  // From where it stopped, the node's own relative routes still hold.
  EXPECT_EQ(chdir_to_node(start), 1);
  EXPECT_EQ(inode_of_here(), inode_of(tree.path()));
}

TEST_F(deep_tree, a_deep_start_costs_in_proportion_to_its_depth) {
  // Start directories of 4 KB and 16 KB of name: past the kernel's page,
  // where the working directory's name is found by climbing.
  struct {
    size_t name_length;
  } cases[] = {{4096}, {16384}};
  const std::string component = "abcdefghij";
  for (const auto &c : cases) {
    int levels = static_cast<int>((c.name_length - tree.path().size()) / (component.size() + 1)) + 1;
    deep_chain chain(tree.path(), component, levels);
    std::string expected = tree.path();
    ASSERT_EQ(chdir(tree.path().c_str()), 0);
    for (int i = 0; i < levels; i++) {
      ASSERT_EQ(chdir(component.c_str()), 0);
      expected += "/" + component;
    }
    ASSERT_GE(expected.size(), c.name_length);

    fresh_index();
    fs_ops = &counted.layer;
    counted_layer::clear();
    name_node *start = get_cwd_node();
    name_buffer b;
    EXPECT_EQ(absolute_name(&b, start), expected);
    EXPECT_EQ(inode_of_here(), chain.inodes.back());
    // The name is fetched with a handful of tries, not one per 32 bytes,
    // and every level is visited a bounded number of times.
    EXPECT_LE(counted_layer::cwds, 8) << c.name_length;
    EXPECT_LE(counted_layer::changes, levels + 4) << c.name_length;
    EXPECT_LE(counted_layer::stats, 4 * levels + 4) << c.name_length;
    EXPECT_LE(counted_layer::longest_change, default_route_limit);

    // At the end the start directory is entered again by its saved name,
    // which is far longer than one change of directory takes.
    name_node *top = start;
    for (int i = 0; i < levels; i++) top = top->parent;
    ASSERT_EQ(chdir_to_node(top), 1);
    ASSERT_EQ(inode_of_here(), inode_of(tree.path()));
    counted_layer::clear();
    restore_dirs();
    EXPECT_EQ(inode_of_here(), chain.inodes.back()) << c.name_length;
    EXPECT_LE(counted_layer::longest_change, default_route_limit);
    ASSERT_EQ(chdir(tree.path().c_str()), 0);
  }
}

TEST(deep_members, every_member_of_a_tree_past_the_path_limit_is_read) {
  temp_dir tree;
  tree.file("a/top.c", "int atop;\n");
  tree.file("b/x.c", "int bx;\n");
  deep_chain chain(tree / "a", "d", 3000, {1000, 2000, 3000});
  run_options here;
  here.cwd = tree.path();
  here.time_limit = 60;
  run_result r = run_program({OZTOKENS_PATH, "a", "b"}, here);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "int\natop\nint\nbx\nint\ndeep1000\nint\ndeep2000\nint\ndeep3000\n");
}

// The real file system, except that every climb with ".." is refused, as
// out of a directory that has lost its search permission.
struct climbs_refused {
  static int change_dir(const char *path) {
    if (path[0] == '.' && path[1] == '.') return errno = EACCES, -1;
    return posix_fs_layer.change_dir(path);
  }
  fs_layer layer{false, change_dir, posix_fs_layer.get_cwd, posix_fs_layer.stat_name,
                 posix_fs_layer.canonicalize};
};

TEST_F(deep_tree, a_climb_lands_where_the_node_is_or_goes_there_by_name) {
  tree.dir("a/x/deep");
  tree.dir("a/y");
  tree.dir("b");
  tree.dir("elsewhere/y");  // a sibling of the same name where x is moved to
  name_node *start = get_cwd_node();
  name_node *deep = parse("a/x/deep", start);
  name_node *y = parse("a/y", start);
  name_node *b = parse("b", start);
  ASSERT_TRUE(deep && y && b);
  name_node *a = y->parent;
  name_buffer nb;
  std::string a_name = absolute_name(&nb, a);

  struct {
    const char *what;
    name_node *to;
    const char *route;  // the climb that is caught
  } cases[] = {
      {"up to the parent", a, ".."},
      {"over to a sibling", y, "../y"},
  };
  for (const auto &c : cases) {
    // a/x is moved under another directory while the process is inside it:
    // ".." then leads into "elsewhere", which no node names.
    ASSERT_EQ(chdir_to_node(deep), 1) << c.what;
    ASSERT_EQ(rename((tree / "a/x").c_str(), (tree / "elsewhere/x").c_str()), 0);
    // Back up into x: the directory it was, wherever it lies now.
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(chdir_to_node(deep->parent), 1) << c.what;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.what;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(chdir_to_node(c.to), 1) << c.what;
    name_buffer to;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("ozkit_tests: warning: `") + c.route + "' led elsewhere than `" +
                  absolute_name(&to, c.to) + "'; going there by name\n")
        << c.what;
    EXPECT_EQ(cwd_node, c.to) << c.what;
    EXPECT_EQ(inode_of_here(), inode_of(absolute_name(&to, c.to))) << c.what;
    ASSERT_EQ(rename((tree / "elsewhere/x").c_str(), (tree / "a/x").c_str()), 0);
  }

  // A climb that the system refuses is taken by the absolute name, quietly;
  // only when that fails as well is the climb reported, as before.
  climbs_refused refusing;
  fs_ops = &refusing.layer;
  ASSERT_EQ(chdir_to_node(y), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(chdir_to_node(b), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(cwd_node, b);
  EXPECT_EQ(inode_of_here(), inode_of(tree / "b"));
  ASSERT_EQ(chdir_to_node(y), 1);
  ASSERT_EQ(rename((tree / "b").c_str(), (tree / "b.gone").c_str()), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(chdir_to_node(b), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ozkit_tests: can't chdir to `../../b' from `" + a_name + "/y': " +
                strerror(EACCES) + "\n");
  EXPECT_EQ(cwd_node, y);
}

TEST(backslash_names, a_name_met_in_a_directory_is_never_split_again) {
  // Without drives a backslash is an ordinary character of a name: e\bar is
  // one directory, and e/bar another that must never be read in its place.
  temp_dir tree;
  tree.file("e\\bar/sub/good.c", "int good;\n");
  tree.file("e/bar/sub/bad.c", "int bad;\n");
  tree.file("x\\/y/t.c", "int trail;\n");
  tree.file("\\lead/in/l.c", "int lead;\n");
  // Backslashes typed in an operand separate, so the operands are plain;
  // every name with a backslash comes from a directory or the start.
  struct {
    const char *start;  // where oztokens runs, below the tree
    const char *out;
  } cases[] = {
      {"", "int\nlead\nint\ngood\nint\ntrail\nint\nbad\n"},
      {"e\\bar", "int\ngood\n"},
      {"e\\bar/sub", "int\ngood\n"},
      {"x\\/y", "int\ntrail\n"},
      {"\\lead", "int\nlead\n"},
  };
  for (const auto &c : cases) {
    run_options here;
    here.cwd = tree / c.start;
    here.time_limit = 20;
    run_result r = run_program({OZTOKENS_PATH, "."}, here);
    EXPECT_EQ(r.err, "") << c.start;
    // A start read as another directory may read a whole other tree.
    EXPECT_EQ(r.out.substr(0, 400), c.out) << c.start;
    EXPECT_EQ(r.status, 0) << c.start;
  }
}

}  // namespace
