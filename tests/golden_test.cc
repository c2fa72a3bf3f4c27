// Every byte the programs print over the checked-in fixture tests/data/golden:
// oztokens over tree/ with each scanner and each way of giving it options
// (the map's lines, -l, -i and -x), and ozfiles and ozwhere over a database
// of that tree in each output style.  The expected files were written by a
// build known to be right (see tests/support/golden.h); a faster scanner, a
// walker or a printer must reproduce them exactly, messages included.
//
// oztokens runs from the fixture's directory with relative operands, so the
// names in its messages are the fixture's own wherever the checkout lives.
//
// The database db/golden.oz is checked in, not made by the test: a database
// records absolute names, so one made here would print names that depend on
// where the checkout lives.  make-database.sh beside it indexes the tree from
// inside a private mount namespace in which the tree stands at
// /usr/local/src/ozkit/tree, the same on every machine.  Read from / its
// names come out as usr/local/src/ozkit/tree/..., from /usr/bin as names
// that climb out of it.  Neither program looks at the member files
// themselves, so they need not be there.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/golden.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

TEST(golden_tokens, every_option_set_prints_the_expected_bytes) {
  for (const token_case &c : token_cases()) check_token_case(c);
  if (golden_writing()) GTEST_SKIP() << "expected files written";
}

TEST(golden_tokens, messages_of_unreadable_names_stand_in_their_place) {
  std::string why_not;
  if (!check_unreadable_case({}, &why_not)) GTEST_SKIP() << why_not;
  if (golden_writing()) GTEST_SKIP() << "expected files written";
}

// ---- ozfiles and ozwhere -------------------------------------------------

const std::string database_path = golden_dir() + "/db/golden.oz";

bool is_directory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string shell_word(const std::string &word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-_./=,:") == std::string::npos)
    return word;
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct query {
  std::string start;
  strings args;
};

// One record per run: the command, what it printed, what it said on
// standard error and how it ended, so that one file shows a whole table of
// runs and a difference points at the run it belongs to.
std::string transcript(const std::string &program, const std::vector<query> &queries) {
  std::string t;
  for (const query &q : queries) {
    strings args{"-f", database_path};
    args.insert(args.end(), q.args.begin(), q.args.end());
    golden_result r = run_golden(program, args, q.start, golden_dir(), false);
    t += "$ cd " + q.start + " && " + program;
    for (size_t i = 2; i < args.size(); i++) t += " " + shell_word(args[i]);
    t += "\n" + r.out;
    if (!r.err.empty()) t += "[standard error]\n" + r.err;
    t += "[exit " + std::to_string(r.status) + "]\n";
  }
  return t;
}

void check_transcript(const std::string &file, const std::string &t) {
  if (golden_writing()) {
    write_file(file, t);
    return;
  }
  // Line by line, so that a difference names its run.
  const std::string expected = read_file(file);
  ASSERT_FALSE(expected.empty()) << "no expected file " << file;
  size_t a = 0, b = 0;
  std::string command;
  while (a < expected.size() || b < t.size()) {
    size_t ea = expected.find('\n', a), eb = t.find('\n', b);
    std::string want = expected.substr(a, ea == std::string::npos ? ea : ea - a + 1);
    std::string got = t.substr(b, eb == std::string::npos ? eb : eb - b + 1);
    if (want.rfind("$ ", 0) == 0) command = want;
    ASSERT_EQ(got, want) << "in the run " << command;
    a += want.size();
    b += got.size();
  }
}

// The starts from which the database's names are read: the root, where
// they all lie below, and a directory beside them, from which they are
// reached by climbing.  Each has its own expected file.
struct start_dir {
  const char *path;
  const char *tag;
};
const start_dir starts[] = {{"/", "root"}, {"/usr/bin", "usr-bin"}};

// Runs the queries from every start that this machine has, against the
// expected files PROGRAM[-SET]-from-START.txt.
void check_queries(const std::string &program, const std::vector<strings> &queries,
                   const std::string &set = "") {
  std::string missing;
  for (const start_dir &s : starts) {
    if (!is_directory(s.path)) {
      missing += std::string(" ") + s.path;
      continue;
    }
    std::vector<query> runs;
    for (const strings &q : queries) runs.push_back({s.path, q});
    SCOPED_TRACE(std::string("from ") + s.path);
    check_transcript(expected_path(program + (set.empty() ? "" : "-" + set) + "-from-" + s.tag + ".txt"),
                     transcript(program, runs));
  }
  if (golden_writing()) GTEST_SKIP() << "expected files written";
  if (!missing.empty()) GTEST_SKIP() << "no" << missing << " to start from";
}

// Each set of arguments in each style.
std::vector<strings> in_each_style(const std::vector<strings> &sets) {
  std::vector<strings> all;
  for (const char *style : {"braces", "space", "newline"})
    for (const strings &set : sets) {
      strings args{"-S", style};
      args.insert(args.end(), set.begin(), set.end());
      all.push_back(args);
    }
  return all;
}

TEST(golden_names, ozfiles_prints_the_expected_names_in_each_style) {
  check_queries("ozfiles", in_each_style({
                               {},                        // every member
                               {"a.c"},                   // literal, also at any depth
                               {"*.c"},                   // a suffix, at any depth
                               {"*.txt"},
                               {"?.c"},                   // one character, or "/"
                               {"*/[A-Z]*"},              // a class
                               {"docs/*"},                // with a slash
                               {"deep/*/*.c"},
                               {"/usr/local/src/ozkit/tree/a.c"},  // absolute: used alone
                               {"*/ozkit/tree/lib.h", "*.h", "a.c"},  // each member once
                               {"nothing.matches"},
                               {""},
                           }));
}

TEST(golden_names, ozwhere_prints_the_expected_files_and_tokens) {
  std::vector<strings> queries = in_each_style({
      {"int"},                  // in many files
      {"main"},
      {"local/util.h"},         // an include operand, with a slash
      {"*.h"},                  // a wildcard over the texts
      {"?"},
      {"[A-Z]*_[A-Z]*"},
      {"before", "crlf.h"},     // any of them
      {"-a", "int", "before"},  // all of them
      {"no_such_token"},        // nothing: status 1
  });
  for (const strings &args : std::vector<strings>{
           {"-S", "newline", "-F", "*.h"},  // taken literally: no such token
           {"-S", "newline", ""},           // the empty include operand
           {"-t", "*"},                     // every token, escapes included
           {"-t", "[0-9]*"},
           {"-t", "-a", "int", "x"},
           {"-t", "no_such_*"},
       })
    queries.push_back(args);
  check_queries("ozwhere", queries);
}

// The JSON lines, byte for byte: names beyond ASCII (ü.c), tokens that are
// not UTF-8 (latin1.c's) and tokens that need escapes.
TEST(golden_names, ozwhere_prints_the_expected_json) {
  check_queries("ozwhere",
                {
                    {"--json", "int"},
                    {"--json", "-S", "braces", "*"},  // wins over -S: no groups
                    {"--json", "-a", "int", "before"},
                    {"--json", "-t", "*"},
                    {"--json", "-t", "-a", "int", "x"},
                    {"--json", "no_such_token"},
                    {"--json", "-0", "int"},          // refused
                },
                "json");
}

}  // namespace
