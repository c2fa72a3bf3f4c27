// Running the built programs from tests: a temporary tree to run them in,
// and a runner that captures standard output, standard error and status.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  long peak_resident_kib = -1;  // the child's maximum resident set (run_program)
};

struct run_options {
  std::string cwd;                               // empty: the test's own
  std::map<std::string, std::string> env;        // set on top of the test's
  std::vector<std::string> unset_env;            // removed from it
  std::string stdin_text;
  std::string stdout_path;                       // redirect stdout to a file
  bool merge_stderr = false;                     // stderr onto stdout, as 2>&1
  bool close_stdout_early = false;               // the reader goes away
  long long file_size_limit = -1;                // RLIMIT_FSIZE in bytes; -1: none
  long long address_space_limit = -1;            // RLIMIT_AS in bytes; -1: none
  int umask = -1;                                // the child's umask; -1: the test's
  std::vector<int> ignored_signals;              // SIG_IGN in the child, as nohup does
  // When the test runs as root, the child runs as this user (its group, no
  // others), for whom permissions count; otherwise it is ignored.  A program
  // that the user cannot reach (a build below a home shut to others) runs
  // as a copy placed where the user can, its default map beside it; its
  // argv[0], and so its messages, stay the same.
  std::string user;
  // Seconds after which SIGALRM ends a child that hangs; 0: no limit.
  unsigned time_limit = 0;
};

run_result run_program(const std::vector<std::string> &argv,
                       const run_options &options = {});

// Runs ARGV from CWD with standard input from /dev/null, its standard
// output and error through files in the directory SCRATCH; ENV is set on
// top of the test's environment.  posix_spawn starts the run without
// copying the test process, which under the sanitizers is most of what a
// fork costs: for tests that run a program hundreds of times.
run_result spawn_program(const std::vector<std::string> &argv, const std::string &cwd,
                         const std::string &scratch,
                         const std::map<std::string, std::string> &env = {});

// Runs with standard output on a pseudo-terminal; OUT gets what it printed.
run_result run_on_terminal(const std::vector<std::string> &argv,
                           const run_options &options = {});
// Runs with standard error on a pseudo-terminal; ERR gets every byte the
// terminal carried, its "\r\n" for each newline included.
run_result run_with_error_terminal(const std::vector<std::string> &argv,
                                   const run_options &options = {});

// A program started in the background, for tests that act on it while it
// runs.  Its output is read whenever the test asks about it, so it never
// blocks on a full pipe; close_stdout_early is not supported.
class running_program {
 public:
  explicit running_program(const std::vector<std::string> &argv,
                           const run_options &options = {});
  ~running_program();  // a child still running is killed and reaped
  running_program(const running_program &) = delete;
  running_program &operator=(const running_program &) = delete;
  pid_t pid() const { return pid_; }
  bool signal(int sig) const;  // true when it was sent
  bool running();              // false once the child has ended
  run_result wait();           // waits for the end and the output

 private:
  void drain(bool until_closed);
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string out_, err_;
};

// ---- Pseudo-terminals of a given size, and programs run on one while the
// test acts on them.

// As run_with_error_terminal, on a terminal COLUMNS wide.
run_result run_with_error_terminal(const std::vector<std::string> &argv,
                                   const run_options &options, unsigned short columns);

// A program started in the background with standard error on a
// pseudo-terminal (COLUMNS wide; 0: the system's default size) and
// standard output on a pipe, which is read only at the end.
class terminal_program {
 public:
  terminal_program(const std::vector<std::string> &argv, const run_options &options = {},
                   unsigned short columns = 0);
  ~terminal_program();  // a child still running is killed and reaped
  terminal_program(const terminal_program &) = delete;
  terminal_program &operator=(const terminal_program &) = delete;
  // Reads the terminal until TEXT has come on it; false when the program
  // ended, or SECONDS passed, first.
  bool wait_for(const std::string &text, unsigned seconds = 60);
  bool signal(int sig) const;  // true when it was sent
  bool running();              // false once the child has ended
  // Waits for the end; ERR gets every byte the terminal carried.
  run_result wait();

 private:
  // False once the child has ended and all it wrote has been read.
  bool read_some(int timeout_ms);
  pid_t pid_ = -1;
  int master_ = -1, slave_ = -1, out_fd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string err_;
};

// A user for whom permissions count, to put in run_options::user: as root
// "nobody" (empty when there is none), otherwise the test's own user.
std::string unprivileged_user();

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
// What this process writes to standard output and standard error while
// BODY runs, both into one file at PATH as on a terminal: in the order it
// came.
std::string merged_output_of(const std::string &path, const std::function<void()> &body);
void write_file(const std::string &path, const std::string &content);
// The canonical name of an existing directory (symbolic links resolved).
std::string real_path(const std::string &path);
// The program NAME found on PATH, as a shell finds it; empty when none is.
std::string find_on_path(const std::string &name);
