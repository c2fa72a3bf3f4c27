// The walker against trees built to hurt it: chains deeper than any call
// stack would hold, and one file under many names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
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

using strings = std::vector<std::string>;

// Removes everything below the working directory one component at a time,
// so that no name longer than the system allows is ever needed.
void empty_here() {
  std::vector<std::string> route;
  for (;;) {
    DIR *d = opendir(".");
    if (d == nullptr) return;
    std::string sub;
    while (struct dirent *e = readdir(d)) {
      const char *name = e->d_name;
      if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
      struct stat st;
      if (lstat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
        sub = name;
        break;
      }
      unlink(name);
    }
    closedir(d);
    if (!sub.empty()) {
      if (chdir(sub.c_str()) != 0) return;
      route.push_back(sub);
      continue;
    }
    if (route.empty()) return;
    if (chdir("..") != 0) return;
    rmdir(route.back().c_str());
    route.pop_back();
  }
}

struct walk_hostile : scanner_test {
  temp_dir tree, maps;
  std::string saved_cwd;
  name_node *start = nullptr;

  void SetUp() override {
    scanner_test::SetUp();
    char buf[4096];
    saved_cwd = getcwd(buf, sizeof buf);
    fresh_index();
    reset_walker();
    reset_language_map();
    ASSERT_EQ(chdir(tree.path().c_str()), 0);
    start = get_cwd_node();
    map("*.t text\n");
  }
  void TearDown() override {
    fresh_index();
    reset_walker();
    reset_language_map();
    // Deep chains are beyond what the temporary directory's own removal
    // can name.
    if (chdir(tree.path().c_str()) == 0) empty_here();
    (void)!chdir(saved_cwd.c_str());
    scanner_test::TearDown();
  }
  void map(const std::string &text) {
    reset_language_map();
    language_map_load(maps.file("map", text).c_str());
  }
  void walk(const std::string &operand) {
    std::vector<char> text(operand.begin(), operand.end());
    text.push_back('\0');
    name_node *n = parse_path(text.data(), start);
    ASSERT_NE(n, nullptr) << operand;
    walk_entry(n, nullptr);
  }
  // The members by their names from the start directory, in member order.
  strings members() {
    number_members(&the_index);
    void **all = hash_table_to_array(&the_index.member_table, nullptr, member_order);
    strings out;
    name_buffer b;
    for (void **m = all; *m; m++)
      out.push_back(relative_name(&b, static_cast<scan_member *>(*m)->node, start));
    free(all);
    return out;
  }
};

// ---- Depth -----------------------------------------------------------------

// A chain of DEPTH directories named "d" below the working directory, built
// one step at a time (its full name is longer than the system takes), with
// the file "f.t" at every EVERY-th level and, where SIDE, a directory "e"
// holding "g.t" beside each "d", so that every level has a directory still
// to read while the chain below it is walked (or one read before it).
// Returns the members that a walk of "." finds, in member order.
strings make_chain(int depth, int every, bool side) {
  strings files, side_files;
  std::string name;
  for (int level = 1; level <= depth; level++) {
    if (mkdir("d", 0755) != 0 || chdir("d") != 0) abort();
    name += level == 1 ? "d" : "/d";
    if (level % every == 0 || level == depth) {
      write_file("f.t", "f");
      files.push_back(name + "/f.t");
    }
    if (side) {
      if (mkdir("e", 0755) != 0) abort();
      write_file("e/g.t", "g");
      side_files.push_back(name + "/e/g.t");
    }
  }
  for (int level = 0; level < depth; level++)
    if (chdir("..") != 0) abort();
  // Member order is by depth, and at one depth "d" before "e".
  strings all;
  size_t f = 0, g = 0;
  auto depth_of = [](const std::string &s) { return std::count(s.begin(), s.end(), '/'); };
  while (f < files.size() || g < side_files.size()) {
    if (g == side_files.size() ||
        (f < files.size() && depth_of(files[f]) <= depth_of(side_files[g])))
      all.push_back(files[f++]);
    else
      all.push_back(side_files[g++]);
  }
  return all;
}

// Runs FN on a thread whose stack is far smaller than a walk that calls
// itself once per level would need for these depths, in a child process:
// an overflow is a failed test, not a lost test run.
template <typename F>
void on_small_stack(F fn) {
  EXPECT_EXIT(
      {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256 * 1024);
        pthread_t thread;
        static F *body;
        body = &fn;
        if (pthread_create(&thread, &attr, [](void *) -> void * {
              (*body)();
              return nullptr;
            }, nullptr) != 0)
          _exit(2);
        pthread_join(thread, nullptr);
        _exit(0);
      },
      testing::ExitedWithCode(0), "^$");
}

TEST_F(walk_hostile, a_chain_of_any_depth_is_walked_without_growing_the_stack) {
  struct {
    int depth, every;
    bool side;
  } cases[] = {
      {3000, 500, false},  // one straight chain
      {1500, 100, true},   // every level waits for the chain below it
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " levels" << (c.side ? ", with sides" : ""));
    fresh_index();
    ASSERT_EQ(chdir(tree.path().c_str()), 0);
    empty_here();
    strings expected = make_chain(c.depth, c.every, c.side);
    start = get_cwd_node();
    on_small_stack([&] {
      walk(".");
      strings got = members();
      if (got != expected) {
        fprintf(stderr, "%zu members, %zu expected\n", got.size(), expected.size());
        for (size_t i = 0; i < got.size() && i < expected.size(); i++)
          if (got[i] != expected[i]) {
            fprintf(stderr, "first difference at %zu\n", i);
            break;
          }
      }
    });
  }
}

// ---- One file, many names ----------------------------------------------------

TEST_F(walk_hostile, a_file_under_many_names_is_read_once_per_binding_under_the_name_met_last) {
  struct {
    const char *what;
    strings names;  // hard links of one file, walked in this order
    strings members;
    strings warnings;  // pairs of names, the later one first
  } cases[] = {
      {"three names", {"a.t", "b.t", "c.t"}, {"c.t"}, {}},
      {"five names", {"a.t", "b.t", "c.t", "d.t", "e.t"}, {"e.t"}, {}},
      {"the first name again", {"a.t", "b.t", "a.t"}, {"a.t"}, {}},
      {"a name without a binding first", {"x.none", "a.t", "b.t"}, {"b.t"}, {}},
      {"two bindings", {"a.t", "b.u"}, {"a.t", "b.u"}, {"b.u", "a.t"}},
      {"a binding met again after another", {"a.t", "b.u", "c.t"}, {"c.t", "b.u"}, {"b.u", "a.t"}},
      {"a new binding after a replaced name", {"a.t", "c.t", "b.u"}, {"c.t", "b.u"}, {"b.u", "c.t"}},
      {"three bindings", {"a.t", "b.u", "c.v"}, {"a.t", "b.u", "c.v"},
       {"b.u", "a.t", "c.v", "a.t"}},
      {"each binding twice", {"a.t", "b.u", "c.t", "d.u"}, {"c.t", "d.u"}, {"b.u", "a.t"}},
      {"an older name of another binding met again", {"a.t", "b.u", "c.u", "a.t"},
       {"a.t", "c.u"}, {"b.u", "a.t"}},
  };
  int round = 0;
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_index();
    reset_walker();
    map("*.t text\n*.u text\n*.v text\n");
    std::string dir = "r" + std::to_string(round++);
    ASSERT_EQ(chdir(tree.path().c_str()), 0);
    start = get_cwd_node();
    tree.file(dir + "/" + c.names[0], "x");
    for (const std::string &n : c.names) {
      if (n == c.names[0]) continue;
      ASSERT_EQ(link((tree / (dir + "/" + c.names[0])).c_str(), (tree / (dir + "/" + n)).c_str()), 0);
    }
    testing::internal::CaptureStderr();
    for (const std::string &n : c.names) walk(dir + "/" + n);
    std::string err = testing::internal::GetCapturedStderr();
    std::string expected_err;
    for (size_t i = 0; i + 1 < c.warnings.size(); i += 2)
      expected_err += "ozkit_tests: warning: `" + tree / (dir + "/" + c.warnings[i]) + "' and `" +
                      tree / (dir + "/" + c.warnings[i + 1]) +
                      "' are the same file, but yield different scans!\n";
    EXPECT_EQ(err, expected_err);
    strings expected;
    for (const std::string &m : c.members) expected.push_back(dir + "/" + m);
    EXPECT_EQ(members(), expected);
    // Only the members carry the mark.
    for (const std::string &n : c.names) {
      bool member = std::find(c.members.begin(), c.members.end(), n) != c.members.end();
      name_node *node = intern_name(n.c_str(), intern_name(dir.c_str(), start));
      EXPECT_EQ((node->flags & NODE_MEMBER) != 0, member) << n;
    }
  }
}

TEST_F(walk_hostile, names_of_one_file_in_one_directory_leave_one_member) {
  // Whatever order the directory gives its entries in, one stays.
  tree.file("d/a.t", "x");
  tree.dir("d/sub");
  for (const char *n : {"b.t", "c.t", "d.t", "sub/e.t"})
    ASSERT_EQ(link((tree / "d/a.t").c_str(), (tree / (std::string("d/") + n)).c_str()), 0);
  walk("d");
  strings got = members();
  ASSERT_EQ(got.size(), 1u) << testing::PrintToString(got);
  EXPECT_EQ(got[0], "d/sub/e.t");  // read after its directory: met last
}

TEST_F(walk_hostile, oztokens_reads_a_file_of_many_names_once) {
  temp_dir t;
  write_file(t / "m", "*.c C\n");
  t.file("src/a.c", "only_once\n");
  for (const char *n : {"src/b.c", "src/c.c", "src/d.c"})
    ASSERT_EQ(link((t / "src/a.c").c_str(), (t / n).c_str()), 0);
  t.file("src/other.c", "other\n");
  run_options in_tree;
  in_tree.cwd = t.path();
  run_result r = run_program({OZTOKENS_PATH, "-m", t / "m", "src"}, in_tree);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "only_once\nother\n");
}

// ---- Links to directories -------------------------------------------------

struct link_case {
  const char *what;
  strings files;
  std::vector<std::pair<std::string, std::string>> links;  // name, text
  strings operands;
  strings members;
};

TEST_F(walk_hostile, a_link_leads_to_every_directory_not_yet_read_and_never_round_a_loop) {
  const link_case cases[] = {
      {"an operand that leads to its parent's parent",
       {"t/a.t", "t/sub/b.t"}, {{"t/sub/up", ".."}}, {"t/sub/up"},
       {"t/sub/up/a.t", "t/sub/up/sub/b.t"}},
      {"a link up to the directory above the walk",
       {"outside.t", "t/a.t"}, {{"t/bD", ".."}}, {"t"},
       {"t/a.t", "t/bD/outside.t"}},
      {"a link three levels up, from deep below",
       {"t/x.t", "t/a/b/c/y.t"}, {{"t/a/b/c/up3", "../../.."}}, {"t/a/b/c/up3"},
       {"t/a/b/c/up3/x.t", "t/a/b/c/up3/a/b/c/y.t"}},
      {"links to the directory itself and to its top, from the top",
       {"t/a.t", "t/s/b.t"}, {{"t/self", "."}, {"t/s/top", ".."}}, {"t"},
       {"t/a.t", "t/s/b.t"}},
      {"two links up to one directory: read once, named as met last",
       {"t/a.t"}, {{"t/s1/up", ".."}, {"t/s2/up", ".."}}, {"t/s1/up", "t/s2/up"},
       {"t/s2/up/a.t"}},
      {"a link up from inside a linked directory",
       {"t/a.t", "o/b.t"}, {{"t/o", "../o"}, {"o/back", "../t"}}, {"t"},
       {"t/a.t", "t/o/b.t"}},
  };
  int round = 0;
  for (const link_case &c : cases) {
    SCOPED_TRACE(c.what);
    fresh_index();
    reset_walker();
    std::string dir = "r" + std::to_string(round++);
    for (const std::string &f : c.files) tree.file(dir + "/" + f, f);
    for (const auto &[name, text] : c.links) tree.link(dir + "/" + name, text);
    ASSERT_EQ(chdir((tree / dir).c_str()), 0);
    start = get_cwd_node();
    testing::internal::CaptureStderr();
    for (const std::string &o : c.operands) walk(o);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(members(), c.members);
    // Whatever was adopted, no node became its own ancestor.
    void **all = hash_table_to_array(&the_index.node_table, nullptr, nullptr);
    size_t nodes = the_index.node_table.live_count;
    for (void **p = all; *p; p++) {
      size_t steps = 0;
      for (auto *n = static_cast<name_node *>(*p); !node_is_root(n) && steps <= nodes; n = n->parent)
        steps++;
      EXPECT_LE(steps, nodes) << static_cast<name_node *>(*p)->name;
    }
    free(all);
  }
}

TEST_F(walk_hostile, oztokens_through_a_link_up_prints_what_the_directory_itself_gives) {
  temp_dir t;
  write_file(t / "m", "*.c C\n");
  t.file("top/a.c", "alpha\n");
  t.file("top/sub/b.c", "beta\n");
  t.link("top/sub/up", "..");
  t.link("top/self", ".");
  run_options in_tree;
  in_tree.cwd = t.path();
  run_result direct = run_program({OZTOKENS_PATH, "-m", t / "m", "top"}, in_tree);
  EXPECT_EQ(direct.out, "alpha\nbeta\n");
  EXPECT_EQ(direct.err, "");
  run_result linked = run_program({OZTOKENS_PATH, "-m", t / "m", "top/sub/up"}, in_tree);
  EXPECT_EQ(linked.status, 0);
  EXPECT_EQ(linked.err, "");
  EXPECT_EQ(linked.out, direct.out);
}

}  // namespace
