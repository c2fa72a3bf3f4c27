#include "tests/support/process.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <fstream>
#include <map>
#include <sstream>
#include <utility>

static void remove_tree(const std::string &path);

namespace {

// Who the child becomes and what it runs, settled before the fork: the
// child of a test should call little more than system calls.
struct child_identity {
  bool change = false;
  bool unknown = false;  // the user asked for does not exist
  uid_t uid = 0;
  gid_t gid = 0;
  std::string program;   // the file to execute; empty: argv[0]
};

bool become(const child_identity &id) {
  return !id.unknown && setgroups(0, nullptr) == 0 && setgid(id.gid) == 0 &&
         setuid(id.uid) == 0;
}

std::string parent_of(const std::string &path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a program finds its default map: share/ beside its own bin/.
std::string map_beside(const std::string &program) {
  std::string root = parent_of(parent_of(program));
  return (root == "/" ? "" : root) + "/share/oz-lang.map";
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Whether ID can execute PROGRAM and read what it reads at its start,
// asked of a child that has become ID: the kernel's answer, ACLs included.
bool can_run(const child_identity &id, const std::string &program) {
  const std::string map = map_beside(program);
  const bool wants_map = exists(map);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    bool ok = become(id) && access(program.c_str(), X_OK) == 0 &&
              (!wants_map || access(map.c_str(), R_OK) == 0);
    _exit(ok ? 0 : 1);
  }
  int status = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool copy_file(const std::string &from, const std::string &to, mode_t mode) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  bool ok = out >= 0;
  char buf[65536];
  for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w > 0)
        done += w;
      else if (w < 0 && errno != EINTR)
        ok = false;
    }
  }
  close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  // Written by root under its umask: the mode is set outright.
  return ok && chmod(to.c_str(), mode) == 0;
}

// The copies of programs that a user could not reach, made once per test
// process in one directory open to all, one root (bin/ and share/) for each
// build that they come from; removed when the process that made them ends,
// not when a child of a fork does.
struct program_copies {
  std::string dir;
  pid_t owner = 0;
  std::map<std::string, std::string> roots;            // build root, copy's
  std::map<std::pair<uid_t, std::string>, std::string> runnable;  // memo
  ~program_copies() {
    if (!dir.empty() && getpid() == owner) remove_tree(dir);
  }

  // The copy of PROGRAM (with its map), made now if there is none yet;
  // empty when it cannot be made.
  std::string copy_of(const std::string &program) {
    if (dir.empty()) {
      const char *base = getenv("TMPDIR");
      std::string pattern = std::string(base && *base ? base : "/tmp") + "/ozkit-programs-XXXXXX";
      std::vector<char> buf(pattern.begin(), pattern.end());
      buf.push_back('\0');
      if (mkdtemp(buf.data()) == nullptr) return "";
      dir = buf.data();
      owner = getpid();
      if (chmod(dir.c_str(), 0755) != 0) return "";
    }
    const std::string from_root = parent_of(parent_of(program));
    auto found = roots.find(from_root);
    if (found == roots.end()) {
      const std::string made = dir + "/" + std::to_string(roots.size());
      for (const char *sub : {"", "/bin", "/share"})
        if (mkdir((made + sub).c_str(), 0755) != 0 || chmod((made + sub).c_str(), 0755) != 0)
          return "";
      found = roots.emplace(from_root, made).first;
    }
    const std::string &root = found->second;
    const std::string copy = root + "/bin/" + program.substr(program.find_last_of('/') + 1);
    if (!exists(copy) && !copy_file(program, copy, 0755)) return "";
    const std::string map = map_beside(program), map_copy = root + "/share/oz-lang.map";
    if (exists(map) && !exists(map_copy) && !copy_file(map, map_copy, 0644)) return "";
    return copy;
  }

  // What ID executes for PROGRAM: PROGRAM itself when ID can, else a copy
  // that ID can run; PROGRAM again when even that fails, so that the run
  // fails as it would have.
  std::string runnable_by(const child_identity &id, const std::string &program) {
    std::string &known = runnable[{id.uid, program}];
    if (known.empty()) {
      known = program;
      if (program.find('/') != std::string::npos && !can_run(id, program)) {
        std::string copy = copy_of(program);
        if (!copy.empty() && can_run(id, copy)) known = copy;
      }
    }
    return known;
  }
};

program_copies copies;

child_identity identity_for(const run_options &o, const std::vector<std::string> &argv) {
  child_identity id;
  if (o.user.empty() || geteuid() != 0) return id;
  id.change = true;
  if (const struct passwd *pw = getpwnam(o.user.c_str())) {
    id.uid = pw->pw_uid;
    id.gid = pw->pw_gid;
  } else {
    id.unknown = true;
    return id;
  }
  if (!argv.empty()) {
    std::string program = copies.runnable_by(id, argv[0]);
    if (program != argv[0]) id.program = program;
  }
  return id;
}

// Exit statuses of a child that could not be set up: 124 user, 125 output
// file, 126 directory, 127 program.
void child_setup(const run_options &o, const child_identity &id) {
  for (const auto &[k, v] : o.env) setenv(k.c_str(), v.c_str(), 1);
  for (const auto &k : o.unset_env) unsetenv(k.c_str());
  // The programs must see a normal SIGPIPE, whatever the test runner set,
  // and no signal blocked.
  signal(SIGPIPE, SIG_DFL);
  for (int sig : o.ignored_signals) signal(sig, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (o.umask >= 0) umask(static_cast<mode_t>(o.umask));
  if (o.file_size_limit >= 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(o.file_size_limit);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(124);
  }
  if (o.address_space_limit >= 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(o.address_space_limit);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(124);
  }
  if (id.change && !become(id)) _exit(124);
  if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
  if (o.time_limit > 0) alarm(o.time_limit);
}

[[noreturn]] void exec_argv(const std::vector<std::string> &argv, const child_identity &id) {
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  execv(id.program.empty() ? args[0] : id.program.c_str(), args.data());
  _exit(127);
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Forks and execs ARGV as O says, its standard input fed from O and closed;
// OUT[0] and ERR[0] are left open for the caller to read.
pid_t start_child(const std::vector<std::string> &argv, const run_options &o, int out[2],
                  int err[2]) {
  int in[2];
  if (pipe(in) || pipe(out) || pipe(err)) abort();
  child_identity id = identity_for(o, argv);
  pid_t pid = fork();
  if (pid == 0) {
    child_setup(o, id);
    dup2(in[0], 0);
    if (!o.stdout_path.empty()) {
      int fd = open(o.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(125);
      dup2(fd, 1);
      close(fd);
    } else {
      dup2(out[1], 1);
    }
    dup2(o.merge_stderr ? 1 : err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    exec_argv(argv, id);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Writes to a child that stopped reading must not kill the test.
  signal(SIGPIPE, SIG_IGN);
  if (!o.stdin_text.empty())
    (void)!write(in[1], o.stdin_text.data(), o.stdin_text.size());
  close(in[1]);
  return pid;
}

}  // namespace

run_result run_program(const std::vector<std::string> &argv,
                       const run_options &o) {
  int out[2], err[2];
  pid_t pid = start_child(argv, o, out, err);

  run_result r;
  if (o.close_stdout_early) {
    // Read a little, then hang up like `head -1` does.
    char buf[16];
    (void)!read(out[0], buf, sizeof buf);
    close(out[0]);
    out[0] = -1;
  }
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {&r.out, &r.err};
  int open_count = (out[0] >= 0) + 1;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        open_count--;
      }
    }
  }
  int status;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  r.status = decode_status(status);
  r.peak_resident_kib = usage.ru_maxrss;
  return r;
}

// A child on a new pseudo-terminal, as forkpty starts one, except that the
// parent keeps the terminal's other side open too (*SLAVE).  The terminal
// then never hangs up when the child ends: a hang-up may drop what the
// child wrote last before the parent has read it (a line or two of the end
// went missing so on some systems).  The child's end is told by waitpid.
static pid_t fork_on_terminal(int *master, int *slave, struct winsize *size) {
  if (openpty(master, slave, nullptr, nullptr, size) != 0) abort();
  pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    close(*master);
    if (login_tty(*slave) != 0) _exit(127);
  } else {
    fcntl(*master, F_SETFL, O_NONBLOCK);
  }
  return pid;
}

// How long the terminal must stay silent after the child's end before what
// it wrote counts as read: its last bytes may still be on their way through
// the terminal when waitpid tells the end.
constexpr int terminal_quiet_ms = 50;

// Appends to INTO what comes on MASTER within TIMEOUT_MS; false when
// nothing came.
static bool read_terminal(int master, int timeout_ms, std::string *into) {
  struct pollfd fd = {master, POLLIN, 0};
  int n = poll(&fd, 1, timeout_ms);
  if (n < 0) return errno == EINTR;
  if (n == 0) return false;
  char buf[4096];
  ssize_t got = read(master, buf, sizeof buf);
  if (got > 0) {
    into->append(buf, static_cast<size_t>(got));
    return true;
  }
  return got < 0 && (errno == EAGAIN || errno == EINTR);
}

// Runs with one of standard output and standard error on a pseudo-terminal
// and the other on a pipe; the terminal is read to its end first, so the
// program must not fill the pipe meanwhile.
static run_result run_with_terminal(const std::vector<std::string> &argv,
                                    const run_options &o, int terminal_fd,
                                    struct winsize *size = nullptr) {
  int master, slave;
  int other[2];
  if (pipe(other)) abort();
  child_identity id = identity_for(o, argv);
  pid_t pid = fork_on_terminal(&master, &slave, size);
  if (pid == 0) {
    child_setup(o, id);
    dup2(other[1], terminal_fd == 1 ? 2 : 1);
    close(other[0]);
    close(other[1]);
    exec_argv(argv, id);
  }
  close(other[1]);
  run_result r;
  std::string &on_terminal = terminal_fd == 1 ? r.out : r.err;
  std::string &on_pipe = terminal_fd == 1 ? r.err : r.out;
  int status = 0;
  bool ended = false;
  for (;;) {
    if (read_terminal(master, ended ? terminal_quiet_ms : 10, &on_terminal)) continue;
    if (ended) break;
    int w;
    while ((w = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    ended = w == pid;
  }
  char buf[4096];
  for (ssize_t n; (n = read(other[0], buf, sizeof buf)) > 0;)
    on_pipe.append(buf, static_cast<size_t>(n));
  close(other[0]);
  close(master);
  close(slave);
  r.status = decode_status(status);
  return r;
}

run_result run_on_terminal(const std::vector<std::string> &argv,
                           const run_options &o) {
  run_result r = run_with_terminal(argv, o, 1);
  // The terminal turns "\n" into "\r\n".
  std::string plain;
  for (char c : r.out)
    if (c != '\r') plain += c;
  r.out = plain;
  return r;
}

run_result run_with_error_terminal(const std::vector<std::string> &argv,
                                   const run_options &o) {
  return run_with_terminal(argv, o, 2);
}

// ---- Pseudo-terminals of a given size ------------------------------------

namespace {
struct winsize columns_wide(unsigned short columns) {
  struct winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  return size;
}
}  // namespace

run_result run_with_error_terminal(const std::vector<std::string> &argv,
                                   const run_options &o, unsigned short columns) {
  struct winsize size = columns_wide(columns);
  return run_with_terminal(argv, o, 2, &size);
}

terminal_program::terminal_program(const std::vector<std::string> &argv,
                                   const run_options &o, unsigned short columns) {
  int out[2];
  if (pipe(out)) abort();
  child_identity id = identity_for(o, argv);
  struct winsize size = columns_wide(columns);
  pid_ = fork_on_terminal(&master_, &slave_, columns != 0 ? &size : nullptr);
  if (pid_ == 0) {
    child_setup(o, id);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    exec_argv(argv, id);
  }
  close(out[1]);
  out_fd_ = out[0];
}

terminal_program::~terminal_program() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  if (out_fd_ >= 0) close(out_fd_);
}

bool terminal_program::read_some(int timeout_ms) {
  if (master_ < 0) return false;
  if (read_terminal(master_, reaped_ ? terminal_quiet_ms : timeout_ms, &err_)) return true;
  if (!reaped_) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return true;
  }
  close(master_);
  close(slave_);
  master_ = slave_ = -1;
  return false;
}

bool terminal_program::wait_for(const std::string &text, unsigned seconds) {
  for (unsigned waited = 0; waited < seconds * 1000; waited += 10) {
    if (err_.find(text) != std::string::npos) return true;
    if (!read_some(10)) return err_.find(text) != std::string::npos;
  }
  return err_.find(text) != std::string::npos;
}

bool terminal_program::signal(int sig) const {
  return !reaped_ && kill(pid_, sig) == 0;
}

bool terminal_program::running() {
  read_some(0);
  if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

run_result terminal_program::wait() {
  // Never a wait without end: with the terminal held open here it does not
  // tell the child's end, waitpid does.
  while (read_some(10)) {
  }
  run_result r;
  char buf[4096];
  for (ssize_t n; (n = read(out_fd_, buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  if (!reaped_) {
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  r.status = decode_status(status_);
  r.err = err_;
  return r;
}

running_program::running_program(const std::vector<std::string> &argv,
                                 const run_options &o) {
  int out[2], err[2];
  pid_ = start_child(argv, o, out, err);
  // Drained as the test goes along, so that the child never blocks on a
  // full pipe while the test waits for something else.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  fcntl(err[0], F_SETFL, O_NONBLOCK);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

void running_program::drain(bool until_closed) {
  for (;;) {
    struct pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    std::string *sinks[2] = {&out_, &err_};
    if (out_fd_ < 0 && err_fd_ < 0) return;
    int n = poll(fds, 2, until_closed ? -1 : 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EAGAIN) {
        close(fds[i].fd);
        (i == 0 ? out_fd_ : err_fd_) = -1;
      }
    }
  }
}

running_program::~running_program() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool running_program::signal(int sig) const {
  return !reaped_ && kill(pid_, sig) == 0;
}

bool running_program::running() {
  drain(false);
  if (reaped_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

run_result running_program::wait() {
  drain(true);
  if (!reaped_) {
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  run_result r;
  r.status = decode_status(status_);
  r.out = out_;
  r.err = err_;
  return r;
}

std::string unprivileged_user() {
  if (geteuid() != 0) {
    const struct passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "self";
  }
  return getpwnam("nobody") ? "nobody" : "";
}

static void make_parents(const std::string &path) {
  for (size_t i = 1; i < path.size(); i++)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

temp_dir::temp_dir() {
  const char *base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ozkit-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) abort();
  path_ = real_path(buf.data());
}

static int remove_entry(const char *p, const struct stat *, int, struct FTW *) {
  chmod(p, 0755);  // tests take permissions away; give them back first
  return remove(p);
}

static void remove_tree(const std::string &path) {
  // Restore search rights top-down so the walk can get everywhere.
  nftw(path.c_str(), [](const char *p, const struct stat *s, int, struct FTW *) {
    if (S_ISDIR(s->st_mode)) chmod(p, 0755);
    return 0;
  }, 16, FTW_PHYS);
  nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

temp_dir::~temp_dir() { remove_tree(path_); }

std::string temp_dir::file(const std::string &name, const std::string &content) const {
  std::string p = path_ + "/" + name;
  make_parents(p);
  write_file(p, content);
  return p;
}

std::string temp_dir::dir(const std::string &name) const {
  std::string p = path_ + "/" + name;
  make_parents(p + "/");
  return p;
}

std::string temp_dir::link(const std::string &name, const std::string &target) const {
  std::string p = path_ + "/" + name;
  make_parents(p);
  if (symlink(target.c_str(), p.c_str()) != 0) abort();
  return p;
}

std::string merged_output_of(const std::string &path, const std::function<void()> &body) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  fflush(stdout);
  fflush(stderr);
  int saved_out = dup(1), saved_err = dup(2);
  dup2(fd, 1);
  dup2(fd, 2);
  close(fd);
  body();
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  return read_file(path);
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

std::string real_path(const std::string &path) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

std::string find_on_path(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

run_result spawn_program(const std::vector<std::string> &argv, const std::string &cwd,
                         const std::string &scratch,
                         const std::map<std::string, std::string> &env) {
  std::vector<std::string> words = argv;
  std::vector<char *> pointers;
  for (auto &w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char **e = environ; *e != nullptr; e++) {
    const char *eq = strchr(*e, '=');
    if (eq == nullptr || env.count(std::string(*e, static_cast<size_t>(eq - *e))) == 0)
      env_text.push_back(*e);
  }
  for (const auto &[name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char *> env_pointers;
  for (auto &e : env_text) env_pointers.push_back(e.data());
  env_pointers.push_back(nullptr);
  const std::string out = scratch + "/spawned.out", err = scratch + "/spawned.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  run_result r;
  int failed = posix_spawn(&pid, words[0].c_str(), &actions, nullptr, pointers.data(),
                           env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    r.err = std::string("can't start ") + words[0] + ": " + strerror(failed);
    return r;
  }
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = decode_status(status);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}
