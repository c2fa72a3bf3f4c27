// The programs at sizes far past what real trees hold: each input is walked,
// read or listed whole, or refused with a message, never cut short in
// silence.  The sizes prove the point and no more, so that they stay quick
// under the sanitizers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/deep_tree.h"
#include "tests/support/oz_writer.h"
#include "tests/support/process.h"

namespace {

// Counts newline bytes, so empty output gives 0 and a last line without its newline is not
// counted.
size_t line_count(const std::string &text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// OZPATH is taken out of the child's environment, so that a value set by whoever runs the tests
// cannot reach the programs. It matters most where ozfiles runs without -f, as in the last test
// here.
run_options in(const std::string &dir) {
  run_options o;
  o.cwd = dir;
  o.unset_env = {"OZPATH"};
  o.time_limit = 240;
  return o;
}

// Indexes the current directory of OPTIONS into "OZ" there, then asks
// ozfiles for every member and ozwhere for TOKEN.
struct indexed {
  run_result index, files, where;
};
// The order is fixed: ozindex must write OZ before the other two can read it. Nothing is checked
// here, so each test looks at the results it cares about. WALKED goes to ozindex as given, and the
// names come back with it in front: {"wide"} gives "wide/f99999.c".
indexed index_and_ask(const run_options &options, const std::string &token,
                      const std::vector<std::string> &walked = {"."}) {
  indexed r;
  std::vector<std::string> argv = {OZINDEX_PATH, "-o", "OZ"};
  argv.insert(argv.end(), walked.begin(), walked.end());
  r.index = run_program(argv, options);
  r.files = run_program({OZFILES_PATH, "-f", "OZ", "-S", "newline"}, options);
  r.where = run_program({OZWHERE_PATH, "-f", "OZ", "-S", "newline", token}, options);
  return r;
}

// ---- Deep and long -----------------------------------------------------------

TEST(limits, a_chain_a_hundred_thousand_levels_deep_is_walked_and_indexed_whole) {
  temp_dir tree;
  tree.file("top.c", "int top;\n");
  constexpr int depth = 100000;
  // The last argument picks the levels that get a file: f.c at level 50,000 and at level 100,000,
  // each holding "int deepN". The chain is declared after the tree, so it is destroyed first,
  // while the tree still stands.
  deep_chain chain(tree.path(), "d", depth, {50000, depth});
  std::string deepest;
  // The expected path is 100,000 times "d/" and then "f.c", 200,003 bytes in all.
  for (int i = 0; i < depth; i++) deepest += "d/";
  deepest += "f.c";

  run_result tokens = run_program({OZTOKENS_PATH, "."}, in(tree.path()));
  EXPECT_EQ(tokens.err, "");
  EXPECT_EQ(tokens.status, 0);
  EXPECT_EQ(tokens.out, "int\ntop\nint\ndeep50000\nint\ndeep100000\n");

  indexed r = index_and_ask(in(tree.path()), "deep100000");
  EXPECT_EQ(r.index.err, "");
  EXPECT_EQ(r.index.status, 0);
  EXPECT_EQ(r.files.err, "");
  // Three members: top.c and the two files of the chain. The deepest path is compared whole
  // through ozwhere below.
  ASSERT_EQ(line_count(r.files.out), 3u);
  EXPECT_EQ(r.files.out.substr(0, 6), "top.c\n");
  EXPECT_EQ(r.where.err, "");
  EXPECT_EQ(r.where.out, deepest + "\n");
}

TEST(limits, names_of_the_longest_component_make_a_route_past_the_path_limit) {
  temp_dir tree;
  // 32 levels of 255 bytes: 8,192 bytes of route, twice what one change of
  // directory takes.
  std::string component(255, 'n');
  constexpr int depth = 32;
  // The route is built one level at a time from an open directory, since the whole of it would be
  // too long to hand to a system call as one path.
  int fd = open(tree.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string expected;
  for (int level = 0; level < depth; level++) {
    std::string name = component;
    // Only the last byte changes, so each name stays 255 bytes long. Level 26 starts again at 'a',
    // which is harmless because no two levels share a directory.
    name.back() = static_cast<char>('a' + level % 26);
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(child, 0);
    // The parent is closed only once the child is open, so the descent never holds more than two
    // of these descriptors.
    close(fd);
    fd = child;
    expected += name + "/";
  }
  int f = openat(fd, "long.c", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(f, 0);
  ASSERT_EQ(write(f, "long_way_down\n", 14), 14);
  close(f);
  close(fd);
  expected += "long.c";
  ASSERT_GT(expected.size(), 8000u);

  run_result tokens = run_program({OZTOKENS_PATH, "."}, in(tree.path()));
  EXPECT_EQ(tokens.err, "");
  EXPECT_EQ(tokens.out, "long_way_down\n");

  indexed r = index_and_ask(in(tree.path()), "long_way_down");
  EXPECT_EQ(r.index.err, "");
  EXPECT_EQ(r.files.out, expected + "\n");
  EXPECT_EQ(r.where.out, expected + "\n");
  empty_directory_at(open(tree.path().c_str(), O_RDONLY | O_DIRECTORY));
}

// ---- Wide and large ------------------------------------------------------------

TEST(limits, a_directory_of_a_hundred_thousand_files_is_read_whole) {
  temp_dir tree;
  constexpr int files = 100000;
  int fd = open(tree.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(mkdirat(fd, "wide", 0755), 0);
  int wide = openat(fd, "wide", O_RDONLY | O_DIRECTORY);
  close(fd);
  for (int i = 0; i < files; i++) {
    std::string name = "f" + std::to_string(i) + ".c";
    std::string text = "w" + std::to_string(i) + "\n";
    int f = openat(wide, name.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(write(f, text.data(), text.size()), ssize_t(text.size()));
    close(f);
  }
  close(wide);

  run_result tokens = run_program({OZTOKENS_PATH, "wide"}, in(tree.path()));
  EXPECT_EQ(tokens.err, "");
  ASSERT_EQ(line_count(tokens.out), size_t{files});
  // Each file's one token, each once: nothing lost, nothing twice.
  std::vector<std::string> seen;
  for (size_t at = 0; at < tokens.out.size();) {
    size_t end = tokens.out.find('\n', at);
    seen.push_back(tokens.out.substr(at, end - at));
    at = end + 1;
  }
  // std::unique finds only neighbours that are equal, hence the sort. With the count above, this
  // proves 100,000 different tokens.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());

  indexed r = index_and_ask(in(tree.path()), "w99999", {"wide"});
  EXPECT_EQ(r.index.err, "");
  EXPECT_EQ(line_count(r.files.out), size_t{files});
  EXPECT_EQ(r.where.out, "wide/f99999.c\n");
}

TEST(limits, a_token_of_a_hundred_megabytes_is_printed_whole) {
  temp_dir tree;
  constexpr size_t size = size_t{100} << 20;
  std::string big(size, 'x');
  tree.file("big.c", "before " + big + " after\n");
  // clear() alone keeps the buffer, so shrink_to_fit() asks for the hundred megabytes back before
  // the programs run.
  big.clear();
  big.shrink_to_fit();
  tree.file("small.c", "small\n");

  // Both runs must give the same bytes in the order of the arguments: small.c, though far shorter,
  // may not come out ahead of big.c.
  for (const char *jobs : {"-j1", "-j4"}) {
    SCOPED_TRACE(jobs);
    run_options o = in(tree.path());
    o.stdout_path = tree.path() + "/out";
    run_result r = run_program({OZTOKENS_PATH, jobs, "big.c", "small.c"}, o);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::string out = read_file(o.stdout_path);
    // "before\n" is 7 bytes, then come the token and its newline, "after\n" with 6 and "small\n"
    // with 6: 104,857,620 in all.
    ASSERT_EQ(out.size(), 7 + size + 1 + 6 + 6);
    EXPECT_EQ(out.substr(0, 7), "before\n");
    // The first byte that is not an 'x' must stand right behind the token, which proves the run
    // unbroken without a failure printing all of it.
    EXPECT_EQ(out.find_first_not_of('x', 7), 7 + size);
    EXPECT_EQ(out.substr(7 + size), "\nafter\nsmall\n");
    // Removed so that the second round cannot read the output of the first.
    unlink(o.stdout_path.c_str());
  }
  indexed r = index_and_ask(in(tree.path()), "after", {"big.c", "small.c"});
  EXPECT_EQ(r.index.err, "");
  EXPECT_EQ(r.index.status, 0);
  EXPECT_EQ(r.where.out, "big.c\n");
}

// Every byte value, NUL among them, in every language: the scan goes on
// past each to the words after it.
TEST(limits, files_of_every_byte_value_are_read_to_their_end) {
  temp_dir tree;
  std::string every;
  // Going round more than once also puts byte 0 right behind byte 255.
  for (int pass = 0; pass < 3; pass++)
    for (int c = 0; c < 256; c++) every += static_cast<char>(c);
  for (const char *name : {"all.c", "all.s", "all.txt"})
    tree.file(name, "first\n" + every + "\n\nlast\n");
  for (const char *name : {"all.c", "all.s", "all.txt"}) {
    SCOPED_TRACE(name);
    run_result r = run_program({OZTOKENS_PATH, name}, in(tree.path()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 6), "first\n");
    // With fewer than 5 bytes the subtraction below would wrap round and substr would throw.
    ASSERT_GE(r.out.size(), 5u);
    EXPECT_EQ(r.out.substr(r.out.size() - 5), "last\n");
    EXPECT_EQ(r.out.find('\0'), std::string::npos);
  }
}

// ---- Maps and databases ------------------------------------------------------

TEST(limits, a_map_of_ten_thousand_lines_binds_by_its_last_line_as_by_its_first) {
  temp_dir tree;
  std::string map;
  // These lines end at "*.x9998", so b.x9998 is bound by the last line but one and a.c by the very
  // last.
  for (int i = 0; i < 9999; i++) map += "*.x" + std::to_string(i) + " text\n";
  map += "*.c C\n";
  tree.file("big.map", map);
  tree.file("small.map", "*.c C\n");
  // The word in the comment must not be printed and the string must lose its quotes, which shows
  // that the C line was the one applied.
  tree.file("a.c", "int a; /* hidden */ \"s\"\n");
  tree.file("b.x9998", "word\n");
  run_result small = run_program({OZTOKENS_PATH, "-m", "small.map", "a.c"}, in(tree.path()));
  run_result big = run_program({OZTOKENS_PATH, "-m", "big.map", "a.c"}, in(tree.path()));
  run_result next_to_last =
      run_program({OZTOKENS_PATH, "-m", "big.map", "b.x9998"}, in(tree.path()));
  EXPECT_EQ(small.out, "int\na\ns\n");
  EXPECT_EQ(big.err, "");
  EXPECT_EQ(big.out, small.out);
  EXPECT_EQ(next_to_last.out, "word\n");
}

TEST(limits, a_database_of_two_million_members_is_listed_whole) {
  temp_dir tree;
  // 2,000 directories of 1,000 files each under the test's directory, so
  // that the names print relative to it.
  std::vector<oz_entry> entries;
  std::vector<std::string> parts;
  // Splits the path at its slashes, past the leading one: "/tmp/x" gives "tmp" and "x". The break
  // must come before the loop's step, where npos + 1 would be 0 and start the path over.
  for (size_t at = 1; at <= tree.path().size(); at = tree.path().find('/', at) + 1) {
    size_t end = tree.path().find('/', at);
    parts.push_back(tree.path().substr(at, end == std::string::npos ? end : end - at));
    if (end == std::string::npos) break;
  }
  // The third field is the index of the parent entry. For "/tmp/x", "/" is 0, "tmp" is 1 under 0,
  // and "x" is 2 under 1, so top becomes 2.
  entries.push_back({"/", 0x20, 0});
  for (const std::string &p : parts)
    entries.push_back({p, 0x20, static_cast<uint32_t>(entries.size() - 1)});
  uint32_t top = static_cast<uint32_t>(entries.size() - 1);
  constexpr int dirs = 2000, per_dir = 1000;
  entries.reserve(entries.size() + dirs * (per_dir + 1));
  for (int d = 0; d < dirs; d++) {
    entries.push_back({"d" + std::to_string(d), 0x20, top});
    // Taken after the push, so it is the index of the directory just added, which its 1,000 files
    // then name as their parent.
    uint32_t dir = static_cast<uint32_t>(entries.size() - 1);
    for (int f = 0; f < per_dir; f++)
      entries.push_back({"f" + std::to_string(f) + (f % 2 ? ".c" : ".h"), 0x44, dir});
  }
  write_oz_database(tree.path() + "/OZ", entries);
  entries = {};

  run_options o = in(tree.path());
  o.stdout_path = tree.path() + "/out";
  run_result all = run_program({OZFILES_PATH, "-S", "newline"}, o);
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(all.status, 0);
  std::string out = read_file(o.stdout_path);
  EXPECT_EQ(line_count(out), size_t{dirs} * per_dir);
  // Even numbers end in .h, so the first name is d0/f0.h, and the next one begins with d0 again.
  EXPECT_EQ(out.substr(0, 10), "d0/f0.h\nd0");

  // The pattern fits f990 to f999, of which only the five odd ones end in .c. They lie in the last
  // directory, so the search has to reach the end of the database.
  run_result some = run_program({OZFILES_PATH, "-S", "newline", "d1999/f99?.c"}, in(tree.path()));
  EXPECT_EQ(some.out, "d1999/f991.c\nd1999/f993.c\nd1999/f995.c\nd1999/f997.c\nd1999/f999.c\n");
}

}  // namespace
