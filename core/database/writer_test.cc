// The file-name table as the writer plans and writes it, read back byte by
// byte and through the reader that ozfiles uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/database/name_index.h"
#include "core/database/reader.h"
#include "core/database/writer.h"
#include "tests/support/fresh_index.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

struct entry {
  std::string name;
  uint8_t flags;
  uint32_t parent;
  bool operator==(const entry &) const = default;
};
void PrintTo(const entry &e, std::ostream *out) {
  *out << "{\"" << e.name << "\", 0x" << std::hex << int{e.flags} << std::dec << ", " << e.parent
       << "}";
}

uint32_t field(const std::string &b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width; i-- > 0;) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}

// The table's entries as the bytes hold them, for a file whose table
// starts at 42 and runs to its end.
std::vector<entry> entries_of(const std::string &file) {
  std::vector<entry> out;
  size_t at = 42;
  while (at < file.size()) {
    size_t nul = file.find('\0', at);
    EXPECT_NE(nul, std::string::npos);
    EXPECT_LE(nul + 5, file.size());
    if (nul == std::string::npos || nul + 5 > file.size()) break;
    out.push_back({file.substr(at, nul - at), static_cast<uint8_t>(file[nul + 1]),
                   field(file, nul + 2, 3)});
    at = nul + 5;
  }
  return out;
}

constexpr uint8_t member_flags = NODE_MEMBER | NODE_FILE;  // 0x44

struct name_writer : ::testing::Test {
  temp_dir dir;
  name_table_plan plan;
  void SetUp() override { fresh_index(); }
  void TearDown() override { fresh_index(); }

  // The node of an absolute name, "/..." or "c:/...", with FLAGS on the
  // last component (the directories on the way keep theirs).
  name_node *node(const std::string &name, uint8_t flags = NODE_USED | member_flags) {
    size_t at = name.compare(0, 3, "c:/") == 0 ? 3 : 1;
    name_node *n = intern_name(name.substr(0, at).c_str(), nullptr);
    while (at < name.size()) {
      size_t slash = name.find('/', at);
      if (slash == std::string::npos) slash = name.size();
      n = intern_name(name.substr(at, slash - at).c_str(), n);
      if (!(n->flags & NODE_KIND)) n->flags = NODE_USED | NODE_DIR;
      at = slash + 1;
    }
    n->flags = flags;
    return n;
  }

  // The database of MEMBERS, as bytes.
  std::string write(const std::vector<name_node *> &members, uint32_t token_section_offset) {
    const char *problem = nullptr;
    EXPECT_TRUE(plan_name_table(members.data(), members.size(), &plan, &problem)) << problem;
    db_header h = database_header(plan, token_section_offset);
    char *data = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&data, &length);
    write_names(out, &h, plan);
    EXPECT_FALSE(ferror(out));
    fclose(out);
    std::string bytes(data, length);
    free(data);
    EXPECT_EQ(bytes.size(), 42 + plan.bytes);
    return bytes;
  }

  // The members that the reader finds in BYTES, by absolute name, with the
  // flags their nodes get; the index context is made anew first, so that
  // nothing from the writing side is shared.
  std::vector<std::pair<std::string, int>> read_back(const std::string &bytes) {
    std::string path = dir.file("OZ", bytes);
    fresh_index();
    name_node **list = read_database(path.c_str(), &the_index);
    std::vector<std::pair<std::string, int>> out;
    name_buffer b;
    for (name_node **p = list; *p; p++) out.push_back({absolute_name(&b, *p), (*p)->flags});
    free(list);
    return out;
  }
};

TEST_F(name_writer, each_member_after_its_directories_in_the_order_given) {
  // The walker's flags: a link to elsewhere is a barrier; a name first
  // probed as a file can still have been walked as a directory.
  std::vector<name_node *> members = {
      node("/home/u/p/src/a.c"),
      node("/home/u/p/src/lib/b.h"),
      node("/home/u/p/README"),
      node("/home/u/p/src/c.c"),  // back in a directory written earlier
      node("/tmp/t.c"),
      node("/home/v/x.s"),
      node("c:/w/z.c"),           // a second root
      node("/tmp/t.c.d/deeper/e.c", NODE_USED | member_flags | NODE_PRUNED),
  };
  node("/home/u/p/src/lib", NODE_USED | NODE_DIR | NODE_BARRIER);
  node("/tmp/t.c.d", NODE_USED | NODE_FILE | NODE_MEMBER);
  std::string bytes = write(members, 0xA1B2C3D4);

  constexpr uint8_t d = NODE_USED | NODE_DIR, f = NODE_USED | member_flags;
  std::vector<entry> expected = {
      {"/", NODE_DIR, 0},   // interned with no flags of its own
      {"home", d, 0},
      {"u", d, 1},
      {"p", d, 2},
      {"src", d, 3},
      {"a.c", f, 4},
      {"lib", d | NODE_BARRIER, 4},
      {"b.h", f, 6},
      {"README", f, 3},
      {"c.c", f, 4},
      {"tmp", d, 0},
      {"t.c", f, 10},
      {"v", d, 1},
      {"x.s", f, 12},
      {"c:/", NODE_DIR, 14},
      {"w", d, 14},
      {"z.c", f, 15},
      {"t.c.d", d, 10},   // NODE_FILE and NODE_MEMBER taken off
      {"deeper", d, 17},
      {"e.c", f | NODE_PRUNED, 18},
  };
  EXPECT_EQ(entries_of(bytes), expected);

  // The header: counts and the longest name exact, the table at 42, the
  // token section's offset as given, everything else 0.
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), db_magic_0);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), db_magic_1);
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[3], db_version);
  EXPECT_EQ(field(bytes, 4, 2), 0u);
  EXPECT_EQ(field(bytes, 6, 4), expected.size());
  EXPECT_EQ(field(bytes, 10, 4), 8u);
  EXPECT_EQ(field(bytes, 14, 4), 0xA1B2C3D4u);
  for (size_t at : {18, 22, 26, 34}) EXPECT_EQ(field(bytes, at, 4), 0u) << at;
  EXPECT_EQ(field(bytes, 30, 4), 42u);
  EXPECT_EQ(field(bytes, 38, 2), 7u);  // "README" and its NUL
  EXPECT_EQ(field(bytes, 40, 2), 0u);

  using listed = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(read_back(bytes), (listed{{"/home/u/p/src/a.c", f},
                                      {"/home/u/p/src/lib/b.h", f},
                                      {"/home/u/p/README", f},
                                      {"/home/u/p/src/c.c", f},
                                      {"/tmp/t.c", f},
                                      {"/home/v/x.s", f},
                                      {"c:/w/z.c", f},
                                      {"/tmp/t.c.d/deeper/e.c", f | NODE_PRUNED}}));
  // The reader's header is the writer's.
  EXPECT_EQ(the_index.header.name_count, expected.size());
  EXPECT_EQ(the_index.header.file_count, 8u);
  EXPECT_EQ(the_index.header.token_section_offset, 0xA1B2C3D4u);
  EXPECT_EQ(the_index.header.name_table_offset, 42u);
  EXPECT_EQ(the_index.header.name_bytes_max, 7u);
}

TEST_F(name_writer, a_name_that_is_both_a_directory_and_a_member) {
  // Written as a directory first, then listed as a member, then a directory
  // again: the later members keep their place, and what lies below the name
  // hangs from its first entry.
  name_node *x = node("/p/lib/x.c");
  name_node *lib = node("/p/lib");
  name_node *y = node("/p/lib/y.c");
  // Listed as a member first, then walked as a directory.
  name_node *qf = node("/q/f");
  name_node *g = node("/q/f/g.c");
  std::string bytes = write({x, lib, y, qf, g, node("/p/z.c")}, 0);
  constexpr uint8_t d = NODE_USED | NODE_DIR, f = NODE_USED | member_flags;
  EXPECT_EQ(entries_of(bytes), (std::vector<entry>{{"/", NODE_DIR, 0},
                                                   {"p", d, 0},
                                                   {"lib", d, 1},
                                                   {"x.c", f, 2},
                                                   {"lib", f, 1},
                                                   {"y.c", f, 2},
                                                   {"q", d, 0},
                                                   {"f", f, 6},
                                                   {"g.c", f, 7},
                                                   {"z.c", f, 1}}));
  EXPECT_EQ(field(bytes, 6, 4), 10u);
  EXPECT_EQ(field(bytes, 10, 4), 6u);
  strings names;
  for (const auto &[name, flags] : read_back(bytes)) names.push_back(name);
  EXPECT_EQ(names, (strings{"/p/lib/x.c", "/p/lib", "/p/lib/y.c", "/q/f", "/q/f/g.c", "/p/z.c"}));
}

TEST_F(name_writer, a_large_tree_in_any_order) {
  // Members spread over many directories of two roots, down to a depth of
  // 14, given in an order that keeps coming back to earlier directories.
  std::vector<name_node *> members;
  strings names;
  uint32_t r = 7;
  for (int i = 0; i < 600; i++) {
    r = r * 1103515245 + 12345;
    std::string name = (r >> 30) == 3 ? "c:" : "";
    int depth = 1 + static_cast<int>((r >> 8) % 14);
    for (int d = 0; d < depth; d++) name += "/d" + std::to_string((r >> (d + 3)) % 3);
    name += "/m" + std::to_string(i) + ".c";
    names.push_back(name);
    members.push_back(node(name));
  }
  std::string bytes = write(members, 12345);
  std::vector<entry> table = entries_of(bytes);
  ASSERT_EQ(table.size(), field(bytes, 6, 4));
  EXPECT_EQ(field(bytes, 10, 4), 600u);

  // Every directory once, after its parent; the members in the order given.
  std::set<std::pair<uint32_t, std::string>> directories;
  strings listed;
  std::vector<std::string> full(table.size());
  size_t longest = 0;
  for (uint32_t i = 0; i < table.size(); i++) {
    const entry &e = table[i];
    longest = std::max(longest, e.name.size() + 1);
    if (e.parent == i) {
      EXPECT_TRUE(e.name == "/" || e.name == "c:/") << i;
      full[i] = e.name.substr(0, e.name.size() - 1);
    } else {
      ASSERT_LT(e.parent, i);
      EXPECT_EQ(table[e.parent].flags & (NODE_DIR | NODE_MEMBER), NODE_DIR) << i;
      full[i] = full[e.parent] + "/" + e.name;
    }
    if (e.flags & NODE_MEMBER) {
      EXPECT_EQ(e.flags & (NODE_DIR | NODE_FILE), NODE_FILE) << i;
      listed.push_back(full[i]);
    } else {
      EXPECT_TRUE(e.flags & NODE_DIR) << i;
      EXPECT_TRUE(directories.insert({e.parent, e.name}).second) << full[i] << " twice";
    }
  }
  EXPECT_EQ(listed, names);
  EXPECT_EQ(field(bytes, 38, 2), longest);
  strings read;
  for (const auto &[name, flags] : read_back(bytes)) read.push_back(name);
  EXPECT_EQ(read, names);
}

TEST_F(name_writer, no_members_give_an_empty_table) {
  std::string bytes = write({}, 0);
  EXPECT_EQ(bytes.size(), 42u);
  EXPECT_EQ(field(bytes, 6, 4), 0u);
  EXPECT_EQ(field(bytes, 10, 4), 0u);
  EXPECT_EQ(field(bytes, 38, 2), 0u);
  EXPECT_TRUE(read_back(bytes).empty());
}

TEST_F(name_writer, names_up_to_the_longest_the_table_holds) {
  std::string longest(65534, 'n');
  std::string bytes = write({node("/a/" + longest), node("/b.c")}, 0);
  EXPECT_EQ(field(bytes, 38, 2), 65535u);
  strings names;
  for (const auto &[name, flags] : read_back(bytes)) names.push_back(name);
  EXPECT_EQ(names, (strings{"/a/" + longest, "/b.c"}));

  fresh_index();
  name_table_plan too_long;
  name_node *members[] = {node("/b.c"), node("/a/" + longest + "n")};
  const char *problem = nullptr;
  EXPECT_FALSE(plan_name_table(members, 2, &too_long, &problem));
  EXPECT_STREQ(problem, "a name is longer than a file-name table can hold (65534 bytes)");

  // A long chain of directories is written whole, top down.
  fresh_index();
  std::string deep;
  for (int i = 0; i < 300; i++) deep += "/" + std::to_string(i);
  name_table_plan chain;
  name_node *deep_member[] = {node(deep + "/leaf")};
  ASSERT_TRUE(plan_name_table(deep_member, 1, &chain, &problem));
  ASSERT_EQ(chain.entries.count, 302u);
  for (uint32_t i = 1; i < chain.entries.count; i++) EXPECT_EQ(chain.entries[i].parent, i - 1);
}

// A member that another member lies under (a file that became a directory
// while the tree was walked) is no directory that the name index can place
// members under: the table is written without one, and the readers walk it.
TEST_F(name_writer, a_member_with_members_below_it_gets_no_name_index) {
  name_node *file = node("/d/x");
  name_node *below = node("/d/x/y");
  name_node *members[] = {file, below};
  const char *problem = nullptr;
  ASSERT_TRUE(plan_name_table(members, 2, &plan, &problem)) << problem;
  ASSERT_EQ(plan.entries.count, 4u);
  EXPECT_EQ(plan.entries[3].parent, 2u);
  EXPECT_EQ(name_index_size(plan), 0u);

  name_table_plan plain;
  name_node *apart[] = {node("/d/a"), node("/d/b/c")};
  ASSERT_TRUE(plan_name_table(apart, 2, &plain, &problem)) << problem;
  EXPECT_NE(name_index_size(plain), 0u);
}

TEST_F(name_writer, looks_like_database_reads_the_magic_only) {
  std::string written = write({node("/a.c")}, 0);
  struct {
    const char *what;
    std::string bytes;
    bool database;
  } cases[] = {
      {"a database", written, true},
      {"the magic alone", "\xCF\xDA", true},
      {"the magic and anything", "\xCF\xDAtext", true},
      {"empty", "", false},
      {"half the magic", "\xCF", false},
      {"the magic reversed", "\xDA\xCF", false},
      {"another byte", "\xCF\xDB", false},
      {"a text", "# README\n", false},
  };
  for (const auto &c : cases) {
    std::string path = dir.file("f", c.bytes);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Wherever the descriptor stands.
    lseek(fd, 0, SEEK_END);
    EXPECT_EQ(looks_like_database(fd), c.database) << c.what;
    close(fd);
  }
  int fd = open(dir.path().c_str(), O_RDONLY);
  EXPECT_FALSE(looks_like_database(fd)) << "a directory";
  close(fd);
}

}  // namespace
