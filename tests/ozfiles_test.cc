// ozfiles from the outside: the built program run in temporary trees against
// databases written for each test.  The databases name the files of the
// temporary tree by their real absolute names, so the tree read from the file
// and the working directory's chain meet in the same nodes, as they do for a
// database of the tree a user works in.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/json_lines.h"
#include "tests/support/oz_writer.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

const std::string program = OZFILES_PATH;
const std::string try_help = "Try `" + program + " --help' for more information.\n";

// One diagnostic as the error reporter writes it.
std::string message(const std::string &text) { return program + ": " + text + "\n"; }

// The names one per line, as the newline style prints them; an empty list is
// one empty line.
std::string lines(const strings &names) {
  if (names.empty()) return "\n";
  std::string out;
  for (const auto &n : names) out += n + "\n";
  return out;
}

std::string repeat(const std::string &piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; i++) out += piece;
  return out;
}

// The test runner's own OZPATH must not leak into the runs.
run_result ozfiles(const strings &args, run_options options = {}) {
  if (!options.env.count("OZPATH")) options.unset_env.push_back("OZPATH");
  options.unset_env.push_back("POSIXLY_CORRECT");  // options may follow patterns
  strings argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, options);
}

run_result ozfiles_on_terminal(const strings &args, run_options options = {}) {
  if (!options.env.count("OZPATH")) options.unset_env.push_back("OZPATH");
  options.unset_env.push_back("POSIXLY_CORRECT");
  strings argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_on_terminal(argv, options);
}

struct ozfiles_run : ::testing::Test {
  temp_dir tree;

  // The real absolute name of NAME inside the tree.
  std::string at(const std::string &name) const { return tree / name; }

  run_options in(const std::string &dir) const {
    run_options o;
    o.cwd = dir.empty() ? tree.path() : tree.dir(dir);
    return o;
  }

  // Writes a database DB_NAME (relative to the tree) listing the tree's
  // files NAMES, in this order.
  void database(const std::string &db_name, const strings &names) const {
    oz_tree t;
    for (const auto &n : names) t.add(n[0] == '/' ? n : at(n));
    write_database(db_name, t.entries());
  }

  // Writes ENTRIES as the database DB_NAME, directories made as needed.
  void write_database(const std::string &db_name, const std::vector<oz_entry> &entries,
                      const oz_header &header = {}) const {
    tree.file(db_name, oz_database_bytes(entries, header));
  }

  // Entries of the directories on the way to the tree's directory DIR, root
  // first, so that big fixtures can hang members under the last one.
  std::vector<oz_entry> chain_to(const std::string &dir) const {
    oz_tree t;
    t.add(at(dir), 0x20);
    return t.entries();
  }
};

// The tree that the pattern cases run in, seen from its directory src.
struct patterns : ozfiles_run {
  void SetUp() override {
    oz_tree t;
    for (const char *name : {"main.c", "src/main.c", "src/lex.c", "src/parse.c", "src/scan.h",
                             "src/-x.c", "src/.profile", "src/deep/a/b/main.c", "lib/src/io.c",
                             "lib/src/sub/deep.c", "lib/x.c", "README"})
      t.add(at(name));
    t.add("/elsewhere/tool.c");
    std::vector<oz_entry> entries = t.entries();
    // A second root: a drive, whose names always come out absolute.
    uint32_t drive = static_cast<uint32_t>(entries.size());
    entries.push_back({"d:/", 0x20, drive});
    entries.push_back({"c:", 0x20, drive});
    entries.push_back({"x.c", 0x44, drive + 1});
    entries.push_back({"c:foo", 0x44, drive});
    write_database("OZ", entries);
    tree.dir("src");
  }
};

TEST_F(patterns, members_match_a_pattern_or_its_companion) {
  const strings all = {"../main.c",        "main.c",          "lex.c",
                       "parse.c",          "scan.h",          "-x.c",
                       ".profile",         "deep/a/b/main.c", "../lib/src/io.c",
                       "../lib/src/sub/deep.c", "../lib/x.c", "../README",
                       "/elsewhere/tool.c", "d:/c:/x.c",      "d:/c:foo"};
  struct {
    strings args;
    strings expected;
  } cases[] = {
      // No pattern is "*", which crosses "/" and matches a leading ".".
      {{}, all},
      {{"*"}, all},
      {{"*profile"}, {".profile"}},
      // A plain name matches itself and, through "*/NAME", at any depth and
      // outside the start directory.
      {{"main.c"}, {"../main.c", "main.c", "deep/a/b/main.c"}},
      {{"?ain.c"}, {"../main.c", "main.c", "deep/a/b/main.c"}},
      // A pattern that starts with "*" stands alone and needs no companion.
      {{"*.h"}, {"scan.h"}},
      {{"*.c"},
       {"../main.c", "main.c", "lex.c", "parse.c", "-x.c", "deep/a/b/main.c", "../lib/src/io.c",
        "../lib/src/sub/deep.c", "../lib/x.c", "/elsewhere/tool.c", "d:/c:/x.c"}},
      // "*/src/*.c" finds src in another directory, and "*" crosses "/".
      {{"src/*.c"}, {"../lib/src/io.c", "../lib/src/sub/deep.c"}},
      // Directories are in the table but are no members.
      {{"lib"}, {}},
      {{"deep"}, {}},
      {{"nothing.c"}, {}},
      // The empty pattern's companion "*/" matches only names ending in "/".
      {{""}, {}},
      // Table order, not pattern order; a member matching twice comes once.
      {{"scan.h", "lex.c"}, {"lex.c", "scan.h"}},
      {{"../README", "README", "*"}, all},
      // Absolute and drive-prefixed patterns are used alone: with a
      // companion, "*/c:/x.c" and "*/c:foo" would match under d:/.
      {{"/elsewhere/*"}, {"/elsewhere/tool.c"}},
      {{"d:/*"}, {"d:/c:/x.c", "d:/c:foo"}},
      {{"c:/x.c"}, {}},
      {{"c:foo"}, {}},
      // A leading backslash is no root: it quotes, and gets a companion.
      {{"\\x.c"}, {"../lib/x.c", "d:/c:/x.c"}},
      // "--" ends the options; what follows is a pattern even with a "-".
      {{"--", "-x.c"}, {"-x.c"}},
      {{"--", "-S", "lex.c"}, {"lex.c"}},
  };
  for (const auto &c : cases) {
    run_result r = ozfiles(c.args, in("src"));
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, lines(c.expected)) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
  }
}

TEST_F(patterns, options_mix_with_patterns_and_may_be_abbreviated) {
  struct {
    strings args;
    std::string expected;
  } cases[] = {
      {{"*.h", "-S", "space", "main.c"}, "../main.c main.c scan.h deep/a/b/main.c\n"},
      {{"lex.c", "-Sspace", "scan.h"}, "lex.c scan.h\n"},
      {{"--sep=s", "lex.c", "scan.h"}, "lex.c scan.h\n"},
      {{"--separator", "s", "lex.c", "scan.h"}, "lex.c scan.h\n"},
      {{"lex.c", "--fi=../OZ", "-Sn", "parse.c"}, "lex.c\nparse.c\n"},
      {{"--f", "../OZ", "lex.c"}, "lex.c\n"},
      // The empty style is a beginning of "braces".
      {{"--separator=", "lex.c", "parse.c"}, "{lex,parse}.c\n"},
      // A later option replaces an earlier one.
      {{"-S", "braces", "-S", "space", "lex.c", "parse.c"}, "lex.c parse.c\n"},
      {{"-f", "missing", "-f", "../OZ", "lex.c"}, "lex.c\n"},
  };
  for (const auto &c : cases) {
    run_result r = ozfiles(c.args, in("src"));
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.expected) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
  }
}

// A tree where one pattern fits at the top and deeper down: mm/ at the
// top, and again below Documentation/ and tools/.
struct anchored : ozfiles_run {
  void SetUp() override {
    database("OZ", {"mm/slab.c", "mm/slub.c", "mm/page.c", "Documentation/mm/slab.rst",
                    "tools/mm/slab.c", "main.c", "kernel/main.c", "lib/x/list.c",
                    "/elsewhere/tool.c"});
  }
};

// With -A a pattern has no "*/" companion and loses its leading "./": it
// matches only the whole name relative to the start directory.  Without
// -A the same patterns match deeper down too.
TEST_F(anchored, a_pattern_matches_from_the_start_directory_only) {
  struct {
    std::string dir;
    strings args;
    strings expected;
  } cases[] = {
      {"", {"mm/sl?b*"}, {"mm/slab.c", "mm/slub.c", "Documentation/mm/slab.rst",
                          "tools/mm/slab.c"}},
      {"", {"-A", "mm/sl?b*"}, {"mm/slab.c", "mm/slub.c"}},
      {"", {"--anchored", "mm/sl?b*"}, {"mm/slab.c", "mm/slub.c"}},
      {"", {"--an", "mm/sl?b*"}, {"mm/slab.c", "mm/slub.c"}},
      // Not positional: -A after the patterns anchors them all.
      {"", {"mm/sl?b*", "main.c", "-A"}, {"mm/slab.c", "mm/slub.c", "main.c"}},
      // "./" goes, as often as it comes and with any "/" after it; without
      // -A it stays and, as no name begins with "./", matches nothing.
      {"", {"-A", "./mm/*"}, {"mm/slab.c", "mm/slub.c", "mm/page.c"}},
      {"", {"-A", "././mm/*"}, {"mm/slab.c", "mm/slub.c", "mm/page.c"}},
      {"", {"-A", ".//.///mm/*"}, {"mm/slab.c", "mm/slub.c", "mm/page.c"}},
      {"", {"./mm/*"}, {}},
      // A backslash quotes, it separates nothing: ".\/" is no "./".
      {"", {"-A", ".\\/mm/*"}, {}},
      // Literals, compared directly: the whole name, or with the
      // companion any name that ends in "/" and the literal.
      {"", {"mm/slab.c"}, {"mm/slab.c", "tools/mm/slab.c"}},
      {"", {"-A", "mm/slab.c"}, {"mm/slab.c"}},
      {"", {"-A", "./mm/slab.c"}, {"mm/slab.c"}},
      {"", {"main.c"}, {"main.c", "kernel/main.c"}},
      {"", {"-A", "main.c"}, {"main.c"}},
      {"", {"-A", "slab.c"}, {}},
      {"", {"-A", "mm"}, {}},
      // A pattern that starts with "*" had no companion: the same either
      // way, also when "./" led to it.
      {"", {"*.c"}, {"mm/slab.c", "mm/slub.c", "mm/page.c", "tools/mm/slab.c", "main.c",
                     "kernel/main.c", "lib/x/list.c", "/elsewhere/tool.c"}},
      {"", {"-A", "*.c"}, {"mm/slab.c", "mm/slub.c", "mm/page.c", "tools/mm/slab.c", "main.c",
                           "kernel/main.c", "lib/x/list.c", "/elsewhere/tool.c"}},
      {"", {"-A", "./*.rst"}, {"Documentation/mm/slab.rst"}},
      {"", {"-A", "*/mm/slab.*"}, {"Documentation/mm/slab.rst", "tools/mm/slab.c"}},
      // An absolute pattern is used alone already.
      {"", {"-A", "/elsewhere/*"}, {"/elsewhere/tool.c"}},
      // Nothing left of the pattern, or nothing given: no name is empty.
      {"", {"-A", "./"}, {}},
      {"", {"-A", ".//"}, {}},
      {"", {"-A", ""}, {}},
      {"", {"-A", "."}, {}},
      // No pattern at all is still every member.
      {"", {"-A"}, {"mm/slab.c", "mm/slub.c", "mm/page.c", "Documentation/mm/slab.rst",
                    "tools/mm/slab.c", "main.c", "kernel/main.c", "lib/x/list.c",
                    "/elsewhere/tool.c"}},
      // From a subdirectory, names above it begin with "../", and so must
      // an anchored pattern that is to reach them.
      {"kernel", {"main.c"}, {"../main.c", "main.c"}},
      {"kernel", {"-A", "main.c"}, {"main.c"}},
      {"kernel", {"-A", "mm/*"}, {}},
      {"kernel", {"mm/*"}, {"../mm/slab.c", "../mm/slub.c", "../mm/page.c",
                            "../Documentation/mm/slab.rst", "../tools/mm/slab.c"}},
      {"kernel", {"-A", "../mm/*"}, {"../mm/slab.c", "../mm/slub.c", "../mm/page.c"}},
      {"kernel", {"-A", "./../mm/*"}, {"../mm/slab.c", "../mm/slub.c", "../mm/page.c"}},
      {"kernel", {"-A", "../lib/*"}, {"../lib/x/list.c"}},
      {"kernel", {"-A", "../main.c"}, {"../main.c"}},
      // "--" ends the options: "-A" after it is a pattern.
      {"", {"--", "-A", "mm/slab.c"}, {"mm/slab.c", "tools/mm/slab.c"}},
  };
  for (const auto &c : cases) {
    run_result r = ozfiles(c.args, in(c.dir));
    std::string shown = c.dir + " " + ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, lines(c.expected)) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
  }
}

TEST_F(anchored, with_every_output_style) {
  struct {
    strings args;
    std::string expected;
  } cases[] = {
      {{"-A", "-S", "braces", "./mm/*"}, "mm/{slab,slub,page}.c\n"},
      {{"-S", "braces", "mm/*"}, "mm/{slab,slub,page}.c Documentation/mm/slab.rst "
                                 "tools/mm/slab.c\n"},
      {{"-AS", "space", "mm/sl?b*"}, "mm/slab.c mm/slub.c\n"},
      {{"-S", "newline", "--anchored", "mm/sl?b*"}, "mm/slab.c\nmm/slub.c\n"},
      {{"-A", "-0", "mm/sl?b*"}, std::string("mm/slab.c\0mm/slub.c\0", 20)},
      {{"-0A", "./mm/p*"}, std::string("mm/page.c\0", 10)},
      {{"-A", "-0", "slab.c"}, ""},
  };
  for (const auto &c : cases) {
    run_result r = ozfiles(c.args, in(""));
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.expected) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
  }
}

// The start directory work/ holds most members; the order of the list is
// the order the styles walk.
struct styles_run : ozfiles_run {
  void SetUp() override {
    strings names = {"work/a.c", "work/b.c", "work/src/lex.c", "work/src/parse.c",
                     "work/src/scan.c", "work/src/c.h", "work/Makefile", "work/README",
                     "work/x.tar.gz", "work/y.gz", "work/.profile", "work/a.profile",
                     "work/m.c", "work/n.h", "work/o.c", "lib/x.c", "lib/y.c",
                     // Names a brace pattern could not give back.
                     "work/p,q.c", "work/r.c", "work/{t}.c", "work/u.c", "work/w}.c",
                     "work/v.c", "work/x2.c", "work/we,ird/a.c", "work/we,ird/b.c",
                     "work/ok/a.c", "work/ok/b.c", "/x.c", "/y.c", "work/z.txt"};
    database("work/OZ", names);
  }
};

const char braces_output[] =
    "{a,b}.c src/{lex,parse,scan}.c src/c.h {Makefile,README} {x.tar,y}.gz {,a}.profile "
    "m.c n.h o.c ../lib/{x,y}.c p,q.c r.c {t}.c u.c w}.c {v,x2}.c we,ird/a.c we,ird/b.c "
    "ok/{a,b}.c /{x,y}.c z.txt\n";
const char space_output[] =
    "a.c b.c src/lex.c src/parse.c src/scan.c src/c.h Makefile README x.tar.gz y.gz .profile "
    "a.profile m.c n.h o.c ../lib/x.c ../lib/y.c p,q.c r.c {t}.c u.c w}.c v.c x2.c "
    "we,ird/a.c we,ird/b.c ok/a.c ok/b.c /x.c /y.c z.txt\n";

TEST_F(styles_run, three_styles) {
  std::string newline_output = space_output;
  for (char &c : newline_output)
    if (c == ' ') c = '\n';
  // Every name ends with a NUL, the last one too, and nothing is grouped.
  std::string null_output = space_output;
  for (char &c : null_output)
    if (c == ' ' || c == '\n') c = '\0';
  struct {
    strings args;
    std::string expected;
  } cases[] = {
      {{"-S", "braces"}, braces_output},
      {{"-S", "b"}, braces_output},
      {{"-S", "space"}, space_output},
      {{"-S", "newline"}, newline_output},
      // Nothing matches: one empty line in every style.
      {{"-S", "braces", "none"}, "\n"},
      {{"-S", "space", "none"}, "\n"},
      {{"-S", "newline", "none"}, "\n"},
      // -0 wins over any style, before or after it.
      {{"-0"}, null_output},
      {{"-S", "braces", "--null"}, null_output},
      {{"-0", "-S", "newline"}, null_output},
      {{"-0", "src/*.c"}, std::string("src/lex.c\0src/parse.c\0src/scan.c\0", 33)},
      // Nothing matches: nothing at all, not even an empty name.
      {{"-0", "none"}, ""},
      // One name comes without braces.
      {{"-S", "braces", "z.txt"}, "z.txt\n"},
      {{"-S", "braces", "src/*.c"}, "src/{lex,parse,scan}.c\n"},
  };
  for (const auto &c : cases) {
    run_result r = ozfiles(c.args, in("work"));
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.expected) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
  }
}

TEST_F(styles_run, a_terminal_gets_braces_anything_else_newlines) {
  run_result terminal = ozfiles_on_terminal({}, in("work"));
  EXPECT_EQ(terminal.out, braces_output);
  EXPECT_EQ(terminal.status, 0);
  EXPECT_EQ(ozfiles_on_terminal({"-S", "space"}, in("work")).out, space_output);

  run_result piped = ozfiles({"*.gz"}, in("work"));
  EXPECT_EQ(piped.out, "x.tar.gz\ny.gz\n");
  run_options to_file = in("work");
  to_file.stdout_path = at("out.txt");
  EXPECT_EQ(ozfiles({"*.gz"}, to_file).status, 0);
  EXPECT_EQ(read_file(at("out.txt")), "x.tar.gz\ny.gz\n");
}

TEST_F(ozfiles_run, command_line_errors) {
  database("OZ", {"a.c"});
  // The option parser's own words are the C library's; what it names and
  // what follows are ours.
  struct {
    strings args;
    std::string named;  // what getopt's diagnostic mentions
  } rejected[] = {
      {{"--bogus"}, "bogus"},
      {{"-x"}, "x"},
      {{"a.c", "-q", "b.c"}, "q"},
      {{"-f"}, "f"},
      {{"-S"}, "S"},
      {{"--file"}, "file"},
      {{"--separator"}, "separator"},
      {{"--help=yes"}, "help"},
      {{"--anchored=yes"}, "anchored"},
      {{"-A=x"}, "="},
      // Without "--", a pattern that starts with "-" is an option.
      {{"-x.c"}, "x"},
  };
  for (const auto &c : rejected) {
    run_result r = ozfiles(c.args, in(""));
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, "") << shown;
    ASSERT_GE(r.err.size(), try_help.size()) << shown;
    EXPECT_EQ(r.err.substr(r.err.size() - try_help.size()), try_help) << shown;
    std::string own = r.err.substr(0, r.err.size() - try_help.size());
    EXPECT_NE(own.find(c.named), std::string::npos) << shown << own;
    EXPECT_EQ(own.find('\n'), own.size() - 1) << shown << own;  // one line
  }

  struct {
    strings args;
    std::string style;
  } bad_styles[] = {
      {{"-S", "x"}, "x"},
      {{"-S", "races"}, "races"},
      {{"-S", "Space"}, "Space"},
      {{"--sep=newlines"}, "newlines"},
      // The style fails as it is read, before --help is looked at.
      {{"-S", "bogus", "--help"}, "bogus"},
      {{"--help", "-S", "bogus"}, "bogus"},
      {{"--version", "-Sbogus"}, "bogus"},
  };
  for (const auto &c : bad_styles) {
    run_result r = ozfiles(c.args, in(""));
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, message("invalid `--separator' style: `" + c.style + "'") + try_help)
        << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.status, 1) << shown;
  }
}

// Broken and hostile files: a message that names the file and status 1.
TEST_F(ozfiles_run, broken_databases_are_refused) {
  // Not the tree's names: the messages must not depend on where it lies.
  const std::vector<oz_entry> entries = {
      {"/", 0x20, 0}, {"src", 0x20, 0}, {"a.c", 0x44, 1}, {"main.c", 0x44, 1}};
  const std::string good = oz_database_bytes(entries);
  auto with = [&](auto change) {
    oz_header h;
    change(h);
    return oz_database_bytes(entries, h);
  };
  auto changed = [&](size_t entry, uint32_t parent) {
    std::vector<oz_entry> e = entries;
    e[entry].parent = parent;
    return oz_database_bytes(e);
  };
  struct {
    const char *what;
    std::string bytes;
    std::string err;
  } cases[] = {
      {"empty file", "", "`OZ' is not an OZ file! (bad magic #)"},
      {"text file", "hello, world\n", "`OZ' is not an OZ file! (bad magic #)"},
      {"one magic byte wrong", "\xCF\xDB" + good.substr(2),
       "`OZ' is not an OZ file! (bad magic #)"},
      {"magic swapped", "\xDA\xCF" + good.substr(2), "`OZ' is not an OZ file! (bad magic #)"},
      {"version 3", with([](oz_header &h) { h.version = 3; }),
       "`OZ' is version 3, but I only grok version 4"},
      {"version 0", with([](oz_header &h) { h.version = 0; }),
       "`OZ' is version 0, but I only grok version 4"},
      {"version 255", with([](oz_header &h) { h.version = 255; }),
       "`OZ' is version 255, but I only grok version 4"},
      {"magic alone", good.substr(0, 2), "`OZ' is truncated: it ends inside its header"},
      {"header cut short", good.substr(0, 41), "`OZ' is truncated: it ends inside its header"},
      {"table cut in a parent index", good.substr(0, good.size() - 1),
       "`OZ' is truncated: it ends inside the file-name table"},
      // The count of names still fits in what is left.
      {"last name without its end", good.substr(0, good.size() - 5),
       "`OZ' is truncated: it ends inside the file-name table"},
      {"parent index ahead", changed(2, 3), "`OZ' is corrupt: name 2 has parent index 3"},
      {"parent index far ahead", changed(1, 0xFFFFFF),
       "`OZ' is corrupt: name 1 has parent index 16777215"},
      {"first entry not a root", changed(0, 1), "`OZ' is corrupt: name 0 has parent index 1"},
      {"more members than file_count", with([](oz_header &h) { h.file_count = 1; }),
       "`OZ' is corrupt: more than 1 member files"},
      {"members but a file_count of 0", with([](oz_header &h) { h.file_count = 0; }),
       "`OZ' is corrupt: more than 0 member files"},
      {"name longer than name_bytes_max", with([](oz_header &h) { h.name_bytes_max = 6; }),
       "`OZ' is corrupt: name 3 is longer than 6 bytes"},
      {"name_bytes_max of 0", with([](oz_header &h) { h.name_bytes_max = 0; }),
       "`OZ' is corrupt: name 0 is longer than 0 bytes"},
      {"name_count beyond the file", with([](oz_header &h) { h.name_count = 1000000; }),
       "`OZ' is truncated or corrupt: 1000000 names cannot fit in 33 bytes"},
      {"name_count of 0xFFFFFFFF", with([](oz_header &h) { h.name_count = 0xFFFFFFFF; }),
       "`OZ' is truncated or corrupt: 4294967295 names cannot fit in 33 bytes"},
      {"table past the end", with([](oz_header &h) { h.name_table_offset = 100000; }),
       "`OZ' is truncated or corrupt: 4 names cannot fit in 0 bytes"},
      {"table at offset 0xFFFFFFFF", with([](oz_header &h) { h.name_table_offset = 0xFFFFFFFF; }),
       "`OZ' is truncated or corrupt: 4 names cannot fit in 0 bytes"},
  };
  for (const auto &c : cases) {
    tree.file("OZ", c.bytes);
    run_result r = ozfiles({}, in(""));
    EXPECT_EQ(r.err, message(c.err)) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
  }
}

// What the header may say without harm.
TEST_F(ozfiles_run, odd_but_sound_databases_are_read) {
  std::vector<oz_entry> entries = oz_tree().add(at("a.c")).add(at("b.c")).entries();
  struct {
    const char *what;
    oz_header header;
    std::string out;
  } cases[] = {
      {"no names at all", [] { oz_header h; h.name_count = 0; return h; }(), "\n"},
      {"no names, table past the end",
       [] { oz_header h; h.name_count = 0; h.name_table_offset = 100000; return h; }(), "\n"},
      // A file_count far above the members must not size anything.
      {"file_count of 0xFFFFFFFF", [] { oz_header h; h.file_count = 0xFFFFFFFF; return h; }(),
       "a.c\nb.c\n"},
      {"other data before the table", [] { oz_header h; h.gap = 1000; return h; }(),
       "a.c\nb.c\n"},
      {"name_bytes_max more than needed",
       [] { oz_header h; h.name_bytes_max = 0xFFFF; return h; }(), "a.c\nb.c\n"},
      {"values nobody reads",
       [] {
         oz_header h;
         h.filler = 0xFF;
         h.value_4 = 0xFFFF;
         h.token_section_offset = h.value_18 = h.value_22 = h.value_26 = h.value_34 = 0xFFFFFFFF;
         h.value_40 = 0xFFFF;
         return h;
       }(),
       "a.c\nb.c\n"},
  };
  for (const auto &c : cases) {
    write_database("OZ", entries, c.header);
    run_result r = ozfiles({}, in(""));
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
  }
}

// Every cut of a sound file, and every byte of its table set to 0xFF or 0
// (the header's fields have their own cases above): a clean result or one
// message line and status 1, never a crash or a hang.
TEST_F(ozfiles_run, damaged_files_never_crash) {
  const std::vector<oz_entry> entries = {
      {"/", 0x20, 0}, {"s", 0x20, 0}, {"a.c", 0x44, 1}, {"b.c", 0x44, 1}};
  const std::string good = oz_database_bytes(entries);
  const std::string head = program + ": `OZ' ";
  auto check = [&](const std::string &bytes, const std::string &what, bool may_succeed) {
    tree.file("OZ", bytes);
    run_result r = ozfiles({}, in(""));
    if (r.status == 0 && may_succeed) {
      EXPECT_EQ(r.err, "") << what;
      return;
    }
    EXPECT_EQ(r.status, 1) << what << r.err;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err.compare(0, head.size(), head), 0) << what << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << r.err;
  };
  for (size_t n = 0; n < good.size(); n++)
    check(good.substr(0, n), "cut at " + std::to_string(n), false);
  for (size_t i = 42; i < good.size(); i++) {
    for (char value : {'\xFF', '\0'}) {
      std::string bytes = good;
      if (bytes[i] == value) continue;
      bytes[i] = value;
      check(bytes, "byte " + std::to_string(i) + " set to " + std::to_string(value & 0xFF),
            true);
    }
  }
}

// The start directory's chain comes from the working directory and the
// database alike; the reading merges them, so relative names come out by
// node identity, and the database's flags win.
TEST_F(ozfiles_run, the_start_directory_is_a_node_of_the_database) {
  tree.dir("src/sub");
  std::vector<oz_entry> entries =
      oz_tree().add(at("src/a.c")).add(at("src/sub/c.c")).add(at("lib/b.c")).entries();
  write_database("OZ", entries);
  EXPECT_EQ(ozfiles({}, in("src")).out, "a.c\nsub/c.c\n../lib/b.c\n");
  EXPECT_EQ(ozfiles({}, in("src/sub")).out, "../a.c\nc.c\n../../lib/b.c\n");

  // The database lists its directories src and the tree itself as members.
  const std::string tree_name = tree.path().substr(tree.path().rfind('/') + 1);
  std::vector<oz_entry> listed = entries;
  for (auto &e : listed)
    if (e.name == "src" || e.name == tree_name) e.flags = 0x24;
  write_database("OZ", listed);
  EXPECT_EQ(ozfiles({}, in("src")).out, "..\n.\na.c\nsub/c.c\n../lib/b.c\n");

  // A directory that the database marks as a barrier: no name climbs out of
  // it; seen from the barrier itself only its own files are relative.
  std::vector<oz_entry> barrier = entries;
  for (auto &e : barrier)
    if (e.name == "src") e.flags = 0x30;
  write_database("OZ", barrier);
  EXPECT_EQ(ozfiles({}, in("src")).out,
            "a.c\n" + at("src/sub/c.c") + "\n" + at("lib/b.c") + "\n");
  EXPECT_EQ(ozfiles({}, in("src/sub")).out, "../a.c\nc.c\n" + at("lib/b.c") + "\n");
}

// A climb of ".." steps is only taken while it is shorter than the part of
// the name both share; from further away the name is absolute.
TEST_F(ozfiles_run, members_far_from_the_start_directory) {
  size_t depth = 0;  // components of the tree's own name
  for (char c : tree.path()) depth += c == '/';
  database("OZ", {"x/y/z.c"});
  // The shared part is the root and the tree's components.
  std::string near = repeat("d/", depth);
  std::string far = near + "d/";
  EXPECT_EQ(ozfiles({"-f", at("OZ")}, in(near)).out, repeat("../", depth) + "x/y/z.c\n");
  EXPECT_EQ(ozfiles({"-f", at("OZ")}, in(far)).out, at("x/y/z.c") + "\n");
  EXPECT_EQ(ozfiles({"-S", "braces", "-f", at("OZ")}, in(far)).out, at("x/y/z.c") + "\n");
}

// Started in the root directory, every name is relative to it.
TEST_F(ozfiles_run, the_root_as_start_directory) {
  database("OZ", {"src/a.c", "src/b.c", "/x.c", "/y.c"});
  run_options o;
  o.cwd = "/";
  const std::string src = tree.path().substr(1) + "/src/";
  EXPECT_EQ(ozfiles({"-f", at("OZ")}, o).out, lines({src + "a.c", src + "b.c", "x.c", "y.c"}));
  EXPECT_EQ(ozfiles({"-f", at("OZ"), "-S", "braces"}, o).out, src + "{a,b}.c {x,y}.c\n");
  EXPECT_EQ(ozfiles({"-f", at("OZ"), "a.c", "/y.c"}, o).out, lines({src + "a.c"}));
}

// Components that other indexers may write: one that holds a backslash,
// which is no plain name of its directory and so comes out whole, where a
// plain name would share its directory's part; and names that only begin
// like "." and "..".
TEST_F(ozfiles_run, member_names_holding_a_backslash_or_dots) {
  std::vector<oz_entry> entries = chain_to("src");
  uint32_t src = static_cast<uint32_t>(entries.size() - 1);
  for (const char *name : {"a\\b.c", "...", "..c", "x.c"}) entries.push_back({name, 0x44, src});
  entries.push_back({"sub", 0x20, src});
  uint32_t sub = static_cast<uint32_t>(entries.size() - 1);
  for (const char *name : {"p\\q.c", "k.c"}) entries.push_back({name, 0x44, sub});
  write_database("OZ", entries);
  struct {
    std::string dir, style, out;
  } cases[] = {
      {"src", "newline", lines({"a\\b.c", "...", "..c", "x.c", "sub/p\\q.c", "sub/k.c"})},
      {"src", "space", "a\\b.c ... ..c x.c sub/p\\q.c sub/k.c\n"},
      {"", "newline",
       lines({"src/a\\b.c", "src/...", "src/..c", "src/x.c", "src/sub/p\\q.c", "src/sub/k.c"})},
  };
  for (const auto &c : cases) {
    run_result r = ozfiles({"-f", at("OZ"), "-S", c.style}, in(c.dir));
    EXPECT_EQ(r.out, c.out) << c.dir << " " << c.style;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// --json: each name an object whose path is the name that -0 ends, as
// text when it is UTF-8 and in base64 when it is not.
TEST_F(ozfiles_run, json_gives_back_each_name_byte_for_byte) {
  const strings names = {"a.c", "b.c", "caf\xc3\xa9.c", "latin\xe9.c", "q\"uote\\back.c",
                         "tab\tnew\nline.c", "d\xff/x.c", "/top.c"};
  database("OZ", names);
  for (const strings &args : {strings{}, strings{"-S", "braces"}, strings{"*.c", "x.c"}}) {
    std::string shown = ::testing::PrintToString(args);
    strings null_args = args, json_args = args;
    null_args.push_back("-0");
    json_args.insert(json_args.begin(), "--json");
    run_result ended = ozfiles(null_args, in(""));
    strings expected;
    for (size_t at = 0; at < ended.out.size();) {
      size_t end = ended.out.find('\0', at);
      expected.push_back(ended.out.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_EQ(expected.size(), names.size()) << shown;
    run_result r = ozfiles(json_args, in(""));
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
    std::vector<json_ptr> objects = parse_json_lines(r.out);
    ASSERT_EQ(objects.size(), expected.size()) << shown;
    for (size_t i = 0; i < objects.size(); i++) {
      EXPECT_EQ(json_keys(objects[i].get()), strings{"path"});
      std::string path, why;
      bool as_text;
      ASSERT_TRUE(json_data_bytes(json_object_get(objects[i].get(), "path"), &path, &as_text, &why))
          << why;
      EXPECT_EQ(path, expected[i]) << shown;
      EXPECT_EQ(as_text, path.find_first_of("\xe9\xff") == std::string::npos) << path;
    }
  }
  // Nothing matched: nothing at all, not an empty line.
  run_result none = ozfiles({"--json", "none"}, in(""));
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.status, 0);
  for (const strings &args : {strings{"--json", "-0"}, strings{"--null", "--js"}}) {
    run_result r = ozfiles(args, in(""));
    EXPECT_EQ(r.err, message("--json and -0 cannot be combined") + try_help);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }
}

// Tables whose names would print as other files than the ones listed: a
// root that is no root comes out as a relative name, a component that is
// empty, "." or "..", or holds "/", names another place.  ozfiles and
// ozwhere read the table alike and refuse it alike, each with its own
// status for trouble.
TEST_F(ozfiles_run, names_that_point_elsewhere_are_refused) {
  using entries = std::vector<oz_entry>;
  // /src/a.c, then entry 3, which tells the lie.
  auto lie = [](oz_entry e) {
    entries t = {{"/", 0x20, 0}, {"src", 0x20, 0}, {"a.c", 0x44, 1}};
    t.push_back(e);
    return t;
  };
  struct {
    const char *what;
    entries table;
    std::string err;
  } cases[] = {
      {"a first root that is a plain name", {{"src", 0x20, 0}, {"a.c", 0x44, 0}},
       "`OZ' is corrupt: name 0 is its own parent but not a root"},
      {"a later root that is a plain name", lie({"w", 0x20, 3}),
       "`OZ' is corrupt: name 3 is its own parent but not a root"},
      {"a member that is its own root", lie({"b.c/", 0x44, 3}),
       "`OZ' is corrupt: name 3 is its own parent but not a root"},
      {"a drive without its separator", lie({"c:", 0x20, 3}),
       "`OZ' is corrupt: name 3 is its own parent but not a root"},
      {"a backslash as a root", lie({"\\", 0x20, 3}),
       "`OZ' is corrupt: name 3 is its own parent but not a root"},
      {"a root of two slashes", lie({"//", 0x20, 3}),
       "`OZ' is corrupt: name 3 is its own parent but not a root"},
      {"an empty root", {{"", 0x20, 0}, {"a.c", 0x44, 0}}, "`OZ' is corrupt: name 0 is empty"},
      {"an empty member", lie({"", 0x44, 1}), "`OZ' is corrupt: name 3 is empty"},
      {"an empty directory", {{"/", 0x20, 0}, {"", 0x20, 0}, {"a.c", 0x44, 1}},
       "`OZ' is corrupt: name 1 is empty"},
      {"a directory \".\"", {{"/", 0x20, 0}, {".", 0x20, 0}, {"a.c", 0x44, 1}},
       "`OZ' is corrupt: name 1 is `.'"},
      {"a member \"..\"", lie({"..", 0x44, 1}), "`OZ' is corrupt: name 3 is `..'"},
      {"a member holding a slash", lie({"p/q.c", 0x44, 1}),
       "`OZ' is corrupt: name 3 holds a `/'"},
      {"a member ending in a slash", lie({"q.c/", 0x44, 1}),
       "`OZ' is corrupt: name 3 holds a `/'"},
      {"a root's text under a directory", lie({"/", 0x20, 1}),
       "`OZ' is corrupt: name 3 holds a `/'"},
      {"a drive root under a directory", lie({"d:/", 0x20, 1}),
       "`OZ' is corrupt: name 3 holds a `/'"},
  };
  const std::string ozwhere = OZWHERE_PATH;
  for (const auto &c : cases) {
    write_database("OZ", c.table);
    run_result r = ozfiles({}, in(""));
    EXPECT_EQ(r.err, message(c.err)) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.status, 1) << c.what;

    run_options o = in("");
    o.unset_env.push_back("OZPATH");
    r = run_program({ozwhere, "a"}, o);
    EXPECT_EQ(r.err, ozwhere + ": " + c.err + "\n") << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.status, 2) << c.what;
  }
}

// The peak memory in KiB of PROGRAM run with ARGS in DIR, its output thrown
// away: the kernel's count for this one child.
long peak_kib(const strings &args, const std::string &dir) {
  std::vector<char *> argv{const_cast<char *>(program.c_str())};
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> env;
  for (char **e = environ; *e != nullptr; e++)
    if (strncmp(*e, "OZPATH=", 7) != 0) env.push_back(*e);
  env.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(dir.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), env.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  return usage.ru_maxrss;
}

// A sound header, then zeros to 64 MiB (a sparse file: no disk is used):
// the count of names fits the bytes, but the first name is already empty.
// The file is refused there, before its pages are read or anything is
// sized from the count: the run costs no more memory than one over a
// database of two names.
TEST_F(ozfiles_run, a_file_of_zeros_is_refused_at_once) {
  const off_t size = off_t{64} << 20;
  oz_header h;
  h.name_count = static_cast<uint32_t>((size - 42) / 6);  // all the bytes would hold
  h.file_count = 0xFFFFFFFF;
  h.name_bytes_max = 0xFFFF;
  write_database("zeros", {}, h);
  ASSERT_EQ(truncate(at("zeros").c_str(), size), 0);
  database("sound", {"a.c"});

  run_result r = ozfiles({"-f", "zeros"}, in(""));
  EXPECT_EQ(r.err, message("`zeros' is corrupt: name 0 is empty"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);

  long sound = peak_kib({"-f", "sound"}, tree.path());
  long zeros = peak_kib({"-f", "zeros"}, tree.path());
  ASSERT_GT(sound, 0);
  ASSERT_GT(zeros, 0);
  EXPECT_LT(zeros - sound, 8 * 1024) << "peak " << zeros << " KiB, " << sound << " KiB when sound";
}

TEST_F(ozfiles_run, deep_trees_and_long_names) {
  const std::string deep = repeat("d/", 2000);
  const std::string long_a = repeat("a", 4000), long_b = repeat("b", 4000);
  const std::string huge = repeat("h", 20000);  // beyond any fixed stem buffer
  std::vector<oz_entry> entries = oz_tree()
                                      .add(at(deep + "f.c"))
                                      .add(at(deep + "g.c"))
                                      .add(at(long_a + ".c"))
                                      .add(at(long_b + ".c"))
                                      .add(at(huge + ".h"))
                                      .add(at("q.h"))
                                      .entries();
  write_database("OZ", entries);
  struct {
    strings args;
    std::string out;
  } cases[] = {
      {{"-S", "newline"},
       lines({deep + "f.c", deep + "g.c", long_a + ".c", long_b + ".c", huge + ".h", "q.h"})},
      {{"-S", "braces"},
       deep + "{f,g}.c {" + long_a + "," + long_b + "}.c {" + huge + ",q}.h\n"},
      {{"-S", "braces", "*/g.c"}, deep + "g.c\n"},
  };
  for (const auto &c : cases) {
    run_result r = ozfiles(c.args, in(""));
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
  }
  // From inside the deep tree's first level, the far end is still relative.
  run_result r = ozfiles({"-f", at("OZ"), "g.c"}, in("d"));
  EXPECT_EQ(r.out, repeat("d/", 1999) + "g.c\n");
}

// A start directory 300 levels down, on disk (deeper than 255 nodes, a name
// longer than 511 bytes): its chain is interned step by step, and the
// database one level up is found and merged with it.
TEST_F(ozfiles_run, a_deep_start_directory) {
  const std::string up = repeat("d/", 299), deep = up + "e";
  tree.dir(deep);
  database(up + "OZ", {deep + "/f.c", deep + "/g.c", "top.c", up + "h.c"});
  struct {
    strings args;
    std::string out;
  } cases[] = {
      {{}, lines({"f.c", "g.c", at("top.c"), "../h.c"})},
      {{"-S", "braces"}, "{f,g}.c " + at("top.c") + " ../h.c\n"},
      {{"-f", at(up + "OZ"), "*.c"}, lines({"f.c", "g.c", at("top.c"), "../h.c"})},
      {{"h.c"}, "../h.c\n"},
  };
  for (const auto &c : cases) {
    run_result r = ozfiles(c.args, in(deep));
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
  }
}

TEST_F(ozfiles_run, output_errors) {
  // Enough output to fill any pipe, so the writes outlive the reader.
  std::vector<oz_entry> entries = chain_to("many");
  uint32_t dir = static_cast<uint32_t>(entries.size() - 1);
  for (int i = 0; i < 20000; i++)
    entries.push_back({"member-" + std::to_string(i) + ".c", 0x44, dir});
  write_database("many/OZ", entries);
  write_database("OZ", oz_tree().add(at("a.c")).entries());

  run_options full = in("");
  full.stdout_path = "/dev/full";
  run_result r = ozfiles({}, full);
  EXPECT_EQ(r.err, message("write error: No space left on device"));
  EXPECT_EQ(r.status, 1);

  full.cwd = at("many");
  r = ozfiles({}, full);
  EXPECT_EQ(r.err, message("write error: No space left on device"));
  EXPECT_EQ(r.status, 1);

  r = ozfiles({"--help"}, full);
  EXPECT_EQ(r.err, message("write error: No space left on device"));
  EXPECT_EQ(r.status, 1);

  // No standard output at all.
  run_result closed = run_program({"/bin/sh", "-c", "exec \"$0\" >&-", program}, in(""));
  EXPECT_EQ(closed.err, message("write error: Bad file descriptor"));
  EXPECT_EQ(closed.status, 1);

  // A reader that goes away (`ozfiles | head -1`): no message at all.
  run_options hang_up = in("many");
  hang_up.close_stdout_early = true;
  r = ozfiles({}, hang_up);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.status == 128 + SIGPIPE || r.status == 1) << r.status;
}

}  // namespace
