// The query library over small databases that the built ozindex writes:
// lookups, their members' names and lines, damage of several kinds as
// fault codes, a database replaced under its name, and many rounds of
// opening and closing that must leave no memory behind.
#include "core/query/query.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/scanners/definition_kinds.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

// The build defines OZINDEX_PATH. The fixtures and tests run this program to write their
// databases, so the library is tried on what the indexer really writes.
const std::string ozindex = OZINDEX_PATH;

// Nothing here checks the length: AT + 4 must not pass the end of B, so call it only on bytes
// known to hold the field.
uint32_t u32_at(const std::string &b, size_t at) {
  return load_u32(reinterpret_cast<const uint8_t *>(b.data()) + at);
}
// B is taken by value, so the caller's bytes stay as they were; the damage cases rely on this to
// derive every copy from the same sound database.
std::string with_u32(std::string b, size_t at, uint32_t v) {
  store_u32(reinterpret_cast<uint8_t *>(&b[at]), v);
  return b;
}

// The map and the database are kept in WORK, apart from TREE, so that neither is among the files
// being indexed. SOUND must match what DB held after the last index_tree, since the tests compute
// offsets from it and write changed copies of it.
struct query_lib : ::testing::Test {
  temp_dir tree, work;
  std::string root;   // the tree's real name, as the database holds it
  std::string sound;  // the database's bytes
  std::string db;     // its name

  // Runs the indexer inside the tree and demands both status 0 and an empty error stream. A failed
  // ASSERT returns from this helper alone: the caller goes on, with SOUND still holding the
  // earlier bytes.
  void index_tree(const std::string &map) {
    run_options here;
    here.cwd = tree.path();
    run_result r = run_program({ozindex, "-m", work.file("map", map), "-o", db}, here);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
    sound = read_file(db);
  }

  void SetUp() override {
    tree.file("a.t", "alpha beta common\n");
    tree.file("b.t", "beta gamma common\n");
    tree.file("sub/c.t", "delta common\nx alpha\nalpha alpha\n");
    root = real_path(tree.path());
    db = work / "OZ";
    index_tree("*.t text\n");
  }

  // The texts of the tokens that Q's last selection holds, in its order.
  static strings texts_of(query_db *q) {
    strings texts;
    for (size_t k = 0; k < q->selected_count; k++) {
      const uint8_t *text;
      uint32_t length;
      const bool read = query_token_text(q, q->selected[k], &text, &length);
      EXPECT_TRUE(read);
      // The text is bounded by its length and copied at once. A token that cannot be read becomes
      // "?", which keeps the other entries in place and avoids using a pointer that was not set.
      texts.push_back(read ? std::string(reinterpret_cast<const char *>(text), length) : "?");
    }
    return texts;
  }

  // The names of the members that Q's last selection reaches, relative to
  // the tree, each once, in member order.
  static strings members_of(query_db *q) {
    // One flag for each member merges the answers of several tokens. For "*a", alpha marks a.t and
    // sub/c.t, and beta marks a.t again and b.t; walking the flags afterwards gives each name once
    // and in member order.
    std::vector<bool> seen(q->member_count);
    for (size_t k = 0; k < q->selected_count; k++) {
      // The callback is a plain function pointer, so this lambda may capture nothing and reaches
      // the flags through CONTEXT.
      auto mark = [](void *context, uint32_t member, const char *, size_t) {
        (*static_cast<std::vector<bool> *>(context))[member] = true;
      };
      EXPECT_TRUE(query_token_members(q, q->selected[k], mark, &seen, nullptr));
    }
    strings names;
    for (uint32_t m = 0; m < q->member_count; m++) {
      if (!seen[m]) continue;
      size_t length;
      const char *name = query_member_name(q, m, &length);
      EXPECT_NE(name, nullptr);
      // The copy is needed because the name is valid only until the next call on Q, which the next
      // turn of the loop makes.
      names.push_back(name ? std::string(name, length) : "?");
    }
    return names;
  }
  // The number of the member named NAME relative to the tree.
  uint32_t member_named(query_db *q, const std::string &name) const {
    // Asks for each name in turn and compares it whole with the tree's root put before NAME. When
    // none fits, the failure is recorded but 0 is returned, so the test goes on with member 0.
    for (uint32_t m = 0; m < q->member_count; m++) {
      size_t length;
      const char *n = query_member_name(q, m, &length);
      if (n != nullptr && std::string(n, length) == root + "/" + name) return m;
    }
    ADD_FAILURE() << "no member " << name;
    return 0;
  }
  // Cuts the root and its slash: with the root "/tmp/t", "/tmp/t/sub/c.t" becomes "sub/c.t". A
  // name outside the root stays whole, so a wrong one shows up in the comparison.
  strings relative(strings names) const {
    for (std::string &n : names)
      if (n.compare(0, root.size() + 1, root + "/") == 0) n.erase(0, root.size() + 1);
    return names;
  }
};

TEST_F(query_lib, lookups_give_their_members_by_name) {
  // "alph" and "alphaa" stand on either side of "alpha": a text without wildcards must match
  // whole, neither as a prefix nor as an extension. The empty argument selects nothing and, like
  // the other misses, is still a success.
  struct {
    const char *argument;
    bool fixed;
    strings tokens;
    strings members;
  } cases[] = {
      {"alpha", false, {"alpha"}, {"a.t", "sub/c.t"}},
      {"common", false, {"common"}, {"a.t", "b.t", "sub/c.t"}},
      {"*a", false, {"alpha", "beta", "delta", "gamma"}, {"a.t", "b.t", "sub/c.t"}},
      {"g?mma", false, {"gamma"}, {"b.t"}},
      {"[bd]*", false, {"beta", "delta"}, {"a.t", "b.t", "sub/c.t"}},
      // Literal: the wildcard is a text of its own, which no member holds.
      {"gam*", true, {}, {}},
      {"nothing", false, {}, {}},
      {"", false, {}, {}},
      {"alph", false, {}, {}},
      {"alphaa", false, {}, {}},
  };
  query_db q;
  ASSERT_TRUE(query_open(&q, db.c_str())) << query_fault_text(q.fault.code);
  EXPECT_EQ(q.member_count, 3u);
  for (const auto &c : cases) {
    // One query_db serves all the cases, so a case that selects nothing also shows that the tokens
    // of the case before it are gone.
    ASSERT_TRUE(query_select(&q, c.argument, c.fixed)) << c.argument;
    EXPECT_EQ(texts_of(&q), c.tokens) << c.argument;
    EXPECT_EQ(relative(members_of(&q)), c.members) << c.argument;
    for (const std::string &n : members_of(&q)) EXPECT_EQ(n[0], '/') << n;
  }
  // Counting alone, and numbers past the database's.
  ASSERT_TRUE(query_select(&q, "common", false));
  // A null EACH asks for the number alone; it is 3 because each of the three files holds "common".
  uint32_t count = 0;
  EXPECT_TRUE(query_token_members(&q, q.selected[0], nullptr, nullptr, &count));
  EXPECT_EQ(count, 3u);
  EXPECT_FALSE(query_token_members(&q, 1000, nullptr, nullptr, &count));
  EXPECT_EQ(q.fault.code, query_fault_code::out_of_range);
  size_t length;
  // Members are numbered from 0 to 2, so 3 is the first number that must be refused.
  EXPECT_EQ(query_member_name(&q, 3, &length), nullptr);
  EXPECT_EQ(q.fault.code, query_fault_code::out_of_range);
  query_close(&q);
}

// Case and expressions through the library: the same selection as
// ozwhere's, and an expression that RE2 refuses is a fault with its
// reason, after which the database answers as before.
TEST_F(query_lib, selects_without_case_and_by_expression) {
  // The three flags of HOW are, in order, fixed, ignore_case and regexp. The pairs with the same
  // argument show what a flag changes: "A$" finds the four tokens that end in "a" when case is
  // ignored, and none when it is not.
  struct {
    const char *argument;
    query_how how;
    strings tokens;
  } cases[] = {
      {"ALPHA", {false, true, false}, {"alpha"}},
      {"G?MMA", {false, true, false}, {"gamma"}},
      {"ALPHA", {}, {}},
      {"lta", {false, false, true}, {"delta"}},
      {"^[bd]", {false, false, true}, {"beta", "delta"}},
      {"A$", {false, true, true}, {"alpha", "beta", "delta", "gamma"}},
      {"A$", {false, false, true}, {}},
      // -F does not apply, and "a*" matches the empty start of any text.
      {"a*", {true, false, true}, {"alpha", "beta", "common", "delta", "gamma", "x"}},
  };
  query_db q;
  ASSERT_TRUE(query_open(&q, db.c_str())) << query_fault_text(q.fault.code);
  for (const auto &c : cases) {
    ASSERT_TRUE(query_select_as(&q, c.argument, c.how)) << c.argument;
    EXPECT_EQ(texts_of(&q), c.tokens) << c.argument;
  }
  query_how re;
  re.regexp = true;
  EXPECT_FALSE(query_select_as(&q, "(alpha", re));
  EXPECT_EQ(q.fault.code, query_fault_code::bad_regexp);
  ASSERT_NE(q.regexp_refusal, nullptr);
  EXPECT_NE(strstr(q.regexp_refusal, "missing )"), nullptr) << q.regexp_refusal;
  // The last case above selected six tokens. A refused expression must not leave them standing as
  // if they were its answer.
  EXPECT_EQ(q.selected_count, 0u);
  ASSERT_TRUE(query_select_as(&q, "^alpha$", re));
  EXPECT_EQ(q.selected_count, 1u);
  // The reason belongs to the refused selection alone; the next one that succeeds clears it.
  EXPECT_EQ(q.regexp_refusal, nullptr);
  query_close(&q);
}

TEST_F(query_lib, a_database_opened_by_descriptor_answers_the_same) {
  int fd = open(db.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  query_db q;
  ASSERT_TRUE(query_open_fd(&q, fd));
  close(fd);  // the bytes are the library's now
  // A query begins by looking for a replaced file. Here there is no name to look under, and the
  // caller's descriptor is already closed, so the answer has to come from what was taken at
  // opening.
  ASSERT_TRUE(query_select(&q, "alpha", false));
  EXPECT_EQ(relative(members_of(&q)), (strings{"a.t", "sub/c.t"}));
  query_close(&q);
}

TEST_F(query_lib, a_host_that_reads_the_names_itself_gives_their_count) {
  int fd = open(db.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  query_db q;
  // Not the token index's count: refused as the programs refuse it.
  ASSERT_TRUE(query_map_fd(&q, fd));
  // The tree has three members, so a count of 4 disagrees with the token index.
  EXPECT_FALSE(query_open_tokens(&q, 4));
  EXPECT_EQ(q.fault.code, query_fault_code::token_index);
  EXPECT_EQ(q.fault.tokens, token_fault::member_count);
  // After the refusal nothing is open, and without a name query_select cannot open the file again
  // by itself, so the fault is not_open.
  EXPECT_FALSE(query_select(&q, "alpha", false));
  EXPECT_EQ(q.fault.code, query_fault_code::not_open);
  // The same descriptor is mapped a second time, which is why it is closed only after this half of
  // the test. Both steps must be repeated after a failure, not just the second.
  ASSERT_TRUE(query_map_fd(&q, fd));
  ASSERT_TRUE(query_open_tokens(&q, 3));
  ASSERT_TRUE(query_select(&q, "alpha", false));
  EXPECT_EQ(relative(members_of(&q)), (strings{"a.t", "sub/c.t"}));
  // A header of another kind is refused before any table is read.
  query_close(&q);
  close(fd);
  std::string path = work / "other";
  write_file(path, "not a database at all, but long enough for a header");
  fd = open(path.c_str(), O_RDONLY);
  EXPECT_FALSE(query_map_fd(&q, fd));
  EXPECT_EQ(q.fault.code, query_fault_code::names);
  EXPECT_EQ(q.fault.names.code, db_fault_code::bad_magic);
  close(fd);
  query_close(&q);
}

// Holds copies of what the callback is given, so the lines can be compared after the read has
// ended. The defaulted comparison lets whole vectors be checked at once.
struct line {
  size_t number;
  std::string text, token;
  bool operator==(const line &) const = default;
};

// CONTEXT must point to a std::vector<line>. Text and token are copied by their lengths, without
// counting on a NUL after either.
void keep_line(void *context, size_t number, const char *text, size_t length, const char *token,
               size_t token_length) {
  static_cast<std::vector<line> *>(context)->push_back(
      {number, std::string(text, length), std::string(token, token_length)});
}

TEST_F(query_lib, a_members_lines_come_from_its_own_scanner) {
  query_db q;
  ASSERT_TRUE(query_open(&q, db.c_str()));
  ASSERT_TRUE(query_select(&q, "alpha", false));
  // The number is saved now because the next selection overwrites Q's list.
  uint32_t alpha = q.selected[0];
  ASSERT_TRUE(query_select(&q, "delta", false));
  uint32_t tokens[] = {alpha, q.selected[0]};
  // query_member_lines needs its tokens in increasing order, so the order is checked before the
  // array is passed.
  ASSERT_LT(tokens[0], tokens[1]);
  std::vector<line> lines;
  ASSERT_TRUE(query_member_lines(&q, member_named(&q, "sub/c.t"), tokens, 2, keep_line, &lines))
      << query_fault_text(q.fault.code);
  EXPECT_EQ(lines, (std::vector<line>{{1, "delta common", "delta"},
                                      {2, "x alpha", "alpha"},
                                      {3, "alpha alpha", "alpha"}}));
  // A member gone from the disk is that member's fault, not the database's.
  ASSERT_EQ(unlink((tree / "a.t").c_str()), 0);
  lines.clear();
  EXPECT_FALSE(query_member_lines(&q, member_named(&q, "a.t"), tokens, 1, keep_line, &lines));
  EXPECT_EQ(q.fault.code, query_fault_code::member_unreadable);
  EXPECT_EQ(q.fault.errnum, ENOENT);
  EXPECT_TRUE(lines.empty());
  // The index does not depend on the member's file, so alpha is still found after a.t is gone; the
  // failed read must not have closed the database.
  EXPECT_TRUE(query_select(&q, "alpha", false));
  query_close(&q);
}

// Changes the settings inside a sound database and reads a member through them. The sound row
// comes first and proves that the unchanged settings work, so the later faults come from the
// replaced bytes.
TEST_F(query_lib, settings_a_scanner_refuses_are_a_fault_not_an_exit) {
  tree.file("d.c", "int needle;\n");
  // This map replaces the fixture's and has no rule for the .t files; the call below counts on d.c
  // being member 0.
  index_tree("*.c C -k- -u\n");
  // Settings words end in NUL, so strings that contain one are built with an explicit length. FROM
  // and TO are equally long in every row, which keeps later offsets true. In the last row the two
  // options change places, leaving -k at the end with nothing after it as its value.
  struct {
    const char *what;
    std::string from, to;
    query_fault_code code;
  } cases[] = {
      {"sound", "", "", query_fault_code::none},
      {"unknown language", std::string("C\0", 2), std::string("Q\0", 2),
       query_fault_code::unknown_language},
      {"unknown option", "-k-", "-z-", query_fault_code::settings_refused},
      {"option without its value", std::string("-k-\0-u", 6), std::string("-uu\0-k", 6),
       query_fault_code::settings_refused},
  };
  const std::string signature("\x89OZTOK\r\n", 8);
  for (const auto &c : cases) {
    std::string bytes = sound;
    if (!c.from.empty()) {
      size_t section = bytes.find(signature);
      // The search starts beyond the section's start, by the offset stored 12 bytes into it, so
      // that the same bytes earlier in the file, in a member's name for example, are not the ones
      // replaced.
      size_t at = bytes.find(c.from, section + u32_at(bytes, section + 12));
      ASSERT_NE(at, std::string::npos) << c.what;
      bytes.replace(at, c.to.size(), c.to);
    }
    std::string path = work / "settings";
    write_file(path, bytes);
    query_db q;
    // Opening and selecting succeed even with bad settings: a scanner is made only when a member's
    // lines are first asked for, and the fault appears there.
    ASSERT_TRUE(query_open(&q, path.c_str())) << c.what;
    ASSERT_TRUE(query_select(&q, "needle", false));
    ASSERT_EQ(q.selected_count, 1u);
    std::vector<line> lines;
    bool read = query_member_lines(&q, 0, q.selected, 1, keep_line, &lines);
    EXPECT_EQ(read, c.code == query_fault_code::none) << c.what;
    EXPECT_EQ(q.fault.code, c.code) << c.what;
    if (read) {
      EXPECT_EQ(lines, (std::vector<line>{{1, "int needle;", "needle"}}));
    }
    query_close(&q);
  }
}

// The ways a database can be damaged, each with the fault it must give.
struct damage {
  // MAKE is a plain function pointer, so its lambdas capture nothing and work from the sound bytes
  // alone. NAMES and TOKENS default to none, and the test compares both, so a row also states
  // which detail must stay unset.
  const char *what;
  std::string (*make)(const std::string &sound);
  query_fault_code code;
  db_fault_code names = db_fault_code::none;
  token_fault tokens = token_fault::none;
};

// The file header keeps the token section's offset at byte 14. One row stores 0 there, which means
// that there is no section, so call this on sound bytes.
size_t section_of(const std::string &b) { return u32_at(b, 14); }

const damage damages[] = {
    {"empty", [](const std::string &) { return std::string(); }, query_fault_code::names,
     db_fault_code::bad_magic},
    {"bad magic", [](const std::string &s) { return "\x01" + s.substr(1); },
     query_fault_code::names, db_fault_code::bad_magic},
    {"cut in the header", [](const std::string &s) { return s.substr(0, 20); },
     query_fault_code::names, db_fault_code::header_cut},
    {"version 3", [](const std::string &s) { return s.substr(0, 3) + "\x03" + s.substr(4); },
     query_fault_code::names, db_fault_code::version},
    {"cut in the file-name table",
     [](const std::string &s) { return s.substr(0, u32_at(s, 30) + 8); },
     query_fault_code::names, db_fault_code::names_cannot_fit},
    {"name table past the end",
     [](const std::string &s) { return with_u32(s, 30, static_cast<uint32_t>(s.size())); },
     query_fault_code::names, db_fault_code::names_cannot_fit},
    {"no token section", [](const std::string &s) { return with_u32(s, 14, 0); },
     query_fault_code::no_token_index},
    {"token section of version 9",
     [](const std::string &s) { return with_u32(s, section_of(s) + 8, 9); },
     query_fault_code::token_version},
    {"token section cut in its header",
     [](const std::string &s) { return s.substr(0, section_of(s) + 20); },
     query_fault_code::token_index, db_fault_code::none, token_fault::header_cut},
    {"token section cut in its blocks",
     [](const std::string &s) { return s.substr(0, section_of(s) + token_header_bytes_v2 + 8); },
     query_fault_code::token_index, db_fault_code::none, token_fault::section_cut},
    {"text offsets out of order",
     [](const std::string &s) {
       // The lists' offsets follow the texts; the first text offset is 0.
       size_t section = section_of(s);
       // Adds up what lies before the text offsets: the length stored at byte 12 of the section,
       // the one at byte 28, and four bytes for each member counted at byte 16, here 12 bytes for
       // three members. The first offset then becomes the largest 32-bit value, so those after it
       // are out of order.
       size_t text_offsets = section + u32_at(s, section + 12) + u32_at(s, section + 28) +
                             4 * u32_at(s, section + 16);
       return with_u32(s, text_offsets, 0xFFFFFFFF);
     },
     query_fault_code::token_index, db_fault_code::none, token_fault::text_offsets},
    {"member count not the table's",
     [](const std::string &s) { return with_u32(s, section_of(s) + 16, 7); },
     query_fault_code::token_index, db_fault_code::none, token_fault::member_count},
};

TEST_F(query_lib, damage_is_a_fault_code) {
  std::string path = work / "damaged";
  for (const damage &d : damages) {
    write_file(path, d.make(sound));
    query_db q;
    EXPECT_FALSE(query_open(&q, path.c_str())) << d.what;
    EXPECT_EQ(q.fault.code, d.code) << d.what;
    EXPECT_EQ(q.fault.names.code, d.names) << d.what;
    EXPECT_EQ(q.fault.tokens, d.tokens) << d.what;
    EXPECT_FALSE(q.open) << d.what;
    // Nothing to ask of it until a sound file stands there.
    EXPECT_FALSE(query_select(&q, "alpha", false)) << d.what;
    // The sound bytes are written under the same name and query_open is not called again:
    // query_select must open the file itself. That works only if the failed opening kept the name.
    write_file(path, sound);
    EXPECT_TRUE(query_select(&q, "alpha", false)) << d.what;
    EXPECT_EQ(q.selected_count, 1u) << d.what;
    query_close(&q);
  }
  // Files refused for what they are, before any content counts. The directory carries EISDIR,
  // while the device is refused with errnum 0, so a caller cannot expect a system error with each
  // not_regular.
  struct {
    const char *what;
    std::string path;
    query_fault_code code;
    int errnum;
  } files[] = {
      {"missing", work / "missing", query_fault_code::cannot_open, ENOENT},
      {"a directory", work.path(), query_fault_code::not_regular, EISDIR},
      {"a device", "/dev/null", query_fault_code::not_regular, 0},
  };
  for (const auto &f : files) {
    query_db q;
    EXPECT_FALSE(query_open(&q, f.path.c_str())) << f.what;
    EXPECT_EQ(q.fault.code, f.code) << f.what;
    EXPECT_EQ(q.fault.errnum, f.errnum) << f.what;
    query_close(&q);
  }
}

// Follows one query_db through a good replacement, a damaged one and a good one again, with no
// call to query_open after the first. Every change is noticed by the query_select that comes after
// it.
TEST_F(query_lib, a_replaced_database_is_opened_anew) {
  query_db q;
  ASSERT_TRUE(query_open(&q, db.c_str()));
  ASSERT_TRUE(query_select(&q, "gamma", false));
  EXPECT_EQ(q.selected_count, 1u);
  uint64_t opened = q.opened;
  // The same file: not opened again.
  ASSERT_TRUE(query_select(&q, "gamma", false));
  EXPECT_EQ(q.opened, opened);

  // A new index of a changed tree, renamed into place as ozindex does.
  tree.file("b.t", "beta epsilon\n");
  // ozindex is run directly below, not through index_tree, which would write over the open file
  // under its own name and change SOUND.
  std::string old = sound;
  run_options here;
  here.cwd = tree.path();
  run_result r =
      run_program({ozindex, "-m", work / "map", "-o", work / "OZ.new"}, here);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(rename((work / "OZ.new").c_str(), db.c_str()), 0);
  ASSERT_TRUE(query_select(&q, "gamma", false));
  // The new b.t has no gamma, and no other member ever held it. An answer of 1 would come from the
  // old file.
  EXPECT_EQ(q.selected_count, 0u);
  EXPECT_GT(q.opened, opened);
  ASSERT_TRUE(query_select(&q, "epsilon", false));
  EXPECT_EQ(relative(members_of(&q)), (strings{"b.t"}));

  // Replaced by a damaged one: the fault, then the sound one again.
  write_file(work / "OZ.bad", old.substr(0, 30));
  ASSERT_EQ(rename((work / "OZ.bad").c_str(), db.c_str()), 0);
  // The cut file is noticed and refused. The query fails instead of answering from the database
  // that was open before.
  EXPECT_FALSE(query_select(&q, "epsilon", false));
  EXPECT_EQ(q.fault.code, query_fault_code::names);
  write_file(work / "OZ.good", old);
  ASSERT_EQ(rename((work / "OZ.good").c_str(), db.c_str()), 0);
  ASSERT_TRUE(query_select(&q, "gamma", false));
  // gamma is found again although b.t on disk no longer holds it: a selection reads the index and
  // not the members.
  EXPECT_EQ(q.selected_count, 1u);
  query_close(&q);
}

// Resident memory in bytes, from the kernel's count of pages.
size_t resident_bytes() {
  FILE *f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  // The second number is the count of resident pages. Zero stands for a failure to read it, and
  // the test below checks for that before it compares.
  unsigned long size = 0, resident = 0;
  int got = fscanf(f, "%lu %lu", &size, &resident);
  fclose(f);
  return got == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Opens and closes a fresh query_db in each round and compares resident memory early and late.
// Failed openings are mixed in because what they had already allocated must be freed too.
TEST_F(query_lib, ten_thousand_rounds_leave_no_memory_behind) {
  // Every fifth round opens a damaged copy; the others ask a full query.
  std::vector<std::string> paths = {db};
  for (const damage &d : damages) {
    std::string path = work / ("damaged" + std::to_string(paths.size()));
    write_file(path, d.make(sound));
    paths.push_back(path);
  }
  size_t after_1000 = 0;
  size_t answered = 0;
  for (int round = 1; round <= 10000; round++) {
    // There are 12 damaged copies, at places 1 to 12. Round 5 takes place 1 + 1 % 12 = 2 and round
    // 60 comes to place 1, so they are used in turn and the sound database at 0 is never picked
    // here.
    const std::string &path =
        round % 5 == 0 ? paths[1 + (round / 5) % (paths.size() - 1)] : paths[0];
    query_db q;
    if (query_open(&q, path.c_str()) && query_select(&q, round % 2 ? "*a" : "common", false)) {
      for (size_t k = 0; k < q.selected_count; k++) {
        // Counts the names received, so that the loop cannot pass merely because each query
        // failed.
        auto each = [](void *context, uint32_t, const char *, size_t length) {
          *static_cast<size_t *>(context) += length != 0;
        };
        query_token_members(&q, q.selected[k], each, &answered, nullptr);
      }
      std::vector<line> lines;
      // Reading a member makes its scanner and the settings' places, which the lookups alone would
      // not allocate.
      query_member_lines(&q, 0, q.selected, q.selected_count, keep_line, &lines);
    }
    // Called after failed openings as well, since Q may still own its name.
    query_close(&q);
    // The first 1,000 rounds let the allocator reach its working size, so that its normal growth
    // is not taken for a leak.
    if (round == 1000) after_1000 = resident_bytes();
  }
  EXPECT_GT(answered, 0u);
  size_t after_10000 = resident_bytes();
  // Under a sanitizer the allocator keeps freed memory aside on purpose;
  // there the leak checker at exit is what looks.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  ASSERT_NE(after_1000, 0u);
  // The 1 MiB allowed over the remaining 9,000 rounds comes to about 116 bytes a round; a steady
  // leak larger than that fails.
  EXPECT_LE(after_10000, after_1000 + (size_t{1} << 20))
      << "after 1,000 rounds " << after_1000 << " bytes, after 10,000 " << after_10000;
#endif
  RecordProperty("resident_after_1000", std::to_string(after_1000));
  RecordProperty("resident_after_10000", std::to_string(after_10000));
  printf("resident after 1,000 rounds: %zu bytes; after 10,000: %zu bytes\n", after_1000,
         after_10000);
}

}  // namespace

namespace {

// The definitions and references of a token, as a language server asks
// for them: member, line and kind, without printing or exiting; and the
// fault of a database that does not record them.
struct query_definitions : query_lib {
  // Replaces the base SetUp without calling it, so the tree holds only these files. "twice" has
  // five uses: two prototypes, one function, one call and one word in a text file.
  void SetUp() override {
    tree.file("lib.c", "int twice(int x);\nint twice(int x) { return 2 * x; }\n");
    tree.file("main.c", "int twice(int);\nint main(void) { return twice(1); }\n");
    tree.file("notes.t", "twice\n");
    root = real_path(tree.path());
    db = work / "OZ";
    index_tree("*.c C\n*.t text\n");
  }

  // Names the member by its path, so that the expected values do not depend on how members are
  // numbered.
  struct use {
    std::string member;
    uint32_t line;
    unsigned kind;
    bool operator==(const use &) const = default;
  };

  std::vector<use> uses_of(query_db *q, const char *token, const use_filter &filter) {
    std::vector<use> got;
    EXPECT_TRUE(query_select(q, token, true));
    EXPECT_EQ(q->selected_count, 1u);
    // EXPECT does not stop the function, so this return keeps selected[0] from being read when
    // there is no such token.
    if (q->selected_count != 1) return got;
    struct gather {
      query_db *q;
      std::vector<use> *got;
      const query_definitions *self;
    } g = {q, &got, this};
    auto each = [](void *context, uint32_t member, uint32_t line, unsigned kind) {
      auto *to = static_cast<gather *>(context);
      size_t length;
      // The callback asks for a name on the same Q while query_token_uses is still running, so
      // that call must go on correctly after the name buffer has changed.
      const char *name = query_member_name(to->q, member, &length);
      to->got->push_back(
          {name ? to->self->relative({std::string(name, length)})[0] : "?", line, kind});
    };
    EXPECT_TRUE(query_token_uses(q, q->selected[0], filter, each, &g)) << query_fault_text(q->fault.code);
    return got;
  }
};

TEST_F(query_definitions, a_tokens_definitions_and_references) {
  query_db q;
  ASSERT_TRUE(query_open(&q, db.c_str()));
  EXPECT_TRUE(query_records_definitions(&q));
  use_filter definitions, prototypes, references, every;
  // KINDS is left at its default here, and the result holds both prototypes and functions; the
  // next filter narrows it to one kind by setting that kind's bit.
  definitions.definitions = true;
  prototypes.definitions = true;
  prototypes.kinds = 1u << DEF_PROTOTYPE;
  references.references = true;
  every.definitions = every.references = true;
  EXPECT_EQ(uses_of(&q, "twice", definitions),
            (std::vector<use>{{"lib.c", 1, DEF_PROTOTYPE},
                              {"lib.c", 2, DEF_FUNCTION},
                              {"main.c", 1, DEF_PROTOTYPE}}));
  EXPECT_EQ(uses_of(&q, "twice", prototypes),
            (std::vector<use>{{"lib.c", 1, DEF_PROTOTYPE}, {"main.c", 1, DEF_PROTOTYPE}}));
  EXPECT_EQ(uses_of(&q, "twice", references),
            (std::vector<use>{{"main.c", 2, DEF_PLAIN}, {"notes.t", 1, DEF_PLAIN}}));
  // The three definitions and two references above add up to five: each use falls on exactly one
  // side.
  EXPECT_EQ(uses_of(&q, "twice", every).size(), 5u);
  EXPECT_EQ(uses_of(&q, "main", definitions), (std::vector<use>{{"main.c", 2, DEF_FUNCTION}}));

  // A member edited since is known to be, so that its uses are read anew.
  bool changed = true;
  EXPECT_TRUE(query_member_changed(&q, member_named(&q, "lib.c"), &changed));
  EXPECT_FALSE(changed);
  tree.file("lib.c", "/* edited */\nint twice(int x);\n");
  EXPECT_TRUE(query_member_changed(&q, member_named(&q, "lib.c"), &changed));
  EXPECT_TRUE(changed);
  EXPECT_FALSE(query_member_changed(&q, 99, &changed));
  EXPECT_EQ(q.fault.code, query_fault_code::out_of_range);
  // The token number is refused before any use is given, so the null callback is never reached.
  EXPECT_FALSE(query_token_uses(&q, UINT32_MAX, definitions, nullptr, nullptr));
  EXPECT_EQ(q.fault.code, query_fault_code::out_of_range);
  query_close(&q);
}

TEST_F(query_definitions, damage_in_the_last_record_gives_no_use) {
  query_db q;
  ASSERT_TRUE(query_open(&q, db.c_str()));
  ASSERT_TRUE(query_select(&q, "twice", true));
  ASSERT_EQ(q.selected_count, 1u);
  const uint32_t token = q.selected[0];
  query_close(&q);
  const size_t section = u32_at(sound, 14);
  // The token section keeps the 64-bit offset of the positions section at byte 52; 0 would mean
  // that the database has none.
  const size_t p = static_cast<size_t>(
      load_u64(reinterpret_cast<const uint8_t *>(sound.data()) + section + 52));
  ASSERT_NE(p, 0u);
  // Steps over the header, whose length is at byte 12, then a table of four-byte entries, one more
  // than the count at byte 16, then the bytes counted at byte 32. Counts are widened to size_t
  // first, so that the sums do not wrap at 32 bits.
  const size_t use_offsets =
      p + u32_at(sound, p + 12) + 4 * (size_t{u32_at(sound, p + 16)} + 1) + u32_at(sound, p + 32);
  const size_t uses = use_offsets + 4 * (size_t{u32_at(sound, p + 20)} + 1);
  // The token's records end with notes.t's: one plain use on line 1.
  const size_t last = uses + u32_at(sound, use_offsets + 4 * (token + 1)) - 1;
  // Confirms that the sum above landed on the expected line number 1 before the byte is changed;
  // if the layout changes, the test stops here and does not damage something else.
  ASSERT_EQ(static_cast<uint8_t>(sound[last]), 1u);
  std::string damaged = sound;
  damaged[last] = '\x80';  // a varint that runs past the token's records
  write_file(db, damaged);

  // Opening still succeeds, because a token's records are checked only when its uses are asked
  // for.
  ASSERT_TRUE(query_open(&q, db.c_str()));
  ASSERT_TRUE(query_select(&q, "twice", true));
  ASSERT_EQ(q.selected_count, 1u);
  // The uses before the damaged byte are sound, so a reader that checked as it went would have
  // given them before failing. This callback turns any such use into a failure.
  auto never = [](void *, uint32_t, uint32_t, unsigned) { ADD_FAILURE() << "a use given"; };
  use_filter every;
  every.definitions = every.references = true;
  EXPECT_FALSE(query_token_uses(&q, q.selected[0], every, never, nullptr));
  EXPECT_EQ(q.fault.code, query_fault_code::positions);
  EXPECT_NE(q.fault.positions, positions_fault::none);
  query_close(&q);
}

TEST_F(query_definitions, without_statuses_a_member_is_changed_if_touched_after_the_database) {
  // A version 1 token index records no statuses of its members.
  write_file(db, with_u32(sound, u32_at(sound, 14) + 8, 1));
  query_db q;
  ASSERT_TRUE(query_open(&q, db.c_str()));
  // Makes sure that the lowered version took effect: with statuses present, the test would go
  // through the other comparison.
  ASSERT_EQ(q.index.statuses, nullptr);
  const uint32_t lib = member_named(&q, "lib.c");
  bool changed = true;
  EXPECT_TRUE(query_member_changed(&q, lib, &changed));
  EXPECT_FALSE(changed);
  // The same size and contents, only a time after the database's.
  struct timespec later[2] = {q.mtime, q.mtime};
  later[0].tv_sec += 10;
  later[1].tv_sec += 10;
  ASSERT_EQ(utimensat(AT_FDCWD, (tree / "lib.c").c_str(), later, 0), 0);
  EXPECT_TRUE(query_member_changed(&q, lib, &changed));
  EXPECT_TRUE(changed);
  query_close(&q);
}

TEST_F(query_definitions, a_database_without_them_is_a_fault) {
  // The positions' flags cleared, as a database written before them has.
  const size_t section = u32_at(sound, 14);
  const size_t positions = static_cast<size_t>(
      load_u64(reinterpret_cast<const uint8_t *>(sound.data()) + section + 52));
  ASSERT_NE(positions, 0u);
  write_file(db, with_u32(sound, positions + 40, 0));
  query_db q;
  ASSERT_TRUE(query_open(&q, db.c_str()));
  EXPECT_FALSE(query_records_definitions(&q));
  ASSERT_TRUE(query_select(&q, "twice", true));
  ASSERT_EQ(q.selected_count, 1u);
  auto never = [](void *, uint32_t, uint32_t, unsigned) { ADD_FAILURE() << "a use given"; };
  use_filter definitions, references, every;
  definitions.definitions = true;
  references.references = true;
  every.definitions = every.references = true;
  // Either filter alone has to tell definitions from references, so both must be refused.
  for (const use_filter *f : {&definitions, &references}) {
    EXPECT_FALSE(query_token_uses(&q, q.selected[0], *f, never, nullptr));
    EXPECT_EQ(q.fault.code, query_fault_code::no_definitions);
    EXPECT_STREQ(query_fault_text(q.fault.code),
                 "the index records no definitions: run ozindex --full");
  }
  // Every use is every use, told apart or not.
  size_t count = 0;
  auto counted = [](void *context, uint32_t, uint32_t, unsigned kind) {
    // With nothing recorded to tell uses apart, each is given as a plain one, even those that are
    // definitions in the source.
    EXPECT_EQ(kind, 0u);
    ++*static_cast<size_t *>(context);
  };
  EXPECT_TRUE(query_token_uses(&q, q.selected[0], every, counted, &count));
  EXPECT_EQ(count, 5u);
  query_close(&q);
}

}  // namespace
