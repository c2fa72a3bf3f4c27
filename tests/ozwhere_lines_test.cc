// ozwhere -n from the outside: small trees indexed by the built ozindex and
// asked by the built ozwhere for the lines in which each member's own
// scanner returns a token.  Every run is made with one worker and with
// several, which must give the same bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "tests/support/deep_tree.h"
#include "tests/support/json_lines.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

const std::string program = OZWHERE_PATH;
const std::string indexer = OZINDEX_PATH;
const std::string try_help = "Try `" + program + " --help' for more information.\n";

std::string message(const std::string &text) { return program + ": " + text + "\n"; }

// The records, each ended by a NUL.
std::string null_ended(const strings &records) {
  std::string out;
  for (const auto &r : records) out += r + '\0';
  return out;
}

std::string changed(const std::string &file) {
  return message("`" + file + "' changed since the index was written: its lines are read as they are now");
}

run_options clean(run_options options) {
  options.unset_env.push_back("OZPATH");
  options.unset_env.push_back("POSIXLY_CORRECT");
  return options;
}

strings command(const std::string &exe, const strings &args) {
  strings argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Sets the modification time of NAME SECONDS away from now.
void set_mtime(const std::string &name, long seconds) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += seconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0) << name;
}

struct ozwhere_lines : ::testing::Test {
  temp_dir tree, maps;

  run_options in(const std::string &dir) const {
    run_options o;
    o.cwd = dir.empty() ? tree.path() : tree.dir(dir);
    o.time_limit = 120;
    return o;
  }

  // Indexes the whole tree into OZ at its top with the map MAP_TEXT, right
  // after its files were written, as a user does: the index records what
  // it read, so no member is taken to have changed since, however close in
  // time.  A test that edits a member dates it ahead, so that it differs
  // however coarse the clock.
  void index(const std::string &map_text, const strings &options = {}) const {
    strings args{"-m", maps.file("map", map_text), "-o", "OZ"};
    args.insert(args.end(), options.begin(), options.end());
    run_result r = run_program(command(indexer, args), clean(in("")));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
  }

  // Runs ozwhere ARGS in DIR with one worker, checks that several give
  // the same bytes, and returns the run of one.
  run_result lines(const strings &args, const std::string &dir = "") const {
    strings one{"-j", "1"}, many{"--jobs=7"};
    one.insert(one.end(), args.begin(), args.end());
    many.insert(many.end(), args.begin(), args.end());
    run_result r = run_program(command(program, one), clean(in(dir)));
    run_result m = run_program(command(program, many), clean(in(dir)));
    std::string shown = ::testing::PrintToString(args);
    EXPECT_EQ(m.out, r.out) << shown << " with several workers";
    EXPECT_EQ(m.err, r.err) << shown << " with several workers";
    EXPECT_EQ(m.status, r.status) << shown << " with several workers";
    return r;
  }
};

// ---- What counts as a use --------------------------------------------------

// One file per case, all asked at once for "needle"; each file's lines are
// then compared on their own.
TEST_F(ozwhere_lines, a_line_is_one_where_the_scanner_returns_the_token) {
  struct {
    const char *file;
    std::string content;
    std::string lines;  // what -n prints for the file, FILE: left out
  } cases[] = {
      // C: comments and character literals are no tokens.
      {"comment.c", "int a; /* needle */\n// needle\nneedle();\n", "3:needle();\n"},
      {"block.c", "/* a\nneedle\n*/ int b;\nint needle;\n", "4:int needle;\n"},
      {"char.c", "c = 'needle';\nneedle = 1;\n", "2:needle = 1;\n"},
      // A string of one word is a token; of several, it is not.
      {"string.c", "s = \"needle\";\nt = \"a needle\";\n", "1:s = \"needle\";\n"},
      {"include.c", "#include \"needle\"\n#include <needle.h>\n", "1:#include \"needle\"\n"},
      // A longer name that holds the bytes is another token.
      {"longer.c", "needles = xneedle + needle_2;\nneedle;\n", "2:needle;\n"},
      // The line keeps its CR, as grep's does.
      {"crlf.c", "int a;\r\nint needle;\r\nint b;\r\n", "2:int needle;\r\n"},
      {"last.c", "int a;\nint needle", "2:int needle\n"},
      {"only.c", "needle", "1:needle\n"},
      // A line once, however many uses it holds.
      {"twice.c", "needle(needle, \"needle\");\nx;\nneedle;\n",
       "1:needle(needle, \"needle\");\n3:needle;\n"},
      {"empty-lines.c", "\n\n\nneedle\n\n", "4:needle\n"},
      {"none.c", "int needle_not;\n", ""},
      // Text: every run of letters and digits is a token, bytes above 127
      // among the letters.
      {"words.txt", "a needle-needle here\nneedles\n\xE9needle\n", "1:a needle-needle here\n"},
      // Assembly: comments, and preprocessor lines.
      {"code.s", "mov needle, r0 /* needle */\n/* needle */ mov r1\n# needle\n",
       "1:mov needle, r0 /* needle */\n"},
  };
  // A file that only mentions the token keeps the token out of no list, so
  // every file above is read.
  tree.file("mention.txt", "needle\n");
  for (const auto &c : cases) tree.file(c.file, c.content);
  index("*.c C\n*.txt text\n*.s asm\n");

  run_result r = lines({"-n", "needle"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  std::map<std::string, std::string> by_file;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t colon = r.out.find(':', at), end = r.out.find('\n', at);
    ASSERT_NE(colon, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    by_file[r.out.substr(at, colon - at)] += r.out.substr(colon + 1, end + 1 - colon - 1);
    at = end + 1;
  }
  for (const auto &c : cases) EXPECT_EQ(by_file[c.file], c.lines) << c.file;
  EXPECT_EQ(by_file["mention.txt"], "1:needle\n");
}

// The scanner is the one the member was indexed with: the map line's own
// options, or the -l options of the run that wrote the index.
TEST_F(ozwhere_lines, the_member_is_read_with_the_settings_it_was_indexed_with) {
  tree.file("plain.txt", "well-known\n");
  tree.file("dash.txt", "a well-known b\nwell\n");
  tree.file("c.c", "s = \"_well\";\nwell;\n");
  index("dash.txt text --include=-\n*.txt text\n*.c C\n", {"-l", "C:-u"});
  struct {
    strings args;
    std::string out;
  } cases[] = {
      {{"-n", "well-known"}, "dash.txt:1:a well-known b\n"},
      // -u took the underscore off the string.
      {{"-n", "well"}, "dash.txt:2:well\nplain.txt:1:well-known\nc.c:1:s = \"_well\";\nc.c:2:well;\n"},
      {{"-n", "_well"}, ""},
  };
  for (const auto &c : cases) {
    run_result r = lines(c.args);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, c.out.empty() ? 1 : 0) << shown;
  }
}

// The text scanner's --utf8 reaches the index and ozwhere -n alike: given
// with -l, and as a map line's own option.  Were it lost on the way, the
// index would hold kmalloc and the CJK letter's first byte, and -n would
// find no line with the whole word.
TEST_F(ozwhere_lines, utf8_words_are_indexed_whole_and_their_lines_found) {
  const std::string kmalloc_ji = "kmalloc\xe5\xad\x97";  // U+5B57 after it
  tree.file("notes.txt", kmalloc_ji + " one\nplain kmalloc two\n");
  tree.file("own.md", "na\xc3\xafve-caf\xc3\xa9\n");
  index("*.md text --utf8 -i-\n*.txt text\n", {"-l", "text:--utf8"});
  struct {
    strings args;
    std::string out;
  } cases[] = {
      {{"-t", "kmalloc*"}, "kmalloc\t1\n" + kmalloc_ji + "\t1\n"},
      {{"-n", kmalloc_ji}, "notes.txt:1:" + kmalloc_ji + " one\n"},
      {{"-n", "kmalloc"}, "notes.txt:2:plain kmalloc two\n"},
      {{"-n", "na\xc3\xafve-caf\xc3\xa9"}, "own.md:1:na\xc3\xafve-caf\xc3\xa9\n"},
  };
  for (const auto &c : cases) {
    run_result r = lines(c.args);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
  }
  // Under a UTF-8 locale a ? is one character, the letter whole.
  run_options utf8 = clean(in(""));
  utf8.env["LC_ALL"] = "C.UTF-8";
  run_result r = run_program(command(program, {"-t", "kmalloc?"}), utf8);
  EXPECT_EQ(r.out, kmalloc_ji + "\t1\n");
  EXPECT_EQ(r.status, 0);
}

// ---- Selection, order and output -------------------------------------------

struct ozwhere_lines_tree : ozwhere_lines {
  void SetUp() override {
    tree.file("top.c", "int alpha;\nint beta;\nint alpha_beta;\n");
    tree.file("src/one.c", "beta(alpha);\n/* alpha */\nonly_one;\n");
    tree.file("src/two.c", "beta;\n");
    tree.file("notes.txt", "alphabet alpha\n");
    index("*.c C\n*.txt text\n");
  }
};

TEST_F(ozwhere_lines_tree, lines_come_in_member_order_then_line_order) {
  // The member order, as ozfiles lists it, is the map's before the names'.
  run_result files = run_program({OZFILES_PATH, "-S", "newline"}, clean(in("")));
  ASSERT_EQ(files.out, "top.c\nsrc/one.c\nsrc/two.c\nnotes.txt\n");
  struct {
    strings args;
    std::string dir;
    std::string out;
  } cases[] = {
      {{"-n", "alpha"}, "", "top.c:1:int alpha;\nsrc/one.c:1:beta(alpha);\nnotes.txt:1:alphabet alpha\n"},
      {{"--lines", "beta"}, "", "top.c:2:int beta;\nsrc/one.c:1:beta(alpha);\nsrc/two.c:1:beta;\n"},
      // Names are relative to where the run starts.
      {{"-n", "alpha"}, "src", "../top.c:1:int alpha;\none.c:1:beta(alpha);\n../notes.txt:1:alphabet alpha\n"},
      // Each argument's tokens, each line once.
      {{"-n", "alpha", "beta"}, "",
       "top.c:1:int alpha;\ntop.c:2:int beta;\nsrc/one.c:1:beta(alpha);\nsrc/two.c:1:beta;\n"
       "notes.txt:1:alphabet alpha\n"},
      // -a keeps the files that hold both, and shows the uses of either.
      {{"-n", "-a", "alpha", "beta"}, "",
       "top.c:1:int alpha;\ntop.c:2:int beta;\nsrc/one.c:1:beta(alpha);\n"},
      {{"-n", "-a", "beta", "alphabet"}, "", ""},
      // Wildcards select index texts, and their uses are shown.
      {{"-n", "alpha*"}, "",
       "top.c:1:int alpha;\ntop.c:3:int alpha_beta;\nsrc/one.c:1:beta(alpha);\n"
       "notes.txt:1:alphabet alpha\n"},
      {{"-n", "-F", "alpha*"}, "", ""},
      {{"-n", "gamma"}, "", ""},
      // So do expressions, and -i, beside the TOKENs or in their place.
      {{"-n", "-e", "^alpha_|bet$"}, "", "top.c:3:int alpha_beta;\nnotes.txt:1:alphabet alpha\n"},
      {{"-n", "-a", "-e", "^BETA$", "-i", "ALPHA"}, "",
       "top.c:1:int alpha;\ntop.c:2:int beta;\nsrc/one.c:1:beta(alpha);\n"},
  };
  for (const auto &c : cases) {
    run_result r = lines(c.args, c.dir);
    std::string shown = ::testing::PrintToString(c.args) + " in " + c.dir;
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, c.out.empty() ? 1 : 0) << shown;
  }
}

TEST_F(ozwhere_lines_tree, null_ends_each_record_and_styles_change_nothing) {
  struct {
    strings args;
    std::string out;
  } cases[] = {
      {{"-n", "-0", "-a", "beta", "alpha"},
       null_ended({"top.c:1:int alpha;", "top.c:2:int beta;", "src/one.c:1:beta(alpha);"})},
      {{"-n", "-S", "braces", "-a", "beta", "alpha"},
       "top.c:1:int alpha;\ntop.c:2:int beta;\nsrc/one.c:1:beta(alpha);\n"},
      {{"-n", "--null", "beta"},
       null_ended({"top.c:2:int beta;", "src/one.c:1:beta(alpha);", "src/two.c:1:beta;"})},
  };
  for (const auto &c : cases) {
    run_result r = lines(c.args);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, "") << shown;
    EXPECT_EQ(r.status, 0) << shown;
  }
  // On a terminal too, one record a line.
  run_options o = clean(in(""));
  run_result t = run_on_terminal(command(program, {"-n", "beta"}), o);
  EXPECT_EQ(t.out, "top.c:2:int beta;\nsrc/one.c:1:beta(alpha);\nsrc/two.c:1:beta;\n");
  EXPECT_EQ(t.status, 0);
}

TEST_F(ozwhere_lines_tree, lines_and_tokens_cannot_be_combined) {
  for (const strings &args : {strings{"-n", "-t", "alpha"}, strings{"--tokens", "--lines", "x"}}) {
    run_result r = run_program(command(program, args), clean(in("")));
    std::string shown = ::testing::PrintToString(args);
    EXPECT_EQ(r.err, message("-n and -t cannot be combined") + try_help) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.status, 2) << shown;
  }
}

// --json: each line an object whose path, number and text are those of the
// FILE:LINE:TEXT record (the plain one: a line may hold a NUL), whatever bytes
// the name and the line hold; the token is the first one asked for on the
// line.
TEST_F(ozwhere_lines, json_gives_back_each_line_byte_for_byte) {
  tree.file("plain.c", "int alpha;\nint beta; int alpha;\n");
  tree.file("caf\xc3\xa9.c", "beta = alpha; /* caf\xc3\xa9 */\n");
  tree.file("latin\xe9.c", "int alpha;\r\n\tchar *s = \"\xe9t\xe9\"; beta;\n");
  tree.file("q\"uote\\back\tctl\x01.c", "alpha;");  // and no newline at the end
  tree.file("nul.t", std::string("alpha \0 beta\n", 13));
  index("*.c C\n*.t text\n");

  struct {
    strings args;
    size_t lines;
  } cases[] = {
      {{"alpha", "beta"}, 7},
      {{"-a", "al*", "beta"}, 6},
      {{"-S", "space", "beta"}, 4},  // --json wins over -S
  };
  for (const auto &c : cases) {
    std::string shown = ::testing::PrintToString(c.args);
    strings plain_args{"-n"}, json_args{"-n"};
    plain_args.insert(plain_args.end(), c.args.begin(), c.args.end());
    json_args.insert(json_args.end(), c.args.begin(), c.args.end());
    json_args.push_back("--json");
    run_result plain = lines(plain_args), json = lines(json_args);
    EXPECT_EQ(json.err, "") << shown;
    EXPECT_EQ(json.status, 0) << shown;
    strings records;
    for (size_t at = 0; at < plain.out.size();) {
      size_t end = plain.out.find('\n', at);
      records.push_back(plain.out.substr(at, end - at));
      at = end + 1;
    }
    std::vector<json_ptr> objects = parse_json_lines(json.out);
    ASSERT_EQ(objects.size(), records.size()) << shown;
    EXPECT_EQ(objects.size(), c.lines) << shown;
    for (size_t i = 0; i < objects.size(); i++) {
      SCOPED_TRACE(shown + " " + ::testing::PrintToString(records[i]));
      const json_t *o = objects[i].get();
      EXPECT_EQ(json_keys(o), (strings{"path", "line", "text", "token"}));
      const json_t *number = json_object_get(o, "line");
      ASSERT_TRUE(json_is_integer(number));
      std::string path, text, token, why;
      bool path_text, text_text, token_text;
      ASSERT_TRUE(json_data_bytes(json_object_get(o, "path"), &path, &path_text, &why)) << why;
      ASSERT_TRUE(json_data_bytes(json_object_get(o, "text"), &text, &text_text, &why)) << why;
      ASSERT_TRUE(json_data_bytes(json_object_get(o, "token"), &token, &token_text, &why)) << why;
      EXPECT_EQ(path + ":" + std::to_string(json_integer_value(number)) + ":" + text, records[i]);
      // Text exactly where the bytes are UTF-8: the Latin-1 ones are not.
      EXPECT_EQ(path_text, path.find('\xe9') == std::string::npos);
      EXPECT_EQ(text_text, text.find('\xe9') == std::string::npos);
      EXPECT_TRUE(token_text);
      // The token is the first selected one that the line uses.
      size_t alpha = text.find("alpha"), beta = text.find("beta");
      std::string first = beta < alpha ? "beta" : "alpha";
      if (std::find(c.args.begin(), c.args.end(), "-S") != c.args.end()) first = "beta";
      EXPECT_EQ(token, first);
    }
  }
  // Nothing found: nothing printed, as without --json.
  run_result none = lines({"-n", "--json", "gamma"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.status, 1);
}

// ---- Members that are gone or changed --------------------------------------

TEST_F(ozwhere_lines_tree, a_member_that_cannot_be_read_is_reported_and_the_run_goes_on) {
  struct {
    const char *what;
    void (*spoil)(const temp_dir &tree);
    std::string err;
  } cases[] = {
      {"deleted", [](const temp_dir &t) { ASSERT_EQ(unlink((t / "src/one.c").c_str()), 0); },
       message("can't open `src/one.c': No such file or directory")},
      {"directory gone",
       [](const temp_dir &t) {
         ASSERT_EQ(unlink((t / "src/one.c").c_str()), 0);
         ASSERT_EQ(unlink((t / "src/two.c").c_str()), 0);
         ASSERT_EQ(rmdir((t / "src").c_str()), 0);
       },
       message("can't open `src/one.c': No such file or directory")},
      {"now a directory",
       [](const temp_dir &t) {
         ASSERT_EQ(unlink((t / "src/one.c").c_str()), 0);
         t.dir("src/one.c");
       },
       message("can't read `src/one.c': Is a directory")},
      {"now a FIFO",
       [](const temp_dir &t) {
         ASSERT_EQ(unlink((t / "src/one.c").c_str()), 0);
         ASSERT_EQ(mkfifo((t / "src/one.c").c_str(), 0644), 0);
       },
       message("can't read `src/one.c': not a regular file")},
  };
  for (const auto &c : cases) {
    const std::string saved = read_file(tree / "src/one.c");
    c.spoil(tree);
    run_result r = lines({"-n", "alpha"});
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, "top.c:1:int alpha;\nnotes.txt:1:alphabet alpha\n") << c.what;
    EXPECT_EQ(r.status, 2) << c.what;
    // Nothing at all to show is trouble still.
    r = lines({"-n", "only_one"});
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.status, 2) << c.what;
    // Back as it was, for the next case.
    run_program({"/bin/rm", "-rf", tree / "src/one.c"});
    tree.file("src/one.c", saved);
    tree.file("src/two.c", "beta;\n");
  }
}

TEST_F(ozwhere_lines_tree, a_member_changed_since_indexing_is_read_as_it_is_now) {
  // Lines put before, and a use of a token that the file's list never
  // held: it is not found.
  tree.file("src/one.c", "int alpha_beta;\nint beta;\n\nbeta(alpha);\n");
  set_mtime(tree / "src/one.c", 2000);
  struct {
    strings args;
    std::string out, err;
  } cases[] = {
      {{"-n", "alpha"}, "top.c:1:int alpha;\nsrc/one.c:4:beta(alpha);\nnotes.txt:1:alphabet alpha\n",
       changed("src/one.c")},
      {{"-n", "beta"}, "top.c:2:int beta;\nsrc/one.c:2:int beta;\nsrc/one.c:4:beta(alpha);\nsrc/two.c:1:beta;\n",
       changed("src/one.c")},
      // Only the files of the token's list are read.
      {{"-n", "alpha_*"}, "top.c:3:int alpha_beta;\n", ""},
  };
  for (const auto &c : cases) {
    run_result r = lines(c.args);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
    EXPECT_EQ(r.status, 0) << shown;
  }
  // A changed file whose uses are gone is nothing to show.
  tree.file("src/one.c", "int gamma;\n");
  set_mtime(tree / "src/one.c", 2000);
  run_result r = lines({"-n", "-a", "beta", "alpha"});
  EXPECT_EQ(r.out, "top.c:1:int alpha;\ntop.c:2:int beta;\n");
  EXPECT_EQ(r.err, changed("src/one.c"));
  EXPECT_EQ(r.status, 0);
  tree.file("top.c", "");
  set_mtime(tree / "top.c", 2000);
  r = lines({"-n", "-a", "beta", "alpha"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, changed("top.c") + changed("src/one.c"));
  EXPECT_EQ(r.status, 1);
}

// A message comes at its member's place among the lines.
TEST_F(ozwhere_lines_tree, messages_come_at_their_members_place) {
  tree.file("src/one.c", "beta(alpha);\n");
  set_mtime(tree / "src/one.c", 2000);
  ASSERT_EQ(unlink((tree / "src/two.c").c_str()), 0);
  run_result r =
      run_program({"/bin/sh", "-c", "exec \"$0\" -n -j 5 beta 2>&1", program}, clean(in("")));
  EXPECT_EQ(r.out, "top.c:2:int beta;\n" + changed("src/one.c") + "src/one.c:1:beta(alpha);\n" +
                       message("can't open `src/two.c': No such file or directory"));
  EXPECT_EQ(r.status, 2);
}

// ---- Many members, long names ----------------------------------------------

// The settings records of a database: the count in its token section's
// header.
uint32_t setting_count_of(const std::string &db) {
  size_t section = db.find(std::string("\x89OZTOK\r\n", 8));
  if (section == std::string::npos || section + 24 > db.size()) return 0;
  uint32_t count = 0;
  for (int k = 3; k >= 0; k--) count = count << 8 | static_cast<uint8_t>(db[section + 20 + k]);
  return count;
}

TEST_F(ozwhere_lines, many_members_come_in_order_whatever_the_workers) {
  constexpr int count = 300;
  for (int i = 0; i < count; i++) {
    char name[32];
    snprintf(name, sizeof name, "d%02d/f%03d.txt", i % 7, i);
    std::string body;
    for (int k = 0; k <= i % 5; k++) body += (k == i % 5 ? "pin " : "other ") + std::to_string(k) + "\n";
    tree.file(name, body);
  }
  index("*.txt text\n");
  run_result files = run_program({OZFILES_PATH, "-S", "newline"}, clean(in("")));
  // The same members, each with a map line and so a settings record of its
  // own, in the same order: delimiters that none of the files holds change
  // none of their tokens, so the lines must be the same bytes.
  const std::string unused = "abcdfgjklmqsuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string expected, own_map;
  size_t at = 0;
  while (at < files.out.size()) {
    size_t end = files.out.find('\n', at);
    std::string name = files.out.substr(at, end - at);
    int i = std::stoi(name.substr(name.size() - 7, 3));
    expected += name + ":" + std::to_string(i % 5 + 1) + ":pin " + std::to_string(i % 5) + "\n";
    own_map += name.substr(name.size() - 8) + " text -x" + unused[i % unused.size()] +
               unused[i / unused.size()] + "\n";
    at = end + 1;
  }
  run_result r = lines({"-n", "pin"});
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);

  index(own_map);
  ASSERT_EQ(setting_count_of(read_file(tree / "OZ")), static_cast<uint32_t>(count));
  r = lines({"-n", "pin"});
  EXPECT_EQ(r.out, expected) << "a settings record for every member";
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(ozwhere_lines, a_member_whose_name_passes_the_path_limit_is_read) {
  // 2,100 levels of "dd": over 6,000 bytes of name.
  constexpr int depth = 2100;
  deep_chain chain(tree.path(), "dd", depth, {depth});
  index("*.c C\n");
  std::string name;
  for (int i = 0; i < depth; i++) name += "dd/";
  run_result r = lines({"-n", "deep2100"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, name + "f.c:1:int deep2100;\n");
  EXPECT_EQ(r.status, 0);
}

// ---- A database whose settings this build cannot take ------------------------

// The settings block follows the section header; its first record begins
// with the language name.  Returns the place of TEXT in the first record.
size_t setting_text_at(const std::string &db, const std::string &text) {
  const std::string signature("\x89OZTOK\r\n", 8);
  size_t section = db.find(signature);
  if (section == std::string::npos) return std::string::npos;
  uint32_t header_length = static_cast<uint8_t>(db[section + 12]) |
                           static_cast<uint8_t>(db[section + 13]) << 8;
  return db.find(text, section + header_length);
}

TEST_F(ozwhere_lines, settings_that_this_build_cannot_take_are_status_2) {
  tree.file("a.c", "int needle;\n");
  index("*.c C -k- -u\n");
  const std::string good = read_file(tree / "OZ");
  struct {
    const char *what;
    std::string from, to;
    std::string err;
  } cases[] = {
      {"unknown language", std::string("C\0", 2), std::string("Q\0", 2),
       "`OZ' has scanner settings for an unknown language `Q'"},
      {"unknown option", "-k-", "-z-",
       "`OZ' has scanner settings that this build does not take: `C' with `-z- -u'"},
      {"option without its value", std::string("-k-\0-u", 6), std::string("-uu\0-k", 6),
       "`OZ' has scanner settings that this build does not take: `C' with `-uu -k'"},
  };
  for (const auto &c : cases) {
    std::string bad = good;
    size_t at = setting_text_at(good, c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    bad.replace(at, c.to.size(), c.to);
    write_file(tree / "OZ", bad);
    set_mtime(tree / "OZ", 1000);
    run_result r = lines({"-n", "needle"});
    EXPECT_EQ(r.err, message(c.err)) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.status, 2) << c.what;
    // Without -n the settings are never looked at.
    run_result files = run_program(command(program, {"needle"}), clean(in("")));
    EXPECT_EQ(files.out, "a.c\n") << c.what;
    EXPECT_EQ(files.status, 0) << c.what;
  }
}

}  // namespace
