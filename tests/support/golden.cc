#include "tests/support/golden.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using strings = std::vector<std::string>;

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void replace_all(std::string *text, const std::string &from, const std::string &to) {
  if (from.empty()) return;
  for (size_t at = 0; (at = text->find(from, at)) != std::string::npos; at += to.size())
    text->replace(at, from.size(), to);
}

std::string expected_text(const std::string &file) {
  if (!exists(file)) {
    ADD_FAILURE() << "no expected file " << file;
    return "";
  }
  return read_file(file);
}

}  // namespace

// Where two texts part, told as a line number and the two lines, instead of
// two pages of tokens.
::testing::AssertionResult same_text(const std::string &what, const std::string &expected,
                                     const std::string &actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) at++;
  size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
  line_start = line_start == std::string::npos || at == 0 ? 0 : line_start + 1;
  size_t line = 1;
  for (size_t i = 0; i < line_start; i++) line += expected[i] == '\n';
  auto line_of = [&](const std::string &s) {
    if (line_start >= s.size()) return std::string("(end)");
    size_t end = s.find('\n', line_start);
    return ::testing::PrintToString(
        s.substr(line_start, end == std::string::npos ? std::string::npos : end - line_start + 1));
  };
  return ::testing::AssertionFailure()
         << what << " differs from line " << line << " on (byte " << at << "): expected "
         << line_of(expected) << ", got " << line_of(actual) << "; sizes " << expected.size()
         << " and " << actual.size();
}

const std::string &golden_dir() {
  static const std::string dir = real_path(std::string(OZKIT_SOURCE_DIR) + "/tests/data/golden");
  return dir;
}

bool golden_writing() {
  const char *bin = getenv("OZKIT_GOLDEN_WRITE");
  return bin != nullptr && *bin != '\0';
}

std::string golden_program(const std::string &name) {
  if (golden_writing()) return std::string(getenv("OZKIT_GOLDEN_WRITE")) + "/" + name;
  if (name == "oztokens") return OZTOKENS_PATH;
  if (name == "ozfiles") return OZFILES_PATH;
  if (name == "ozwhere") return OZWHERE_PATH;
  return OZINDEX_PATH;
}

std::string expected_path(const std::string &name) { return golden_dir() + "/expected/" + name; }

golden_result run_golden(const std::string &name, const strings &args, const std::string &start,
                         const std::string &root, bool merged, const run_options &base) {
  const std::string program = golden_program(name);
  run_options o = base;
  o.cwd = start;
  // The C library's own messages (from option parsing) in one language.
  o.env["LC_ALL"] = "C";
  o.unset_env.push_back("OZPATH");
  o.unset_env.push_back("POSIXLY_CORRECT");
  o.merge_stderr = merged;
  strings argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  run_result r = run_program(argv, o);
  golden_result g;
  g.status = r.status;
  (merged ? g.both : g.out) = r.out;
  g.err = r.err;
  for (std::string *text : {&g.out, &g.err, &g.both}) {
    replace_all(text, program, name);
    replace_all(text, root, "<golden>");
  }
  return g;
}

const std::vector<token_case> &token_cases() {
  static const std::vector<token_case> cases = {
      {"plain", {"-m", "maps/golden.map", "tree"}},
      // No operand: the working directory, here the tree itself.
      {"no-operand", {"-m", "../maps/golden.map"}, "tree"},
      // "C" and "C++" share one default: both options reach every C file.
      {"c-options", {"-m", "maps/golden.map", "-l", "C:-k.-", "-l", "C++:-u", "tree"}},
      {"c-keep-ignore", {"-m", "maps/golden.map", "-l", "C:--keep=.$", "-l", "C++:--ignore=$",
                         "tree"}},
      {"asm-comment", {"-m", "maps/golden.map", "-l", "asm:-c;", "-l", "asm:-u", "tree"}},
      {"asm-keep", {"-m", "maps/golden.map", "-l", "asm:-k$", "tree"}},
      {"asm-ignore", {"-m", "maps/golden.map", "-l", "asm:--ignore=$", "tree"}},
      {"asm-no-cpp", {"-m", "maps/golden.map", "-l", "asm:-n", "tree"}},
      {"asm-hash-comment", {"-m", "maps/golden.map", "-l", "asm:--comment=#", "tree"}},
      {"text-options", {"-m", "maps/golden.map", "-l", "text:-i-.", "-l", "text:-xA", "tree"}},
      {"text-latin1", {"-m", "maps/golden.map", "-l", "text:-x\xfc\xe9", "-l", "text:-i\xd7",
                       "tree"}},
      // Options on the map's lines, a line whose "#" starts a comment, and
      // "**" for the file that no pattern names.
      {"map-options", {"-m", "maps/options.map", "tree"}},
      {"include-langs", {"-m", "maps/golden.map", "-i", "C asm", "tree"}},
      {"exclude-langs", {"-m", "maps/golden.map", "-x", "asm", "-x", "none", "tree"}},
      // Files named more than once and under other spellings are one member,
      // and map order still rules over operand order.
      {"operands", {"-m", "maps/golden.map", "tree/docs", "tree/a.c", "tree/asm/boot.S",
                    "./tree/a.c", "tree/deep/../a-b.c", "tree/deep/a"}},
      {"prune", {"-m", "maps/golden.map", "-p", "tree/deep tree/a.c", "-p", "docs", "tree",
                 "tree/deep/z.c"}},
      {"messages", {"-m", "maps/broken.map", "tree/missing.c", "tree", "tree/no/such"}},
      // Tokens far longer than any buffer or arena chunk, kept whole.
      {"long-tokens", {"-m", "maps/golden.map", "long"}},
  };
  return cases;
}

void check_token_case(const token_case &c, const strings &jobs) {
  SCOPED_TRACE("oztokens case " + c.name);
  strings args = jobs;
  args.insert(args.end(), c.args.begin(), c.args.end());
  const std::string start = golden_dir() + "/" + c.start;
  const std::string base = expected_path("oztokens/" + c.name);
  golden_result apart = run_golden("oztokens", args, start, golden_dir(), false);
  EXPECT_EQ(apart.status, 0);
  const bool messages = !apart.err.empty() || exists(base + ".both");
  golden_result merged;
  if (messages) merged = run_golden("oztokens", args, start, golden_dir(), true);
  if (golden_writing()) {
    write_file(base + ".out", apart.out);
    write_file(base + ".err", apart.err);
    if (!apart.err.empty()) write_file(base + ".both", merged.both);
    return;
  }
  EXPECT_TRUE(same_text("standard output", expected_text(base + ".out"), apart.out));
  EXPECT_TRUE(same_text("standard error", expected_text(base + ".err"), apart.err));
  if (messages) {
    EXPECT_TRUE(same_text("the two streams together", expected_text(base + ".both"), merged.both));
  }
}

bool copy_tree(const std::string &from, const std::string &to, std::string *trouble) {
  // Open to everyone whatever the umask, for runs as another user.
  if ((mkdir(to.c_str(), 0755) != 0 && errno != EEXIST) || chmod(to.c_str(), 0755) != 0) {
    *trouble += "can't make " + to + "\n";
    return false;
  }
  DIR *d = opendir(from.c_str());
  if (d == nullptr) {
    *trouble += "can't read " + from + "\n";
    return false;
  }
  bool ok = true;
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string source = from + "/" + name, target = to + "/" + name;
    struct stat st;
    if (lstat(source.c_str(), &st) != 0) {
      *trouble += "can't stat " + source + "\n";
      ok = false;
    } else if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      ssize_t n = readlink(source.c_str(), buf, sizeof buf);
      if (n < 0 || symlink(std::string(buf, static_cast<size_t>(n)).c_str(), target.c_str())) {
        *trouble += "can't copy the link " + source + "\n";
        ok = false;
      }
    } else if (S_ISDIR(st.st_mode)) {
      ok = copy_tree(source, target, trouble) && ok;
    } else if (S_ISREG(st.st_mode)) {
      write_file(target, read_file(source));
      if (chmod(target.c_str(), 0644) != 0) ok = false;
    } else {
      *trouble += "not a file, link or directory: " + source + "\n";
      ok = false;
    }
  }
  closedir(d);
  return ok;
}

bool check_unreadable_case(const strings &jobs, std::string *why_not) {
  run_options as_user;
  as_user.user = unprivileged_user();
  if (as_user.user.empty()) {
    *why_not = "root, and no user to switch to";
    return false;
  }
  temp_dir copy;
  std::string trouble;
  if (chmod(copy.path().c_str(), 0755) != 0 ||
      !copy_tree(golden_dir() + "/tree", copy / "tree", &trouble) ||
      !copy_tree(golden_dir() + "/maps", copy / "maps", &trouble)) {
    ADD_FAILURE() << trouble;
    return true;
  }
  // A member that cannot be opened (its message stands where its tokens
  // would) and a directory that cannot be entered (reported by the walk).
  // The directory is its parent's only one, so the walk comes to it from
  // the same place whatever order the file system lists names in.
  EXPECT_EQ(chmod((copy / "tree/docs/a.txt").c_str(), 0), 0);
  EXPECT_EQ(chmod((copy / "tree/cxx/sub").c_str(), 0), 0);

  strings args = jobs;
  for (const char *a : {"-m", "maps/golden.map", "tree"}) args.push_back(a);
  golden_result apart = run_golden("oztokens", args, copy.path(), copy.path(), false, as_user);
  // The switched user may reach neither the build (a home directory shut to
  // others) nor a copy of the program: nothing ran, so nothing can be said.
  if (apart.status >= 124 && apart.status <= 127 && apart.out.empty()) {
    *why_not = "the user " + as_user.user + " cannot run the program from its build directory";
    return false;
  }
  golden_result merged = run_golden("oztokens", args, copy.path(), copy.path(), true, as_user);
  const std::string base = expected_path("oztokens/unreadable");
  if (golden_writing()) {
    write_file(base + ".out", apart.out);
    write_file(base + ".err", apart.err);
    write_file(base + ".both", merged.both);
    return true;
  }
  EXPECT_EQ(apart.status, 0);
  EXPECT_TRUE(same_text("standard output", expected_text(base + ".out"), apart.out));
  EXPECT_TRUE(same_text("standard error", expected_text(base + ".err"), apart.err));
  EXPECT_TRUE(same_text("the two streams together", expected_text(base + ".both"), merged.both));
  return true;
}
