/*
 * Checks the language map from its text to the lookup of a name. Maps are written to a temporary
 * directory and loaded into the global list of bindings and the separate default binding; the
 * outcome is then compared as strings, or by looking up interned names. That state is global, so
 * the fixture resets it around each test, while a test may load several maps in a row because a
 * load replaces what the one before it bound. Loads that must fail end the process, so they run in
 * a child through EXPECT_EXIT.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/names/names.h"
#include "core/scanners/lang_map.h"
#include "core/scanners/scanner_test_support.h"
#include "tests/support/fresh_index.h"
#include "tests/support/process.h"

namespace {

// One binding as "SEQUENCE PATTERN LANGUAGE [ARGS]"; "-" for no language.
std::string describe(const lang_binding *b, bool with_sequence = true) {
  std::string s;
  if (with_sequence) s = std::to_string(b->sequence) + " ";
  s += b->pattern;
  s += " ";
  // A language that no scanner has leaves the binding in place with a null scanner, so the name
  // must not be read without this test.
  s += b->scanner ? b->scanner->name : "-";
  if (b->args) s += " [" + std::string(b->args) + "]";
  return s;
}

// Follows the list in its own order, which is the order of the entries, and copies each one into a
// string. The result therefore stays usable after a later load or reset has freed the bindings.
// The default binding is not in this list.
std::vector<std::string> bindings() {
  std::vector<std::string> out;
  for (const lang_binding *b = map_bindings; b; b = b->next) out.push_back(describe(b));
  return out;
}

// Leaves the sequence number out: the default is numbered apart from the pattern entries, and its
// place has a test of its own.
std::string default_described() {
  return default_binding ? describe(default_binding, false) : "none";
}

// Starts each test with a fresh index and an empty map, and owns the directory in which the test's
// maps are written.
struct lang_map : scanner_test {
  temp_dir tree;
  void SetUp() override {
    scanner_test::SetUp();
    fresh_index();
    reset_language_map();
  }
  // Undoes SetUp in reverse order, so the map is reset while the index and the base fixture are
  // still up.
  void TearDown() override {
    reset_language_map();
    fresh_index();
    scanner_test::TearDown();
  }
  // Writes TEXT as the map NAME and loads it; returns what went to stderr.
  std::string load(const std::string &text, const std::string &name = "map") {
    // A second call with the same name replaces the file, which is what lets the table tests call
    // this in a loop.
    std::string path = tree.file(name, text);
    // Captures around the load alone, so that nothing else a test prints gets into the result. It
    // suits loads that return: one that ends the process never reaches the line that hands the
    // text back.
    testing::internal::CaptureStderr();
    language_map_load(path.c_str());
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(lang_map, entries_parse_as_written) {
  struct {
    const char *what;
    // A std::string and not a char pointer, because one case holds a NUL in its middle: 6 bytes of
    // entry, the NUL and 6 more bytes make the length of 13 given there.
    std::string map;
    std::vector<std::string> expected;
    const char *default_entry;
    const char *message;  // "%s" stands for the map's name
  } cases[] = {
      {"comments, empty lines and indentation",
       "# a note\n\n   *.c C\n\t*.txt   text\n  # indented note\n",
       {"0 *.c C", "1 *.txt text"}, "none", ""},
      {"a last line without a line end", "*.c C\n*.s asm",
       {"0 *.c C", "1 *.s asm"}, "none", ""},
      {"CR LF line ends", "*.c C\r\n*.txt text -i.\r\n*.s asm\r\n",
       {"0 *.c C", "1 *.txt text [-i.]", "2 *.s asm"}, "none", ""},
      {"a tab before the language and the arguments", "*.c\tC\t-u\n",
       {"0 *.c C [-u]"}, "none", ""},
      {"a comment after the language", "*.c C   # C sources\n",
       {"0 *.c C"}, "none", ""},
      {"a \"#\" later in the arguments belongs to them", "*.t text -i# -x.\n",
       {"0 *.t text [-i# -x.]"}, "none", ""},
      {"a \"#\" where the language should be is the language",
       "*.c   # a note\n*.h C\n", {"0 *.c - [a note]", "1 *.h C"}, "none", ""},
      {"a language that no scanner has stays bound to nothing",
       "*.p pascal\n*.c C\n", {"0 *.p -", "1 *.c C"}, "none", ""},
      {"a pattern alone is reported and dropped", "*.c\n*.h C\n",
       {"0 *.h C"}, "none",
       "ozkit_tests: language name expected following `*.c' in file `%s'\n"},
      {"a language ended by the line end takes no arguments",
       "*.c C\n   -u text\n", {"0 *.c C", "1 -u text"}, "none", ""},
      {"\"**\" binds the default, only the first one counts",
       "** text\n*.c C\n** C -u\n", {"0 *.c C"}, "** text", ""},
      {"\"***\" and \"**\" are special only as whole words",
       "**** text\n**x C\n***y asm\n",
       {"0 **** text", "1 **x C", "2 ***y asm"}, "none", ""},
      {"an empty map", "", {}, "none", ""},
      {"a NUL byte ends the map", std::string("*.c C\n\0*.h C\n", 13),
       {"0 *.c C"}, "none", ""},
  };
  for (auto &c : cases) {
    // Must name the same file as the default NAME of load(), since the messages quote this path.
    std::string path = tree / "map";
    std::string err = load(c.map);
    EXPECT_EQ(bindings(), c.expected) << c.what;
    EXPECT_EQ(default_described(), c.default_entry) << c.what;
    std::string message = c.message;
    // Puts the path in for the first "%s" only; a message without one, such as the empty string of
    // a load that reports nothing, is compared as it stands.
    if (size_t at = message.find("%s"); at != std::string::npos)
      message.replace(at, 2, path);
    EXPECT_EQ(err, message) << c.what;
  }
}

// Entries without arguments share the scanner's default options object, so comparing addresses
// tells whether an entry got options of its own.
TEST_F(lang_map, entries_with_arguments_get_their_own_options) {
  load("*.a text\n*.b text -i-\n*.c C\n*.d C -u\n");
  std::vector<void *> options;
  for (const lang_binding *b = map_bindings; b; b = b->next) options.push_back(b->options);
  ASSERT_EQ(options.size(), 4u);
  EXPECT_EQ(options[0], &text_default_args);
  EXPECT_NE(options[1], &text_default_args);
  // A different address alone would not show that the argument was applied. With "-i-" the hyphen
  // counts as part of a name, so "a-b" comes out as one token.
  EXPECT_EQ(scan_text(text_get_token, options[1], "a-b"),
            (std::vector<scanned>{{"a-b", TOKEN_NAME | TOKEN_BARE}}));
  EXPECT_EQ(options[2], &c_default_args);
  EXPECT_NE(options[3], &c_default_args);
}

TEST_F(lang_map, a_bad_option_in_an_entry_ends_the_load) {
  // Written before EXPECT_EXIT, so the file is already there when the child process loads it. The
  // bad option ends that child with status 1 and leaves the test program running.
  std::string path = tree.file("map", "*.t text --no-such-option\n");
  EXPECT_EXIT(language_map_load(path.c_str()), testing::ExitedWithCode(1),
              "no-such-option.*\nTry `ozkit_tests --help'");
}

TEST_F(lang_map, included_files_stand_where_their_include_line_stands) {
  // The include is the last line here, so one.map is read two levels down and its entry must come
  // after *.y and before what follows in the outer map.
  tree.file("three.map", "*.x text\n*.y text\n*** " + (tree / "one.map") + "\n");
  // Has no line end on purpose: its last entry must still be kept apart from the text that follows
  // the include in the outer maps.
  tree.file("one.map", "*.z text");
  // An entry may follow an include on the same line. *.b is read once three.map and one.map have
  // ended, so it takes number 4, after *.a (0), *.x (1), *.y (2) and *.z (3).
  load("*.a text\n*** " + (tree / "three.map") + " *.b text\n*.c text\n");
  EXPECT_EQ(bindings(), (std::vector<std::string>{"0 *.a text", "1 *.x text",
                                                  "2 *.y text", "3 *.z text",
                                                  "4 *.b text", "5 *.c text"}));

  // The same file twice side by side is no cycle; the second time it would
  // add only what the first has bound already, and it is not read again.
  load("*** " + (tree / "one.map") + "\n*** " + (tree / "one.map") + "\n");
  EXPECT_EQ(bindings(), (std::vector<std::string>{"0 *.z text"}));
}

TEST_F(lang_map, a_map_whose_inclusion_has_ended_is_not_read_again) {
  // Twenty maps, each including the next twice: read again each time, they
  // would make a million bindings.
  std::string last = tree.file("twice/m20", "*.m20 text\n");
  std::vector<std::string> each_once;
  for (int i = 19; i >= 0; i--) {
    std::string next = tree / ("twice/m" + std::to_string(i + 1));
    tree.file("twice/m" + std::to_string(i),
              "*.m" + std::to_string(i) + " text\n*** " + next + "\n*** " + next + "\n");
  }
  // The expected order is that of the first reading: m0 binds its own pattern as number 0 and then
  // includes m1, and so on down to m20 as number 20, which makes 21 bindings.
  for (int i = 0; i <= 20; i++)
    each_once.push_back(std::to_string(i) + " *.m" + std::to_string(i) + " text");

  tree.file("leaf.map", "*.leaf text\n** asm\n");
  tree.link("leaf.link", "leaf.map");
  tree.file("left.map", "*.left text\n*** " + (tree / "leaf.map") + "\n");
  tree.file("right.map", "*.right C\n*** " + (tree / "leaf.map") + "\n*.after text\n");
  // A hard link is the same file under a second name with no link to resolve, so comparing
  // resolved paths would not recognise it. The assertion stops the test if the link cannot be
  // made, as a case below depends on it.
  ASSERT_EQ(link((tree / "leaf.map").c_str(), (tree / "leaf.hard").c_str()), 0);
  struct {
    const char *what;
    std::string map;
    std::vector<std::string> expected;
    const char *default_entry;
  } cases[] = {
      {"each of twenty maps including the next twice", "*** " + (tree / "twice/m0") + "\n",
       each_once, "none"},
      {"two maps that include one map",
       "*** " + (tree / "left.map") + "\n*** " + (tree / "right.map") + "\n",
       {"0 *.left text", "1 *.leaf text", "2 *.right C", "3 *.after text"}, "** asm"},
      {"one file under another name, a link or a second link",
       "*** " + (tree / "leaf.map") + "\n*** " + (tree / "leaf.link") + "\n*** " +
           (tree / "leaf.hard") + "\n*.end text\n",
       {"0 *.leaf text", "1 *.end text"}, "** asm"},
      {"a map included again from inside another",
       "*** " + (tree / "leaf.map") + " *.mid text\n*** " + (tree / "left.map") + "\n",
       {"0 *.leaf text", "1 *.mid text", "2 *.left text"}, "** asm"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(load(c.map), "") << c.what;
    EXPECT_EQ(bindings(), c.expected) << c.what;
    EXPECT_EQ(default_described(), c.default_entry) << c.what;
  }

  // The last map read again in a new load: each load starts with none read.
  load("*** " + last + "\n");
  EXPECT_EQ(bindings(), std::vector<std::string>{"0 *.m20 text"});

  // The default map twice is the default map once.
  load("***\n*.last text\n");
  // Kept as strings because the next load replaces the bindings they describe.
  std::vector<std::string> once = bindings();
  load("***\n*.last text\n***\n");
  EXPECT_EQ(bindings(), once);
}

// A chain of LENGTH maps below DIR, each including the next; the first one's
// name.
std::string include_chain(const temp_dir &tree, const std::string &dir, int length) {
  // Each map binds one pattern before its include, so a chain of 3 gives *.c0, *.c1 and *.c2 in
  // that order and the number of bindings equals the number of maps read. The last map includes
  // nothing, which ends the chain.
  for (int i = 0; i < length; i++) {
    std::string text = "*.c" + std::to_string(i) + " text\n";
    if (i + 1 < length) text += "*** " + (tree / (dir + "/c" + std::to_string(i + 1))) + "\n";
    tree.file(dir + "/c" + std::to_string(i), text);
  }
  return tree / (dir + "/c0");
}

// A map of exactly SIZE bytes: a comment that fills it, then one entry.
std::string map_of_size(size_t size, const std::string &entry = "*.big text\n") {
  // The "#", the filler and its newline take SIZE less the entry's length. For a size of 100 and
  // the default entry of 11 bytes the filler is 87, and 1 + 87 + 1 + 11 gives 100. SIZE must be at
  // least the entry's length plus 2, or the unsigned subtraction wraps round.
  std::string text = "#";
  text.append(size - 2 - entry.size(), 'x');
  return text + "\n" + entry;
}

// Tests both limits from each side: first the largest depth and size that load, then one step
// beyond, which must end the program.
TEST_F(lang_map, includes_nest_and_maps_grow_only_so_far) {
  // The loaded map and map_include_depth_limit levels below it.
  std::string deepest = include_chain(tree, "at", map_include_depth_limit + 1);
  language_map_load(deepest.c_str());
  std::vector<std::string> got = bindings();
  // With a limit of 100 the chain is c0 to c100: 101 maps and so 101 bindings, the last of them
  // numbered 100.
  ASSERT_EQ(got.size(), map_include_depth_limit + 1);
  EXPECT_EQ(got.back(), std::to_string(map_include_depth_limit) + " *.c" +
                            std::to_string(map_include_depth_limit) + " text");

  // Begins with the quote that closes the file name, so it can be appended straight to a path.
  const std::string too_large = "' is too large: a map and its includes may hold at most "
                                "64 MiB\n";
  std::string exact = tree.file("exact.map", map_of_size(map_text_limit));
  std::string half = tree.file("half.map", map_of_size(map_text_limit / 2));
  // The length of 7 is given so that the NUL is kept; built from the literal alone, the string
  // would stop before it. With the filler added the file is 7 bytes over the limit, yet it loads,
  // because only the text before the NUL is counted.
  std::string ended = std::string("*.c C\n\0", 7);
  ended.append(map_text_limit, 'x');  // after the NUL, nothing counts
  std::string after_nul = tree.file("after_nul.map", ended);
  for (const std::string &name : {exact, after_nul}) {
    language_map_load(name.c_str());
    EXPECT_EQ(bindings().size(), 1u) << name;
  }

  // One map more than the chain that loads: with a limit of 100 it runs from c0 to c101, and the
  // message names c101, the first map past the limit.
  std::string past = include_chain(tree, "past", map_include_depth_limit + 2);
  // In the last case half.map fits by itself and exact.map does too, but the sizes of included
  // maps add up, so the message names exact.map, the one that goes past the limit.
  struct {
    const char *what;
    std::string map;
    std::string message;
  } cases[] = {
      {"one level too deep", past,
       "language map file `" + (tree / ("past/c" + std::to_string(map_include_depth_limit + 1))) +
           "' is included more than 100 levels deep\n"},
      {"a map one byte too large", tree.file("over.map", map_of_size(map_text_limit + 1)),
       "language map file `" + (tree / "over.map") + too_large},
      {"maps too large together",
       tree.file("both.map", "*** " + half + "\n*** " + exact + "\n"),
       "language map file `" + exact + too_large},
  };
  for (auto &c : cases) {
    // The statement runs in a child process. Should the load return, exit(0) gives a status other
    // than the expected 1 and the case fails. Eq compares the whole of stderr, so an additional
    // line of output fails it as well.
    EXPECT_EXIT(
        {
          language_map_load(c.map.c_str());
          exit(0);
        },
        testing::ExitedWithCode(1), testing::Eq("ozkit_tests: " + c.message))
        << c.what;
  }
}

TEST_F(lang_map, a_bare_include_reads_the_default_map_there) {
  // A null name loads the default map. Its bindings are counted here and not written as a number,
  // so the test holds when entries are added to that map.
  language_map_load(nullptr);
  size_t shipped = bindings().size();
  // Without this check an almost empty default map would let the comparisons below pass while
  // showing little.
  ASSERT_GT(shipped, 4u) << default_map_file();

  load("first.t text\n***\nlast.t text\n");
  std::vector<std::string> got = bindings();
  // The default map's entries lie between the two written here: first.t has number 0, the shipped
  // ones 1 to SHIPPED, and last.t SHIPPED + 1.
  ASSERT_EQ(got.size(), shipped + 2);
  EXPECT_EQ(got.front(), "0 first.t text");
  EXPECT_EQ(got.back(), std::to_string(shipped + 1) + " last.t text");
}

TEST_F(lang_map, the_default_map_lies_beside_the_program) {
  // The tests run from the build tree's bin/, which has share/ beside it.
  std::string exe = real_path("/proc/self/exe");
  // Cuts the path twice, first the program's name and then its directory: /b/bin/ozkit_tests
  // becomes /b/bin and then /b.
  std::string root = exe.substr(0, exe.rfind('/'));
  root = root.substr(0, root.rfind('/'));
  EXPECT_EQ(std::string(default_map_file()), root + "/share/oz-lang.map");
}

TEST_F(lang_map, an_environment_reference_is_expanded_only_when_needed) {
  // The "$" forms in the next two names are literal characters of file names; nothing expands them
  // when the files are made. They show which names the loader tried.
  tree.file("inc/real.map", "*.r text\n");
  tree.file("${OZ_B}real.map", "*.braces text\n");
  tree.file("$(OZ_A)", "*.literal text\n");
  setenv("OZ_A", (tree / "inc").c_str(), 1);
  // Has a value so that a wrong expansion shows: replacing "${OZ_B}" would look for
  // unusedreal.map, which does not exist. Only "$(OZ_EMPTY)" is to go, which leaves the literal
  // name ${OZ_B}real.map.
  setenv("OZ_B", "unused", 1);
  setenv("OZ_EMPTY", "", 1);
  struct {
    std::string name;
    const char *expected;
  } cases[] = {
      {"$(OZ_A)/real.map", "0 *.r text"},
      {"${OZ_A}/real.map", "0 *.r text"},
      // With both kinds, "$(" is expanded, wherever it stands.
      {tree / "${OZ_B}$(OZ_EMPTY)real.map", "0 *.braces text"},
      // The name as written is tried first.
      {tree / "$(OZ_A)", "0 *.literal text"},
  };
  for (auto &c : cases) {
    // Calls the loader directly, because load() would write a map of its own and pass that file's
    // path instead of the name under test.
    language_map_load(c.name.c_str());
    EXPECT_EQ(bindings(), std::vector<std::string>{c.expected}) << c.name;
  }
  // The environment belongs to the whole process, so the variables are removed before other tests
  // run. The checks above are EXPECTs, which carry on after a failure and still reach these lines.
  unsetenv("OZ_A");
  unsetenv("OZ_B");
  unsetenv("OZ_EMPTY");
}

TEST_F(lang_map, maps_that_cannot_be_read_end_the_program) {
  // A directory can be opened for reading but not read, so this case gets the "can't read" message
  // where a missing file gets "can't open".
  tree.dir("a_directory");
  tree.file("self.map", "*.a text\n*** " + (tree / "self.map") + "\n");
  // A cycle through a second map: ping.map includes pong.map, which includes ping.map while that
  // one is still being read. The message names the map met again, not the one holding the include
  // line.
  tree.file("ping.map", "*** " + (tree / "pong.map") + "\n");
  tree.file("pong.map", "*.p text\n*** " + (tree / "ping.map") + "\n");
  tree.file("missing_include.map", "*** no/such.map\n");
  // Makes sure the variable is unset whatever environment the tests were started in; the message
  // must then show the name as it was written, reference included.
  unsetenv("OZ_UNSET");
  struct {
    std::string name;
    std::string message;
  } cases[] = {
      {tree / "none.map",
       "ozkit_tests: can't open language map file `" + (tree / "none.map") +
           "': No such file or directory\n"},
      {tree / "$(OZ_UNSET)/x.map",
       "ozkit_tests: can't open language map file `" + (tree / "$(OZ_UNSET)/x.map") +
           "': No such file or directory\n"},
      {tree / "$(OZ_UNCLOSED/x.map",
       "ozkit_tests: can't open language map file `" + (tree / "$(OZ_UNCLOSED/x.map") +
           "': No such file or directory\n"},
      {tree / "a_directory",
       "ozkit_tests: can't read language map file `" + (tree / "a_directory") +
           "': Is a directory\n"},
      {tree / "self.map",
       "ozkit_tests: language map file `" + (tree / "self.map") + "' includes itself\n"},
      {tree / "ping.map",
       "ozkit_tests: language map file `" + (tree / "ping.map") + "' includes itself\n"},
      {tree / "missing_include.map",
       "ozkit_tests: can't open language map file `no/such.map': No such file or "
       "directory\n"},
  };
  for (auto &c : cases) {
    EXPECT_EXIT(
        {
          language_map_load(c.name.c_str());
          exit(0);
        },
        testing::ExitedWithCode(1), testing::Eq(c.message))
        << c.name;
  }
}

TEST_F(lang_map, a_map_is_read_to_its_end_whatever_its_size_claims) {
  // A pipe has no size; what arrives in several pieces must all be read.
  std::string text;
  // Comes to 63890 bytes, which the writer sends as 63 pieces of 1000 and a last one of 890.
  for (int i = 0; i < 5000; i++) text += "*.e" + std::to_string(i) + " text\n";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Writes from a second thread, so that the reader can be at work while pieces are still
  // arriving.
  std::thread writer([&] {
    for (size_t at = 0; at < text.size(); at += 1000) {
      size_t n = std::min<size_t>(1000, text.size() - at);
      ASSERT_EQ(write(fds[1], text.data() + at, n), static_cast<ssize_t>(n));
    }
    // The reader sees the end of the pipe only when its writing end is closed; left open, it would
    // keep language_map_read waiting for more.
    close(fds[1]);
  });
  // Gives the pipe a name that can be opened, since the reader takes a path and not a descriptor.
  std::string name = "/dev/fd/" + std::to_string(fds[0]);
  char *read_back = language_map_read(name.c_str());
  // The writer uses TEXT and the descriptors by reference, so it is joined before the reading end
  // is closed and before these variables go out of scope.
  writer.join();
  close(fds[0]);
  // The reader adds a newline after the file's own text, so that a last line without one ends like
  // the others. The same newline is all that an empty file gives below.
  EXPECT_EQ(std::string(read_back), text + "\n");
  // The buffer belongs to the caller and is released with free, not delete.
  free(read_back);

  char *empty = language_map_read("/dev/null");
  EXPECT_STREQ(empty, "\n");
  free(empty);

  // Zero bytes end a map; an endless supply of them ends the reading too.
  char *zeros = language_map_read("/dev/zero");
  EXPECT_STREQ(zeros, "");
  free(zeros);
}

TEST_F(lang_map, lookup_takes_the_first_matching_pattern) {
  // The order matters: *.hide stands twice, first with a language no scanner has, and the lookup
  // must stop at that entry instead of going on to the second one or to the "**" default.
  load("*/tests/*.t text\n"
       "/w/back\\slash/* text\n"
       "a\\*b text\n"
       "*.hide pascal\n"
       "*.hide text\n"
       "*.c C\n"
       "** asm\n");
  name_node *root = intern_name("/", nullptr);
  name_node *w = intern_name("w", root);
  // Builds a name one component at a time, each interned below the one before, so {"sub", "m.c"}
  // stands for /w/sub/m.c.
  auto at = [&](std::initializer_list<const char *> names) {
    name_node *n = w;
    for (const char *s : names) n = intern_name(s, n);
    return n;
  };
  struct {
    name_node *node;
    const char *expected;  // the binding's pattern; null: no language
  } cases[] = {
      // A pattern with "/" sees the whole name, and its "*" crosses "/".
      {at({"x", "tests", "deep", "er", "f.t"}), "*/tests/*.t"},
      {at({"tests.t"}), "**"},
      // ... and there a backslash is an ordinary character.
      {at({"back\\slash", "f"}), "/w/back\\slash/*"},
      // Without "/", a backslash quotes.
      {at({"a*b"}), "a\\*b"},
      {at({"aXb"}), "**"},
      // A language that no scanner has ends the search empty-handed.
      {at({"q.hide"}), nullptr},
      {at({"m.c"}), "*.c"},
      {at({"sub", "m.c"}), "*.c"},
  };
  for (auto &c : cases) {
    lang_binding *b = language_map_lookup(c.node);
    // The full name is built only to be shown when a check fails; the lookup itself works from the
    // node.
    name_buffer name;
    absolute_name(&name, c.node);
    if (c.expected == nullptr) {
      EXPECT_EQ(b, nullptr) << name.text.data;
    } else {
      ASSERT_NE(b, nullptr) << name.text.data;
      EXPECT_STREQ(b->pattern, c.expected) << name.text.data;
    }
  }

  // A default whose language no scanner has binds nothing.
  load("*.c C\n** pascal\n");
  // The same name fell to the asm default in the first map. Here the default has no scanner, so
  // the lookup gives null and not a binding without a language.
  EXPECT_EQ(language_map_lookup(at({"aXb"})), nullptr);
  EXPECT_NE(language_map_lookup(at({"m.c"})), nullptr);
}

// The shipped map: the names of everyday trees, the C++ library's headers
// without an extension and the build files among them.
TEST_F(lang_map, the_default_map_binds_the_usual_names) {
  language_map_load(nullptr);
  name_node *root = intern_name("/", nullptr);
  // Starts at the root, unlike the helper of the previous test, so {"usr", "include"} stands for
  // /usr/include.
  auto at = [&](std::initializer_list<const char *> names) {
    name_node *n = root;
    for (const char *s : names) n = intern_name(s, n);
    return n;
  };
  struct {
    std::initializer_list<const char *> name;
    const char *language;  // null: not scanned
  } cases[] = {
      {{"src", "main.c"}, "C"},
      {{"src", "list.h"}, "C"},
      {{"src", "tree.cc"}, "C++"},
      {{"arch", "boot.S"}, "asm"},
      {{"README"}, "text"},
      {{"docs", "notes.txt"}, "text"},
      {{"usr", "include", "c++", "12", "iostream"}, "C++"},
      {{"opt", "gcc", "include", "c++", "13", "bits", "stl_algo.h"}, "C"},
      {{"usr", "include", "c++", "12", "bits", "basic_string.tcc"}, "C++"},
      {{"usr", "include", "c++", "12", "tr1", "memory"}, "C++"},
      // An extension above still decides, and a file needs its version
      // directory.
      {{"usr", "include", "c++", "12", "NEWS.txt"}, "text"},
      {{"usr", "include", "c++", "iostream"}, nullptr},
      {{"usr", "include", "vector"}, nullptr},
      // Build files and other languages, one name for each entry, read as
      // text; the C++ library's entry below them does not take them.
      {{"src", "Makefile"}, "text"},
      {{"src", "makefile"}, "text"},
      {{"src", "GNUmakefile"}, "text"},
      {{"src", "rules.mk"}, "text"},
      {{"src", "Kconfig"}, "text"},
      {{"mm", "Kconfig.debug"}, "text"},
      {{"src", "Kbuild"}, "text"},
      {{"dts", "board.dts"}, "text"},
      {{"dts", "soc.dtsi"}, "text"},
      {{"configs", "x86_64_defconfig"}, "text"},
      {{"src", "CMakeLists.txt"}, "text"},
      {{"cmake", "install.cmake"}, "text"},
      {{"src", "meson.build"}, "text"},
      {{"src", "configure.ac"}, "text"},
      {{"src", "Makefile.am"}, "text"},
      {{"bench", "names-db.py"}, "text"},
      {{"ci", "run.sh"}, "text"},
      {{"tools", "gen.pl"}, "text"},
      {{"src", "main.rs"}, "text"},
      {{"src", "main.go"}, "text"},
      {{"src", "Main.java"}, "text"},
      {{"web", "app.js"}, "text"},
      {{"web", "app.ts"}, "text"},
      {{"lib", "gem.rb"}, "text"},
      {{"lua", "init.lua"}, "text"},
      {{"Cargo.toml"}, "text"},
      {{"ci", "build.yaml"}, "text"},
      {{"ci", "build.yml"}, "text"},
      {{"usr", "include", "c++", "12", "Makefile"}, "text"},
      {{"usr", "include", "c++", "12", "printers.py"}, "text"},
      // An extension above still decides.
      {{"src", "Makefile.c"}, "C"},
      {{"include", "Kconfig.h"}, "C"},
      {{"src", "Kbuild.S"}, "asm"},
      {{"src", "run.sh.cc"}, "C++"},
      // The names as written and no others: the case of the name, what
      // stands before a whole name and what follows it count.
      {{"src", "xMakefile"}, nullptr},
      {{"src", "Makefile.old"}, nullptr},
      {{"src", "MAKEFILE"}, nullptr},
      {{"src", "Kbuild.old"}, nullptr},
      {{"src", "kconfig"}, nullptr},
      {{"src", "xKconfig"}, nullptr},
      {{"configs", "defconfig"}, nullptr},
      {{"configs", "x86_64_defconfig.orig"}, nullptr},
      {{"src", "meson.build.bak"}, nullptr},
      {{"src", "configure.ac~"}, nullptr},
      {{"src", "main.pyc"}, nullptr},
      {{"src", "lib.mkx"}, nullptr},
      {{"src", "mk"}, nullptr},
  };
  for (auto &c : cases) {
    name_node *n = at(c.name);
    lang_binding *b = language_map_lookup(n);
    name_buffer name;
    absolute_name(&name, n);
    if (c.language == nullptr) {
      EXPECT_EQ(b, nullptr) << name.text.data;
    } else {
      // Must be an ASSERT: the next line reads through the pointer, and a name left unbound would
      // crash the test instead of reporting which name it was.
      ASSERT_NE(b, nullptr) << name.text.data;
      EXPECT_STREQ(b->scanner->name, c.language) << name.text.data;
    }
  }
}

TEST_F(lang_map, a_reset_frees_the_map_and_the_next_load_starts_afresh) {
  // Entries with their own options and class tables, and a second "**"
  // line whose options no binding keeps: the leak checker sees them all go.
  load("*.t text -i-\n*.c C -k$\n** text\n** C -u -k@\n");
  // Two and not four: the first "**" line goes to the default binding, which is not in the list,
  // and the second is dropped.
  ASSERT_EQ(bindings().size(), 2u);
  reset_language_map();
  EXPECT_EQ(map_bindings, nullptr);
  EXPECT_EQ(default_binding, nullptr);

  // Loading after an explicit reset must number from 0 again, and the new entry must carry its own
  // options: with "-i_" the underscore joins "a_b" into one token.
  load("*.u text -i_\n");
  EXPECT_EQ(bindings(), std::vector<std::string>{"0 *.u text [-i_]"});
  EXPECT_EQ(scan_text(text_get_token, map_bindings->options, "a_b"),
            (std::vector<scanned>{{"a_b", TOKEN_NAME | TOKEN_BARE}}));
}

TEST_F(lang_map, the_default_entry_sorts_after_every_pattern_entry) {
  // The "**" line stands between the two patterns, so a number given by position would place it
  // before *.b. Its sequence must nevertheless be greater than that of *.b, which is read later.
  load("*.a text\n** text\n*.b text\n");
  ASSERT_NE(default_binding, nullptr);
  for (const lang_binding *b = map_bindings; b; b = b->next)
    EXPECT_LT(b->sequence, default_binding->sequence) << b->pattern;
}

}  // namespace
