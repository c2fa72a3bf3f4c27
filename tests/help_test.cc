// --help and --version of the four programs, in one place.  Each help is
// held byte for byte against its golden file, expected/help/NAME.txt among
// the other golden outputs (written as they are: see tests/support/golden.h),
// however the command line asks for it; --version wins over --help in
// either order; and neither looks for a database, walks a tree or writes a
// file: the runs start beside a file named OZ that is no database, which
// any reading would refuse and ozindex would refuse to replace.
//
// The tests of the manual pages and of the completion scripts hold those
// to each program's help as the program prints it.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/golden.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

struct program_case {
  const char *name;
  std::vector<strings> help;     // command lines that print the help
  std::vector<strings> version;  // command lines that print the version
};

const program_case programs[] = {
    {"ozfiles",
     {{"--help"}, {"--he"}, {"pattern", "--help", "-S", "space"}},
     {{"--version"},
      {"--v"},
      {"--help", "--version"},
      {"--version", "--help"},
      {"-f", "/no/such/db", "--version"}}},
    {"ozwhere",
     {{"--help"}, {"--he"}, {"token", "--help", "-a"}, {"-n", "-j", "2", "--help", "token"}},
     {{"--version"},
      {"--v"},
      {"--help", "--version"},
      {"--version", "--help"},
      {"--vers", "--he", "token"},
      {"-f", "/no/such/db", "--version", "token"}}},
    {"oztokens",
     {{"--help"}},
     {{"--version"},
      {"--help", "--version"},
      {"--version", "--help"},
      {"--vers", "--he"},
      {"--version", "no/such/file"}}},
    {"ozindex",
     {{"--help"}, {"-v", "--help"}},
     {{"--version"},
      {"--help", "--version"},
      {"--version", "--help"},
      {"--vers", "--he"},
      {"--version", "-o", "x", "no/such/file"}}},
};

const char not_a_database[] = "not a database\n";

strings listing(const std::string &dir) {
  strings names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent *e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string help_file(const std::string &name) { return expected_path("help/" + name + ".txt"); }

TEST(golden_help, each_program_prints_its_help_and_its_version_and_nothing_else) {
  temp_dir here;
  here.file("OZ", not_a_database);
  for (const program_case &p : programs) {
    SCOPED_TRACE(p.name);
    if (golden_writing()) {
      golden_result r = run_golden(p.name, {"--help"}, here.path(), here.path(), false);
      ASSERT_EQ(r.status, 0) << r.err;
      write_file(help_file(p.name), r.out);
      continue;
    }
    const std::string help = read_file(help_file(p.name));
    ASSERT_NE(help, "") << "no expected file " << help_file(p.name);
    const std::string version = std::string(p.name) + " - Veltra ozkit 3.2\n";
    for (bool asks_version : {false, true}) {
      for (const strings &args : asks_version ? p.version : p.help) {
        std::string shown = testing::PrintToString(args);
        golden_result r = run_golden(p.name, args, here.path(), here.path(), false);
        EXPECT_TRUE(same_text("the output of " + shown, asks_version ? version : help, r.out));
        EXPECT_EQ(r.err, "") << shown;
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_EQ(listing(here.path()), strings{"OZ"}) << shown << " wrote a file";
        EXPECT_EQ(read_file(here / "OZ"), not_a_database) << shown;
      }
    }
  }
  if (golden_writing()) GTEST_SKIP() << "expected files written";
}

// ozindex walks and scans as oztokens does and says so: its help ends with
// the scanners' options exactly as oztokens prints them, each scanner there.
TEST(golden_help, ozindex_ends_with_the_scanners_options_as_oztokens_prints_them) {
  const std::string heading = "The following arguments apply to the language-specific scanners:\n";
  const std::string tokens_help = run_program({OZTOKENS_PATH, "--help"}).out;
  const std::string index_help = run_program({OZINDEX_PATH, "--help"}).out;
  size_t at = tokens_help.find(heading), index_at = index_help.find(heading);
  ASSERT_NE(at, std::string::npos) << tokens_help;
  ASSERT_NE(index_at, std::string::npos) << index_help;
  const std::string scanners = tokens_help.substr(at);
  for (const char *language : {"\nC language:\n", "\nAssembly language:\n", "\nText language:\n"})
    EXPECT_NE(scanners.find(language), std::string::npos) << language;
  EXPECT_EQ(index_help.substr(index_at), scanners);
}

}  // namespace
