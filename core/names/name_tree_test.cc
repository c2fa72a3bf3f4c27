/*
 * Exercises the interned file-name tree, the absolute and relative names rebuilt from it, the path
 * splitter and the comparison callbacks of the hash tables. Most cases spell a path as text,
 * intern it component by component, then turn the node back into text and compare. The nodes, the
 * working directory's node and the file-system layer are process-wide state, so the fixture calls
 * fresh_index on both sides of each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/database/index_ctx.h"
#include "core/names/fs_layer.h"
#include "core/names/names.h"
#include "tests/support/fresh_index.h"

namespace {

// The node of a name written out in full: "/a/b" under the root "/", or
// "c:/x" under the drive root "c:/".
name_node *node(const std::string &path) {
  // For "/a/b" the root is interned first, then "a" from offset 1 and "b" from offset 3. A
  // trailing slash adds nothing, but a doubled one would intern an empty component, so callers
  // write paths in plain form.
  size_t start;
  name_node *n;
  if (path[0] == '/') {
    n = intern_name("/", nullptr);
    start = 1;
  } else {
    n = intern_name(path.substr(0, 3).c_str(), nullptr);
    start = 3;
  }
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    n = intern_name(path.substr(start, end - start).c_str(), n);
    start = end + 1;
  }
  return n;
}

// The returned string copies the text before the buffer that holds it goes out of scope.
std::string absolute(const name_node *n) {
  name_buffer b;
  return absolute_name(&b, n);
}

std::string relative(const name_node *n, const name_node *d) {
  name_buffer b;
  return relative_name(&b, n, d);
}

struct names : ::testing::Test {
  void SetUp() override { fresh_index(); }
  void TearDown() override { fresh_index(); }
};

TEST_F(names, interning_returns_one_node_and_leaves_no_garbage) {
  name_node *root = intern_name("/", nullptr);
  name_node *a = intern_name("src", root);
  // The arena's free pointer must stay put across a repeated lookup: a hit may not leave a
  // half-built record behind.
  char *top = the_index.node_arena.next_free;
  EXPECT_EQ(intern_name("src", root), a);
  EXPECT_EQ(the_index.node_arena.next_free, top);
  EXPECT_NE(intern_name("lib", root), a);
  EXPECT_EQ(intern_name("/", nullptr), root);
  EXPECT_TRUE(node_is_root(root));
  EXPECT_EQ(a->parent, root);
  EXPECT_EQ(a->flags, 0);

  name_node *c = intern_name("c:/", nullptr);
  EXPECT_EQ(intern_name("c:/", nullptr), c);
  EXPECT_NE(intern_name("C:/", nullptr), c);  // texts compare byte for byte
  EXPECT_NE(c, root);

  // Interning never changes a node that exists.
  a->flags = NODE_DIR | NODE_USED;
  EXPECT_EQ(intern_name("src", root)->flags, NODE_DIR | NODE_USED);
}

TEST_F(names, root_hashes_follow_the_formula) {
  // A null parent makes a root of whatever text is given. The expected values are constants, so a
  // root's hash has to come from its text and not from its address.
  name_node *ab = intern_name("ab", nullptr);
  EXPECT_EQ(node_primary_hash(ab), 486u);
  EXPECT_EQ(node_step_hash(ab), 485u);
}

TEST_F(names, absolute_names) {
  struct {
    const char *path, *expected;
  } cases[] = {
      {"/", "/"}, {"/a", "/a"}, {"c:/", "c:/"},
      {"c:/src/main.c", "c:/src/main.c"}, {"/usr/include/stdio.h", "/usr/include/stdio.h"},
  };
  for (const auto &c : cases) EXPECT_EQ(absolute(node(c.path)), c.expected) << c.path;

  // Without a buffer the caller gets an allocation of its own.
  char *owned = absolute_name(nullptr, node("/x/y"));
  EXPECT_STREQ(owned, "/x/y");
  // The allocation is the caller's to release, with free.
  free(owned);
}

TEST_F(names, relative_names) {
  struct {
    const char *dir, *name, *expected;
  } cases[] = {
      {"/a/b/c", "/a/b/c", "."},
      {"/a/b/c", "/a/b/c/x", "x"},
      {"/a/b/c", "/a/b", ".."},
      {"/a/b/c", "/a/b/y", "../y"},
      {"/a/b/c", "/a/b/y/z", "../y/z"},
      {"/a/b/c", "/a", "/a"},
      {"/a/b/c", "/a/x", "/a/x"},
      {"/a/b/c/d", "/a/b", "../.."},
      {"/", "/a/b", "a/b"},
      {"c:/src", "d:/x", "d:/x"},
      {"c:/src/lib", "c:/src/inc/x.h", "../inc/x.h"},
      {"/a/b/c/d", "/a/b/e/f", "../../e/f"},
      {"c:/", "c:/src/x.c", "src/x.c"},
      {"/a/b", "/", "/"},
  };
  // The rows read directory first, while relative takes the name first. In these rows a climb is
  // used only while its ".." steps do not outnumber the components shared: from /a/b/c/d to /a/b,
  // two steps with two shared give "../..", but from /a/b/c to /a, two steps with one shared give
  // "/a".
  for (const auto &c : cases)
    EXPECT_EQ(relative(node(c.name), node(c.dir)), c.expected) << c.dir << " -> " << c.name;

  // The default reference is the working directory's node.
  cwd_node = node("/a/b");
  name_buffer b;
  EXPECT_STREQ(relative_name(&b, node("/a/b/q"), nullptr), "q");
}

TEST_F(names, barrier_directories_are_never_climbed_out_of) {
  name_node *d = node("/p/q");
  d->flags |= NODE_BARRIER;
  EXPECT_EQ(relative(node("/p/q/child"), d), "child");
  // Without the flag this would be "../sibling", one step up with one component shared.
  EXPECT_EQ(relative(node("/p/sibling"), d), "/p/sibling");
  EXPECT_EQ(relative(node("/p"), d), "/p");

  // A barrier further up the climb also forces the absolute name.
  name_node *up = node("/m/n/o");
  node("/m/n")->flags |= NODE_BARRIER;
  EXPECT_EQ(relative(node("/m/x/y/z"), up), "/m/x/y/z");
}

TEST_F(names, deep_chains_and_long_names_come_out_whole) {
  // Far beyond 255 levels and 511 bytes: results must be exact.
  std::string path;
  name_node *n = intern_name("/", nullptr);
  for (int i = 0; i < 2000; i++) {
    std::string piece = "d" + std::to_string(i);
    n = intern_name(piece.c_str(), n);
    path += "/" + piece;
  }
  EXPECT_EQ(absolute(n), path);
  // The root counts as depth 0, so 2000 components give 2000.
  EXPECT_EQ(node_depth(n), 2000);

  name_node *leaf = intern_name("leaf.c", n);
  EXPECT_EQ(relative(leaf, intern_name("/", nullptr)), path.substr(1) + "/leaf.c");
  name_node *mid = n;
  // This ends at depth 1000. The reference directory below, n->parent, is at depth 1999, hence 999
  // steps up.
  for (int i = 0; i < 1000; i++) mid = mid->parent;
  name_node *other = intern_name("other", mid);
  std::string up;
  for (int i = 0; i < 999; i++) up += "../";
  EXPECT_EQ(relative(other, n->parent), up + "other");

  std::string long_name(4000, 'x');
  name_node *wide = intern_name(long_name.c_str(), node("/w"));
  EXPECT_EQ(absolute(wide), "/w/" + long_name);
  EXPECT_EQ(relative(wide, node("/w/v")), "../" + long_name);
}

std::vector<std::string> split(std::string text, const char *delimiters) {
  // split_path cuts its text in place, so it gets a writable, null-terminated copy. The pieces
  // become strings before the array is freed and the copy goes away.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  char **pieces = split_path(buffer.data(), delimiters);
  std::vector<std::string> out;
  for (char **p = pieces; *p; p++) out.emplace_back(*p);
  free(pieces);
  return out;
}

using strings = std::vector<std::string>;

TEST_F(names, split_path_pieces) {
  EXPECT_EQ(split("a\\b/c", "/\\"), (strings{"a", "b", "c"}));
  // Runs of delimiters, leading and trailing ones included, yield no empty pieces.
  EXPECT_EQ(split("//a///b//", "/\\"), (strings{"a", "b"}));
  EXPECT_EQ(split("", "/\\"), strings{});
  EXPECT_EQ(split("./..", "/\\"), (strings{".", ".."}));
  EXPECT_EQ(split(" C  C++\tasm\n", white_space), (strings{"C", "C++", "asm"}));
  // Without drives "c:" is an ordinary first component.
  EXPECT_EQ(split("c:/src//lib/", "/\\"), (strings{"c:", "src", "lib"}));
}

TEST_F(names, split_path_skips_a_drive_where_there_are_drives) {
  // A copy is altered, so the shared POSIX layer keeps its own setting.
  fs_layer drives = posix_fs_layer;
  drives.has_drives = true;
  fs_ops = &drives;
  EXPECT_EQ(split("c:/src//lib/", "/\\"), (strings{"src", "lib"}));
  // A drive is skipped only when a delimiter follows the colon; here "f" does, and in the
  // white-space case below "/" is no delimiter.
  EXPECT_EQ(split("c:foo", "/\\"), (strings{"c:foo"}));
  EXPECT_EQ(split("1:/x", "/\\"), (strings{"1:", "x"}));  // not a letter
  EXPECT_EQ(split("c:/a b", white_space), (strings{"c:/a", "b"}));
}

TEST_F(names, table_callbacks_compare_keys_not_records) {
  name_node *root = intern_name("/", nullptr);
  name_node *x = intern_name("x", root);
  scan_member m1{x, nullptr, -1}, m2{x, nullptr, 5};
  // The two records differ in index alone, and the node is the key.
  EXPECT_EQ(member_compare(&m1, &m2), 0);
  EXPECT_EQ(member_primary_hash(&m1), member_primary_hash(&m2));

  // Identities differ in their high bits alone: all 64 bits count.
  inode_rec a{1, 0x100000007ull, nullptr}, b{1, 0x7ull, nullptr}, c{1, 0x100000007ull, x};
  // Cut to 32 bits, 0x100000007 would be 7 and match the other inode.
  EXPECT_NE(inode_compare(&a, &b), 0);
  EXPECT_EQ(inode_compare(&a, &c), 0);
  inode_rec d{0x200000001ull, 7, nullptr}, e{1, 7, nullptr};
  EXPECT_NE(inode_compare(&d, &e), 0);
}

}  // namespace
