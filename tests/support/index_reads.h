// What ozindex -v leaves on standard error: a line for each file it read,
// the file's name relative to the directory the run started in (or
// absolute, where ozfiles would print it so), among the program's
// messages, which begin with the program's name.
#pragma once
#include <string>
#include <vector>

struct index_reads {
  std::vector<std::string> names;  // in the order they came
  std::string messages;            // every other line, each with its newline
};

// ERR of a run of PROGRAM (its argv[0]), split into the two.
index_reads split_reads(const std::string &err, const std::string &program);

// NAME, a line of -v from a run started in CWD, as a name relative to the
// directory TOP; absolute when it lies outside.  Both directories are taken
// with their links resolved, as the program names them.
std::string name_below(const std::string &name, const std::string &cwd, const std::string &top);
