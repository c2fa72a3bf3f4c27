// Where ozfiles and ozwhere find their database: -f, else OZPATH's first
// element, else "OZ", a relative name looked for in the start directory
// and then in each one above it, passing over what is no regular file.
// The two programs share the search, so one table of cases runs against
// both; each ends a failure with its own status for trouble.
//
// Every database is written by ozindex and lists one file that holds the
// token "where" and tells by its name which database was read.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

struct program {
  const char *path;
  int trouble;   // the status of a database that cannot be had
  strings tail;  // what the command line ends with
};
const program programs[] = {
    {OZFILES_PATH, 1, {}},
    {OZWHERE_PATH, 2, {"where"}},
};

// The test runner's own OZPATH and POSIXLY_CORRECT must not leak into runs.
run_options clean(run_options options) {
  if (!options.env.count("OZPATH")) options.unset_env.push_back("OZPATH");
  options.unset_env.push_back("POSIXLY_CORRECT");
  return options;
}

// The first file named OZ in a directory above DIR, or "".
std::string database_above(std::string dir) {
  while (dir.size() > 1) {
    dir.erase(dir.rfind('/'));
    std::string candidate = dir + "/OZ";
    if (access(candidate.c_str(), F_OK) == 0) return candidate;
  }
  return "";
}

// Two trees side by side: db/ with its databases, and bare/ with none, in
// which nothing is found.  The runs start in a/b of either.
struct database_location : ::testing::Test {
  temp_dir tree, maps;

  std::string at(const std::string &name) const { return tree / name; }

  // Writes the database DB of db/ from OPERAND, both relative to db/.
  void index(const std::string &db, const std::string &operand) const {
    tree.file("db/" + operand, "where\n");
    run_options o;
    o.cwd = at("db");
    run_result r = run_program(
        {OZINDEX_PATH, "-m", maps.file("map", "*.t text\n"), "-o", db, operand}, clean(o));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
  }

  void SetUp() override {
    tree.dir("db/a/b/work");
    tree.dir("db/a/b/sub");
    tree.dir("db/sub");
    tree.dir("db/a/b/dir");
    tree.dir("bare/a/b");
    index("OZ", "top-oz.t");
    index("mydb", "top-mydb.t");
    index("a/b/work/db", "a/b/work-db.t");
    index("a/b/sub/db", "a/b/sub-db.t");
    index("sub/db", "top-sub-db.t");
    index("a/b/c/OZ", "a/b/c/below.t");  // never found: the search only climbs
    // Anyone can plant a FIFO named OZ in /tmp: the search passes over it,
    // and one the user names is refused, never waited on.
    ASSERT_EQ(mkfifo(at("db/a/OZ").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(at("db/a/b/pipe").c_str(), 0600), 0);
  }
};

const char not_found[] = "can't locate `OZ': No such file or directory";

TEST_F(database_location, ozfiles_and_ozwhere_find_the_same_database) {
  struct {
    strings args;
    std::map<std::string, std::string> env;
    std::string out;            // the member found, from the start
    std::string err;            // else the message, without the program's name
    const char *start = "db";   // the tree whose a/b the run starts in
  } cases[] = {
      // The upward search passes over the FIFO db/a/OZ.
      {{}, {}, "../../top-oz.t\n", ""},
      {{"-f", "mydb"}, {}, "../../top-mydb.t\n", ""},
      {{"-f", "work/db"}, {}, "work-db.t\n", ""},
      {{"--file=work/db"}, {}, "work-db.t\n", ""},
      // Relative to the start directory first, then upwards.
      {{"-f", "sub/db"}, {}, "sub-db.t\n", ""},
      {{"-f", "../../sub/db"}, {}, "../../top-sub-db.t\n", ""},
      {{"-f", "c/OZ"}, {}, "c/below.t\n", ""},
      {{"-f", at("db/mydb")}, {}, "../../top-mydb.t\n", ""},
      // Only OZPATH's first non-empty element counts.
      {{}, {{"OZPATH", ";;work/db;other"}}, "work-db.t\n", ""},
      {{}, {{"OZPATH", "mydb;work/db"}}, "../../top-mydb.t\n", ""},
      {{}, {{"OZPATH", at("db/sub/db")}}, "../../top-sub-db.t\n", ""},
      {{}, {{"OZPATH", ""}}, "../../top-oz.t\n", ""},
      {{}, {{"OZPATH", ";;;"}}, "../../top-oz.t\n", ""},
      // -f wins over OZPATH.
      {{"-f", "mydb"}, {{"OZPATH", "work/db"}}, "../../top-mydb.t\n", ""},

      // The message names OZ whatever was looked for.
      {{}, {}, "", not_found, "bare"},
      {{"-f", "mydb"}, {}, "", not_found, "bare"},
      {{}, {{"OZPATH", "missing;" + at("bare/a/b/OZ")}}, "", not_found, "bare"},
      // An empty name names no file: the search must not take "../" + ""
      // (the parent directory itself) for a database the user never named.
      {{"-f", ""}, {}, "", not_found, "bare"},
      {{"--file="}, {}, "", not_found, "bare"},
      // What is no regular file is passed over, and refused when named.
      {{}, {{"OZPATH", "pipe"}}, "", not_found},
      {{"-f", "pipe"}, {}, "", "can't read `pipe': not a regular file"},
      {{"-f", at("db/a/OZ")}, {}, "", "can't read `" + at("db/a/OZ") + "': not a regular file"},
      {{"-f", "dir"}, {}, "", "can't read `dir': Is a directory"},
      // Absolute names are opened as given, even ones with a drive.
      {{"-f", at("missing")}, {}, "",
       "can't open `" + at("missing") + "': No such file or directory"},
      {{"-f", "C:x"}, {}, "", "can't open `C:x': No such file or directory"},
      {{"-f", "\\x"}, {}, "", "can't open `\\x': No such file or directory"},
      {{}, {{"OZPATH", at("gone")}}, "",
       "can't open `" + at("gone") + "': No such file or directory"},
  };
  // The search climbs out of the temporary tree; a database left above it
  // by anything else would be found, and the search would be untested.
  const std::string stray = database_above(tree.path());
  EXPECT_EQ(stray, "") << "a stray database above the test's tree";
  for (const program &p : programs) {
    for (const auto &c : cases) {
      if (!stray.empty() && c.err == not_found) continue;
      run_options o;
      o.cwd = at(std::string(c.start) + "/a/b");
      o.env = c.env;
      strings argv{p.path};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      argv.insert(argv.end(), p.tail.begin(), p.tail.end());
      run_result r = run_program(argv, clean(o));
      std::string shown = testing::PrintToString(argv) + testing::PrintToString(c.env);
      EXPECT_EQ(r.out, c.out) << shown;
      EXPECT_EQ(r.err, c.err.empty() ? "" : std::string(p.path) + ": " + c.err + "\n") << shown;
      EXPECT_EQ(r.status, c.err.empty() ? 0 : p.trouble) << shown;
    }
  }
}

// The library's fatal paths end with each program's status for trouble.
TEST_F(database_location, a_start_directory_that_is_gone) {
  for (const program &p : programs) {
    for (const std::string &db : {at("db/OZ"), std::string("OZ")}) {
      tree.dir("db/doomed");
      strings argv{"/bin/sh", "-c", "cd doomed && rmdir ../doomed && exec \"$0\" -f \"$@\"",
                   p.path, db};
      argv.insert(argv.end(), p.tail.begin(), p.tail.end());
      run_options o;
      o.cwd = at("db");
      run_result r = run_program(argv, clean(o));
      std::string shown = std::string(p.path) + " -f " + db;
      EXPECT_EQ(r.err, std::string(p.path) +
                           ": can't get working directory: No such file or directory\n")
          << shown;
      EXPECT_EQ(r.out, "") << shown;
      EXPECT_EQ(r.status, p.trouble) << shown;
    }
  }
}

}  // namespace
