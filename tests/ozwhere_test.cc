// ozwhere from the outside: every database here is written by the built
// ozindex over a small tree made for the test, with a map of the test's own
// kept outside the tree, and then queried by the built ozwhere.  Member order
// and token texts therefore come from the real indexer, and ozfiles and
// oztokens serve as the oracles for what ozwhere must agree with.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/json_lines.h"
#include "tests/support/oz_writer.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

const std::string program = OZWHERE_PATH;
const std::string indexer = OZINDEX_PATH;
const std::string lister = OZFILES_PATH;
const std::string scanner = OZTOKENS_PATH;
const std::string try_help = "Try `" + program + " --help' for more information.\n";

// One diagnostic as the error reporter writes it.
std::string message(const std::string &text) { return program + ": " + text + "\n"; }

// The names one per line; unlike ozfiles, nothing at all for no names.
std::string lines(const strings &names) {
  std::string out;
  for (const auto &n : names) out += n + "\n";
  return out;
}

strings split_lines(const std::string &text) {
  strings out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The test runner's own OZPATH and POSIXLY_CORRECT must not leak into runs.
run_options clean(run_options options) {
  if (!options.env.count("OZPATH")) options.unset_env.push_back("OZPATH");
  options.unset_env.push_back("POSIXLY_CORRECT");
  return options;
}

strings command(const std::string &exe, const strings &args) {
  strings argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

run_result ozwhere(const strings &args, const run_options &options = {}) {
  return run_program(command(program, args), clean(options));
}

run_result ozwhere_on_terminal(const strings &args, const run_options &options = {}) {
  return run_on_terminal(command(program, args), clean(options));
}

run_result ozfiles(const strings &args, const run_options &options = {}) {
  return run_program(command(lister, args), clean(options));
}

struct ozwhere_run : ::testing::Test {
  temp_dir tree, maps;

  std::string at(const std::string &name) const { return tree / name; }

  run_options in(const std::string &dir) const {
    run_options o;
    o.cwd = dir.empty() ? tree.path() : tree.dir(dir);
    return o;
  }

  std::string map(const std::string &text) const { return maps.file("map", text); }

  // Runs ozindex in the tree's top with the map MAP_TEXT, writing DB
  // (relative to the top) from OPERANDS (none: the whole tree).
  void index(const std::string &db, const std::string &map_text, const strings &operands = {},
             const strings &options = {}) const {
    strings args{"-m", map(map_text), "-o", db};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), operands.begin(), operands.end());
    run_result r = run_program(command(indexer, args), clean(in("")));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
    ASSERT_EQ(r.out, "");
  }
};

// ---- Command line ---------------------------------------------------------

// Every mistake on the command line is status 2, so that 1 keeps meaning
// "nothing matched"; none of them gets as far as looking for a database.
TEST_F(ozwhere_run, command_line_errors_end_with_status_2) {
  struct {
    strings args;
    std::string err;
  } cases[] = {
      {{"--bogus", "t"}, program + ": unrecognized option '--bogus'\n" + try_help},
      {{"-x", "t"}, program + ": invalid option -- 'x'\n" + try_help},
      {{"t", "-f"}, program + ": option requires an argument -- 'f'\n" + try_help},
      {{"t", "-S"}, program + ": option requires an argument -- 'S'\n" + try_help},
      {{"t", "--file"}, program + ": option '--file' requires an argument\n" + try_help},
      {{"-n", "t", "-j"}, program + ": option requires an argument -- 'j'\n" + try_help},
      {{"--fixed=yes", "t"},
       program + ": option '--fixed' doesn't allow an argument\n" + try_help},
      // No TOKEN, whatever else is given.
      {{}, message("no TOKEN given") + try_help},
      {{"-a", "-t", "-F"}, message("no TOKEN given") + try_help},
      {{"-f", "OZ", "-S", "space"}, message("no TOKEN given") + try_help},
      {{"--"}, message("no TOKEN given") + try_help},
      {{"-i", "-F"}, message("no TOKEN given") + try_help},
      // An expression RE2 refuses, or none: before any database is read.
      {{"-e"}, program + ": option requires an argument -- 'e'\n" + try_help},
      {{"t", "--regexp"}, program + ": option '--regexp' requires an argument\n" + try_help},
      {{"-e", "(t"}, message("invalid regular expression `(t': missing ): (t") + try_help},
      {{"t", "-e", "ok", "-e", "a**"},
       message("invalid regular expression `a**': bad repetition operator: **") + try_help},
      {{"-i", "-e", "[z-a]"}, message("invalid regular expression `[z-a]': invalid character "
                                      "class range: z-a") + try_help},
      // A style is checked as it is read, before --help is looked at.
      {{"-S", "x", "t"}, message("invalid `--separator' style: `x'") + try_help},
      {{"-S", "Space", "t"}, message("invalid `--separator' style: `Space'") + try_help},
      {{"--sep=newlines", "t"}, message("invalid `--separator' style: `newlines'") + try_help},
      {{"-S", "bogus", "--help"}, message("invalid `--separator' style: `bogus'") + try_help},
      // A NUL would end no JSON line, whichever comes first.
      {{"--json", "-0", "t"}, message("--json and -0 cannot be combined") + try_help},
      {{"-n", "--null", "--js", "t"}, message("--json and -0 cannot be combined") + try_help},
  };
  tree.file("OZ", "not a database\n");
  for (const auto &c : cases) {
    run_result r = ozwhere(c.args, in(""));
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.status, 2) << shown;
  }

  // "--f" could be --file or --fixed; the C library words the refusal.
  run_result r = ozwhere({"--f", "OZ", "t"}, in(""));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  ASSERT_GE(r.err.size(), try_help.size());
  EXPECT_EQ(r.err.substr(r.err.size() - try_help.size()), try_help);
  std::string own = r.err.substr(0, r.err.size() - try_help.size());
  EXPECT_EQ(own.rfind(program + ": ", 0), 0u) << own;
  EXPECT_NE(own.find("'--f'"), std::string::npos) << own;
  EXPECT_EQ(own.find('\n'), own.size() - 1) << own;  // one line
}

// What is no OZ database at all, or one of another version: the reader's
// own messages, and ozwhere's status for trouble.
TEST_F(ozwhere_run, a_file_of_another_kind_or_version_is_status_2) {
  tree.file("a.t", "where\n");
  index("OZ", "*.t text\n");
  const std::string good = read_file(at("OZ"));
  ASSERT_GT(good.size(), 42u);
  std::string version_3 = good, version_5 = good;
  version_3[3] = 3;
  version_5[3] = 5;
  struct {
    const char *what;
    std::string bytes;
    std::string err;  // for the database found as `OZ'
  } cases[] = {
      {"empty file", "", "`OZ' is not an OZ file! (bad magic #)"},
      {"text file", "where\n", "`OZ' is not an OZ file! (bad magic #)"},
      {"magic swapped", "\xDA\xCF" + good.substr(2), "`OZ' is not an OZ file! (bad magic #)"},
      {"version 3", version_3, "`OZ' is version 3, but I only grok version 4"},
      {"version 5", version_5, "`OZ' is version 5, but I only grok version 4"},
  };
  for (const auto &c : cases) {
    tree.file("OZ", c.bytes);
    for (const auto &t : {strings{"where"}, strings{"-t", "where"}}) {
      run_result r = ozwhere(t, in(""));
      EXPECT_EQ(r.err, message(c.err)) << c.what;
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(r.status, 2) << c.what;
    }
    // Found by the upward search, it is named as it was found.
    std::string upward = c.err;
    upward.replace(upward.find("`OZ'"), 4, "`../../OZ'");
    run_result r = ozwhere({"where"}, in("x/y"));
    EXPECT_EQ(r.err, message(upward)) << c.what;
    EXPECT_EQ(r.status, 2) << c.what;
  }
}

// Permissions do not count for root: the run drops them.
TEST_F(ozwhere_run, an_unreadable_database_is_status_2) {
  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "running as root without setpriv";
  tree.file("a.t", "where\n");
  index("OZ", "*.t text\n");
  ASSERT_EQ(chmod(tree.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(at("OZ").c_str(), 0), 0);
  strings argv{program, "where"};
  if (geteuid() == 0)
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  run_result r = run_program(argv, clean(in("")));
  EXPECT_EQ(r.err, message("can't open `OZ': Permission denied"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);
}

// ---- Lookups ---------------------------------------------------------------

// A tree whose members come in map order, C files first: the member order
// is neither the order of the names nor that of the depths.
struct ozwhere_lookups : ozwhere_run {
  static constexpr const char *map_text = "*.c C\n*.t text\n";
  // The members, as ozfiles lists them from the tree's top.
  const strings members = {"src/lib/y.c", "src/lib/z.c", "a.t", "b.t", "src/m.t"};

  void SetUp() override {
    tree.file("a.t", "alpha common hash_table Zeta x\n");
    tree.file("b.t", "beta ax common\n");
    tree.file("src/m.t", "hash_map common max \xE9t\xE9\n");
    // Include operands are tokens, whatever characters they hold.
    tree.file("src/lib/y.c", "#include \"a[1].h\"\n#include <*p>\nint hash_set;\n");
    tree.file("src/lib/z.c",
              "#include \"a1.h\"\n#include <-opt>\nchar *p = \"quoted\";\n");
    index("OZ", map_text);
  }
};

TEST_F(ozwhere_lookups, the_member_order_is_the_one_ozfiles_lists) {
  run_result r = ozfiles({}, in(""));
  ASSERT_EQ(r.out, lines(members));
}

TEST_F(ozwhere_lookups, tokens_select_files) {
  struct {
    strings args;
    strings files;  // from the tree's top; none: status 1
  } cases[] = {
      // Literal tokens: whole texts, case and all.
      {{"alpha"}, {"a.t"}},
      {{"common"}, {"a.t", "b.t", "src/m.t"}},
      {{"quoted"}, {"src/lib/z.c"}},
      {{"\xE9t\xE9"}, {"src/m.t"}},
      {{"hash"}, {}},
      {{"Alpha"}, {}},
      {{"alph"}, {}},
      {{""}, {}},
      {{std::string(5000, 'x')}, {}},
      // Wildcards over the token texts.
      {{"hash_*"}, {"src/lib/y.c", "a.t", "src/m.t"}},
      {{"?x"}, {"b.t"}},
      {{"[ab]*"}, {"src/lib/y.c", "src/lib/z.c", "a.t", "b.t"}},
      {{"*"}, {"src/lib/y.c", "src/lib/z.c", "a.t", "b.t", "src/m.t"}},
      {{"zz*"}, {}},
      // "a[1].h" as a wildcard is "a1.h"; -F takes it as it stands.
      {{"a[1].h"}, {"src/lib/z.c"}},
      {{"-F", "a[1].h"}, {"src/lib/y.c"}},
      {{"*p"}, {"src/lib/y.c", "src/lib/z.c", "src/m.t"}},
      {{"--fixed", "*p"}, {"src/lib/y.c"}},
      {{"-F", "hash_*"}, {}},
      {{"-F", "*p", "alpha"}, {"src/lib/y.c", "a.t"}},
      // Several TOKENs: any of them; each file once, in member order.
      {{"beta", "alpha"}, {"a.t", "b.t"}},
      {{"common", "ax", "beta"}, {"a.t", "b.t", "src/m.t"}},
      {{"common", "common"}, {"a.t", "b.t", "src/m.t"}},
      {{"max", "nothing", "int"}, {"src/lib/y.c", "src/m.t"}},
      {{"nothing", "none*"}, {}},
      // -a: the files that hold a match of every TOKEN.
      {{"-a", "common", "hash_map"}, {"src/m.t"}},
      {{"--all", "common"}, {"a.t", "b.t", "src/m.t"}},
      {{"-a", "alpha", "beta"}, {}},
      {{"-a", "common", "nothing"}, {}},
      {{"-a", "nothing", "common"}, {}},
      // A wildcard is matched by any one of its tokens.
      {{"-a", "hash_*", "common"}, {"a.t", "src/m.t"}},
      {{"-a", "[ab]*", "*p"}, {"src/lib/y.c", "src/lib/z.c"}},
      {{"-a", "-F", "*p", "a[1].h"}, {"src/lib/y.c"}},
      {{"-a", "-F", "*p", "[ab]*"}, {}},
      // Options among the TOKENs; after "--" a TOKEN may begin with "-".
      {{"alpha", "-a", "common"}, {"a.t"}},
      {{"--", "-opt"}, {"src/lib/z.c"}},
      // Long options may be abbreviated while they stay unambiguous.
      {{"--fil=OZ", "--fix", "a[1].h"}, {"src/lib/y.c"}},
      {{"--a", "common", "hash_map"}, {"src/m.t"}},
      {{"--", "-a", "alpha", "beta"}, {"a.t", "b.t"}},
      // -i: ASCII letters in either case, in texts and wildcards.
      {{"-i", "ALPHA"}, {"a.t"}},
      {{"-i", "zeta"}, {"a.t"}},
      {{"--ignore-case", "HASH_*"}, {"src/lib/y.c", "a.t", "src/m.t"}},
      {{"-i", "[Z]*"}, {"a.t"}},
      {{"-i", "\xC9T\xC9"}, {}},  // beyond ASCII, case matters
      {{"-i", "-F", "A[1].H"}, {"src/lib/y.c"}},
      // -e: an expression over the texts, matched anywhere unless anchored;
      // each -e is a selection as a TOKEN is.
      {{"-e", "ash_"}, {"src/lib/y.c", "a.t", "src/m.t"}},
      {{"-e", "^hash_(map|set)$"}, {"src/lib/y.c", "src/m.t"}},
      {{"-e", "^a"}, {"src/lib/y.c", "src/lib/z.c", "a.t", "b.t"}},
      {{"-e", "ZETA"}, {}},
      {{"-i", "-e", "ZETA"}, {"a.t"}},
      {{"-e", "^x$", "beta"}, {"a.t", "b.t"}},
      {{"-a", "-e", "^x$", "-e", "^al"}, {"a.t"}},
      {{"-a", "-e", "^x$", "beta"}, {}},
      {{"-F", "-e", "^a\\[1\\]"}, {"src/lib/y.c"}},  // -F leaves the expression be
      {{"-e", "nothing"}, {}},
  };
  for (const auto &c : cases) {
    run_result r = ozwhere(c.args, in(""));
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, lines(c.files)) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, c.files.empty() ? 1 : 0) << shown;
  }
}

// An expression's characters are the locale's: bytes in C, where a Latin-1
// text is one like any other, and UTF-8 in a UTF-8 locale, where the same
// bytes are no expression.  -i folds ASCII alone in a TOKEN; in an
// expression it is RE2's folding, which in C takes Latin-1's letters too.
TEST_F(ozwhere_lookups, expressions_read_the_locales_characters) {
  run_options c = in(""), utf8 = in("");
  c.env["LC_ALL"] = "C";
  utf8.env["LC_ALL"] = "C.UTF-8";
  struct {
    strings args;
    bool found;
  } cases[] = {
      {{"-e", "^\xE9t\xE9$"}, true},
      {{"-e", "^.t.$"}, true},
      {{"-i", "\xE9T\xE9"}, true},
      {{"-i", "\xC9T\xC9"}, false},
      {{"-i", "-e", "^\xC9T\xC9$"}, true},
  };
  for (const auto &k : cases) {
    run_result r = ozwhere(k.args, c);
    EXPECT_EQ(r.out, k.found ? "src/m.t\n" : "") << ::testing::PrintToString(k.args);
    EXPECT_EQ(r.status, k.found ? 0 : 1) << ::testing::PrintToString(k.args);
  }
  run_result r = ozwhere({"-e", "^\xE9t\xE9$"}, utf8);
  EXPECT_EQ(r.err, message("invalid regular expression `^\xE9t\xE9$': invalid UTF-8") + try_help);
  EXPECT_EQ(r.status, 2);
}

TEST_F(ozwhere_lookups, names_are_relative_to_the_start_directory) {
  temp_dir outside;
  const std::string top = tree.path().substr(tree.path().rfind('/') + 1);
  auto below = [&](const std::string &prefix) {
    strings out;
    for (const auto &m : members) out.push_back(prefix + m);
    return out;
  };
  struct {
    std::string where;  // "" the top, "/" the root, "outside" another directory
    strings args;
    strings files;
  } cases[] = {
      {"", {"*"}, members},
      {"src", {"*"}, {"lib/y.c", "lib/z.c", "../a.t", "../b.t", "m.t"}},
      {"src/lib", {"*"}, {"y.c", "z.c", "../../a.t", "../../b.t", "../m.t"}},
      {"src/lib", {"common"}, {"../../a.t", "../../b.t", "../m.t"}},
      // A directory the index does not know is still a place to start from.
      {"new/dir", {"*"}, below("../../")},
      {"outside", {"-f", at("OZ"), "*"}, below("../" + top + "/")},
      {"/", {"-f", at("OZ"), "*"}, below(tree.path().substr(1) + "/")},
  };
  for (const auto &c : cases) {
    run_options o;
    o.cwd = c.where == "/" ? "/" : c.where == "outside" ? outside.path() : tree.dir(c.where);
    run_result r = ozwhere(c.args, o);
    std::string shown = c.where + " " + ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, lines(c.files)) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
    // Every member holds a token, so ozfiles lists the same from there.
    if (c.args.back() != "*") continue;
    strings args = c.args;
    args.pop_back();
    EXPECT_EQ(ozfiles(args, o).out, r.out) << shown;
  }
}

// For every token that oztokens prints for a member, ozwhere -F finds
// exactly the members for which it prints it, and -t counts them.
TEST_F(ozwhere_lookups, every_token_finds_the_files_that_oztokens_gives_it) {
  std::map<std::string, std::set<std::string>> holders;
  for (const auto &member : members) {
    run_result r = run_program({scanner, "-m", maps / "map", member}, clean(in("")));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto &t : split_lines(r.out)) holders[t].insert(member);
  }
  ASSERT_GT(holders.size(), 15u);
  std::string listing;
  for (const auto &[token, files] : holders) {
    strings expected;
    for (const auto &m : members)
      if (files.count(m)) expected.push_back(m);
    run_result r = ozwhere({"-F", "--", token}, in(""));
    EXPECT_EQ(r.out, lines(expected)) << token;
    EXPECT_EQ(r.status, 0) << token;
    listing += token + "\t" + std::to_string(files.size()) + "\n";
  }
  // std::map orders its keys as bytes, as the index does.
  run_result r = ozwhere({"-t", "*"}, in(""));
  EXPECT_EQ(r.out, listing);
  EXPECT_EQ(r.status, 0);
}

// ---- Styles ----------------------------------------------------------------

TEST_F(ozwhere_lookups, three_styles_braces_on_a_terminal_newlines_elsewhere) {
  struct {
    strings args;
    std::string out;
  } cases[] = {
      {{"-S", "braces", "[ab]*"}, "src/lib/{y,z}.c {a,b}.t\n"},
      {{"-S", "space", "[ab]*"}, "src/lib/y.c src/lib/z.c a.t b.t\n"},
      {{"-S", "newline", "[ab]*"}, "src/lib/y.c\nsrc/lib/z.c\na.t\nb.t\n"},
      {{"-Sb", "common"}, "{a,b}.t src/m.t\n"},
      {{"--sep=s", "common"}, "a.t b.t src/m.t\n"},
      {{"--separator", "n", "alpha"}, "a.t\n"},
      // The empty style is a beginning of "braces".
      {{"--separator=", "common"}, "{a,b}.t src/m.t\n"},
      // A later style replaces an earlier one.
      {{"-S", "braces", "-S", "space", "common"}, "a.t b.t src/m.t\n"},
      // One name comes without braces.
      {{"-S", "braces", "alpha"}, "a.t\n"},
  };
  for (const auto &c : cases) {
    run_result r = ozwhere(c.args, in(""));
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
  }

  run_result terminal = ozwhere_on_terminal({"[ab]*"}, in(""));
  EXPECT_EQ(terminal.out, "src/lib/{y,z}.c {a,b}.t\n");
  EXPECT_EQ(terminal.status, 0);
  EXPECT_EQ(ozwhere_on_terminal({"-S", "newline", "common"}, in("")).out,
            "a.t\nb.t\nsrc/m.t\n");
  EXPECT_EQ(ozwhere_on_terminal({"-S", "space", "common"}, in("src")).out,
            "../a.t ../b.t m.t\n");
  // -t lists tokens the same way wherever it writes.
  EXPECT_EQ(ozwhere_on_terminal({"-t", "a*"}, in("")).out,
            "a1.h\t1\na[1].h\t1\nalpha\t1\nax\t1\n");

  EXPECT_EQ(ozwhere({"common"}, in("")).out, "a.t\nb.t\nsrc/m.t\n");
  run_options to_file = in("");
  to_file.stdout_path = maps / "out.txt";
  EXPECT_EQ(ozwhere({"common"}, to_file).status, 0);
  EXPECT_EQ(read_file(maps / "out.txt"), "a.t\nb.t\nsrc/m.t\n");
}

// ---- Token listings ----------------------------------------------------------

TEST_F(ozwhere_lookups, tokens_are_listed_in_byte_order_with_their_file_counts) {
  struct {
    strings args;
    std::string out;  // empty: status 1
  } cases[] = {
      {{"-t", "common"}, "common\t3\n"},
      {{"--tokens", "hash_*"}, "hash_map\t1\nhash_set\t1\nhash_table\t1\n"},
      {{"-t", "-e", "^hash_", "-e", "_map$"}, "hash_map\t1\nhash_set\t1\nhash_table\t1\n"},
      {{"-t", "-i", "Z*", "-e", "^Z"}, "Zeta\t1\n"},
      {{"-t", "-i", "-e", "^z", "COMMON"}, "Zeta\t1\ncommon\t3\n"},
      // Bytes, unsigned: "1" < "[" < "l" < "x", capitals first, Latin-1 last.
      {{"-t", "[ab]*"}, "a1.h\t1\na[1].h\t1\nalpha\t1\nax\t1\nbeta\t1\n"},
      {{"-t", "*"},
       "*p\t1\n-opt\t1\nZeta\t1\na1.h\t1\na[1].h\t1\nalpha\t1\nax\t1\nbeta\t1\nchar\t1\n"
       "common\t3\nhash_map\t1\nhash_set\t1\nhash_table\t1\nint\t1\nmax\t1\np\t1\n"
       "quoted\t1\nx\t1\n\xE9t\xE9\t1\n"},
      // Byte order, not argument order; a token selected twice comes once.
      {{"-t", "beta", "alpha"}, "alpha\t1\nbeta\t1\n"},
      {{"-t", "alpha", "al*", "alpha", "?lpha", "[a]lpha"}, "alpha\t1\n"},
      {{"-t", "common", "*mm*", "x"}, "common\t3\nx\t1\n"},
      // The count is the token's own, whatever -a says.
      {{"-t", "-a", "alpha", "beta"}, "alpha\t1\nbeta\t1\n"},
      {{"-t", "-a", "common", "hash_map"}, "common\t3\nhash_map\t1\n"},
      {{"-t", "-a", "common", "nothing"}, "common\t3\n"},
      {{"-t", "-F", "*p", "a[1].h"}, "*p\t1\na[1].h\t1\n"},
      {{"-t", "a[1].h"}, "a1.h\t1\n"},
      {{"--to", "max"}, "max\t1\n"},
      // Nothing selected: nothing printed.
      {{"-t", "nothing"}, ""},
      {{"-t", "zz*", "Alpha"}, ""},
      {{"-t", "-F", "hash_*"}, ""},
  };
  for (const auto &c : cases) {
    run_result r = ozwhere(c.args, in("src/lib"));
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, c.out.empty() ? 1 : 0) << shown;
  }
}

// Tabs, newlines and backslashes inside tokens: a C include operand keeps
// every character up to its delimiter, and a text scanner that counts
// newline and backslash as letters makes words that hold them.
TEST_F(ozwhere_run, tabs_newlines_and_backslashes_are_escaped_in_listings) {
  // A token's text ends at its first NUL, as oztokens prints it.
  tree.file("e.c", "#include \"tab\there.h\"\n#include <back\\slash.h>\n#include \"nul" +
                       std::string(1, '\0') + "after.h\"\n");
  tree.file("n.t", "back\\slash line\nbreak");  // no newline at the end
  index("OZ", "*.c C\n*.t text\n", {}, {"-l", "text:--include=\n\\"});
  struct {
    strings args;
    std::string out;
  } cases[] = {
      {{"-t", "*"},
       "back\\\\slash\t1\nback\\\\slash.h\t1\nline\\nbreak\t1\nnul\t1\ntab\\there.h\t1\n"},
      {{"-t", "nul*"}, "nul\t1\n"},
      {{"-t", "tab\there.h"}, "tab\\there.h\t1\n"},
      {{"-t", "line\nbreak"}, "line\\nbreak\t1\n"},
      // In a wildcard a backslash quotes; "\\\\" is one backslash.
      {{"-t", "back\\\\*"}, "back\\\\slash\t1\nback\\\\slash.h\t1\n"},
      {{"-t", "-F", "back\\slash"}, "back\\\\slash\t1\n"},
      {{"-t", "*\t*", "*\n*"}, "line\\nbreak\t1\ntab\\there.h\t1\n"},
      // The file names are written as they are.
      {{"tab\there.h"}, "e.c\n"},
      {{"line\nbreak"}, "n.t\n"},
      {{"back\\slash"}, "n.t\n"},
      {{"back\\\\slash*"}, "e.c\nn.t\n"},
      // With -0 each name, or each token's line, ends with a NUL instead.
      {{"-0", "back\\\\slash*"}, std::string("e.c\0n.t\0", 8)},
      {{"-S", "braces", "-0", "line\nbreak"}, std::string("n.t\0", 4)},
      {{"-0", "-t", "*\t*", "*\n*"}, std::string("line\\nbreak\t1\0tab\\there.h\t1\0", 28)},
  };
  for (const auto &c : cases) {
    run_result r = ozwhere(c.args, in(""));
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
  }
}

// --json gives each name and each token back byte for byte: the names as
// -0 ends them, the tokens as -t lists them before their escapes.
TEST_F(ozwhere_run, json_gives_back_every_name_and_token_byte_for_byte) {
  struct {
    std::string name;
    bool utf8;
  } files[] = {
      {"plain.t", true},          {"caf\xc3\xa9.t", true},       {"latin\xe9.t", false},
      {"q\"uote\\back.t", true}, {"tab\tnew\nline.t", true},   {"ctl\x01\x1f\x7f.t", true},
      {"d\xff/in.t", false},     {"d\xff/{x,y}.t", false},
  };
  for (const auto &f : files) tree.file(f.name, "alpha end\n");  // "end\n" is a word
  tree.file("e.c", "#include \"tab\there.h\"\n#include <back\\slash.h>\n#include \"caf\xc3\xa9.h\"\n");
  tree.file("n.t", "back\\slash line\nbreak \xe9t\xe9 end\n");
  index("OZ", "*.c C\n*.t text\n", {}, {"-l", "text:--include=\n\\"});

  auto split_nul = [](const std::string &out) {
    strings parts;
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find('\0', at);
      parts.push_back(out.substr(at, end - at));
      at = end + 1;
    }
    return parts;
  };
  std::string why;
  bool as_text;
  for (const strings &args : {strings{"alpha"}, strings{"--json", "-S", "braces", "*"}}) {
    std::string shown = ::testing::PrintToString(args);
    strings json_args = args, null_args = args;
    if (json_args[0] != "--json") json_args.push_back("--json");
    null_args.erase(std::remove(null_args.begin(), null_args.end(), "--json"), null_args.end());
    null_args.push_back("-0");
    strings names = split_nul(ozwhere(null_args, in("")).out);
    run_result r = ozwhere(json_args, in(""));
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
    std::vector<json_ptr> objects = parse_json_lines(r.out);
    ASSERT_EQ(objects.size(), names.size()) << shown;
    ASSERT_GE(names.size(), std::size(files)) << shown;
    for (size_t i = 0; i < objects.size(); i++) {
      EXPECT_EQ(json_keys(objects[i].get()), strings{"path"}) << names[i];
      std::string path;
      ASSERT_TRUE(json_data_bytes(json_object_get(objects[i].get(), "path"), &path, &as_text, &why))
          << why;
      EXPECT_EQ(path, names[i]) << shown;
      for (const auto &f : files)
        if (f.name == path) {
          EXPECT_EQ(as_text, f.utf8) << path;
        }
    }
  }

  // Tokens, in the listing's order, with their counts as numbers.
  strings records = split_nul(ozwhere({"-0", "-t", "*"}, in("")).out);
  run_result r = ozwhere({"-t", "--json", "*"}, in(""));
  EXPECT_EQ(r.status, 0);
  std::vector<json_ptr> objects = parse_json_lines(r.out);
  ASSERT_EQ(objects.size(), records.size());
  strings texts;
  for (size_t i = 0; i < objects.size(); i++) {
    const json_t *o = objects[i].get();
    EXPECT_EQ(json_keys(o), (strings{"token", "files"}));
    std::string token;
    ASSERT_TRUE(json_data_bytes(json_object_get(o, "token"), &token, &as_text, &why)) << why;
    const json_t *files_count = json_object_get(o, "files");
    ASSERT_TRUE(json_is_integer(files_count));
    std::string escaped;
    for (char c : token)
      escaped += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\\' ? "\\\\" : std::string(1, c);
    EXPECT_EQ(escaped + "\t" + std::to_string(json_integer_value(files_count)), records[i]);
    EXPECT_EQ(as_text, token != "\xe9t\xe9") << token;  // Latin-1
    texts.push_back(token);
  }
  for (const char *expected : {"tab\there.h", "back\\slash.h", "line\nbreak", "back\\slash",
                               "caf\xc3\xa9.h", "\xe9t\xe9"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;

  // Wherever it writes, and nothing at all when nothing matches.
  EXPECT_EQ(ozwhere_on_terminal({"--json", "back\\slash"}, in("")).out,
            R"({"path":{"text":"n.t"}})" "\n");
  for (const strings &args : {strings{"--json", "nothing"}, strings{"--json", "-t", "no*"}}) {
    run_result none = ozwhere(args, in(""));
    EXPECT_EQ(none.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(none.status, 1) << ::testing::PrintToString(args);
  }
}

// ---- Exit status -------------------------------------------------------------

// Nothing matched is 1 with nothing printed, not even an empty line, in any
// style, on a terminal too.
TEST_F(ozwhere_lookups, nothing_matched_prints_nothing_and_is_status_1) {
  for (const strings &args :
       {strings{"nothing"}, strings{"-S", "braces", "nothing"}, strings{"-S", "space", "x*y"},
        strings{"-a", "alpha", "beta"}, strings{"-t", "nothing"}, strings{"-t", "-F", "*"}}) {
    std::string shown = ::testing::PrintToString(args);
    run_result r = ozwhere(args, in(""));
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, 1) << shown;
    r = ozwhere_on_terminal(args, in(""));
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.status, 1) << shown;
  }
}

TEST_F(ozwhere_run, an_index_of_nothing_matches_nothing) {
  tree.file("a.t", "");        // a member without tokens
  tree.file("b.u", "where\n");  // bound to no language: no member
  index("OZ", "*.t text\n");
  EXPECT_EQ(ozfiles({}, in("")).out, "a.t\n");
  for (const strings &args : {strings{"*"}, strings{"where"}, strings{"-t", "*"}}) {
    run_result r = ozwhere(args, in(""));
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
  }

  // No member at all.
  tree.file("empty/.keep.u", "");
  run_result made = run_program({indexer, "-m", maps / "map", "-o", at("empty/OZ"), "."},
                                clean(in("empty")));
  ASSERT_EQ(made.status, 0) << made.err;
  run_result r = ozwhere({"-t", "*"}, in("empty"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// A names-only database, as another indexer writes it: the header value
// that points at our section is zero, or points where no signature stands.
TEST_F(ozwhere_run, a_database_without_a_token_index_is_status_2) {
  tree.file("a.t", "where\n");
  std::vector<oz_entry> entries = oz_tree().add(at("a.t")).entries();
  for (uint32_t offset : {0u, 2u, 42u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    oz_header h;
    h.token_section_offset = offset;
    write_oz_database(at("OZ"), entries, h);
    ASSERT_EQ(ozfiles({}, in("")).out, "a.t\n");
    std::string shown = std::to_string(offset);
    for (const strings &args : {strings{"where"}, strings{"-t", "*"}, strings{"-a", "x", "y"}}) {
      run_result r = ozwhere(args, in(""));
      EXPECT_EQ(r.err, message("no token index in `OZ'")) << shown;
      EXPECT_EQ(r.out, "") << shown;
      EXPECT_EQ(r.status, 2) << shown;
    }
    run_result r = ozwhere({"where"}, in("sub"));
    EXPECT_EQ(r.err, message("no token index in `../OZ'")) << shown;
    EXPECT_EQ(r.status, 2) << shown;
  }
}

TEST_F(ozwhere_run, output_errors_are_status_2_and_a_closed_pipe_is_quiet) {
  // Output beyond any pipe's and any stdio buffer's size, for files and
  // for tokens, so that writes fail while printing and not only at exit.
  std::string words;
  for (int i = 0; i < 40000; i++) words += "word" + std::to_string(i) + "\n";
  tree.file("many.t", words);
  for (int i = 0; i < 1500; i++)
    tree.file("d/" + std::string(60, 'f') + std::to_string(i) + ".t", "shared\n");
  index("OZ", "*.t text\n");

  run_options full = in("");
  full.stdout_path = "/dev/full";
  for (const strings &args : {strings{"word1"}, strings{"-S", "space", "shared"},
                              strings{"-t", "*"}, strings{"--help"},
                              strings{"--version"}}) {
    run_result r = ozwhere(args, full);
    std::string shown = ::testing::PrintToString(args);
    EXPECT_EQ(r.err, message("write error: No space left on device")) << shown;
    EXPECT_EQ(r.status, 2) << shown;
  }

  // No standard output at all.
  run_result closed =
      run_program({"/bin/sh", "-c", "exec \"$0\" \"$1\" >&-", program, "word1"}, clean(in("")));
  EXPECT_EQ(closed.err, message("write error: Bad file descriptor"));
  EXPECT_EQ(closed.status, 2);

  // A reader that goes away (`ozwhere ... | head -1`): no message at all.
  for (const strings &args : {strings{"shared"}, strings{"-t", "*"}}) {
    run_options hang_up = in("");
    hang_up.close_stdout_early = true;
    run_result r = ozwhere(args, hang_up);
    std::string shown = ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_TRUE(r.status == 128 + SIGPIPE || r.status == 2) << shown << r.status;
  }
}

}  // namespace
