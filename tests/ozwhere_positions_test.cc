// ozwhere -n from the positions the index records, against the same
// database with its positions taken away, which reads every member from
// its start: for every token of a fixture tree, with one worker and with
// several, the two give the same bytes; and a member changed after the
// index was written is read as it is now, after the notice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/database/token_section.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

const std::string ozwhere = OZWHERE_PATH;
const std::string ozindex = OZINDEX_PATH;

// Lines of every kind the positions must place: more than a line step of
// them, runs longer than the byte step, a token twice on a line and on
// lines of its own, a line of nothing but a token, a last line without its
// newline, a comment that spans lines, CR LF ends, a NUL.
std::string long_c_file() {
  std::string s = "/* a comment\n   that spans lines with alpha in it */\n";
  for (int i = 1; i <= 300; i++) {
    s += "int v" + std::to_string(i % 11) + " = alpha + beta_" + std::to_string(i % 3) + ";";
    if (i % 7 == 0) s += " alpha(alpha);";
    if (i % 50 == 0) s += std::string(9000, ' ') + "gamma";
    s += i % 13 == 0 ? "\r\n" : "\n";
  }
  s += "alpha\n";
  s += std::string("tail\0gamma", 10) + " beta_1";  // no newline at the end
  return s;
}

struct ozwhere_positions : ::testing::Test {
  temp_dir tree, work;
  std::string with, without;  // the database as written, and without positions

  void SetUp() override {
    tree.file("long.c", long_c_file());
    tree.file("short.h", "#define alpha 1\nint gamma;\n");
    tree.file("empty.c", "");
    tree.file("notes.txt", "alpha beta gamma\n\nalpha again\n");
    tree.file("sub/start.s", "\tmov alpha, r0\n# beta_0 in a comment\nlabel: gamma\n");
    tree.file("sub/one line.c", "alpha");
    index();
  }

  void index(const strings &more = {}) {
    strings argv{ozindex, "-q", "-o", work / "OZ"};
    argv.insert(argv.end(), more.begin(), more.end());
    run_options here;
    here.cwd = tree.path();
    run_result r = run_program(argv, here);
    ASSERT_EQ(r.status, 0) << r.err;
    with = work / "OZ";
    // The same bytes with the positions' offset 0: a database written
    // before positions, whose members are read from their start.
    std::string bytes = read_file(with);
    const size_t section = load_u32(reinterpret_cast<const uint8_t *>(bytes.data()) + 14);
    ASSERT_NE(load_u64(reinterpret_cast<const uint8_t *>(bytes.data()) + section + 52), 0u);
    store_u64(reinterpret_cast<uint8_t *>(&bytes[section + 52]), 0);
    without = work / "OZ-scanned";
    write_file(without, bytes);
    // Its time as the database's, which a changed file is told by.
    struct timespec times[2];
    struct stat st;
    ASSERT_EQ(stat(with.c_str(), &st), 0);
    times[0] = st.st_atim;
    times[1] = st.st_mtim;
    ASSERT_EQ(utimensat(AT_FDCWD, without.c_str(), times, 0), 0);
  }

  run_result where(const std::string &database, const strings &args) {
    strings argv{ozwhere, "-f", database};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn_program(argv, tree.path(), work.path(), {{"OZPATH", ""}});
  }

  // The same question of both databases, with one worker and with four.
  void expect_same(const strings &args) {
    for (const char *jobs : {"-j1", "-j4"}) {
      strings a = args;
      a.insert(a.begin(), jobs);
      run_result from_positions = where(with, a), scanned = where(without, a);
      const std::string context = testing::PrintToString(a);
      EXPECT_EQ(from_positions.out, scanned.out) << context;
      EXPECT_EQ(from_positions.err, scanned.err) << context;
      EXPECT_EQ(from_positions.status, scanned.status) << context;
    }
  }

  strings every_token() {
    run_result r = where(with, {"-t", "-S", "newline", "*"});
    EXPECT_EQ(r.status, 0) << r.err;
    strings tokens;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string row = r.out.substr(at, end - at);
      tokens.push_back(row.substr(0, row.rfind(' ')));
    }
    return tokens;
  }
};

TEST_F(ozwhere_positions, every_token_s_lines_are_those_a_scan_finds) {
  strings tokens = every_token();
  ASSERT_GT(tokens.size(), 20u);
  for (const std::string &t : tokens) {
    if (t.find('\\') != std::string::npos) continue;  // -t escapes what a literal would not match
    expect_same({"-n", "-F", t});
  }
  // Several tokens, on lines of their own and on shared ones, in every
  // output style.
  expect_same({"-n", "alpha", "gamma", "beta_*"});
  expect_same({"-n", "-0", "*"});
  expect_same({"-n", "--json", "alpha"});
  expect_same({"-n", "--json", "*"});
}

// A member that is not the file the index read: edited in place (its
// size kept), grown, cut, or replaced by another file under its name.  Its
// lines are read as they are now, after the notice, as without positions.
TEST_F(ozwhere_positions, a_member_changed_after_indexing_is_read_as_it_is_now) {
  const std::string original = long_c_file();
  struct {
    const char *what;
    std::function<void()> change;
  } cases[] = {
      {"edited in place",
       [&] {
         std::string s = original;
         s.replace(s.find("alpha + beta_1"), 5, "gamma");
         int fd = open((tree / "long.c").c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, s.data(), s.size(), 0), static_cast<ssize_t>(s.size()));
         close(fd);
       }},
      {"grown", [&] { write_file(tree / "long.c", "alpha\n\n" + original + "\nalpha gamma\n"); }},
      {"cut", [&] { ASSERT_EQ(truncate((tree / "long.c").c_str(), 2000), 0); }},
      {"replaced",
       [&] {
         write_file(tree / "new", std::string(original).insert(0, "int alpha;\n"));
         ASSERT_EQ(rename((tree / "new").c_str(), (tree / "long.c").c_str()), 0);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(tree / "long.c", original);
    index();
    c.change();
    run_result r = where(with, {"-n", "alpha"});
    EXPECT_NE(r.err.find("`long.c' changed since the index was written"), std::string::npos) << r.err;
    expect_same({"-n", "alpha"});
    expect_same({"-n", "gamma", "beta_1"});
  }
}

}  // namespace
