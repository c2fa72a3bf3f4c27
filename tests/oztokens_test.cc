// oztokens from the outside: the built program run in temporary trees, with
// maps written for each test outside the tree it walks.  Every file holds
// words of its own, so the token stream shows which files were scanned, under
// which binding and in what order.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

const std::string program = OZTOKENS_PATH;
const std::string try_help = "Try `" + program + " --help' for more information.\n";

std::string message(const std::string &text) { return program + ": " + text + "\n"; }

std::string lines(const strings &words) {
  std::string out;
  for (const auto &w : words) out += w + "\n";
  return out;
}

run_result oztokens(const strings &args, const run_options &options = {}) {
  strings argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, options);
}

struct oztokens_run : ::testing::Test {
  temp_dir tree, maps;
  run_options here;  // runs start in the tree

  void SetUp() override { here.cwd = tree.path(); }
  std::string map(const std::string &text, const std::string &name = "map") {
    return maps.file(name, text);
  }
};

// ---- Command line ------------------------------------------------------

TEST_F(oztokens_run, command_line_errors_end_with_status_1) {
  std::string m = map("*.t text\n");
  struct {
    strings args;
    std::string err;
  } cases[] = {
      {{"--bogus"}, program + ": unrecognized option '--bogus'\n" + try_help},
      {{"-m"}, program + ": option requires an argument -- 'm'\n" + try_help},
      {{"-i", "C", "-x", "asm"}, message("can't mix --include and --exclude options")},
      {{"-x", "text", "--include=C"}, message("can't mix --include and --exclude options")},
      {{"-l", "pascal:-x"}, message("unrecognized language: `pascal'") + try_help},
      {{"-m", m, "-l", "text:-q"}, program + ": invalid option -- 'q'\n" + try_help},
      {{"-m", maps / "none.map"},
       message("can't open language map file `" + (maps / "none.map") +
               "': No such file or directory")},
  };
  for (auto &c : cases) {
    run_result r = oztokens(c.args, here);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(oztokens_run, operands_and_options_in_any_order) {
  std::string m = map("*.t text\n");
  tree.file("a.t", "alpha\n");
  tree.file("sub/b.t", "beta\n");
  tree.file("-x.t", "dashed\n");
  struct {
    strings args;
    strings out;
  } cases[] = {
      {{"-m", m}, {"dashed", "alpha", "beta"}},      // no operand: "."
      {{"a.t", "-m", m}, {"alpha"}},                 // an option after an operand
      {{"-m", m, "sub", "a.t", "-x", "text"}, {}},   // ... still excludes
      {{"-m", m, "--", "-x.t"}, {"dashed"}},         // after "--", an operand
      {{"-d", "nonsense", "-m", m, "a.t"}, {"alpha"}},  // -d does nothing
      {{"-m", m, "-l", "text:plain", "a.t"}, {"alpha"}},  // a word that is no option
      {{"--lang-m=" + m, "--exc", "C", "a.t"}, {"alpha"}},  // abbreviations
  };
  for (auto &c : cases) {
    run_result r = oztokens(c.args, here);
    EXPECT_EQ(r.out, lines(c.out)) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "") << testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(oztokens_run, language_options_reach_the_entries_without_arguments) {
  tree.file("a.t", "well-known fact\n");
  tree.file("b.u", "well-known fact\n");
  std::string m = map("*.t text\n*.u text -x_\n");
  run_result r = oztokens({"-m", m, "-l", "text:-i-", "."}, here);
  EXPECT_EQ(r.out, lines({"well-known", "fact", "well", "known", "fact"}));
  EXPECT_EQ(r.status, 0);
}

// ---- Operands and members that cannot be read -----------------------------

// Runs as nobody when we are root, for whom permissions do not count.
run_result as_unprivileged(const strings &args, const run_options &options) {
  strings argv;
  if (geteuid() == 0)
    argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program};
  else
    argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, options);
}

TEST_F(oztokens_run, a_missing_operand_or_unreadable_member_is_reported_and_skipped) {
  std::string m = map("*.t text\n");
  tree.file("a.t", "alpha\n");
  tree.file("dir/secret.t", "hidden\n");
  tree.file("dir/z.t", "omega\n");
  run_result r = oztokens({"-m", m, "nope", "a.t", "dir/nope/x.t"}, here);
  EXPECT_EQ(r.out, "alpha\n");
  EXPECT_EQ(r.err, message("can't stat `nope' from `" + tree.path() +
                           "': No such file or directory") +
                       message("can't stat `nope' from `" + (tree / "dir") +
                               "': No such file or directory"));
  EXPECT_EQ(r.status, 0);

  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "running as root without setpriv";
  ASSERT_EQ(chmod(tree.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(maps.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(m.c_str(), 0644), 0);
  ASSERT_EQ(chmod((tree / "dir/secret.t").c_str(), 0), 0);
  r = as_unprivileged({"-m", m, "."}, here);
  EXPECT_EQ(r.out, "alpha\nomega\n");
  EXPECT_EQ(r.err, message("can't open `secret.t': Permission denied"));
  EXPECT_EQ(r.status, 0);
}

TEST_F(oztokens_run, output_errors_are_reported_and_a_closed_pipe_is_quiet) {
  std::string m = map("*.t text\n");
  // Far more than a pipe and the program's output buffer hold together, so
  // that the hang-up below meets a write still to come.
  std::string many;
  for (int i = 0; i < 600000; i++) many += "word" + std::to_string(i) + "\n";
  tree.file("many.t", many);
  run_options full = here;
  full.stdout_path = "/dev/full";
  run_result r = oztokens({"-m", m}, full);
  EXPECT_EQ(r.err, message("write error: No space left on device"));
  EXPECT_EQ(r.status, 1);

  run_options hang_up = here;
  hang_up.close_stdout_early = true;
  r = oztokens({"-m", m}, hang_up);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.status == 128 + SIGPIPE || r.status == 1) << r.status;
}

// ---- Maps ----------------------------------------------------------------

TEST_F(oztokens_run, a_map_from_a_pipe_and_names_from_the_start_directory) {
  tree.file("a.t", "alpha\n");
  tree.file("sub/deep/b.t", "beta\n");
  run_options piped = here;
  piped.stdin_text = "*.t text\n";
  run_result r = oztokens({"-m", "/dev/stdin", "."}, piped);
  EXPECT_EQ(r.out, "alpha\nbeta\n");
  EXPECT_EQ(r.status, 0);

  // Pruning probes its names and so moves about; the map's name, its
  // includes and the operands are still taken from where the run started.
  tree.file("maps/inner.map", "*.t text\n");
  tree.file("maps/outer.map", "*** maps/inner.map\n");
  r = oztokens({"-p", "sub/deep/b.t", "-m", "maps/outer.map", "sub", "a.t"}, here);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "alpha\n");
  EXPECT_EQ(r.status, 0);
}

// A copy of the program in an installation of its own: ROOT/bin/oztokens.
std::string install_copy(const temp_dir &root, const std::string &default_map) {
  std::string exe = root.file("bin/oztokens", read_file(program));
  EXPECT_EQ(chmod(exe.c_str(), 0755), 0);
  root.file("share/oz-lang.map", default_map);
  return exe;
}

TEST_F(oztokens_run, the_default_map_is_found_beside_the_program) {
  tree.file("notes.txt", "plain words\n");
  tree.file("README", "read me\n");
  run_result r = oztokens({"."}, here);  // the build tree's own map
  EXPECT_EQ(r.out, "plain\nwords\nread\nme\n");  // "*.txt" stands before "README"
  EXPECT_EQ(r.status, 0);

  // An installation that has moved still finds its own map.
  temp_dir root;
  std::string exe = install_copy(root, "*.txt text\n");
  r = run_program({exe, "."}, here);
  EXPECT_EQ(r.out, "plain\nwords\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // A default map that includes the default map.
  install_copy(root, "*.txt text\n***\n");
  r = run_program({exe, "."}, here);
  EXPECT_EQ(r.err, exe + ": language map file `" + (root / "share/oz-lang.map") +
                       "' includes itself\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

TEST_F(oztokens_run, a_repeated_include_scans_as_the_map_written_out_in_full) {
  tree.file("a.a", "a_top\n");
  tree.file("sub/b.a", "a_sub\n");
  tree.file("k.k", "k_top\n");
  tree.file("i.i", "i_top\n");
  tree.file("sub/j.i", "i_sub\n");
  tree.file("q.q", "hidden\n");
  tree.file("x.b", "b_top\n");
  tree.file("sub/deep/y.b", "b_deep\n");
  tree.file("z.z", "z_top\n");
  tree.file("plain", "by_default\n");
  const std::string inner = "*.i text\n*.q pascal\n** text\n";
  const std::string inc_middle = "*.k text\n";
  const std::string inc_end = "*.b text\n";
  std::string inner_map = map(inner, "inner.map");
  std::string inc_map = map(inc_middle + "*** " + inner_map + "\n" + inc_end, "inc.map");
  std::string repeated = map("*.a text\n*** " + inc_map + "\n*.z text\n*** " + inner_map +
                                 "\n*** " + inc_map + "\n*.q text\n",
                             "repeated.map");
  const std::string inc = inc_middle + inner + inc_end;
  std::string by_hand =
      map("*.a text\n" + inc + "*.z text\n" + inner + inc + "*.q text\n", "by_hand.map");

  run_result expected = oztokens({"-m", by_hand}, here);
  EXPECT_EQ(expected.out, lines({"a_top", "a_sub", "k_top", "i_top", "i_sub", "b_top",
                                 "b_deep", "z_top", "by_default"}));
  EXPECT_EQ(expected.status, 0);
  run_result r = oztokens({"-m", repeated}, here);
  EXPECT_EQ(r.out, expected.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(oztokens_run, a_map_without_end_is_refused) {
  tree.file("a.c", "int a;\n");
  if (access("/bin/sh", X_OK) != 0) GTEST_SKIP() << "no /bin/sh";
  run_result r = run_program(
      {"/bin/sh", "-c", "yes '*.c C' 2>/dev/null | '" + program + "' -m /dev/stdin ."}, here);
  EXPECT_EQ(r.err, message("language map file `/dev/stdin' is too large: a map and its "
                           "includes may hold at most 64 MiB"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);

  // Includes nested one level deeper than a hundred, below the map given.
  for (int i = 0; i <= 101; i++)
    map("*.c C\n*** " + (maps / ("m" + std::to_string(i + 1))) + "\n",
        "m" + std::to_string(i));
  r = oztokens({"-m", maps / "m0", "."}, here);
  EXPECT_EQ(r.err, message("language map file `" + (maps / "m101") +
                           "' is included more than 100 levels deep"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

// ---- The walk, end to end ------------------------------------------------

TEST_F(oztokens_run, walks_hidden_files_prunes_and_scans_each_file_once) {
  std::string m = map("*.t text\n*.u text\n");
  tree.file(".hidden.t", "hidden\n");
  tree.file("a.t", "top\n");
  tree.file("pruned/p.t", "pruned\n");
  tree.file("keep/k.t", "kept\n");
  tree.file("keep/pruned/q.t", "same_name_elsewhere\n");
  tree.file("real/r.t", "linked_dir\n");
  tree.link("real2", "real");  // sorts right after real: one place either way
  tree.file("h1/orig.t", "hard_alike\n");
  tree.dir("h2");
  ASSERT_EQ(link((tree / "h1/orig.t").c_str(), (tree / "h2/copy.t").c_str()), 0);
  tree.file("d/x.t", "hard_different\n");
  ASSERT_EQ(link((tree / "d/x.t").c_str(), (tree / "d/x.u").c_str()), 0);

  run_result r = oztokens({"-p", "pruned", "-m", m}, here);
  EXPECT_EQ(r.out, lines({"hidden", "top",                            // depth 1
                          "hard_different", "hard_alike", "kept", "linked_dir",
                          "same_name_elsewhere",                      // depth 3
                          "hard_different"}));                        // *.u
  EXPECT_NE(r.err.find("' are the same file, but yield different scans!\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(tree / "d/x.t"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(tree / "d/x.u"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 0);

  // Given as an operand, a pruned name is walked all the same.
  r = oztokens({"-p", "pruned", "-m", m, "pruned"}, here);
  EXPECT_EQ(r.out, "pruned\n");
}

TEST_F(oztokens_run, members_come_map_line_by_line_and_the_default_last) {
  std::string m = map("*.b text\n** text\n*.a text\n");
  tree.file("top.a", "top_a\n");
  tree.file("x/deep/er.a", "deep_a\n");
  tree.file("x/mid.a", "mid_a\n");
  tree.file("w/mid.a", "w_mid_a\n");
  tree.file("z/far/away.b", "deep_b\n");
  tree.file("top.b", "top_b\n");
  tree.file("plain", "by_default\n");
  tree.file("x/deep/other", "deep_default\n");
  run_result r = oztokens({"-m", m}, here);
  EXPECT_EQ(r.out, lines({"top_b", "deep_b", "top_a", "w_mid_a", "mid_a", "deep_a",
                          "by_default", "deep_default"}));
  EXPECT_EQ(r.status, 0);
}

TEST_F(oztokens_run, a_linked_directory_is_read_where_the_link_leads) {
  std::string m = map("*.t text\n");
  tree.file("proj/src/lib/a.t", "right\n");
  tree.file("common/inc/h.t", "header\n");
  tree.file("common/lib/a.t", "wrong\n");
  tree.link("proj/src/inc", "../../common/inc");
  run_result r = oztokens({"-m", m, "proj/src/inc", "proj/src/lib"}, here);
  EXPECT_EQ(r.out, "header\nright\n");
  EXPECT_EQ(r.err, "");
}

// ---- The same tokens as grep -o ------------------------------------------

// The text scanner's words as an extended regular expression over bytes: a
// name begins with a letter (ASCII, "_", or Latin-1 0xC0 to 0xFF but for
// 0xD7 and 0xF7) and goes on with letters and digits; a number begins with
// a digit and goes on with digits and the letters that can spell numbers.
std::string text_token_expression() {
  const std::string letters = "A-Za-z_\xC0-\xD6\xD8-\xF6\xF8-\xFF";
  return "[" + letters + "][" + letters + "0-9]*|[0-9][0-9A-Fa-fLlXx]*";
}

// The regular files below ROOT in member order (depth, then the names from
// the top down, as bytes), and the symbolic links, which grep would not
// follow the way the walk does.
void files_below(const std::string &root, const std::string &prefix, strings *files,
                 strings *links) {
  DIR *d = opendir((root + "/" + prefix).c_str());
  ASSERT_NE(d, nullptr) << prefix;
  while (struct dirent *e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string rel = prefix.empty() ? name : prefix + "/" + name;
    struct stat st;
    ASSERT_EQ(lstat((root + "/" + rel).c_str(), &st), 0) << rel;
    if (S_ISLNK(st.st_mode))
      links->push_back(rel);
    else if (S_ISDIR(st.st_mode))
      files_below(root, rel, files, links);
    else if (S_ISREG(st.st_mode))
      files->push_back(rel);
  }
  closedir(d);
}

strings in_member_order(strings files) {
  auto depth = [](const std::string &s) { return std::count(s.begin(), s.end(), '/'); };
  std::sort(files.begin(), files.end(), [&](const std::string &a, const std::string &b) {
    if (depth(a) != depth(b)) return depth(a) < depth(b);
    // The components in turn, as bytes, the first that differs decides: a
    // component that ends first comes first, so a/x before a-b/x, though
    // '-' is below '/'.  No name holds a NUL.
    auto components = [](std::string s) {
      std::replace(s.begin(), s.end(), '/', '\0');
      return s;
    };
    return components(a) < components(b);
  });
  return files;
}

// oztokens with a "text" map over ROOT against grep over the same files.
void expect_grep_output(const std::string &root, const strings &files, const strings &links) {
  temp_dir maps;
  std::string m = maps.file("map", "* text\n");
  std::string prune;
  for (const auto &l : links) prune += root + "/" + l + " ";
  strings args{"-m", m};
  if (!prune.empty()) args.insert(args.end(), {"-p", prune});
  args.push_back(root);
  run_result tokens = oztokens(args);
  ASSERT_EQ(tokens.status, 0) << tokens.err;
  EXPECT_EQ(tokens.err, "");

  strings grep{"/usr/bin/env", "LC_ALL=C", "grep", "-haoE", text_token_expression()};
  for (const auto &f : files) grep.push_back(root + "/" + f);
  run_result expected = run_program(grep);
  ASSERT_EQ(expected.status, 0) << expected.err;
  EXPECT_EQ(tokens.out.size(), expected.out.size());
  EXPECT_TRUE(tokens.out == expected.out) << "the token streams differ";
}

TEST_F(oztokens_run, text_tokens_equal_grep_matches_over_a_checked_in_tree) {
  if (access("/usr/bin/env", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/env";
  const std::string root = std::string(OZKIT_SOURCE_DIR) + "/tests/data/grep-tree";
  strings files, links;
  files_below(root, "", &files, &links);
  // The order is written out, so that the sort above is checked too.
  const strings order = {".hidden", "README", "Zeta.txt", "alpha.c", "crlf.txt",
                         "empty.txt", "latin1.txt", "B/upper.txt", "docs/guide.md",
                         "src/main.c", "src/util.h", "src/lib/lib.txt",
                         "src/lib/deep/nested.txt"};
  ASSERT_EQ(in_member_order(files), order);
  EXPECT_TRUE(links.empty());
  expect_grep_output(root, order, links);
  // Both sides see the awkward parts: numbers that hold letters, Latin-1.
  run_result r = oztokens({"-m", maps.file("map", "* text\n"), root + "/latin1.txt",
                           root + "/README"});
  EXPECT_NE(r.out.find("\nM\xFCller\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n3\n4\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n0x1F\n12abc\n12\ng\n_tmp2\n"), std::string::npos);
}

// The same check over a large tree that nobody here wrote, when asked for:
//   OZKIT_GREP_TREE=/usr/include ./bin/ozkit_tests --gtest_filter='*grep*'
// Symbolic links are pruned: the walk follows them, grep does not.  The tree
// must hold no hard links and no names with blanks (prune names are split
// at white space).
TEST_F(oztokens_run, text_tokens_equal_grep_matches_over_a_tree_named_in_the_environment) {
  const char *root = getenv("OZKIT_GREP_TREE");
  if (root == nullptr || *root == '\0') GTEST_SKIP() << "OZKIT_GREP_TREE is not set";
  strings files, links;
  files_below(real_path(root), "", &files, &links);
  expect_grep_output(real_path(root), in_member_order(files), links);
}

}  // namespace
