// Scanning with many workers must not show: whatever -j says, oztokens
// prints the same bytes and ozindex writes the same database, messages and
// exit status included, as with one thread.  Three kinds of evidence:
//
// - the golden cases (tests/support/golden.h) against their expected files
//   with several counts of workers, more workers than members among them;
// - randomly made trees, one thread against many, byte for byte: files cut
//   off in every scanner state, empty, large, holding NUL and high bytes,
//   some unreadable;
// - every file is read from a line start, whatever the file before it left
//   open: a file's tokens after such a file are the ones it gives alone.
//
// The programs built with -DOZKIT_TSAN=ON run these under the thread
// sanitizer (.ci/run), which ends a run that it catches racing with status
// 66: every run here is required to end as the single thread's run does,
// with status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/golden.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

// ---- The option -------------------------------------------------------------

// -j is read alike by every program that takes it: a whole number from 1
// up, in decimal, checked as it is read (so before --version is acted on),
// anything else a command-line error with each program's status for one.
TEST(jobs_option, every_program_takes_the_same_counts_and_refuses_the_same) {
  const struct {
    const char *path;
    int status;  // of a command-line error
  } programs[] = {{OZTOKENS_PATH, 1}, {OZINDEX_PATH, 1}, {OZWHERE_PATH, 2}};
  const strings taken = {"1", "007", "64", "2147483647"};
  const strings refused = {"0",  "-1", "+2",         " 2",         "2 ", "2x",
                           "",   "0x10", "2147483648", "99999999999999999999"};
  temp_dir here;
  run_options o;
  o.cwd = here.path();
  for (const auto &p : programs) {
    const std::string program = p.path;
    for (const std::string &count : taken) {
      SCOPED_TRACE(program + " -j '" + count + "'");
      run_result r = run_program({program, "-j", count, "--version"}, o);
      EXPECT_EQ(r.out, program + " - Veltra ozkit 3.2\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
    }
    for (const std::string &count : refused) {
      SCOPED_TRACE(program + " --jobs='" + count + "'");
      run_result r = run_program({program, "--jobs=" + count, "--version"}, o);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, program + ": invalid number of jobs: `" + count + "'\n" + "Try `" +
                           program + " --help' for more information.\n");
      EXPECT_EQ(r.status, p.status);
    }
  }
}

// ---- The golden cases with each count of workers -------------------------

struct worker_option {
  const char *tag;
  strings words;
};

// A failure names the options, not the bytes of the record.
void PrintTo(const worker_option &o, std::ostream *os) {
  for (const auto &w : o.words) *os << (&w == &o.words[0] ? "" : " ") << w;
}

// The fixture's tree has a few dozen members: 64 asks for more workers
// than there are members.
const worker_option worker_options[] = {
    {"j_1", {"-j", "1"}},
    {"j_2", {"-j", "2"}},
    {"j3_joined", {"-j3"}},
    {"jobs_7", {"--jobs=7"}},
    {"j_64", {"-j", "64"}},
};

struct jobs_golden : testing::TestWithParam<worker_option> {
  void SetUp() override {
    // Expected files come from runs without -j; these runs only compare.
    if (golden_writing()) GTEST_SKIP() << "expected files are being written";
  }
};

TEST_P(jobs_golden, every_token_case_prints_the_expected_bytes) {
  for (const token_case &c : token_cases()) check_token_case(c, GetParam().words);
}

TEST_P(jobs_golden, messages_of_unreadable_names_stand_in_their_place) {
  std::string why_not;
  if (!check_unreadable_case(GetParam().words, &why_not)) GTEST_SKIP() << why_not;
}

INSTANTIATE_TEST_SUITE_P(workers, jobs_golden, testing::ValuesIn(worker_options),
                         [](const testing::TestParamInfo<worker_option> &p) {
                           return std::string(p.param.tag);
                         });

// ---- Who runs the programs -----------------------------------------------

// Files made unreadable only keep a reader out who is not root; as root the
// runs switch to such a user, who must then reach the programs and DIR.
struct runner {
  run_options as;
  bool can_lock_out = false;  // chmod 0 keeps the runs out
};

runner runner_for(const std::string &dir) {
  runner r;
  if (chmod(dir.c_str(), 0755) != 0) return r;
  std::string user = unprivileged_user();
  if (user.empty()) return r;
  run_options probe;
  probe.user = user;
  probe.cwd = dir;
  if (run_program({golden_program("oztokens"), "--version"}, probe).status != 0) return r;
  r.as.user = user;
  r.can_lock_out = true;
  return r;
}

// ---- Random trees ----------------------------------------------------------

// The languages of the trees, bound by their own map; some lines carry
// scanner options, so that options objects of their own are read by every
// worker too.  ".bin" names no language and ".none" is bound to none.
const char random_map[] =
    "*.c     C\n"
    "*.h     C\n"
    "*.k     C     --keep=.$ -u\n"
    "*.cc    C++\n"
    "*.hh    C++   --ignore=$\n"
    "*.s     asm\n"
    "*.S     asm   -c; -k$\n"
    "*.asm   asm   -n --comment=|\n"
    "*.txt   text\n"
    "*/doc/* text  -i-.\n"
    "README  text\n"
    "*.none  none\n";

const char *const extensions[] = {".c",  ".h",  ".k",   ".cc", ".hh",   ".s",  ".S",
                                  ".asm", ".txt", ".bin", ".none", ".c",  ".txt", ".s"};

// Pieces of files, chosen to lead each scanner through its states: names,
// numbers, directives (well formed, spaced, misplaced, continued), comments
// of both kinds and of the assembler's characters, string and character
// literals with escapes, line ends of both kinds, NUL and bytes from 0x80.
const std::string_view pieces[] = {
    "int", "main", "x1", "_under", "__x2", "a.b", "$dollar", "CamelCase", "word_with-dash",
    "0x1F", "123L", "1e10", "1.5", "12UL", "007", " ", " ", "\t", "\n", "\n", "\n", "\r\n",
    "\n\n", "(", ")", "{", "}", ";", ",", "=", "+", "*p", "a/b", "->", "::", "...", "<", ">",
    "#include <sys/types.h>\n", "#include \"local.h\"\n", "#include NAME\n", "#include \"\"\n",
    "#  include <spaced.h>\n", " #include <not_a_directive.h>\n", "#include\n",
    "#define M(a) ((a) + 1)\n", "#define LONG \\\n  continued on\n", "#if X\n",
    "#ifdef Y\n", "#endif junk\n", "#pragma once\n", "#\n", "#error an \"open string\n",
    "#undef M\n", "#elif 2\n", "#42\n", "/* block */", "/* multi\nline */", "/**/",
    "/*** stars ***/", "// line comment\n", "// continued \\\n still a comment\n",
    "\"word\"", "\"two words\"", "\"\"", "\"esc\\\"aped\"", "\"_strip\"", "\"a.h\"",
    "\"$k.x\"", "\"tab\\tbed\"", "'c'", "'\\''", "'\\\\'", "'ab' after", "\\\n", "\\",
    "; asm comment\n", "| bar comment\n", "mov r1, r2\n", "label:\n", ".section .text\n",
    "%reg", "$", "@at", "!bang\n", "-", ".", "README", "NEWS", std::string_view("\0", 1),
    "\x80", "\xff", "\xe9t\xe9", "\xc3\xa9", "\xd7\xf7", "\x7f", "\x01\x02", "\xfc" "ber",
};

// What a file may end in: the middle of a line, a comment, a literal, a
// directive, a backslash, a CR.
const char *const endings[] = {
    "/* open comment", "\"open string", "\"esc\\", "'o", "#include <open", "#include \"open",
    "#define X \\", "#define Y \\\n", "\\", "// open line", "#", "#if", "int mid", "\r",
    "mov r1,", "; open asm comment", "#  ", "0x", "_",
};

struct random_tree {
  explicit random_tree(uint32_t seed) : rng(seed) {}

  std::mt19937 rng;  // its sequence is fixed by the standard: the same trees everywhere
  std::set<std::string> taken;
  strings dirs{""};

  size_t pick(size_t n) { return rng() % n; }
  bool chance(unsigned percent) { return rng() % 100 < percent; }

  std::string piece() { return std::string(pieces[pick(std::size(pieces))]); }

  std::string word(size_t most) {
    static const char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    std::string w;
    for (size_t n = 1 + pick(most); n > 0; n--) w += letters[pick(sizeof letters - 1)];
    return w;
  }

  std::string contents() {
    std::string text;
    unsigned kind = rng() % 100;
    if (kind < 6) return text;  // empty
    size_t count = kind < 90 ? 1 + pick(60) : 200 + pick(1500);
    for (; count > 0; count--) text += piece();
    if (chance(40)) text += endings[pick(std::size(endings))];
    // Or cut anywhere at all.
    else if (chance(30) && !text.empty()) text.resize(pick(text.size()));
    return text;
  }

  // A file of at least SIZE bytes, beyond every buffer that a scan keeps.
  std::string large(size_t size) {
    std::string chunk;
    for (int i = 0; i < 4000; i++) chunk += piece();
    chunk += "\n";
    std::string text;
    while (text.size() < size) text += chunk;
    text += endings[pick(std::size(endings))];
    return text;
  }

  std::string fresh_name(const std::string &dir, const std::string &suffix) {
    for (;;) {
      // One draw after the other: the operands of + may be evaluated in
      // any order, and the trees must not depend on the compiler.
      std::string name = chance(5) ? "." : "";
      name += word(8) + suffix;
      std::string path = dir.empty() ? name : dir + "/" + name;
      if (taken.insert(path).second) return path;
    }
  }

  void make(const temp_dir &top, const std::string &root, size_t files, size_t large_size) {
    for (int i = 0; i < 30; i++) {
      const std::string &parent = dirs[pick(dirs.size())];
      if (std::count(parent.begin(), parent.end(), '/') >= 4) continue;
      dirs.push_back(fresh_name(parent, ""));
    }
    dirs.push_back(fresh_name("", "") + "/doc");
    taken.insert(dirs.back());
    for (const std::string &d : dirs) top.dir(root + "/" + d);
    for (size_t i = 0; i < files; i++) {
      const std::string &d = dirs[pick(dirs.size())];
      std::string path;
      if (chance(3)) {
        path = d.empty() ? "README" : d + "/README";
        if (!taken.insert(path).second) continue;
      } else {
        path = fresh_name(d, extensions[pick(std::size(extensions))]);
      }
      top.file(root + "/" + path, contents());
      members.push_back(path);
    }
    // A name far longer than the scanners' token buffer, and a file
    // larger than the buffers the workers keep between files.
    top.file(root + "/" + fresh_name("", ".c"), "int " + std::string(70000, 'n') + " tail\n");
    const std::string large_name = fresh_name(dirs.back(), ".txt");
    top.file(root + "/" + large_name, large(large_size));
  }

  strings members;
};

struct jobs_random : testing::TestWithParam<uint32_t> {
  temp_dir top;
  runner who;
  std::string map;

  void SetUp() override {
    if (golden_writing()) GTEST_SKIP() << "runs only this tree's programs";
    who = runner_for(top.path());
    map = top.file("map", random_map);
    random_tree t(GetParam());
    // One seed carries the large file of megabytes, the others smaller
    // ones, to keep the runs quick.
    t.make(top, "tree", 300, GetParam() == seeds[0] ? (4u << 20) + 4321 : 150000);
    if (who.can_lock_out) {
      // A few members that cannot be opened, and a directory that cannot be
      // read; the runs are made by a user whom that keeps out.
      for (int i = 0; i < 4; i++)
        chmod((top / "tree/" + t.members[t.pick(t.members.size())]).c_str(), 0);
      // Not the last directory: the large file is there.
      chmod((top / "tree/" + t.dirs[1 + t.pick(t.dirs.size() - 2)]).c_str(), 0);
    }
  }

  golden_result run(const std::string &program, const strings &args, bool merged) {
    return run_golden(program, args, top.path(), top.path(), merged, who.as);
  }

  static const uint32_t seeds[];
};

const uint32_t jobs_random::seeds[] = {20261222, 7, 4093, 1234567};

// The map and options of every run over a random tree: options given with
// -l reach the default options objects that all workers read.
const strings scan_options{"-m", "map", "-l", "C:--keep=@", "-l", "asm:-u"};

// The counts of workers compared with one thread.
const strings many_workers[] = {{"-j", "2"}, {"-j", "3"}, {"--jobs=8"}, {"-j", "64"}};

std::string shown(const strings &words) {
  std::string s;
  for (const auto &w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

TEST_P(jobs_random, oztokens_prints_the_same_bytes_with_any_number_of_workers) {
  SCOPED_TRACE("seed " + std::to_string(GetParam()) + " (tree in " + top.path() + ")");
  strings args = scan_options;
  args.push_back("tree");
  strings one{"-j", "1"};
  one.insert(one.end(), args.begin(), args.end());
  golden_result alone = run("oztokens", one, false);
  golden_result alone_merged = run("oztokens", one, true);
  ASSERT_EQ(alone.status, 0) << alone.err;
  ASSERT_EQ(alone_merged.status, 0) << alone_merged.both;
  // The trees are made to give many tokens, and messages when they can.
  EXPECT_GT(alone.out.size(), 10000u);
  if (who.can_lock_out) {
    EXPECT_NE(alone.err.find("can't open"), std::string::npos) << alone.err;
  }
  for (const strings &jobs : many_workers) {
    SCOPED_TRACE("oztokens " + shown(jobs) + " against -j 1");
    strings with = jobs;
    with.insert(with.end(), args.begin(), args.end());
    golden_result r = run("oztokens", with, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_text("standard output", alone.out, r.out));
    EXPECT_TRUE(same_text("standard error", alone.err, r.err));
    golden_result m = run("oztokens", with, true);
    EXPECT_EQ(m.status, 0) << m.both;
    EXPECT_TRUE(same_text("the two streams together", alone_merged.both, m.both));
  }
}

TEST_P(jobs_random, ozindex_writes_the_same_database_with_any_number_of_workers) {
  SCOPED_TRACE("seed " + std::to_string(GetParam()) + " (tree in " + top.path() + ")");
  // The databases are written beside the tree, where the runs may write.
  top.dir("out");
  ASSERT_EQ(chmod((top / "out").c_str(), 0777), 0);
  auto index = [&](const strings &jobs, const std::string &db) {
    strings args = jobs;
    args.insert(args.end(), scan_options.begin(), scan_options.end());
    args.push_back("-o");
    args.push_back("out/" + db);
    args.push_back("tree");
    return run("ozindex", args, false);
  };
  golden_result alone = index({"-j", "1"}, "one.oz");
  ASSERT_EQ(alone.status, 0) << alone.err;
  const std::string expected = read_file(top / "out/one.oz");
  ASSERT_GT(expected.size(), 10000u);
  if (who.can_lock_out) {
    EXPECT_NE(alone.err.find("can't open"), std::string::npos) << alone.err;
  }
  for (size_t i = 0; i < std::size(many_workers); i++) {
    const strings &jobs = many_workers[i];
    SCOPED_TRACE("ozindex " + shown(jobs) + " against -j 1");
    const std::string db = "many" + std::to_string(i) + ".oz";
    golden_result r = index(jobs, db);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_text("standard output", alone.out, r.out));
    EXPECT_TRUE(same_text("standard error", alone.err, r.err));
    EXPECT_TRUE(same_text("the database", expected, read_file(top / ("out/" + db))));
  }
}

INSTANTIATE_TEST_SUITE_P(workers, jobs_random, testing::ValuesIn(jobs_random::seeds),
                         [](const testing::TestParamInfo<uint32_t> &p) {
                           return "seed_" + std::to_string(p.param);
                         });

// ---- Every file from a line start ------------------------------------------

// A file that ends in the middle of something, then one whose tokens show
// whether it was read from a line start in the scanners' first state: its
// directive is one only at a line start, and inside a comment or literal
// left open nothing of it would come out.
struct line_start_case {
  const char *name;
  const char *suffix;  // says the language
  std::string ending;  // the first file, whole
};

const char *probe_for(const std::string &suffix) {
  if (suffix == ".c") return "#include <probe.h>\n#endif tail\nint after;\n";
  if (suffix == ".S") return "#include <probe.inc>\n#endif tail\nstart: mov r1, 2\n";
  return "probe words\n";
}

// What the probe gives when it is read alone.
const char *probe_tokens(const std::string &suffix) {
  if (suffix == ".c") return "probe.h\nint\nafter\n";
  if (suffix == ".S") return "probe.inc\nstart\nmov\nr1\n2\n";
  return "probe\nwords\n";
}

const line_start_case line_start_cases[] = {
    {"c-mid-line", ".c", "int a = b"},
    {"c-block-comment", ".c", "int a; /* open\n still open"},
    {"c-comment-star", ".c", "/* open *"},
    {"c-line-comment", ".c", "// open line comment"},
    {"c-line-comment-backslash", ".c", "// open line comment \\"},
    {"c-string", ".c", "x = \"open string"},
    {"c-string-backslash", ".c", "x = \"open\\"},
    {"c-char", ".c", "c = 'o"},
    {"c-char-backslash", ".c", "c = '\\"},
    {"c-backslash", ".c", "x = 1; \\"},
    {"c-backslash-newline", ".c", "#define M(a) a \\\n"},
    {"c-include-angle", ".c", "#include <open"},
    {"c-include-quote", ".c", "#include \"open"},
    {"c-include-bare", ".c", "#include"},
    {"c-directive-if", ".c", "#if defined(X"},
    {"c-directive-other", ".c", "#pragma open"},
    {"c-hash", ".c", "#"},
    {"c-cr", ".c", "int a;\r"},
    {"c-nul", ".c", std::string("int a\0b", 7)},
    {"c-high-bytes", ".c", "n\xe9\xff\x80"},
    {"c-empty", ".c", ""},
    {"asm-mid-line", ".S", "mov r1,"},
    {"asm-block-comment", ".S", "/* open"},
    {"asm-line-comment", ".S", "x ; open comment"},
    {"asm-include", ".S", "#include \"open"},
    {"asm-directive", ".S", "#define X \\"},
    {"asm-hash", ".S", "#"},
    {"text-mid-word", ".txt", "mid wor"},
    {"text-high-byte", ".txt", "mid \xc3"},
};

// One run of oztokens, its standard output, standard error and both together.
struct token_run {
  int status;
  std::string out, err, both;
};

TEST(jobs_line_start, a_file_after_one_left_in_the_middle_gives_its_own_tokens) {
  if (golden_writing()) GTEST_SKIP() << "runs only this tree's programs";
  temp_dir top;
  const runner who = runner_for(top.path());
  top.file("map", "*.c C\n*.S asm\n*.txt text\n");
  auto run = [&](const strings &args) {
    strings all{"-m", "map"};
    all.insert(all.end(), args.begin(), args.end());
    golden_result a = run_golden("oztokens", all, top.path(), top.path(), false, who.as);
    golden_result b = run_golden("oztokens", all, top.path(), top.path(), true, who.as);
    EXPECT_EQ(a.status, 0) << shown(args) << ": " << a.err;
    EXPECT_EQ(b.status, 0) << shown(args) << ": " << b.both;
    return token_run{a.status, a.out, a.err, b.both};
  };
  // Each case in a directory of its own: its two files come one after the
  // other in member order, the cases in the order of the table within each
  // language.
  struct pair {
    std::string first, second, suffix;
  };
  std::vector<pair> pairs;
  auto add_pair = [&](const std::string &dir, const std::string &suffix) {
    pairs.push_back({dir + "/1" + suffix, dir + "/2" + suffix, suffix});
    top.file(pairs.back().second, probe_for(suffix));
  };
  int n = 0;
  for (const line_start_case &c : line_start_cases) {
    char dir[64];
    snprintf(dir, sizeof dir, "cases/%02d-%s", n++, c.name);
    top.file(std::string(dir) + "/1" + c.suffix, c.ending);
    add_pair(dir, c.suffix);
  }
  // A file of the kind that fails when read: /proc/self/mem of the reader,
  // a regular file by its mode whose size says 0, so it is read as empty
  // (a read error part way leaves what came before it, as a file cut there
  // does: the cases above).
  const bool with_read_error = access("/proc/self/mem", F_OK) == 0;
  if (with_read_error) {
    top.dir("cases/99-read-error");
    ASSERT_EQ(symlink("/proc/self/mem", (top / "cases/99-read-error/1.c").c_str()), 0);
    add_pair("cases/99-read-error", ".c");
  }
  // Member order is by map line first: the C pairs, then the others.
  std::vector<pair> ordered;
  for (const char *suffix : {".c", ".S", ".txt"})
    for (const pair &p : pairs)
      if (p.suffix == suffix) ordered.push_back(p);
  ASSERT_EQ(ordered.size(), pairs.size());

  token_run expected{0, "", "", ""};
  for (const pair &p : ordered) {
    SCOPED_TRACE(p.first);
    token_run first = run({p.first});
    token_run second = run({p.second});
    // The probe alone proves the point: its tokens depend on where it is
    // read from.
    EXPECT_EQ(second.out, probe_tokens(p.suffix));
    EXPECT_EQ(second.err, "");
    if (p.first.find("read-error") != std::string::npos) {
      EXPECT_EQ(first.out, "");
      EXPECT_EQ(first.err, "");
    }
    for (token_run *l : {&first, &second}) {
      expected.out += l->out;
      expected.err += l->err;
      expected.both += l->both;
    }
  }
  for (const strings &jobs : {strings{"-j", "1"}, strings{"-j", "2"}, strings{"-j", "5"},
                              strings{"--jobs=64"}}) {
    SCOPED_TRACE("oztokens " + shown(jobs));
    strings args = jobs;
    args.push_back("cases");
    token_run all = run(args);
    EXPECT_TRUE(same_text("standard output", expected.out, all.out));
    EXPECT_TRUE(same_text("standard error", expected.err, all.err));
    EXPECT_TRUE(same_text("the two streams together", expected.both, all.both));
  }
}

}  // namespace
