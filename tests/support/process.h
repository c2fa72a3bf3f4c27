// Running the built programs from tests: a temporary tree to run them in,
// and a runner that captures standard output, standard error and status.
#pragma once
#include <map>
#include <string>
#include <vector>

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct run_options {
  std::string cwd;                               // empty: the test's own
  std::map<std::string, std::string> env;        // set on top of the test's
  std::vector<std::string> unset_env;            // removed from it
  std::string stdin_text;
  std::string stdout_path;                       // redirect stdout to a file
  bool close_stdout_early = false;               // the reader goes away
};

run_result run_program(const std::vector<std::string> &argv,
                       const run_options &options = {});

// Runs with standard output on a pseudo-terminal; OUT gets what it printed.
run_result run_on_terminal(const std::vector<std::string> &argv,
                           const run_options &options = {});

// A directory that exists for the lifetime of the object.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  const std::string &path() const { return path_; }
  // Names below are relative to the directory; parents are made as needed.
  std::string file(const std::string &name, const std::string &content = "") const;
  std::string dir(const std::string &name) const;
  std::string link(const std::string &name, const std::string &target) const;
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
// The canonical name of an existing directory (symbolic links resolved).
std::string real_path(const std::string &path);
