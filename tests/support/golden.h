// Golden runs: the programs over the checked-in fixture tests/data/golden,
// their whole output held byte for byte against files that a trusted build
// wrote once.  Any change of a token, a name, a message, their order or the
// exit status shows as a difference; a change that is meant must come with
// new expected files, written by a build known to be right:
//
//   OZKIT_GOLDEN_WRITE=/path/to/trusted/build/bin ./ozkit_tests --gtest_filter='golden*'
//
// runs that build's programs instead of this tree's and writes what they
// print into tests/data/golden/expected instead of comparing.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

// The fixture's directory, symbolic links resolved, so that it reads in
// messages as the programs see it.
const std::string &golden_dir();

// The program called NAME ("oztokens", "ozfiles", "ozwhere", "ozindex"):
// this tree's build, or the trusted one while expected files are written.
std::string golden_program(const std::string &name);
// True while expected files are being written rather than compared.
bool golden_writing();
std::string expected_path(const std::string &name);

struct golden_result {
  int status = -1;
  std::string out, err;
  // Standard output and standard error through one pipe: the place of every
  // message among the tokens.  Filled only when asked for.
  std::string both;
};

// Runs the program NAME with ARGS in START.  Texts that depend on the
// machine are put in a fixed form: the program's path becomes its bare
// name, and ROOT (the fixture's directory or a copy of it) "<golden>".
golden_result run_golden(const std::string &name, const std::vector<std::string> &args, const std::string &start,
                         const std::string &root, bool merged, const run_options &base = {});

// One run of oztokens over the fixture, from START (relative to the
// fixture's directory); its expected files are expected/oztokens/NAME.out,
// .err, and .both when it writes messages.
struct token_case {
  std::string name;
  std::vector<std::string> args;
  std::string start = ".";
};
const std::vector<token_case> &token_cases();

// Compares (or, while writing, stores) the result of one case.  JOBS are
// options put in front of the case's own; they must not change a byte.
void check_token_case(const token_case &c, const std::vector<std::string> &jobs = {});

// The tree copied into a fresh directory, one file and one directory of it
// made unreadable, and oztokens run there as a user for whom permissions
// count.  False, with the reason, when no such user can run it.
bool check_unreadable_case(const std::vector<std::string> &jobs, std::string *why_not);

// Success when ACTUAL is EXPECTED; else where they part, told as a line
// number and the two lines, instead of two pages of tokens.  WHAT names the
// text ("standard output").
::testing::AssertionResult same_text(const std::string &what, const std::string &expected,
                                     const std::string &actual);

// A copy of a directory tree of files, directories and symbolic links (kept
// as links), open to every user; false, with a note in *TROUBLE, on failure.
// An existing TO is copied into.
bool copy_tree(const std::string &from, const std::string &to, std::string *trouble);
