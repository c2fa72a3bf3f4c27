#include "core/names/walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/database/index_ctx.h"
#include "core/names/workdir.h"
#include "core/scanners/lang_map.h"
#include "core/scanners/scanner_test_support.h"
#include "tests/support/fresh_index.h"
#include "tests/support/process.h"

namespace {

// Walks real temporary trees from inside them, as oztokens does.
struct walker : scanner_test {
  temp_dir tree, maps;
  std::string saved_cwd;
  name_node *start = nullptr;
  std::vector<std::vector<char>> texts;  // the lists point into these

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
    (void)!chdir(saved_cwd.c_str());
    scanner_test::TearDown();
  }
  void map(const std::string &text) {
    language_map_load(maps.file("map", text).c_str());
  }
  char *keep(const std::string &text) {
    texts.emplace_back(text.begin(), text.end());
    texts.back().push_back('\0');
    return texts.back().data();
  }
  void walk(const std::string &operand) {
    name_node *n = parse_path(keep(operand), start);
    ASSERT_NE(n, nullptr) << operand;
    walk_entry(n, nullptr);
  }
  std::string name_of(const name_node *n) {
    name_buffer b;
    return relative_name(&b, n, start);
  }
  // The members by their names from the start directory, in member order.
  std::vector<std::string> members() {
    number_members(&the_index);
    void **all = hash_table_to_array(&the_index.member_table, nullptr, nullptr);
    std::vector<scan_member *> list;
    for (void **m = all; *m; m++) list.push_back(static_cast<scan_member *>(*m));
    free(all);
    std::sort(list.begin(), list.end(),
              [](auto *a, auto *b) { return a->index < b->index; });
    std::vector<std::string> out;
    for (size_t i = 0; i < list.size(); i++) {
      EXPECT_EQ(list[i]->index, static_cast<int32_t>(i));
      out.push_back(name_of(list[i]->node));
    }
    return out;
  }
  name_node *node(const std::string &relative) {
    name_node *n = start;
    std::vector<char> copy(relative.begin(), relative.end());
    copy.push_back('\0');
    char **pieces = split_path(copy.data(), "/\\");
    for (char **p = pieces; *p; p++) n = intern_name(*p, n);
    free(pieces);
    return n;
  }
};

using strings = std::vector<std::string>;

TEST_F(walker, every_entry_is_walked_hidden_ones_included) {
  tree.file("a.t", "a");
  tree.file(".hidden.t", "h");
  tree.file(".dir/b.t", "b");
  tree.file("sub/c.t", "c");
  tree.file("sub/x.other", "x");
  tree.file("sub/.d/.e.t", "e");
  ASSERT_EQ(mkfifo((tree / "sub/pipe.t").c_str(), 0644), 0);
  testing::internal::CaptureStderr();
  walk(".");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(members(), (strings{".hidden.t", "a.t", ".dir/b.t", "sub/c.t", "sub/.d/.e.t"}));

  // A file without a language is no member, but its identity is known.
  struct stat st;
  ASSERT_EQ(stat((tree / "sub/x.other").c_str(), &st), 0);
  inode_rec key = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), nullptr};
  auto *known = static_cast<inode_rec *>(hash_table_lookup(&the_index.inode_table, &key));
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(known->node, node("sub/x.other"));
  EXPECT_FALSE(node("sub/x.other")->flags & NODE_MEMBER);
  EXPECT_TRUE(node("sub/c.t")->flags & NODE_MEMBER);
}

TEST_F(walker, members_come_by_map_line_then_depth_then_names) {
  map("*.first text\n** text\n*.t text\n");
  for (const char *f : {"s/z.t", "s/a/b.t", "s/a/y.t", "s/b/x.t", "s/a/x.t", "s/B/k.t",
                        "s/deep/er/q.first", "s/w.other", "s/a/v.other", "top.t"})
    tree.file(f, "x");
  walk("s/b");  // the order does not depend on the order of the walk
  walk(".");
  EXPECT_EQ(members(), (strings{
                           "s/deep/er/q.first",  // the first map line
                           "top.t", "s/z.t",     // shallower first
                           "s/B/k.t",            // directories in byte order
                           "s/a/b.t", "s/a/x.t", "s/a/y.t", "s/b/x.t",
                           "s/w.other", "s/a/v.other",  // "**" after every line
                       }));
  // Every member's node and all above it are in use; others are not.
  for (const char *n : {"s/a/b.t", "s/a", "s", "s/deep/er"}) EXPECT_TRUE(node(n)->flags & NODE_USED) << n;
  EXPECT_TRUE(start->flags & NODE_USED);
  EXPECT_TRUE(node_is_root(start) || (start->parent->flags & NODE_USED));
}

TEST_F(walker, pruned_names_are_passed_over_unless_given_as_operands) {
  tree.file("keep/a.t", "a");
  tree.file("keep/skip/c.t", "c");  // another "skip": not the one pruned
  tree.file("skip/b.t", "b");
  tree.file("d.t", "d");
  testing::internal::CaptureStderr();
  prune_names(keep("skip\td.t  nothing"), start);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "ozkit_tests: can't stat `nothing' from `" + tree.path() +
                     "': No such file or directory\n");
  walk(".");
  EXPECT_EQ(members(), (strings{"keep/a.t", "keep/skip/c.t"}));
  walk("skip");
  walk("d.t");
  EXPECT_EQ(members(), (strings{"d.t", "keep/a.t", "skip/b.t", "keep/skip/c.t"}));
}

TEST_F(walker, one_file_under_two_names) {
  map("*.t text\n*.u text\n");
  tree.file("one/a.t", "a");
  tree.file("d1/f.t", "f");
  ASSERT_EQ(mkdir((tree / "d2").c_str(), 0755), 0);
  ASSERT_EQ(link((tree / "d1/f.t").c_str(), (tree / "d2/g.t").c_str()), 0);
  tree.file("e/f.t", "e");
  ASSERT_EQ(link((tree / "e/f.t").c_str(), (tree / "e/g.u").c_str()), 0);

  // The same name again, or reached through its directory: one member.
  walk("one/a.t");
  walk("one");
  walk("./one/a.t");
  // Alike bindings: the name met later is the member.
  walk("d1");
  walk("d2");
  // Different bindings: both are scanned, and the user is told.
  testing::internal::CaptureStderr();
  walk("e/f.t");
  walk("e/g.u");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ozkit_tests: warning: `" + (tree / "e/g.u") + "' and `" + (tree / "e/f.t") +
                "' are the same file, but yield different scans!\n");
  EXPECT_EQ(members(), (strings{"d2/g.t", "e/f.t", "one/a.t", "e/g.u"}));
  EXPECT_FALSE(node("d1/f.t")->flags & NODE_MEMBER);
  EXPECT_TRUE(node("d2/g.t")->flags & NODE_MEMBER);
}

// With every_name set, as the indexer has it, no name gives way: every name
// of a file is a member, each with its own binding and the status the walk
// found, and nothing is hidden to warn about.  A name met again is still
// one member.
TEST_F(walker, every_name_keeps_each_name_of_a_file) {
  map("*.t text\n*.u text\n");
  tree.file("d1/f.t", "f");
  ASSERT_EQ(mkdir((tree / "d2").c_str(), 0755), 0);
  ASSERT_EQ(link((tree / "d1/f.t").c_str(), (tree / "d2/g.t").c_str()), 0);
  tree.link("s.t", "d1/f.t");
  tree.link("s.u", "d1/f.t");
  the_walker.every_name = true;
  testing::internal::CaptureStderr();
  walk("d1");
  walk("d1/f.t");
  EXPECT_FALSE(the_walker.file_met_again);  // one name, met twice
  walk("d2");
  EXPECT_TRUE(the_walker.file_met_again);
  walk("s.t");
  walk("s.u");
  walk("d1/f.t");
  walk("s.t");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(members(), (strings{"s.t", "d1/f.t", "d2/g.t", "s.u"}));
  struct stat st;
  ASSERT_EQ(stat((tree / "d1/f.t").c_str(), &st), 0);
  for (const char *n : {"d1/f.t", "d2/g.t", "s.t", "s.u"}) {
    EXPECT_TRUE(node(n)->flags & NODE_MEMBER) << n;
    scan_member *m = find_member(node(n));
    ASSERT_NE(m, nullptr) << n;
    EXPECT_EQ(m->walked.inode, static_cast<uint64_t>(st.st_ino)) << n;
    EXPECT_EQ(m->walked.device, static_cast<uint64_t>(st.st_dev)) << n;
    EXPECT_STREQ(m->lang->pattern, std::string(n).back() == 'u' ? "*.u" : "*.t") << n;
  }
  reset_walker();
  EXPECT_FALSE(the_walker.every_name);
  EXPECT_FALSE(the_walker.file_met_again);
}

TEST_F(walker, a_directory_reached_twice_is_read_once) {
  tree.file("real/x.t", "x");
  tree.file("real/in/y.t", "y");
  tree.link("alias", "real");
  walk(".");
  strings got = members();
  // Which name wins depends on the order of the directory's entries.
  EXPECT_TRUE(got == (strings{"real/x.t", "real/in/y.t"}) ||
              got == (strings{"alias/x.t", "alias/in/y.t"}))
      << testing::PrintToString(got);

  // Read already when the second name comes: its children move there.
  fresh_index();
  ASSERT_EQ(chdir(tree.path().c_str()), 0);
  start = get_cwd_node();
  walk("real");
  walk("alias");
  EXPECT_EQ(members(), (strings{"alias/x.t", "alias/in/y.t"}));
  EXPECT_EQ(node("alias/in/y.t")->parent->parent, node("alias"));
}

TEST_F(walker, links_to_the_directory_itself_or_above_make_no_loop) {
  tree.file("top/a.t", "a");
  tree.file("top/sub/b.t", "b");
  tree.link("top/self", ".");
  tree.link("top/sub/up", "..");
  tree.link("top/sub/deeper/upup", "../..");
  walk("top");
  // The walk ends, with what the tree holds without the links.
  EXPECT_EQ(members(), (strings{"top/a.t", "top/sub/b.t"}));
  // No node became its own ancestor.
  for (const char *n : {"top/self", "top/sub/up", "top/sub/deeper/upup"}) {
    int steps = 0;
    for (name_node *p = node(n); !node_is_root(p) && steps < 1000; p = p->parent) steps++;
    EXPECT_LT(steps, 1000) << n;
  }
  EXPECT_EQ(node("top/self")->parent, node("top"));
  EXPECT_EQ(node("top/sub")->parent, node("top"));
  EXPECT_EQ(node("top/sub/up")->parent, node("top/sub"));
}

TEST_F(walker, links_above_the_operand_lead_to_what_was_not_read) {
  // Directories above the operand were never walked: a link up to one of
  // them leads to what it holds, read once, under the link's name.
  tree.file("outside.t", "o");
  tree.file("top/a.t", "a");
  tree.file("top/sub/b.t", "b");
  tree.link("top/sub/up", "..");
  walk("top/sub");
  EXPECT_EQ(members(), (strings{"top/sub/b.t", "top/sub/up/a.t"}));
  // Under its own name the directory is not read again: it takes over what
  // was read through the link.
  walk("top");
  EXPECT_EQ(members(), (strings{"top/a.t", "top/sub/b.t"}));
  EXPECT_EQ(node("top/a.t")->parent, node("top"));
  // The start directory was never read; an absolute link leads there too.
  tree.link("top/home", tree.path());
  walk("top/home");
  EXPECT_EQ(members(), (strings{"top/a.t", "top/home/outside.t", "top/sub/b.t"}));
}

TEST_F(walker, routes_never_climb_out_of_a_linked_directory) {
  // proj/src/inc leads to common/inc, whose ".." is common: a route
  // "../lib" from inside it would reach common/lib, not proj/src/lib.
  tree.file("proj/src/lib/a.t", "right");
  tree.file("common/inc/h.t", "h");
  tree.file("common/lib/a.t", "wrong");
  tree.file("common/lib/only_here.t", "wrong");
  tree.link("proj/src/inc", "../../common/inc");
  // In this order whatever the directory's own order of entries is.
  walk("proj/src/inc");
  walk("proj/src/lib");
  EXPECT_EQ(members(), (strings{"proj/src/inc/h.t", "proj/src/lib/a.t"}));
  EXPECT_TRUE(node("proj/src/inc")->flags & NODE_BARRIER);
  EXPECT_FALSE(node("proj/src/lib")->flags & NODE_BARRIER);

  ASSERT_EQ(chdir_to_node(node("proj/src/inc")), 1);
  ASSERT_EQ(chdir_to_node(node("proj/src/lib")), 1);
  char buf[4096];
  EXPECT_EQ(std::string(getcwd(buf, sizeof buf)), tree / "proj/src/lib");
  ASSERT_EQ(chdir_to_node(node("proj/src/inc")), 1);
  ASSERT_EQ(chdir_to_node(node("proj/src")), 1);
  EXPECT_EQ(std::string(getcwd(buf, sizeof buf)), tree / "proj/src");
}

TEST_F(walker, a_name_that_changed_kind_is_noticed_and_walked_as_it_is_now) {
  tree.file("x", "a file");
  walk("x");
  // Kept, so that the directory cannot get the file's inode number.
  ASSERT_EQ(rename((tree / "x").c_str(), (tree / "x.old").c_str()), 0);
  tree.file("x/y.t", "y");
  testing::internal::CaptureStderr();
  walk("x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ozkit_tests: notice: `" + (tree / "x") + "' was a file, but is now a directory!\n");
  EXPECT_EQ(members(), (strings{"x/y.t"}));
}

TEST_F(walker, directories_that_cannot_be_entered_or_read_are_reported) {
  tree.file("ok.t", "ok");
  tree.file("no_search/a.t", "a");
  tree.file("no_read/b.t", "b");
  ASSERT_EQ(chmod(tree.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod((tree / "no_search").c_str(), 0666), 0);
  ASSERT_EQ(chmod((tree / "no_read").c_str(), 0333), 0);
  // Permissions bind everyone but root: walk as nobody when we are root.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) exit(2);
        walk(".");
        exit(members() == strings{"ok.t"} ? 0 : 3);
      },
      testing::ExitedWithCode(0),
      "can't read directory `" + tree / "no_read" + "' \\(`\\.' from `" +
          tree / "no_read" + "'\\): Permission denied\n");
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) exit(2);
        walk(".");
        exit(0);
      },
      testing::ExitedWithCode(0),
      // The route depends on which directory the walk was in before.
      "can't chdir to `(\\.\\./)?no_search' from `" + tree.path() +
          "(/no_read)?': Permission denied\n");
}

TEST_F(walker, one_directory_stream_is_open_at_a_time) {
  std::string deep;
  strings expected;
  for (int i = 0; i < 30; i++) {
    deep += (i ? "/d" : "d") + std::to_string(i);
    tree.file(deep + "/f.t", "f");
    expected.push_back(deep + "/f.t");
  }
  EXPECT_EXIT(
      {
        int lowest = dup(0);
        close(lowest);
        // Room for one stream and one spare descriptor, no more.
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(lowest + 2);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) exit(2);
        walk(".");
        strings got = members();
        if (got != expected) fprintf(stderr, "%zu members\n", got.size());
        // Straight out: a leak checker run at exit wants descriptors too.
        _exit(got == expected ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^$");
}

TEST_F(walker, more_members_than_sixteen_bits_count_are_numbered_in_order) {
  // Names only: make_member needs no file behind a node.
  name_node *big = intern_name("big", intern_name("/", nullptr));
  const int dirs = 4, files = 10000;
  std::vector<name_node *> nodes;
  for (int d = 0; d < dirs; d++) {
    name_node *dir = intern_name(("d" + std::to_string(d)).c_str(), big);
    for (int f = 0; f < files; f++) {
      char name[16];
      snprintf(name, sizeof name, "f%05d.t", f);
      nodes.push_back(intern_name(name, dir));
      ASSERT_NE(make_member(nodes.back()), nullptr);
    }
  }
  number_members(&the_index);
  ASSERT_EQ(the_index.member_table.live_count, static_cast<uint32_t>(dirs * files));
  for (size_t i = 0; i < nodes.size(); i++) {
    scan_member *m = find_member(nodes[i]);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->index, static_cast<int32_t>(i)) << nodes[i]->name;
  }
  EXPECT_TRUE(big->flags & NODE_USED);
  EXPECT_TRUE(big->parent->flags & NODE_USED);
}

TEST_F(walker, language_lists_select_and_exclude) {
  struct {
    std::vector<std::pair<char, std::string>> options;
    std::vector<std::pair<const char *, int>> expected;
  } cases[] = {
      {{}, {{"C", 1}, {"text", 1}, {"anything", 1}}},
      {{{'x', "C"}, {'x', "asm"}}, {{"C", 0}, {"asm", 0}, {"text", 1}, {"C++", 1}}},
      {{{'i', "C C++"}}, {{"C", 1}, {"C++", 1}, {"text", 0}, {"c", 0}}},
      {{{'i', " \tasm\n\v"}, {'i', "text"}}, {{"asm", 1}, {"text", 1}, {"C", 0}}},
      {{{'i', ""}}, {{"C", 0}, {"text", 0}}},  // a list of no languages
  };
  for (auto &c : cases) {
    clear_language_lists();
    std::string what;
    for (auto &[letter, text] : c.options) {
      (letter == 'i' ? add_include_langs : add_exclude_langs)(keep(text));
      what += std::string(" -") + letter + " '" + text + "'";
    }
    for (auto &[name, selected] : c.expected)
      EXPECT_EQ(language_selected(name), selected) << what << ": " << name;
  }

  clear_language_lists();
  add_exclude_langs(keep("text"));
  tree.file("a.t", "a");
  walk(".");
  EXPECT_EQ(members(), strings{});

  EXPECT_EXIT(add_include_langs(keep("C")), testing::ExitedWithCode(1),
              "^ozkit_tests: can't mix --include and --exclude options\n$");
  clear_language_lists();
  add_include_langs(keep("C"));
  EXPECT_EXIT(add_exclude_langs(keep("asm")), testing::ExitedWithCode(1),
              "can't mix --include and --exclude options");
}

TEST_F(walker, what_the_options_said_lasts_until_a_reset) {
  tree.file("a.t", "a");
  tree.file("b.t", "b");
  tree.file("c.t", "c");
  // The file a program is about to write is never a member.
  struct stat st;
  ASSERT_EQ(stat((tree / "a.t").c_str(), &st), 0);
  skip_identity(&st);
  add_exclude_langs(keep("asm"));
  walk(".");
  EXPECT_EQ(members(), (strings{"b.t", "c.t"}));

  // A new run of the same host starts with no lists and nothing skipped.
  fresh_index();
  reset_walker();
  start = get_cwd_node();
  add_include_langs(keep("text"));  // no exclude list left to clash with
  walk(".");
  EXPECT_EQ(members(), (strings{"a.t", "b.t", "c.t"}));
}

TEST_F(walker, adopted_children_are_found_under_their_new_parent) {
  name_node *root = intern_name("/", nullptr);
  name_node *earlier = intern_name("e", root);
  name_node *later = intern_name("n", root);
  name_node *c1 = intern_name("c1", earlier);
  name_node *c2 = intern_name("c2", earlier);
  name_node *g = intern_name("g", c2);
  name_node *clash = intern_name("c1", later);
  uint32_t live = the_index.node_table.live_count;

  adopt_children(later, earlier);
  EXPECT_EQ(c1->parent, later);
  EXPECT_EQ(c2->parent, later);
  EXPECT_EQ(intern_name("c1", later), c1);  // the moved node took the place
  EXPECT_EQ(intern_name("c2", later), c2);
  EXPECT_EQ(intern_name("g", c2), g);
  EXPECT_EQ(clash->parent, later);          // still a node, no longer in the table
  EXPECT_EQ(the_index.node_table.live_count, live - 1);
  name_node *fresh = intern_name("c1", earlier);
  EXPECT_NE(fresh, c1);
  EXPECT_EQ(fresh->parent, earlier);

  // Moving back and forth leaves markers behind; they must never fill the
  // table, or a probe for an absent name would find no end.
  name_node *a = intern_name("a", root), *b = intern_name("b", root);
  for (int i = 0; i < 200; i++) intern_name(("k" + std::to_string(i)).c_str(), a);
  name_node *k7 = intern_name("k7", a);
  for (int round = 0; round < 300; round++) {
    adopt_children(round % 2 ? a : b, round % 2 ? b : a);
    const hash_table &t = the_index.node_table;
    ASSERT_LT(t.live_count + t.marker_count, t.slot_count) << round;
  }
  // The last round moved them back to a.
  EXPECT_EQ(intern_name("k7", a), k7);
  EXPECT_EQ(k7->parent, a);
}

// Once a directory's children were moved under a second name of it, one of
// them may stand beside a child of the same text: two nodes, one name.  The
// members below them come in the order of their names all the same.
TEST_F(walker, members_below_two_nodes_of_one_name_come_in_the_order_of_their_names) {
  std::string deep;
  for (int i = 0; i < 40; i++) deep += "x/";  // deeper than the comparison keeps at hand
  struct {
    std::string below_moved, below_replaced;
  } cases[] = {
      {"b.t", "a.t"},
      {"x/b.t", "x/a.t"},
      {"y/a.t", "x/z.t"},  // the names of the directories decide, not the files'
      {deep + "b.t", deep + "a.t"},
      {"x/y/a.t", "b.t"},  // shallower first, as ever
  };
  for (const auto &c : cases) {
    for (bool moved_first : {true, false}) {
      fresh_index();
      start = get_cwd_node();
      name_node *top = intern_name("top", intern_name("/", nullptr));
      name_node *moved = intern_name("d", intern_name("e", top));
      name_node *replaced = intern_name("d", top);
      adopt_children(top, moved->parent);
      ASSERT_EQ(moved->parent, replaced->parent);
      auto below = [](name_node *n, const std::string &relative) {
        std::vector<char> copy(relative.begin(), relative.end());
        copy.push_back('\0');
        char **pieces = split_path(copy.data(), "/");
        for (char **p = pieces; *p; p++) n = intern_name(*p, n);
        free(pieces);
        return n;
      };
      // Made in either order, so that neither the table's order nor the
      // sort's handling of ties can stand in for the comparison.
      scan_member *m1 = nullptr, *m2 = nullptr;
      if (moved_first) m1 = make_member(below(moved, c.below_moved));
      m2 = make_member(below(replaced, c.below_replaced));
      if (!moved_first) m1 = make_member(below(moved, c.below_moved));
      ASSERT_NE(m1, nullptr);
      ASSERT_NE(m2, nullptr);
      EXPECT_GT(member_order(&m1, &m2), 0) << c.below_moved << " " << c.below_replaced;
      EXPECT_LT(member_order(&m2, &m1), 0) << c.below_moved << " " << c.below_replaced;
      EXPECT_EQ(member_order(&m1, &m1), 0);
      EXPECT_EQ(members(), (strings{"/top/d/" + c.below_replaced, "/top/d/" + c.below_moved}));
    }
  }
}

// The same on the disk: t/sub.c/z.txt/x1D leads back to t, so t/sub.c is
// read through the link first, and walking t then puts the link's sub.c in
// the place of t's own.  The operands fix which member is met first,
// whatever the directories list first.
TEST_F(walker, a_directory_met_again_above_the_operands_keeps_the_order_of_names) {
  map("*.txt text\n");
  tree.file("t/sub.c/sub/lib.h/b.txt", "b");
  tree.file("t/sub.c/z.txt/x1.md/a.txt", "a");
  tree.link("t/sub.c/z.txt/x1D", "../..");
  const strings runs[] = {
      {"t/sub.c/z.txt", "t"},
      {"t/sub.c/z.txt/x1.md", "t/sub.c/z.txt", "t"},
      {"t/sub.c/z.txt/x1D/sub.c/sub", "t/sub.c/z.txt", "t"},
  };
  for (const strings &operands : runs) {
    fresh_index();
    reset_walker();
    ASSERT_EQ(chdir(tree.path().c_str()), 0);
    start = get_cwd_node();
    for (const std::string &o : operands) walk(o);
    EXPECT_EQ(members(), (strings{"t/sub.c/sub/lib.h/b.txt", "t/sub.c/z.txt/x1.md/a.txt"}))
        << testing::PrintToString(operands);
    // Not a tie that the sort happened to settle the right way.
    void **all = hash_table_to_array(&the_index.member_table, nullptr, nullptr);
    ASSERT_NE(all[0], nullptr);
    ASSERT_NE(all[1], nullptr);
    int forth = member_order(&all[0], &all[1]), back = member_order(&all[1], &all[0]);
    free(all);
    EXPECT_NE(forth, 0);
    EXPECT_EQ(forth < 0, back > 0);
  }
}

TEST_F(walker, identities_compare_all_bits_of_device_and_inode) {
  name_node *root = intern_name("/", nullptr);
  struct stat st = {};
  st.st_dev = 3;
  st.st_ino = 5;
  name_node *first = intern_name("first", root);
  EXPECT_EQ(register_identity(first, &st), nullptr);
  struct {
    uint64_t device, inode;
    bool same;
  } cases[] = {
      {3, 5, true},
      {3, 5 + (1ull << 32), false},
      {3 + (1ull << 32), 5, false},
      {5, 3, false},
  };
  for (auto &c : cases) {
    st.st_dev = static_cast<dev_t>(c.device);
    st.st_ino = static_cast<ino_t>(c.inode);
    name_node *other = intern_name(("o" + std::to_string(c.device) + "_" + std::to_string(c.inode)).c_str(), root);
    name_node *met = register_identity(other, &st);
    EXPECT_EQ(met, c.same ? first : nullptr) << c.device << " " << c.inode;
  }
}

}  // namespace
