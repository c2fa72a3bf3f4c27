// ozindex from the outside: the built program run in temporary trees, its
// databases read back with ozfiles, its walk compared with oztokens'.  Most
// of it is about the write: whatever goes wrong, the database that was
// there before stays as it was and no temporary file is left behind.
//
// Runs that must stop half-way read their map from a FIFO: the temporary
// file exists before the map is read, so once it has appeared the run waits
// for the test, which then signals it or feeds it the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/index_reads.h"
#include "tests/support/oz_writer.h"
#include "tests/support/process.h"
#include "tests/support/sanitizers.h"

namespace {

using strings = std::vector<std::string>;

const std::string program = OZINDEX_PATH;
const std::string try_help = "Try `" + program + " --help' for more information.\n";

std::string message(const std::string &text) { return program + ": " + text + "\n"; }

// A hung run ends with SIGALRM instead of hanging the suite.
constexpr unsigned hang_guard = 120;

// The test runner's own OZPATH must not leak into the runs.
run_options clean(run_options options) {
  if (!options.env.count("OZPATH")) options.unset_env.push_back("OZPATH");
  options.unset_env.push_back("POSIXLY_CORRECT");
  if (options.time_limit == 0) options.time_limit = hang_guard;
  return options;
}

run_result run(const std::string &exe, const strings &args, const run_options &options) {
  strings argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, clean(options));
}

run_result ozindex(const strings &args, const run_options &options = {}) {
  return run(program, args, options);
}

run_result oztokens(const strings &args, const run_options &options = {}) {
  return run(OZTOKENS_PATH, args, options);
}

strings split_lines(const std::string &text) {
  strings out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// The members of database DB as ozfiles lists them from CWD, one per line;
// the empty line of an empty list is no member.
strings members(const std::string &db, const std::string &cwd) {
  run_options o;
  o.cwd = cwd;
  run_result r = run(OZFILES_PATH, {"-f", db, "-S", "newline"}, o);
  EXPECT_EQ(r.err, "") << db;
  EXPECT_EQ(r.status, 0) << db;
  strings out = split_lines(r.out);
  out.erase(std::remove(out.begin(), out.end(), ""), out.end());
  return out;
}

// The names in DIR, sorted, "." and ".." left out.
strings listing(const std::string &dir) {
  strings out;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return {"(can't list " + dir + ")"};
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The temporary files of BASE in DIR: ".BASE." and twelve hex digits.
strings temporaries(const std::string &dir, const std::string &base) {
  strings out;
  const std::string prefix = "." + base + ".";
  for (const auto &name : listing(dir))
    if (name.size() == prefix.size() + 12 && name.compare(0, prefix.size(), prefix) == 0 &&
        name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos)
      out.push_back(name);
  return out;
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

bool is_link(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string link_text(const std::string &path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

// Waits, while P runs, until DIR holds a temporary file of BASE; false when
// P ended first.
bool temporary_appears(const std::string &dir, const std::string &base, running_program &p) {
  while (temporaries(dir, base).empty()) {
    if (!p.running()) return false;
    usleep(1000);
  }
  return true;
}

// Writes TEXT into FIFO once P has it open for reading, and closes it;
// false when P ended first.
template <typename program_run>
bool feed(const std::string &fifo, const std::string &text, program_run &p) {
  int fd;
  while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
    if (errno != ENXIO || !p.running()) return false;
    usleep(1000);
  }
  fcntl(fd, F_SETFL, 0);
  bool whole = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return whole;
}

struct ozindex_run : ::testing::Test {
  temp_dir tree, maps;
  run_options here;  // runs start in the tree

  void SetUp() override { here.cwd = tree.path(); }
  std::string map(const std::string &text, const std::string &name = "map") {
    return maps.file(name, text);
  }
  // Writes a database of a tree of its own at PATH, so that it differs
  // from anything indexed in the test's tree.
  std::string earlier_database(const std::string &path) {
    unlink(path.c_str());  // a database of the test's own would be replaced with a notice
    temp_dir other;
    other.file("earlier.txt", "earlier words\n");
    run_result r = ozindex({"-o", path, other.path()});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::string bytes = read_file(path);
    EXPECT_GT(bytes.size(), 42u);
    return bytes;
  }
  // What a run given a map and operands says as it replaces DB, a database
  // that earlier_database wrote.
  static std::string replaced(const std::string &db) {
    return message("notice: rebuilding `" + db +
                   "' in full: the map and the operands changed since it was built");
  }
  // The tree and the maps made readable for an unprivileged user.
  void open_to_all() {
    ASSERT_EQ(chmod(tree.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(maps.path().c_str(), 0755), 0);
  }
};

bool can_drop_privileges() { return !unprivileged_user().empty(); }

// ---- Command line ------------------------------------------------------

// Every error leaves the earlier database as it was and nothing beside it,
// also the errors found after the temporary file was made (the map's).
TEST_F(ozindex_run, command_line_errors_end_with_status_1_and_touch_nothing) {
  std::string m = map("*.t text\n");
  tree.file("a.t", "alpha\n");
  const std::string earlier = earlier_database(tree / "OZ");
  const strings before = listing(tree.path());
  struct {
    strings args;
    std::string err;
  } cases[] = {
      {{"--bogus"}, program + ": unrecognized option '--bogus'\n" + try_help},
      {{"-Q"}, program + ": invalid option -- 'Q'\n" + try_help},
      {{"-o"}, program + ": option requires an argument -- 'o'\n" + try_help},
      {{"--output"}, program + ": option '--output' requires an argument\n" + try_help},
      {{"-m"}, program + ": option requires an argument -- 'm'\n" + try_help},
      {{"-i", "C", "-x", "asm"}, message("can't mix --include and --exclude options")},
      {{"-x", "text", "--include=C"}, message("can't mix --include and --exclude options")},
      {{"-l", "pascal:-x"}, message("unrecognized language: `pascal'") + try_help},
      {{"-m", m, "-l", "text:-q"}, program + ": invalid option -- 'q'\n" + try_help},
      {{"-m", maps / "none.map"},
       message("can't open language map file `" + (maps / "none.map") +
               "': No such file or directory")},
      {{"-m", maps / "none.map", "-o", "elsewhere"},
       message("can't open language map file `" + (maps / "none.map") +
               "': No such file or directory")},
      {{"-m", m, "-o", "no/such/dir/OZ"},
       message("can't write `no/such/dir/OZ': No such file or directory")},
  };
  for (auto &c : cases) {
    run_result r = ozindex(c.args, here);
    std::string shown = testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(listing(tree.path()), before) << shown;
    EXPECT_TRUE(read_file(tree / "OZ") == earlier) << shown;
  }
}

// Where the database goes: -o, else the first name in OZPATH, else OZ, all
// from the directory the run starts in, which is never searched upward.
TEST_F(ozindex_run, the_output_is_o_else_the_first_name_in_ozpath_else_oz) {
  std::string m = map("*.t text\n");
  tree.file("a.t", "alpha\n");
  tree.dir("out");
  tree.dir("sub");
  const std::string absolute = tree / "out/absolute";
  struct {
    strings args;
    const char *ozpath;  // null: unset
    std::string cwd;     // below the tree
    std::string written;  // below the tree
  } cases[] = {
      {{}, nullptr, "", "OZ"},
      {{}, "", "", "OZ"},
      {{}, ";", "", "OZ"},
      {{}, "idx", "", "idx"},
      {{}, ";;idx;other", "", "idx"},
      {{}, "out/db;other", "", "out/db"},
      {{}, absolute.c_str(), "sub", "out/absolute"},
      {{"-o", "mine"}, "idx", "", "mine"},
      {{"--output=mine"}, nullptr, "", "mine"},
      {{"--output", "mine"}, nullptr, "", "mine"},
      {{"--out=mine"}, nullptr, "", "mine"},
      {{"-oout/mine"}, nullptr, "", "out/mine"},
      {{"-o", "../out/up"}, nullptr, "sub", "out/up"},
      {{}, nullptr, "sub", "sub/OZ"},  // tree/OZ stands above: not used
  };
  for (auto &c : cases) {
    // A database above the start directory, which must stay as it is.
    const std::string above = earlier_database(tree / "OZ");
    run_options o = here;
    o.cwd = tree / c.cwd;
    if (c.ozpath != nullptr) o.env["OZPATH"] = c.ozpath;
    strings args = c.args;
    args.insert(args.end(), {"-m", m, tree.path()});
    std::string shown = testing::PrintToString(c.args) + " OZPATH=" +
                        (c.ozpath ? c.ozpath : "(unset)") + " in " + c.cwd;
    run_result r = ozindex(args, o);
    EXPECT_EQ(r.err, c.written == "OZ" ? replaced("OZ") : "") << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(members(tree / c.written, tree.path()), strings{"a.t"}) << shown;
    if (c.written != "OZ") {
      EXPECT_TRUE(read_file(tree / "OZ") == above) << shown;
      ASSERT_EQ(unlink((tree / c.written).c_str()), 0) << shown;
    }
  }
}

TEST_F(ozindex_run, operands_default_to_the_current_directory) {
  std::string m = map("*.t text\n");
  tree.file("a.t", "alpha\n");
  tree.file("sub/b.t", "beta\n");
  temp_dir out;
  ASSERT_EQ(ozindex({"-m", m, "-o", out / "bare"}, here).status, 0);
  ASSERT_EQ(ozindex({"-m", m, "-o", out / "dot", "."}, here).status, 0);
  EXPECT_EQ(members(out / "bare", tree.path()), (strings{"a.t", "sub/b.t"}));
  EXPECT_TRUE(read_file(out / "bare") == read_file(out / "dot"));
}

TEST_F(ozindex_run, nothing_is_written_to_standard_output) {
  std::string m = map("*.t text\n");
  tree.file("a.t", "alpha\n");
  run_options full = here;
  full.stdout_path = "/dev/full";
  run_result r = ozindex({"-m", m}, full);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(members(tree / "OZ", tree.path()), strings{"a.t"});
}

// ---- The members are those that oztokens scans ---------------------------

TEST_F(ozindex_run, ozfiles_lists_the_members_that_oztokens_scans) {
  // Every file holds one word of its own, so oztokens' token stream names
  // the files it scanned, in its order.
  std::map<std::string, std::string> file_of;
  for (const char *name :
       {"a.c", "b.txt", "README", ".hidden.txt", "notes.md", "odd.unknown", "lib.cc",
        "sub/c.h", "sub/d.s", "sub/deep/e.txt", "pruned/f.txt", "keep/pruned/g.txt",
        "other/h.c", "other/i.t"}) {
    std::string word = "w_";
    for (char ch : std::string(name)) word += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    tree.file(name, word + "\n");
    file_of[word] = name;
  }
  std::string m = map("*.s asm\n*.t text\n*.unknown text\n*.txt text\n");
  std::string all = map("*.c C\n** text\n", "all.map");
  const strings cases[] = {
      {},
      {"."},
      {"-i", "text"},
      {"-x", "C"},
      {"-i", "C asm"},
      {"--include=C++"},
      {"-p", "pruned"},
      {"-p", "pruned sub/deep"},
      {"-d", "nonsense"},
      {"-m", m},
      {"-m", m, "-x", "asm"},
      {"-m", all},
      {"-m", all, "-i", "text"},
      {"sub", "a.c"},
      {"-p", "sub/deep", "sub", "other"},
      {"-l", "text:-i-", "--lang-map=" + m},
  };
  // The default map's members, written out once so that the comparison
  // below cannot pass on two empty lists.
  EXPECT_EQ(oztokens({}, here).out,
            "w_a_c\nw_other_h_c\nw_sub_c_h\nw_lib_cc\nw_sub_d_s\nw__hidden_txt\nw_b_txt\n"
            "w_pruned_f_txt\nw_keep_pruned_g_txt\nw_sub_deep_e_txt\nw_notes_md\nw_README\n");
  for (const auto &args : cases) {
    std::string shown = testing::PrintToString(args);
    run_result tokens = oztokens(args, here);
    ASSERT_EQ(tokens.status, 0) << shown << tokens.err;
    EXPECT_EQ(tokens.err, "") << shown;
    strings scanned;
    for (const auto &word : split_lines(tokens.out)) {
      ASSERT_TRUE(file_of.count(word)) << shown << ": " << word;
      scanned.push_back(file_of[word]);
    }

    temp_dir out;
    strings with_output = args;
    with_output.insert(with_output.begin(), {"-o", out / "OZ"});
    run_result r = ozindex(with_output, here);
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(members(out / "OZ", tree.path()), scanned) << shown;
  }
}

// ---- Every name of a file ------------------------------------------------

// Waits until the clock is into a later second than every file made so far:
// an update trusts only what a build read of files older than its start.
void let_a_second_pass() { usleep(1050 * 1000); }

// One file under four names: its own, a hard link in another directory, a
// symbolic link from a third (a file of one directory reached from
// another, as a tree's tests link to its sources) and a symbolic link that
// the map binds to another language.  Each name is a member, found by
// ozfiles and ozwhere; the names bound alike share one read of the file.
// Thirty files between the names of one binding put them far apart in
// member order, farther than the members scanned side by side.
TEST_F(ozindex_run, every_name_of_a_file_is_a_member_and_the_file_is_read_once_per_binding) {
  std::string m = map("*.c C\n*.txt text\n");
  tree.file("arch/pseries/vphn.c", "int vphn_call(void);  /* comment_word */\n\nint shared;\n");
  tree.dir("other");
  ASSERT_EQ(link((tree / "arch/pseries/vphn.c").c_str(), (tree / "other/copy.c").c_str()), 0);
  tree.link("tools/vphn/vphn.c", "../../arch/pseries/vphn.c");
  tree.link("docs/vphn.txt", "../arch/pseries/vphn.c");
  tree.file("lone.c", "int lone;\n");
  strings fillers;
  for (int i = 0; i < 30; i++) {
    char name[32];
    snprintf(name, sizeof name, "b/fill/f%02d.c", i);
    tree.file(name, "int filler;\n");
    fillers.push_back(name);
  }
  // Member order: map line, then depth, then names.
  strings expected = {"lone.c", "other/copy.c", "arch/pseries/vphn.c"};
  expected.insert(expected.end(), fillers.begin(), fillers.end());
  expected.insert(expected.end(), {"tools/vphn/vphn.c", "docs/vphn.txt"});
  // Read once as C (under its first name in member order), once as text.
  strings read = {"lone.c", "other/copy.c"};
  read.insert(read.end(), fillers.begin(), fillers.end());
  read.push_back("docs/vphn.txt");
  const strings c_names = {"other/copy.c", "arch/pseries/vphn.c", "tools/vphn/vphn.c"};

  for (const char *jobs : {"1", "2", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    unlink((tree / "OZ").c_str());
    run_result r = ozindex({"-v", "-m", m, "-j", jobs}, here);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    index_reads said = split_reads(r.err, program);
    EXPECT_EQ(said.names, read);
    // Nothing is hidden, so nothing to warn of.
    EXPECT_EQ(said.messages, "");
    EXPECT_EQ(members(tree / "OZ", tree.path()), expected);

    struct {
      strings args;
      std::string out;
    } queries[] = {
        {{"-S", "newline", "vphn.c"}, "arch/pseries/vphn.c\ntools/vphn/vphn.c\n"},
        {{"-S", "newline", "*vphn*"},
         "arch/pseries/vphn.c\ntools/vphn/vphn.c\ndocs/vphn.txt\n"},
    };
    for (const auto &q : queries) {
      run_result f = run(OZFILES_PATH, q.args, here);
      EXPECT_EQ(f.out, q.out) << testing::PrintToString(q.args);
      EXPECT_EQ(f.err, "");
    }
    std::string all_four, lines, comment_lines;
    for (const auto &n : c_names) {
      all_four += n + "\n";
      lines += n + ":1:int vphn_call(void);  /* comment_word */\n";
      comment_lines += n + ":3:int shared;\n";
    }
    all_four += "docs/vphn.txt\n";
    struct {
      strings args;
      std::string out;
    } lookups[] = {
        {{"-S", "newline", "-F", "vphn_call"}, all_four},
        // The text scanner reads comments; the C scanner does not.
        {{"-S", "newline", "-F", "comment_word"}, "docs/vphn.txt\n"},
        {{"-n", "vphn_call"}, lines + "docs/vphn.txt:1:int vphn_call(void);  /* comment_word */\n"},
        {{"-n", "shared"}, comment_lines + "docs/vphn.txt:3:int shared;\n"},
    };
    for (const auto &q : lookups) {
      run_result w = run(OZWHERE_PATH, q.args, here);
      EXPECT_EQ(w.out, q.out) << testing::PrintToString(q.args);
      EXPECT_EQ(w.err, "") << testing::PrintToString(q.args);
      EXPECT_EQ(w.status, 0) << testing::PrintToString(q.args);
    }
  }
  // oztokens keeps one name per binding, the one met last, and says that the
  // text name's scan differs from it.
  run_result t = oztokens({"-m", m, "-j", "1", "lone.c", "other", "arch", "tools", "docs"}, here);
  EXPECT_EQ(t.out, "int\nlone\nint\nvphn_call\nvoid\nint\nshared\n"
                   "int\nvphn_call\nvoid\ncomment_word\nint\nshared\n");
  EXPECT_EQ(t.err, std::string(OZTOKENS_PATH) + ": warning: `" + real_path(tree.path()) +
                       "/docs/vphn.txt' and `" + real_path(tree.path()) +
                       "/tools/vphn/vphn.c' are the same file, but yield different scans!\n");
}

// A file that cannot be opened: every name of it is a member that holds no
// token and is marked as failed, and each binding's attempt is reported
// once.  The update that can read it again (root's, which reads a file of
// mode 0 without changing it) reads it for every name and writes what a
// full build writes.
TEST_F(ozindex_run, a_file_that_cannot_be_read_fails_for_every_name_and_is_reported_once) {
  if (!can_drop_privileges()) GTEST_SKIP() << "root, and no user to switch to";
  std::string m = map("*.t text\n*.u text\n");
  tree.file("dir/secret.t", "hidden\n");
  tree.dir("other");
  ASSERT_EQ(link((tree / "dir/secret.t").c_str(), (tree / "other/hard.t").c_str()), 0);
  tree.link("sym.t", "dir/secret.t");
  tree.link("secret.u", "dir/secret.t");
  tree.file("z.t", "omega\n");
  open_to_all();
  ASSERT_EQ(chmod((tree / "dir/secret.t").c_str(), 0), 0);
  ASSERT_EQ(chmod(tree.path().c_str(), 0777), 0);  // room for the database
  let_a_second_pass();
  run_options as_user = here;
  as_user.user = unprivileged_user();
  for (const char *jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    unlink((tree / "OZ").c_str());
    run_result r = ozindex({"-m", m, "-j", jobs}, as_user);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, message("can't open `sym.t': Permission denied") +
                         message("can't open `secret.u': Permission denied"));
    EXPECT_EQ(members(tree / "OZ", tree.path()),
              (strings{"sym.t", "z.t", "dir/secret.t", "other/hard.t", "secret.u"}));
    run_result w = run(OZWHERE_PATH, {"-F", "-S", "newline", "hidden", "omega"}, here);
    EXPECT_EQ(w.out, "z.t\n");
  }
  // The failure is every name's: each is read again.
  run_result update = ozindex({"-m", m, "--verbose"}, here);
  ASSERT_EQ(update.status, 0) << update.err;
  index_reads said = split_reads(update.err, program);
  EXPECT_EQ(said.names, (strings{"sym.t", "secret.u"}));
  EXPECT_EQ(said.messages, "");
  run_result w = run(OZWHERE_PATH, {"-F", "-S", "newline", "hidden"}, here);
  EXPECT_EQ(w.out, "sym.t\ndir/secret.t\nother/hard.t\nsecret.u\n");
  ASSERT_EQ(ozindex({"-m", m, "--full", "-o", maps / "full"}, here).status, 0);
  EXPECT_TRUE(read_file(tree / "OZ") == read_file(maps / "full"))
      << "the update differs from a full build";
}

// ---- The safe write ----------------------------------------------------

// A tree whose database is larger than one indexed before: the new file
// cannot fit where the old one was.
struct growing_tree : ozindex_run {
  std::string m, earlier, fresh;
  void SetUp() override {
    ozindex_run::SetUp();
    m = map("*.t text\n");
    earlier = earlier_database(tree / "OZ");
    for (int i = 0; i < 200; i++)
      tree.file("f" + std::to_string(i) + ".t",
                "word" + std::to_string(i) + " other" + std::to_string(i) + "\n");
    // The database that the tree gives, written elsewhere first.
    temp_dir out;
    run_result r = ozindex({"-m", m, "-o", out / "OZ"}, here);
    ASSERT_EQ(r.status, 0) << r.err;
    fresh = read_file(out / "OZ");
    ASSERT_GT(fresh.size(), earlier.size() + 4096);
  }
};

TEST_F(growing_tree, a_file_size_limit_fails_the_write_and_keeps_the_earlier_database) {
  // That runtime writes half a megabyte to a file of its own before main, and
  // the limit of 0 bytes kills it there with SIGXFSZ: the program never runs.
  if (under_thread_sanitizer())
    GTEST_SKIP() << "the thread sanitizer's runtime is killed by the file-size limit";
  const strings before = listing(tree.path());
  const long long limits[] = {0, 1, static_cast<long long>(earlier.size()), 4096,
                              static_cast<long long>(fresh.size()) - 1};
  for (long long limit : limits) {
    run_options limited = here;
    limited.file_size_limit = limit;
    run_result r = ozindex({"-m", m}, limited);
    EXPECT_EQ(r.err, replaced("OZ") + message("can't write `OZ': File too large")) << limit;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1) << limit;
    EXPECT_TRUE(read_file(tree / "OZ") == earlier) << limit;
    EXPECT_EQ(listing(tree.path()), before) << limit;
  }
  // Exactly the size it needs is enough.
  run_options limited = here;
  limited.file_size_limit = static_cast<long long>(fresh.size());
  run_result r = ozindex({"-m", m}, limited);
  EXPECT_EQ(r.err, replaced("OZ"));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(read_file(tree / "OZ") == fresh);
  EXPECT_EQ(listing(tree.path()), before);
}

// Permissions count only for the unprivileged: as root the runs switch user.
TEST_F(growing_tree, a_directory_that_cannot_be_written_fails_before_anything_changes) {
  if (!can_drop_privileges()) GTEST_SKIP() << "root, and no user to switch to";
  open_to_all();
  tree.dir("out");
  const std::string out_earlier = earlier_database(tree / "out/OZ");
  ASSERT_EQ(chmod((tree / "out").c_str(), 0555), 0);
  const strings before = listing(tree / "out");
  run_options as_user = here;
  as_user.user = unprivileged_user();
  for (const char *target : {"out/OZ", "out/new"}) {
    run_result r = ozindex({"-m", m, "-o", target}, as_user);
    EXPECT_EQ(r.err, message(std::string("can't create a temporary file beside `") + target +
                             "': Permission denied"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(tree / "out/OZ") == out_earlier);
    EXPECT_EQ(listing(tree / "out"), before);
  }
}

// In a sticky directory the temporary file can be made but not renamed
// over a database that someone else owns.
TEST_F(growing_tree, a_rename_that_fails_removes_the_temporary_file) {
  if (geteuid() != 0 || !can_drop_privileges())
    GTEST_SKIP() << "needs a database owned by another user";
  open_to_all();
  tree.dir("shared");
  const std::string shared_earlier = earlier_database(tree / "shared/OZ");
  ASSERT_EQ(chmod((tree / "shared").c_str(), 01777), 0);
  const strings before = listing(tree / "shared");
  run_options as_user = here;
  as_user.user = unprivileged_user();
  run_result r = ozindex({"-m", m, "-o", "shared/OZ"}, as_user);
  EXPECT_EQ(r.err, replaced("shared/OZ") +
                       message("can't replace `shared/OZ': Operation not permitted"));
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(read_file(tree / "shared/OZ") == shared_earlier);
  EXPECT_EQ(listing(tree / "shared"), before);
}

// Whoever may write a shared directory knows the pid of a run it watches
// start and the clock; names made from those alone (with the number of the
// attempt) can all be taken before the run tries them.  The child plants
// every such name for its own pid around the present second, then becomes
// ozindex.
TEST_F(ozindex_run, temporary_names_cannot_be_taken_in_advance) {
  tree.file("a.t", "alpha\n");
  const std::string m = map("*.t text\n");
  ASSERT_EQ(chmod(tree.path().c_str(), 01777), 0);
  const std::string err_path = maps / "err";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(tree.path().c_str()) != 0) _exit(120);
    unsigned long self = static_cast<unsigned long>(getpid());
    unsigned long now = static_cast<unsigned long>(time(nullptr));
    for (unsigned long second = now - 1; second <= now + 2; second++)
      for (unsigned long attempt = 0; attempt < 100; attempt++) {
        unsigned long noise = self * 2654435761u ^ second ^ (attempt * 40503u) ^ attempt << 20;
        char name[32];
        snprintf(name, sizeof name, ".OZ.%06lx", noise & 0xFFFFFF);
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) close(fd);
      }
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(err, 2) < 0) _exit(121);
    execl(program.c_str(), program.c_str(), "-m", m.c_str(), static_cast<char *>(nullptr));
    _exit(122);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(read_file(err_path), "");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(members(tree / "OZ", tree.path()), strings{"a.t"});
  EXPECT_TRUE(temporaries(tree.path(), "OZ").empty());
}

TEST_F(ozindex_run, a_signal_removes_the_temporary_file_and_ends_the_run) {
  tree.file("a.t", "alpha\n");
  const std::string fifo = maps / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool had_one : {true, false}) {
      std::string shown = std::string(strsignal(sig)) + (had_one ? ", over a database" : "");
      std::string earlier;
      if (had_one) earlier = earlier_database(tree / "OZ");
      const strings before = listing(tree.path());
      running_program p({program, "-m", fifo}, clean(here));
      ASSERT_TRUE(temporary_appears(tree.path(), "OZ", p)) << shown << p.wait().err;
      ASSERT_TRUE(p.signal(sig));
      run_result r = p.wait();
      EXPECT_EQ(r.status, 128 + sig) << shown << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(listing(tree.path()), before) << shown;
      if (had_one) {
        EXPECT_TRUE(read_file(tree / "OZ") == earlier) << shown;
      }
      unlink((tree / "OZ").c_str());
    }
  }
}

TEST_F(ozindex_run, an_interrupt_ignored_before_the_run_stays_ignored) {
  tree.file("a.t", "alpha\n");
  const std::string fifo = maps / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string earlier = earlier_database(tree / "OZ");
  run_options ignoring = clean(here);
  ignoring.ignored_signals = {SIGINT};
  running_program p({program, "-m", fifo}, ignoring);
  ASSERT_TRUE(temporary_appears(tree.path(), "OZ", p)) << p.wait().err;
  ASSERT_TRUE(p.signal(SIGINT));  // discarded at once: it is ignored
  ASSERT_TRUE(feed(fifo, "*.t text\n", p)) << p.wait().err;
  run_result r = p.wait();
  EXPECT_EQ(r.err, replaced("OZ"));
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(read_file(tree / "OZ") == earlier);
  EXPECT_EQ(members(tree / "OZ", tree.path()), strings{"a.t"});
  EXPECT_EQ(listing(tree.path()), (strings{"OZ", "a.t"}));
}

// ---- What may be replaced, and where the new file goes -------------------

TEST_F(ozindex_run, refuses_to_replace_what_is_not_an_oz_database) {
  std::string m = map("*.t text\n");
  tree.file("a.t", "alpha\n");
  tree.file("README", "Read me first.\n");
  tree.file("empty");
  tree.file("half", "\xCF");
  tree.file("wrong-magic", std::string("\xDA\xCF\0\x04", 4) + std::string(60, '\0'));
  tree.dir("dir");
  ASSERT_EQ(mkfifo((tree / "fifo").c_str(), 0644), 0);
  tree.link("to-readme", "README");
  tree.link("loop", "loop");
  const std::map<std::string, std::string> contents = {
      {"README", "Read me first.\n"}, {"empty", ""}, {"half", "\xCF"},
      {"wrong-magic", read_file(tree / "wrong-magic")}};
  const strings before = listing(tree.path());
  struct {
    std::string target;
    std::string err;
  } cases[] = {
      {"README", "refusing to replace `README': it is not an OZ database"},
      {"./README", "refusing to replace `./README': it is not an OZ database"},
      {tree / "README", "refusing to replace `" + (tree / "README") + "': it is not an OZ database"},
      {"empty", "refusing to replace `empty': it is not an OZ database"},
      {"half", "refusing to replace `half': it is not an OZ database"},
      {"wrong-magic", "refusing to replace `wrong-magic': it is not an OZ database"},
      {"to-readme", "refusing to replace `to-readme': it is not an OZ database"},
      // A FIFO without a writer must not hold the run.
      {"fifo", "refusing to replace `fifo': it is not an OZ database"},
      {"dir", "can't write `dir': Is a directory"},
      {"dir/", "can't write `dir/': Is a directory"},
      {"loop", "can't resolve `loop': Too many levels of symbolic links"},
  };
  for (auto &c : cases) {
    run_result r = ozindex({"-m", m, "-o", c.target}, here);
    EXPECT_EQ(r.err, message(c.err)) << c.target;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1) << c.target;
    EXPECT_EQ(listing(tree.path()), before) << c.target;
    EXPECT_EQ(listing(tree / "dir"), strings{}) << c.target;
    for (const auto &[name, content] : contents)
      EXPECT_TRUE(read_file(tree / name) == content) << c.target << " changed " << name;
  }
  struct stat st;
  ASSERT_EQ(lstat((tree / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(is_link(tree / "to-readme"));
}

// What starts with the magic is a database, damaged or written by another
// indexer, and may be indexed over.
TEST_F(ozindex_run, replaces_an_oz_database_whoever_wrote_it) {
  std::string m = map("*.t text\n");
  tree.file("a.t", "alpha\n");
  oz_tree names_only;
  names_only.add(tree / "gone.t");
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"ours", earlier_database(maps / "ours")},
      {"names-only", oz_database_bytes(names_only.entries())},
      {"damaged", std::string("\xCF\xDA", 2)},
  };
  for (const auto &c : cases) {
    tree.file(c.name, c.bytes);
    run_result r = ozindex({"-m", m, "-o", c.name}, here);
    // Only ozindex's own database says what it was built with.
    EXPECT_EQ(r.err, c.name == std::string("ours") ? replaced(c.name) : "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(members(tree / c.name, tree.path()), strings{"a.t"}) << c.name;
    EXPECT_TRUE(temporaries(tree.path(), c.name).empty()) << c.name;
  }
}

// A target that is a symbolic link: the database is written beside the file
// that the link names, and the link stays.  Each run is held on the map
// until the test has seen where the temporary file was made.
TEST_F(ozindex_run, a_linked_target_is_replaced_where_the_link_leads) {
  temp_dir place;  // the tree and the databases side by side
  const std::string top = place / "t";
  place.file("t/a.t", "alpha\n");
  place.dir("db");
  place.dir("deep/er");
  place.dir("t/sub");
  place.dir("t/links");
  const std::string fifo = maps / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct link_step {
    std::string name, text;  // the link below t, and what it says
  };
  const struct {
    std::string what;
    std::vector<link_step> links;  // the first is the target
    bool real_exists;
    std::string real;  // below place
  } cases[] = {
      {"absolute", {{"OZ", place / "db/OZ"}}, true, "db/OZ"},
      {"relative", {{"OZ", "../db/OZ"}}, true, "db/OZ"},
      // Taken from the link's directory: from t it would lead nowhere.
      {"relative, in a subdirectory", {{"sub/link", "../../db/real"}}, true, "db/real"},
      {"a chain of two",
       {{"OZ", "links/hop"}, {"links/hop", "../../deep/er/../er/final"}}, true,
       "deep/er/final"},
      {"to a file not there yet", {{"OZ", "../db/new"}}, false, "db/new"},
  };
  run_options o = clean(here);
  o.cwd = top;
  for (const auto &c : cases) {
    std::string earlier;
    if (c.real_exists) earlier = earlier_database(place / c.real);
    for (const auto &l : c.links) place.link("t/" + l.name, l.text);
    const std::string target = c.links.front().name;
    const std::string real_dir = place / c.real.substr(0, c.real.rfind('/'));
    const std::string real_base = c.real.substr(c.real.rfind('/') + 1);

    running_program p({program, "-m", fifo, "-o", target, "a.t"}, o);
    ASSERT_TRUE(temporary_appears(real_dir, real_base, p)) << c.what << p.wait().err;
    for (const char *dir : {"", "/sub", "/links"})
      for (const auto &name : listing(top + dir))
        EXPECT_NE(name[0], '.') << c.what << ": " << name << " beside the link";
    ASSERT_TRUE(feed(fifo, "*.t text\n", p)) << c.what;
    run_result r = p.wait();
    EXPECT_EQ(r.err, c.real_exists ? replaced(target) : "") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
    for (const auto &l : c.links) {
      EXPECT_TRUE(is_link(top + "/" + l.name)) << c.what << ": " << l.name;
      EXPECT_EQ(link_text(top + "/" + l.name), l.text) << c.what;
    }
    EXPECT_FALSE(read_file(place / c.real) == earlier) << c.what;
    EXPECT_EQ(members(place / c.real, top), strings{"a.t"}) << c.what;
    EXPECT_EQ(members(target, top), strings{"a.t"}) << c.what;
    EXPECT_TRUE(temporaries(real_dir, real_base).empty()) << c.what;
    for (const auto &l : c.links) unlink((top + "/" + l.name).c_str());
    unlink((place / c.real).c_str());
  }
}

TEST_F(ozindex_run, a_replaced_database_keeps_its_mode_and_a_new_one_follows_the_umask) {
  std::string m = map("*.t text\n");
  tree.file("a.t", "alpha\n");
  struct {
    int earlier_mode;  // -1: no earlier database
    int umask;
    mode_t expected;
  } cases[] = {
      {0600, 022, 0600}, {0640, 022, 0640}, {0666, 077, 0666}, {0604, 0, 0604},
      {-1, 022, 0644},   {-1, 027, 0640},   {-1, 077, 0600},   {-1, 0, 0644},
      {-1, 0222, 0444},
  };
  for (auto &c : cases) {
    std::string shown = "mode " + std::to_string(c.earlier_mode) + " umask " +
                        std::to_string(c.umask);
    unlink((tree / "OZ").c_str());
    if (c.earlier_mode >= 0) {
      earlier_database(tree / "OZ");
      ASSERT_EQ(chmod((tree / "OZ").c_str(), static_cast<mode_t>(c.earlier_mode)), 0);
    }
    run_options o = here;
    o.umask = c.umask;
    run_result r = ozindex({"-m", m}, o);
    EXPECT_EQ(r.err, c.earlier_mode >= 0 ? replaced("OZ") : "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(mode_of(tree / "OZ"), c.expected) << shown;
    EXPECT_EQ(members(tree / "OZ", tree.path()), strings{"a.t"}) << shown;
  }
}

// ---- The database is never one of its own members ------------------------

TEST_F(ozindex_run, the_database_and_its_temporary_file_are_never_members) {
  // "** text" binds every file that no other line does: the database and
  // the temporary file too, were they not kept out.
  std::string m = map("** text\n");
  tree.file("a.t", "alpha\n");
  tree.file("sub/b.t", "beta\n");
  const strings expected = {"a.t", "sub/b.t"};
  auto hard_link = [&](const std::string &from, const std::string &to) {
    unlink((tree / to).c_str());
    ASSERT_EQ(link((tree / from).c_str(), (tree / to).c_str()), 0);
  };
  const struct {
    std::string what;
    strings args;
    std::string db;  // below the tree, read back with ozfiles
    std::map<std::string, std::string> env;
    std::string cwd;
    std::function<void()> before;
  } cases[] = {
      {"new, by default", {}, "OZ", {}, "", nullptr},
      {"replaced, by default", {}, "OZ", {}, "", nullptr},
      {"new, named by OZPATH", {}, "sub/idx", {{"OZPATH", "sub/idx"}}, "", nullptr},
      {"replaced, named by OZPATH", {}, "sub/idx", {{"OZPATH", "sub/idx"}}, "", nullptr},
      {"an operand", {"-o", "sub/idx", "sub/idx", "a.t", "sub"}, "sub/idx", {}, "", nullptr},
      {"from below", {"-o", "../OZ", ".."}, "OZ", {}, "sub", nullptr},
      {"also a hard link in the tree", {}, "OZ", {}, "", [&] { hard_link("OZ", "sub/alias"); }},
      {"also linked to from the tree", {}, "OZ", {}, "",
       [&] {
         unlink((tree / "sub/alias").c_str());
         tree.link("sub/alias", "../OZ");
       }},
      {"through a link in the tree", {"-o", "sub/alias"}, "OZ", {}, "", nullptr},
  };
  for (const auto &c : cases) {
    // The other run's database is a file like any other: out of the way.
    for (const char *db : {"OZ", "sub/idx"})
      if (c.db != db) unlink((tree / db).c_str());
    if (c.before) c.before();
    run_options o = here;
    o.env = c.env;
    o.cwd = tree / c.cwd;
    strings args{"-m", m};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = ozindex(args, o);
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(members(tree / c.db, tree.path()), expected) << c.what;
  }
  // A hard link left from a database since replaced is a file like any other.
  // (Replaced for certain: an update that finds nothing changed would keep
  // the database, and the link with it.)
  hard_link("OZ", "sub/alias");
  ASSERT_EQ(ozindex({"-m", m, "--full"}, here).status, 0);
  ASSERT_EQ(ozindex({"-m", m}, here).status, 0);
  EXPECT_EQ(members(tree / "OZ", tree.path()), (strings{"a.t", "sub/alias", "sub/b.t"}));
}

// ---- Members that cannot be read ---------------------------------------

TEST_F(ozindex_run, a_member_that_cannot_be_read_is_reported_and_the_rest_indexed) {
  std::string m = map("*.t text\n");
  tree.file("a.t", "alpha\n");
  tree.file("dir/secret.t", "hidden\n");
  tree.file("dir/z.t", "omega\n");
  tree.link("dir/gone.t", "vanished.t");
  run_result r = ozindex({"-m", m, "a.t", "dir"}, here);
  EXPECT_EQ(r.err, message("can't stat `gone.t' from `" + (tree / "dir") +
                           "': No such file or directory"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(members(tree / "OZ", tree.path()), (strings{"a.t", "dir/secret.t", "dir/z.t"}));

  if (!can_drop_privileges()) GTEST_SKIP() << "root, and no user to switch to";
  open_to_all();
  ASSERT_EQ(chmod((tree / "dir/secret.t").c_str(), 0), 0);
  ASSERT_EQ(chmod((tree / "OZ").c_str(), 0666), 0);
  ASSERT_EQ(chmod(tree.path().c_str(), 0777), 0);  // room for the temporary file
  run_options as_user = here;
  as_user.user = unprivileged_user();
  r = ozindex({"-m", m, "a.t", "dir"}, as_user);
  EXPECT_EQ(r.err, message("can't stat `gone.t' from `" + (tree / "dir") +
                           "': No such file or directory") +
                       message("can't open `secret.t': Permission denied"));
  EXPECT_EQ(r.status, 0);
  // Its name was found, so it is a member; its tokens are not known.
  EXPECT_EQ(members(tree / "OZ", tree.path()), (strings{"a.t", "dir/secret.t", "dir/z.t"}));
  EXPECT_EQ(oztokens({"-m", m, "a.t", "dir"}, as_user).out, "alpha\nomega\n");
  run_result found = run(OZWHERE_PATH, {"-F", "omega", "hidden", "alpha"}, here);
  EXPECT_EQ(found.out, "a.t\ndir/z.t\n");
  EXPECT_EQ(found.status, 0);
}

// ---- Operands that cannot be read ---------------------------------------

// An index that lacks an operand would pass for a whole one: every operand
// that cannot be read is reported, and the run then ends with status 1
// before anything is written.  Names below an operand are reported and
// skipped, as ever.
TEST_F(ozindex_run, an_operand_that_cannot_be_read_ends_the_run_and_keeps_the_database) {
  std::string m = map("*.t text\n");
  tree.file("a.t", "alpha\n");
  tree.file("dir/b.t", "beta\n");
  tree.file("locked/c.t", "gamma\n");
  tree.file("shut/d.t", "delta\n");
  tree.file("secret.t", "hidden\n");
  tree.file("odd.unknown", "unbound\n");
  tree.link("gone", "vanished");
  open_to_all();
  ASSERT_EQ(chmod(tree.path().c_str(), 0777), 0);  // room for the temporary file
  ASSERT_EQ(ozindex({"-m", m, "a.t", "dir"}, here).status, 0);
  ASSERT_EQ(chmod((tree / "OZ").c_str(), 0666), 0);
  const std::string good = read_file(tree / "OZ");
  const strings before = listing(tree.path());
  const std::string no_such = "': No such file or directory";
  const std::string denied = ": Permission denied";
  struct {
    const char *what;
    strings operands;
    std::string err;
    bool as_user = false;  // permissions must count
  } cases[] = {
      {"missing", {"nope"}, message("can't stat `nope' from `" + tree.path() + no_such)},
      {"a dangling link", {"gone"}, message("can't stat `gone' from `" + tree.path() + no_such)},
      {"missing below a directory that exists", {"dir/nope"},
       message("can't stat `nope' from `" + (tree / "dir") + no_such)},
      {"a missing one beside good ones", {"a.t", "nope", "dir"},
       message("can't stat `nope' from `" + tree.path() + no_such)},
      // Each is reported, not only the first.
      {"two missing", {"nope", "dir", "no/such"},
       message("can't stat `nope' from `" + tree.path() + no_such) +
           message("can't stat `no' from `" + tree.path() + no_such)},
      {"a directory that cannot be read", {"dir", "locked"},
       message("can't read directory `" + (tree / "locked") + "' (`.' from `" + (tree / "locked") +
               "')" + denied),
       true},
      {"a directory that cannot be entered", {"shut"},
       message("can't chdir to `shut' from `" + tree.path() + "'" + denied), true},
      {"a member file that cannot be opened", {"a.t", "secret.t"},
       message("can't open `secret.t'" + denied), true},
  };
  ASSERT_EQ(chmod((tree / "locked").c_str(), 0311), 0);
  ASSERT_EQ(chmod((tree / "shut").c_str(), 0), 0);
  ASSERT_EQ(chmod((tree / "secret.t").c_str(), 0), 0);
  const bool permissions_count = geteuid() != 0 || can_drop_privileges();
  run_options as_user = here;
  if (geteuid() == 0) as_user.user = unprivileged_user();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_user && !permissions_count) continue;
    strings args{"-m", m};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    run_result r = ozindex(args, c.as_user ? as_user : here);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(tree / "OZ") == good);
    EXPECT_EQ(listing(tree.path()), before);
  }

  // An operand that holds no member is no failure, nor is a name that is
  // neither a file nor a directory, which is passed over as in a tree.
  run_result r = ozindex({"-m", m, "-o", "none", "odd.unknown", "/dev/null"}, here);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(members(tree / "none", tree.path()), strings{});

  // Below an operand, what cannot be read is reported and the rest indexed.
  if (!permissions_count) GTEST_SKIP() << "root, and no user to switch to";
  r = ozindex({"-m", m, "-o", "inside", "."}, as_user);
  EXPECT_EQ(r.status, 0);
  // In the order the directory lists them, which is the file system's, and
  // with a route to the shut directory from wherever the walk then was.
  for (const std::string &said :
       strings{"can't read directory `" + (tree / "locked") + "' (`.' from `" + (tree / "locked") +
                   "')" + denied + "\n",
               "can't open `secret.t'" + denied + "\n",
               "can't stat `gone' from `" + tree.path() + no_such + "\n", "shut' from `",
               "can't chdir to `"})
    EXPECT_NE(r.err.find(said), std::string::npos) << said << " in " << r.err;
  EXPECT_EQ(split_lines(r.err).size(), 4u) << r.err;
  EXPECT_EQ(members(tree / "inside", tree.path()), (strings{"a.t", "secret.t", "dir/b.t"}));
}

}  // namespace

// ---- Progress ---------------------------------------------------------------

namespace {

// What stays on a terminal after TEXT was written to it: each "\r" goes back
// to the start of the line, "\033[K" wipes from there to its end.
std::string left_on_screen(const std::string &text) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (size_t i = 0; i < text.size(); i++) {
    std::string &line = lines.back();
    if (text[i] == '\r') {
      column = 0;
    } else if (text[i] == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (text.compare(i, 3, "\033[K") == 0) {
      line.resize(column);
      i += 2;
    } else {
      if (column < line.size())
        line[column] = text[i];
      else
        line += text[i];
      column++;
    }
  }
  std::string screen;
  for (size_t i = 0; i < lines.size(); i++) screen += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  return screen;
}

// Each line as it was drawn over the one before: the pieces between the
// "\r" that begins a draw and the "\033[K" that ends it.
strings lines_drawn(const std::string &text) {
  strings out;
  std::string line;
  for (size_t i = 0; i <= text.size(); i++) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      if (!line.empty()) out.push_back(line);
      line.clear();
    } else if (text.compare(i, 3, "\033[K") == 0) {
      i += 2;
    } else {
      line += text[i];
    }
  }
  return out;
}

// Where the first line drawn that begins with PREFIX is; -1 when none does.
long first_drawn(const strings &drawn, const std::string &prefix) {
  for (size_t i = 0; i < drawn.size(); i++)
    if (drawn[i].compare(0, prefix.size(), prefix) == 0) return static_cast<long>(i);
  return -1;
}

// The program by a long absolute name that leads to it all the same.
std::string long_program_name() {
  size_t slash = program.rfind('/');
  std::string dir = program.substr(0, slash), last = dir.substr(dir.rfind('/') + 1);
  std::string name = dir;
  for (int i = 0; i < 12; i++) name += "/../" + last;
  return name + program.substr(slash);
}

}  // namespace

TEST_F(ozindex_run, a_terminal_shows_progress_that_leaves_only_the_messages) {
  for (int i = 0; i < 40; i++) tree.file("f" + std::to_string(i) + ".c", "int x;\n");
  tree.file("gone.c", "int gone;\n");
  ASSERT_EQ(chmod((tree / "gone.c").c_str(), 0), 0);
  here.user = unprivileged_user();
  open_to_all();
  temp_dir written;  // where that user may write the database
  ASSERT_EQ(chmod(written.path().c_str(), 0777), 0);
  const std::string db = written / "OZ";
  const std::string message = program + ": can't open `gone.c': Permission denied\n";
  // With -v, the name of every file read as well, each on a line of its
  // own: the line is wiped before a name as before a message.
  strings named = {"gone.c"};
  for (int i = 0; i < 40; i++) named.push_back("f" + std::to_string(i) + ".c");
  std::sort(named.begin(), named.end());  // the member order of one directory
  struct {
    std::vector<std::string> args;
    bool progress;
    bool verbose;
  } cases[] = {{{"-j", "1"}, true, false},      {{"-j", "4"}, true, false},
               {{"-q"}, false, false},          {{"--quiet"}, false, false},
               {{"-v", "-j", "1"}, true, true}, {{"--verbose", "-j", "4"}, true, true},
               {{"-qv"}, false, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    unlink(db.c_str());
    std::vector<std::string> argv = {OZINDEX_PATH, "--full", "-o", db};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    run_result r = run_with_error_terminal(argv, here, 200);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("ozindex: reading 0 of 41 files, ") != std::string::npos, c.progress)
        << r.err;
    // Whatever was drawn, the screen holds the message alone at the end,
    // or the message and the names, in the order of the members.
    if (!c.verbose) {
      EXPECT_EQ(left_on_screen(r.err), message);
      continue;
    }
    strings screen = split_lines(left_on_screen(r.err)), names;
    size_t messages = 0;
    for (const std::string &line : screen)
      if (line + "\n" == message)
        messages++;
      else
        names.push_back(line);
    EXPECT_EQ(messages, 1u) << r.err;
    EXPECT_EQ(names, named) << r.err;
  }
  // Not on a terminal: the message alone, as ever.
  unlink(db.c_str());
  run_result piped = run_program({OZINDEX_PATH, "--full", "-o", db}, here);
  EXPECT_EQ(piped.err, message);
}

// A build and an update on a small tree: every step that takes a while on
// a large one shows its line, in the order the steps come, by the name
// the program was run by without its directories.
TEST_F(ozindex_run, a_terminal_shows_each_step_under_the_programs_base_name) {
  for (int i = 0; i < 40; i++)
    tree.file("d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".c",
              "int x" + std::to_string(i) + ";\n");
  const std::string m = map("*.c C\n");
  const std::string name = long_program_name();
  ASSERT_GT(name.size(), 80u);
  const strings build_steps = {"ozindex: walking the tree, ", "ozindex: reading 0 of 40 files, ",
                               "ozindex: sorting ", "ozindex: writing OZ, ",
                               "ozindex: syncing OZ to disk"};
  // Files changed within the second the build began in are read again: one
  // file or all of them, as the clock goes.
  const strings update_steps = {"ozindex: walking the tree, ", "ozindex: reading 0 of ",
                                "ozindex: sorting ", "ozindex: merging the old index, 0 of ",
                                "ozindex: writing OZ, ", "ozindex: syncing OZ to disk"};
  for (const char *jobs : {"1", "4"}) {
    unlink((tree / "OZ").c_str());
    tree.file("d0/f0.c", "int x0;\n");
    for (bool update : {false, true}) {
      SCOPED_TRACE(std::string("-j ") + jobs + (update ? ", an update" : ", a build"));
      if (update) tree.file("d0/f0.c", "int changed;\n");
      run_result r =
          run_with_error_terminal({name, "-m", m, "-j", jobs}, clean(here), 200);
      ASSERT_EQ(r.status, 0) << r.err;
      const strings drawn = lines_drawn(r.err);
      long at = -1;
      for (const std::string &step : update ? update_steps : build_steps) {
        long found = first_drawn(drawn, step);
        EXPECT_GT(found, at) << step << "\n" << testing::PrintToString(drawn);
        at = found;
      }
      EXPECT_EQ(r.err.find("/../"), std::string::npos) << r.err;
      EXPECT_EQ(left_on_screen(r.err), "");
    }
  }
}

// However narrow the terminal, no line is wider than it less a column, and
// none is cut inside a number or word while a shorter form of it fits.
TEST_F(ozindex_run, a_narrow_terminal_gets_lines_that_fit_it) {
  for (int i = 0; i < 40; i++) tree.file("f" + std::to_string(i) + ".c", "int x;\n");
  const std::string m = map("*.c C\n");
  // The last word of every form a line can take.
  const strings endings = {"found", "files", "KiB", "MiB", "KiB/s", "MiB/s", "tokens", "disk"};
  struct {
    unsigned short columns;
    bool whole;  // the shortest forms fit
    std::string shown;  // how a line that must be among those drawn begins
  } cases[] = {
      {40, true, "ozindex: reading 0 of 40 files"},
      {36, true, "ozindex: writing, 0.0 of "},
      {30, true, "reading 0 of 40 files"},
      {12, false, "reading 0 o"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.columns);
    unlink((tree / "OZ").c_str());
    // The database's name is long enough to be the first thing dropped.
    run_result r = run_with_error_terminal(
        {program, "-m", m, "-j", "1", "-o", tree / "OZ"}, clean(here), c.columns);
    ASSERT_EQ(r.status, 0) << r.err;
    const strings drawn = lines_drawn(r.err);
    EXPECT_NE(first_drawn(drawn, c.shown), -1) << testing::PrintToString(drawn);
    for (const std::string &line : drawn) {
      EXPECT_LE(line.size(), c.columns - 1u) << line;
      if (!c.whole) continue;
      std::string last = line.substr(line.rfind(' ') + 1);
      EXPECT_NE(std::find(endings.begin(), endings.end(), last), endings.end()) << line;
    }
    EXPECT_EQ(left_on_screen(r.err), "");
  }
}

// A run that a signal ends while its line is on the screen leaves the screen
// as it found it, and no temporary file; an ignored signal ends nothing.
TEST_F(ozindex_run, a_signal_wipes_the_line_as_it_ends_the_run) {
  tree.file("a.t", "alpha\n");
  const std::string fifo = maps / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct {
    int sig;
    bool ignored;
  } cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.ignored ? ", ignored" : ""));
    unlink((tree / "OZ").c_str());
    const strings before = listing(tree.path());
    run_options o = clean(here);
    if (c.ignored) o.ignored_signals = {c.sig};
    // The line is drawn as the walk begins, and the run then waits for its
    // map: the signal comes while the line is on the screen.
    terminal_program p({program, "-m", fifo}, o);
    ASSERT_TRUE(p.wait_for("ozindex: walking the tree, 0 files found")) << p.wait().err;
    ASSERT_TRUE(p.signal(c.sig));
    if (c.ignored) {
      ASSERT_TRUE(feed(fifo, "*.t text\n", p)) << p.wait().err;
    }
    run_result r = p.wait();
    EXPECT_EQ(r.status, c.ignored ? 0 : 128 + c.sig) << r.err;
    EXPECT_EQ(left_on_screen(r.err), "") << testing::PrintToString(r.err);
    strings after = before;
    if (c.ignored) after = {"OZ", "a.t"};
    EXPECT_EQ(listing(tree.path()), after);
  }
}
