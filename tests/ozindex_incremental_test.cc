// ozindex over a database it wrote before: after each change to the tree,
// the database it writes is byte for byte the one that a full rebuild
// (--full, into another file) writes, and only the members that changed,
// or that it cannot trust, are read again.  The members read are those
// that ozindex -v names on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/database/token_section.h"
#include "tests/support/index_reads.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;
using name_set = std::set<std::string>;

strings split_lines(const std::string &text) {
  strings lines;
  for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
    nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
  }
  return lines;
}

const std::string ozindex = OZINDEX_PATH;
const std::string ozwhere = OZWHERE_PATH;
const std::string ozfiles = OZFILES_PATH;

const char base_map[] =
    "*.c   C\n"
    "*.h   C\n"
    "*.txt text\n";

// Waits until the clock is into a second later than every file made so
// far, so that none of them is changed within the second a build starts.
void let_a_second_pass() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
}

// A tree, its map and the databases, each in a directory of its own below
// TOP; the runs may be made by another user, who must reach them.
struct fixture {
  std::string top;
  std::string tree, work;
  run_options as;

  explicit fixture(const std::string &top_dir) : top(top_dir) {
    tree = top + "/tree";
    work = top + "/work";
    mkdir(tree.c_str(), 0755);
    mkdir(work.c_str(), 0777);
    chmod(work.c_str(), 0777);
    write("a.c", "int alpha(void) { return shared; }\n");
    write("b.c", "int beta;\nint shared;\n");
    write("notes.txt", "gamma delta shared\n");
    write("sub/c.h", "extern int gamma_h;\n");
    write("sub/d.c", "static int delta_d = 4;\n");
    write("sub/deep/e.txt", "epsilon\n");
    write_file(top + "/outside.c", "int outside;\n");
    write_file(work + "/map", base_map);
    write_file(work + "/map2", std::string(base_map) + "*.s asm\n");
    as.cwd = tree;
  }

  void write(const std::string &name, const std::string &content) const {
    std::string path = tree + "/" + name;
    for (size_t slash = path.find('/', tree.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
      mkdir(path.substr(0, slash).c_str(), 0755);
    write_file(path, content);
  }

  // One run into work/DB with ARGS before the operand ".", the members it
  // read relative to the tree.
  struct outcome {
    run_result r;
    name_set read;
  };
  outcome index(const std::string &db, const strings &args = {}) const {
    strings argv{"-m", work + "/map", "-o", work + "/" + db};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(".");
    return run(argv);
  }
  // A run with ARGS and nothing else, from CWD (the tree when empty).
  outcome run(const strings &args, const std::string &cwd = "") const {
    strings argv{ozindex};
    argv.insert(argv.end(), args.begin(), args.end());
    run_options o = as;
    if (!cwd.empty()) o.cwd = cwd;
    argv.insert(argv.begin() + 1, "-v");
    outcome out;
    out.r = run_program(argv, o);
    index_reads said = split_reads(out.r.err, ozindex);
    for (const std::string &name : said.names) out.read.insert(name_below(name, o.cwd, tree));
    out.r.err = said.messages;
    return out;
  }

  std::string db(const std::string &name) const { return read_file(work + "/" + name); }
  // What the work directory holds besides the maps: the databases, and any
  // temporary file that a run left behind.
  std::string work_files() const {
    run_options c_locale;
    c_locale.env["LC_ALL"] = "C";
    std::string names;
    for (const std::string &line : split_lines(run_program({"/bin/ls", "-A", work}, c_locale).out))
      if (line != "map" && line != "map2") names += line + " ";
    return names;
  }
  struct stat status(const std::string &name) const {
    struct stat st {};
    stat((work + "/" + name).c_str(), &st);
    return st;
  }
};

const name_set every_member = {"a.c", "b.c", "notes.txt", "sub/c.h", "sub/d.c",
                               "sub/deep/e.txt"};

// Where the flags byte of the first entry named NAME lies in the database
// BYTES, walking its file-name table; 0 when no entry has that name.
size_t flags_of_entry(const std::string &bytes, const std::string &name) {
  const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
  const uint32_t count = load_u32(b + 6);
  size_t at = load_u32(b + 30);
  for (uint32_t e = 0; e < count; e++) {
    size_t nul = bytes.find('\0', at);
    if (nul == std::string::npos) return 0;
    if (bytes.compare(at, nul - at, name) == 0) return nul + 1;
    at = nul + 5;
  }
  return 0;
}

// ---- Changes to the tree and to what it is indexed with --------------------

struct change {
  const char *what;
  std::function<void(fixture &)> apply;
  strings args;      // the options of the runs after the change
  name_set read;     // the members the update reads
  const char *changed = nullptr;  // the settings the update's notice names
};

const change changes[] = {
    {"a file edited", [](fixture &f) { f.write("a.c", "int alpha2(void);\n"); }, {}, {"a.c"}},
    {"a file edited to the same size",
     [](fixture &f) { f.write("b.c", "int betA;\nint sharex;\n"); }, {}, {"b.c"}},
    // Several members read by several workers, their tokens taken in by
    // parts of the index on threads of their own.
    {"several files edited",
     [](fixture &f) {
       f.write("a.c", "int alpha(void) { return shared + 1; }\n");
       f.write("b.c", "int beta2;\n");
       f.write("sub/c.h", "extern int gamma_h, shared;\n");
       f.write("sub/deep/e.txt", "epsilon shared zeta\n");
     },
     {"-j", "8"},
     {"a.c", "b.c", "sub/c.h", "sub/deep/e.txt"}},
    {"a file added", [](fixture &f) { f.write("sub/new.c", "int added;\n"); }, {},
     {"sub/new.c"}},
    {"a file removed", [](fixture &f) { unlink((f.tree + "/b.c").c_str()); }, {}, {}},
    {"a file renamed",
     [](fixture &f) { rename((f.tree + "/sub/d.c").c_str(), (f.tree + "/sub/z.c").c_str()); },
     {},
     {"sub/z.c"}},
    {"a file replaced by a link to another",
     [](fixture &f) {
       unlink((f.tree + "/a.c").c_str());
       ASSERT_EQ(symlink("../outside.c", (f.tree + "/a.c").c_str()), 0);
     },
     {},
     {"a.c"}},
    {"a directory removed",
     [](fixture &f) {
       unlink((f.tree + "/sub/deep/e.txt").c_str());
       rmdir((f.tree + "/sub/deep").c_str());
     },
     {},
     {}},
    {"the map changed", [](fixture &) {}, {"-m", "map2"}, every_member, "the map"},
    {"a scanner option given", [](fixture &) {}, {"-l", "text:-i_"}, every_member, "-l"},
    {"a language excluded", [](fixture &) {}, {"-x", "asm"}, every_member, "-x"},
    {"a name pruned", [](fixture &) {}, {"-p", "sub/deep"},
     {"a.c", "b.c", "notes.txt", "sub/c.h", "sub/d.c"}, "-p"},
};

// With "-m map2", the map given later on the command line wins.
strings with_map(const fixture &f, strings args) {
  for (auto &a : args)
    if (a == "map2") a = f.work + "/map2";
  return args;
}

TEST(ozindex_incremental, each_change_gives_the_database_of_a_full_rebuild) {
  temp_dir top;
  std::vector<std::unique_ptr<fixture>> trees;
  for (size_t i = 0; i < std::size(changes); i++) {
    std::string dir = top / std::to_string(i);
    mkdir(dir.c_str(), 0755);
    trees.push_back(std::make_unique<fixture>(dir));
  }
  let_a_second_pass();
  for (size_t i = 0; i < std::size(changes); i++) {
    fixture::outcome first = trees[i]->index("OZ");
    ASSERT_EQ(first.r.status, 0) << first.r.err;
    EXPECT_EQ(first.read, every_member) << changes[i].what;
  }
  for (size_t i = 0; i < std::size(changes); i++) {
    const change &c = changes[i];
    fixture &f = *trees[i];
    SCOPED_TRACE(c.what);
    c.apply(f);
    strings args = with_map(f, c.args);
    fixture::outcome update = f.index("OZ", args);
    ASSERT_EQ(update.r.status, 0) << update.r.err;
    EXPECT_EQ(update.r.err, c.changed == nullptr
                                ? ""
                                : ozindex + ": notice: rebuilding `" + f.work + "/OZ' in full: " +
                                      c.changed + " changed since it was built\n");
    EXPECT_EQ(update.read, c.read);
    strings full = args;
    full.push_back("--full");
    fixture::outcome rebuild = f.index("full", full);
    ASSERT_EQ(rebuild.r.status, 0) << rebuild.r.err;
    EXPECT_TRUE(f.db("OZ") == f.db("full")) << "the update differs from a rebuild";
  }
  // The lookups over an updated index see the change.
  run_result r = run_program({ozwhere, "-f", trees[0]->work + "/OZ", "-F", "alpha2", "alpha"},
                             trees[0]->as);
  EXPECT_EQ(r.out, "a.c\n");
}

// ---- Files under several names -----------------------------------------

// Every name of a file is a member, and the names bound alike share one read
// of it: a build reads the file under its first name in member order, and
// an update reads it once for all its names that changed.  LOOKUP's files
// are those ozwhere gives for TOKEN after the update.
struct link_change {
  const char *what;
  std::function<void(fixture &)> before;  // links made before the first build
  std::function<void(fixture &)> apply;
  strings args;
  name_set read;
  std::string token;
  std::string files;
};

void symbolic(const fixture &f, const std::string &text, const std::string &name) {
  ASSERT_EQ(symlink(text.c_str(), (f.tree + "/" + name).c_str()), 0) << name;
}
void hard(const fixture &f, const std::string &from, const std::string &to) {
  ASSERT_EQ(link((f.tree + "/" + from).c_str(), (f.tree + "/" + to).c_str()), 0) << to;
}
void removed(const fixture &f, const std::string &name) {
  ASSERT_EQ(unlink((f.tree + "/" + name).c_str()), 0) << name;
}

const link_change link_changes[] = {
    {"a symbolic link to a member added", nullptr,
     [](fixture &f) { symbolic(f, "../a.c", "sub/link.c"); }, {}, {"sub/link.c"},
     "alpha", "a.c\nsub/link.c\n"},
    // The link's count is the file's: its change time moves, so every name
    // of it is read again, in one read.
    {"a hard link to a member added", nullptr, [](fixture &f) { hard(f, "a.c", "sub/hard.c"); },
     {}, {"a.c"}, "alpha", "a.c\nsub/hard.c\n"},
    {"a link that binds a member to another language added", nullptr,
     [](fixture &f) { symbolic(f, "notes.txt", "notes.c"); }, {}, {"notes.c"}, "gamma",
     "notes.c\nnotes.txt\n"},
    {"a symbolic link to a member removed", [](fixture &f) { symbolic(f, "../a.c", "sub/link.c"); },
     [](fixture &f) { removed(f, "sub/link.c"); }, {}, {}, "alpha", "a.c\n"},
    {"a file of three names edited",
     [](fixture &f) {
       symbolic(f, "../a.c", "sub/link.c");
       hard(f, "a.c", "sub/hard.c");
     },
     [](fixture &f) { f.write("a.c", "int alpha_new;\n"); }, {}, {"a.c"}, "alpha_new",
     "a.c\nsub/hard.c\nsub/link.c\n"},
    {"a file of three names edited, many workers",
     [](fixture &f) {
       symbolic(f, "../a.c", "sub/link.c");
       hard(f, "a.c", "sub/hard.c");
     },
     [](fixture &f) {
       f.write("a.c", "int alpha_new;\n");
       f.write("b.c", "int beta_new;\n");
     },
     {"-j", "8"}, {"a.c", "b.c"}, "alpha_new", "a.c\nsub/hard.c\nsub/link.c\n"},
    {"a symbolic link turned to another member",
     [](fixture &f) { symbolic(f, "../a.c", "sub/link.c"); },
     [](fixture &f) {
       removed(f, "sub/link.c");
       symbolic(f, "../b.c", "sub/link.c");
     },
     {}, {"sub/link.c"}, "beta", "b.c\nsub/link.c\n"},
    {"the first name of a hard-linked file removed",
     [](fixture &f) { hard(f, "a.c", "sub/hard.c"); }, [](fixture &f) { removed(f, "a.c"); }, {},
     {"sub/hard.c"}, "alpha", "sub/hard.c\n"},
};

TEST(ozindex_incremental, links_to_files_give_the_database_of_a_full_rebuild) {
  temp_dir top;
  std::vector<std::unique_ptr<fixture>> trees;
  for (size_t i = 0; i < std::size(link_changes); i++) {
    std::string dir = top / std::to_string(i);
    mkdir(dir.c_str(), 0755);
    trees.push_back(std::make_unique<fixture>(dir));
    if (link_changes[i].before) link_changes[i].before(*trees.back());
  }
  let_a_second_pass();
  for (size_t i = 0; i < std::size(link_changes); i++) {
    SCOPED_TRACE(link_changes[i].what);
    fixture::outcome first = trees[i]->index("OZ");
    ASSERT_EQ(first.r.status, 0) << first.r.err;
    EXPECT_EQ(first.r.err, "");
    // A link shares its file's read.
    EXPECT_EQ(first.read, every_member);
  }
  for (size_t i = 0; i < std::size(link_changes); i++) {
    const link_change &c = link_changes[i];
    fixture &f = *trees[i];
    SCOPED_TRACE(c.what);
    c.apply(f);
    fixture::outcome update = f.index("OZ", c.args);
    ASSERT_EQ(update.r.status, 0) << update.r.err;
    EXPECT_EQ(update.r.err, "");
    EXPECT_EQ(update.read, c.read);
    strings full = c.args;
    full.push_back("--full");
    fixture::outcome rebuild = f.index("full", full);
    ASSERT_EQ(rebuild.r.status, 0) << rebuild.r.err;
    EXPECT_TRUE(f.db("OZ") == f.db("full")) << "the update differs from a rebuild";
    run_result r = run_program({ozwhere, "-f", f.work + "/OZ", "-F", "-S", "newline", c.token}, f.as);
    EXPECT_EQ(r.out, c.files);
  }
  // Once the changes are older than a build's start, nothing is read,
  // whatever names a file has.
  let_a_second_pass();
  for (size_t i = 0; i < std::size(link_changes); i++)
    ASSERT_EQ(trees[i]->index("OZ", link_changes[i].args).r.status, 0);
  for (size_t i = 0; i < std::size(link_changes); i++)
    EXPECT_EQ(trees[i]->index("OZ", link_changes[i].args).read, name_set{})
        << link_changes[i].what;
}

// A directory moved elsewhere and a link to it put in its place: its files
// keep their inodes, sizes and times and their names, but names relative
// to the directory no longer climb out of it with "..", which the table
// records; and back again.  Each time the update writes the table a full
// build writes, and ozfiles answers from it as from the full build's.
TEST(ozindex_incremental, a_directory_replaced_by_a_link_to_it_and_back) {
  temp_dir top;
  fixture f(top.path());
  const std::string elsewhere = top / "elsewhere";
  const std::string sub = f.tree + "/sub";
  let_a_second_pass();
  ASSERT_EQ(f.index("OZ").r.status, 0);
  const name_set below = {"sub/c.h", "sub/d.c", "sub/deep/e.txt"};
  struct {
    const char *what;
    std::function<void()> apply;
  } steps[] = {
      {"moved away, a link in its place",
       [&] {
         ASSERT_EQ(rename(sub.c_str(), elsewhere.c_str()), 0);
         ASSERT_EQ(symlink("../elsewhere", sub.c_str()), 0);
       }},
      {"back in its place",
       [&] {
         ASSERT_EQ(unlink(sub.c_str()), 0);
         ASSERT_EQ(rename(elsewhere.c_str(), sub.c_str()), 0);
       }},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.what);
    step.apply();
    fixture::outcome update = f.index("OZ");
    ASSERT_EQ(update.r.status, 0) << update.r.err;
    EXPECT_EQ(update.r.err, "");
    // Its members are read again, the others kept.
    EXPECT_EQ(update.read, below);
    ASSERT_EQ(f.index("full", {"--full"}).r.status, 0);
    EXPECT_TRUE(f.db("OZ") == f.db("full")) << "the update differs from a rebuild";
    // From inside the directory, by the name the shell gives it.
    run_options inside = f.as;
    inside.cwd = sub;
    inside.env["PWD"] = sub;
    run_result listed = run_program({ozfiles, "-S", "newline", "-f", f.work + "/OZ", "*"}, inside);
    run_result full = run_program({ozfiles, "-S", "newline", "-f", f.work + "/full", "*"}, inside);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, full.out);
    // The next update keeps it all.
    EXPECT_EQ(f.index("OZ").read, name_set{});
    EXPECT_TRUE(f.db("OZ") == f.db("full"));
  }
}

TEST(ozindex_incremental, nothing_changed_reads_nothing_and_leaves_the_database_alone) {
  temp_dir top;
  fixture f(top.path());
  let_a_second_pass();
  ASSERT_EQ(f.index("OZ").r.status, 0);
  std::string before = f.db("OZ");
  struct stat was = f.status("OZ");
  fixture::outcome again = f.index("OZ");
  EXPECT_EQ(again.r.status, 0) << again.r.err;
  EXPECT_EQ(again.read, name_set{});
  struct stat is = f.status("OZ");
  EXPECT_EQ(is.st_ino, was.st_ino) << "the database was replaced";
  EXPECT_EQ(is.st_mtim.tv_sec, was.st_mtim.tv_sec);
  EXPECT_EQ(f.db("OZ"), before);
  // Nothing is left beside it either.
  run_options c_locale;
  c_locale.env["LC_ALL"] = "C";
  run_result ls = run_program({"/bin/ls", "-A", f.work}, c_locale);
  EXPECT_EQ(ls.out, "OZ\nmap\nmap2\n");

  // --full reads every member, and writes what was there.
  fixture::outcome full = f.index("OZ", {"--full"});
  EXPECT_EQ(full.r.status, 0) << full.r.err;
  EXPECT_EQ(full.read, every_member);
  EXPECT_EQ(f.db("OZ"), before);
}

// ---- What an update remembers --------------------------------------------

// The notice of a rebuild that the settings given made, for the database
// named NAME.
std::string rebuilding(const std::string &name, const std::string &changed) {
  return ozindex + ": notice: rebuilding `" + name + "' in full: " + changed +
         " changed since it was built\n";
}

// Given nothing of what to index, an update indexes what the database was
// built from, with the map it was built with, from wherever it is run.
TEST(ozindex_incremental, a_bare_update_takes_the_settings_the_database_was_built_with) {
  temp_dir top;
  fixture f(top.path());
  f.write("Kconfig", "config ALPHA\n");
  const std::string kmap = f.work + "/kernel.map";
  write_file(kmap, "Kconfig text\n*.c C\n");
  let_a_second_pass();
  ASSERT_EQ(f.run({"-m", kmap, "-o", f.work + "/OZ", "-x", "asm", "-p", "sub/deep", "."}).r.status, 0);
  ASSERT_EQ(f.run({"-m", kmap, "-o", f.work + "/full", "-x", "asm", "-p", "sub/deep", "--full"}).r.status, 0);
  const std::string built = f.db("OZ");
  ASSERT_TRUE(built == f.db("full"));
  const struct stat was = f.status("OZ");

  // From the work directory, where "." is not the tree: nothing read,
  // nothing written.
  fixture::outcome bare = f.run({"-o", "OZ"}, f.work);
  EXPECT_EQ(bare.r.status, 0) << bare.r.err;
  EXPECT_EQ(bare.r.err, "");
  EXPECT_EQ(bare.read, name_set{});
  EXPECT_EQ(f.status("OZ").st_ino, was.st_ino) << "the database was replaced";
  EXPECT_TRUE(f.db("OZ") == built);
  // And from the tree, after a change: what changed is read, and the map's
  // members stay.
  f.write("sub/new.c", "int added;\n");
  fixture::outcome update = f.run({"-o", f.work + "/OZ"});
  EXPECT_EQ(update.r.status, 0) << update.r.err;
  EXPECT_EQ(update.r.err, "");
  EXPECT_EQ(update.read, name_set{"sub/new.c"});
  ASSERT_EQ(f.run({"-m", kmap, "-o", f.work + "/full", "-x", "asm", "-p", "sub/deep", "--full"}).r.status, 0);
  EXPECT_TRUE(f.db("OZ") == f.db("full")) << "not the database of a full build with -m";
  run_result files = run_program({OZFILES_PATH, "-f", f.work + "/OZ", "-S", "space", "*"}, f.as);
  EXPECT_EQ(files.out, "Kconfig a.c b.c sub/d.c sub/new.c\n");

  // The map file is read again: changed, it makes a full rebuild without
  // a word, since nothing given changed.
  write_file(kmap, "Kconfig text\n*.c C\n*.h C\n");
  fixture::outcome remapped = f.run({"-o", "OZ"}, f.work);
  EXPECT_EQ(remapped.r.status, 0) << remapped.r.err;
  EXPECT_EQ(remapped.r.err, "");
  EXPECT_EQ(remapped.read, (name_set{"Kconfig", "a.c", "b.c", "sub/c.h", "sub/d.c", "sub/new.c"}));
  ASSERT_EQ(f.run({"-m", kmap, "-o", f.work + "/full", "-x", "asm", "-p", "sub/deep", "--full"}).r.status, 0);
  EXPECT_TRUE(f.db("OZ") == f.db("full"));

  // --full, -o, -j and -q leave the recorded settings in force.
  fixture::outcome again = f.run({"-o", "OZ", "--full", "-q", "-j", "2"}, f.work);
  EXPECT_EQ(again.r.status, 0) << again.r.err;
  EXPECT_TRUE(f.db("OZ") == f.db("full"));

  // Recorded settings that can no longer be had end the run, as given
  // ones would, with the database as it was.
  const std::string now = f.db("OZ");
  ASSERT_EQ(rename(kmap.c_str(), (kmap + ".away").c_str()), 0);
  fixture::outcome no_map = f.run({"-o", "OZ"}, f.work);
  EXPECT_EQ(no_map.r.status, 1);
  EXPECT_EQ(no_map.r.err, ozindex + ": can't open language map file `" + kmap +
                              "': No such file or directory\n");
  ASSERT_EQ(rename((kmap + ".away").c_str(), kmap.c_str()), 0);
  const std::string moved = top / "moved";
  ASSERT_EQ(rename(f.tree.c_str(), moved.c_str()), 0);
  fixture::outcome no_tree = f.run({"-o", "OZ"}, f.work);
  EXPECT_EQ(no_tree.r.status, 1);
  EXPECT_NE(no_tree.r.err.find("can't stat `tree' from `" + real_path(top.path()) +
                               "': No such file or directory\n"),
            std::string::npos)
      << no_tree.r.err;
  ASSERT_EQ(rename(moved.c_str(), f.tree.c_str()), 0);
  EXPECT_TRUE(f.db("OZ") == now);
  EXPECT_EQ(f.work_files(), "OZ full kernel.map ");
}

// Given any operand or any of -m -l -i -x -p, the run takes what it was
// given and nothing of the record.  When that makes a full rebuild, a
// notice names each setting given that changed; either way the result is
// the database of a full build with the same options.
TEST(ozindex_incremental, settings_given_replace_the_recorded_ones) {
  temp_dir top;
  const std::string base_args[] = {"-l", "text:-i_", "-x", "asm", "-p", "sub/deep"};
  const name_set without_deep = {"a.c", "b.c", "notes.txt", "sub/c.h", "sub/d.c"};
  struct {
    const char *what;
    strings args;          // besides -o; with "MAP" for the map, "COPY" for its copy
    std::string changed;   // what the notice names; empty: an update, no notice
    name_set read;         // what the update reads
  } cases[] = {
      {"another map", {"-m", "MAP2", "-l", "text:-i_", "-x", "asm", "-p", "sub/deep", "."},
       "the map", without_deep},
      {"no map: the default one", {"-l", "text:-i_", "-x", "asm", "-p", "sub/deep", "."},
       "the map", without_deep},
      {"another -l", {"-m", "MAP", "-l", "text:-i-", "-x", "asm", "-p", "sub/deep", "."}, "-l",
       without_deep},
      {"-i for -x", {"-m", "MAP", "-l", "text:-i_", "-i", "C", "-p", "sub/deep", "."},
       "-i and -x", {"a.c", "b.c", "sub/c.h", "sub/d.c"}},
      {"another -x", {"-m", "MAP", "-l", "text:-i_", "-x", "text", "-p", "sub/deep", "."}, "-x",
       {"a.c", "b.c", "sub/c.h", "sub/d.c"}},
      {"no -p", {"-m", "MAP", "-l", "text:-i_", "-x", "asm", "."}, "-p",
       every_member},
      {"the map, -p and the operands",
       {"-m", "MAP2", "-l", "text:-i_", "-x", "asm", "sub"}, "the map, -p and the operands",
       {"sub/c.h", "sub/d.c", "sub/deep/e.txt"}},
      // What changes no token makes no rebuild: the members that come or
      // go are read or dropped.
      {"other operands", {"-m", "MAP", "-l", "text:-i_", "-x", "asm", "-p", "sub/deep", "sub", "a.c"},
       "", {}},
      {"the same map under another name",
       {"-m", "COPY", "-l", "text:-i_", "-x", "asm", "-p", "sub/deep", "."}, "", {}},
      {"the same -l spelled otherwise",
       {"-m", "MAP", "-l", ":text:-i_", "-x", "asm", "-p", "sub/deep", "."}, "", {}},
  };
  std::vector<std::unique_ptr<fixture>> trees;
  for (size_t i = 0; i < std::size(cases); i++) {
    std::string dir = top / std::to_string(i);
    mkdir(dir.c_str(), 0755);
    trees.push_back(std::make_unique<fixture>(dir));
    write_file(trees.back()->work + "/copy", base_map);
  }
  let_a_second_pass();
  for (auto &t : trees) {
    strings args{"-m", t->work + "/map", "-o", t->work + "/OZ"};
    args.insert(args.end(), std::begin(base_args), std::end(base_args));
    args.push_back(".");
    ASSERT_EQ(t->run(args).r.status, 0);
  }
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto &c = cases[i];
    fixture &f = *trees[i];
    SCOPED_TRACE(c.what);
    strings args = c.args;
    for (auto &a : args) {
      if (a == "MAP") a = f.work + "/map";
      if (a == "MAP2") a = f.work + "/map2";
      if (a == "COPY") a = f.work + "/copy";
    }
    strings to_oz{"-o", f.work + "/OZ"};
    to_oz.insert(to_oz.end(), args.begin(), args.end());
    fixture::outcome r = f.run(to_oz);
    EXPECT_EQ(r.r.status, 0) << r.r.err;
    EXPECT_EQ(r.r.err, c.changed.empty() ? "" : rebuilding(f.work + "/OZ", c.changed));
    EXPECT_EQ(r.read, c.read);
    strings to_full{"-o", f.work + "/full", "--full"};
    to_full.insert(to_full.end(), args.begin(), args.end());
    ASSERT_EQ(f.run(to_full).r.status, 0);
    EXPECT_TRUE(f.db("OZ") == f.db("full")) << "not the database of a full build";
    // What was given is what a bare update takes from then on.
    fixture::outcome bare = f.run({"-o", "OZ"}, f.work);
    EXPECT_EQ(bare.r.status, 0) << bare.r.err;
    EXPECT_EQ(bare.r.err, "");
    EXPECT_EQ(bare.read, name_set{});
    EXPECT_TRUE(f.db("OZ") == f.db("full"));
  }
}

// The database's time is the second its build started in; a member whose
// times are not older than that may have changed after it was read without
// its times showing it, so it is read again.
TEST(ozindex_incremental, racily_clean_members_are_read_again) {
  temp_dir top;
  fixture f(top.path());
  let_a_second_pass();
  // A time ahead of the build: not older than its start, whatever the clock.
  struct timespec ahead[2] = {{0, UTIME_OMIT}, {time(nullptr) + 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (f.tree + "/b.c").c_str(), ahead, 0), 0);
  ASSERT_EQ(f.index("OZ").r.status, 0);
  std::string first = f.db("OZ");
  fixture::outcome again = f.index("OZ");
  EXPECT_EQ(again.r.status, 0) << again.r.err;
  EXPECT_EQ(again.read, name_set{"b.c"});
  EXPECT_EQ(f.db("OZ"), first);

  // A file written within the second of the build: made early in a second,
  // so that the build starts in the same one.
  for (int tries = 0; tries < 5; tries++) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_nsec < 600000000) break;
    std::this_thread::sleep_for(std::chrono::nanoseconds(1000000000 - now.tv_nsec + 1000000));
  }
  time_t second = time(nullptr);
  f.write("notes.txt", "written in the second of the build\n");
  ASSERT_EQ(f.index("OZ").r.status, 0);
  if (time(nullptr) != second) GTEST_SKIP() << "the build did not start within the second";
  let_a_second_pass();
  fixture::outcome after = f.index("OZ");
  EXPECT_EQ(after.r.status, 0) << after.r.err;
  EXPECT_EQ(after.read, (name_set{"b.c", "notes.txt"}));
  fixture::outcome settled = f.index("OZ");
  EXPECT_EQ(settled.read, name_set{"b.c"});
}

TEST(ozindex_incremental, a_member_whose_read_failed_is_read_again) {
  temp_dir top;
  chmod(top.path().c_str(), 0755);
  fixture f(top.path());
  if (geteuid() == 0) {
    f.as.user = unprivileged_user();
    if (f.as.user.empty() || run_program({ozindex, "--version"}, f.as).status != 0)
      GTEST_SKIP() << "no user for whom permissions count";
  }
  ASSERT_EQ(chmod((f.tree + "/sub/c.h").c_str(), 0), 0);
  let_a_second_pass();
  fixture::outcome first = f.index("OZ");
  ASSERT_EQ(first.r.status, 0);
  EXPECT_NE(first.r.err.find("can't open `c.h'"), std::string::npos) << first.r.err;
  fixture::outcome again = f.index("OZ");
  EXPECT_EQ(again.read, name_set{"sub/c.h"});
  EXPECT_EQ(again.r.err, first.r.err);
  fixture::outcome rebuild = f.index("full", {"--full"});
  EXPECT_TRUE(f.db("OZ") == f.db("full"));

  // Readable again, it is read, and then kept.
  ASSERT_EQ(chmod((f.tree + "/sub/c.h").c_str(), 0644), 0);
  let_a_second_pass();
  EXPECT_EQ(f.index("OZ").read, name_set{"sub/c.h"});
  EXPECT_EQ(f.index("OZ").read, name_set{});
  EXPECT_EQ(f.index("full", {"--full"}).r.status, 0);
  EXPECT_TRUE(f.db("OZ") == f.db("full"));
}

// Databases that cannot be updated: each is rebuilt, every member read,
// into what a full rebuild writes.
TEST(ozindex_incremental, a_database_that_cannot_be_trusted_is_rebuilt) {
  temp_dir top;
  fixture f(top.path());
  let_a_second_pass();
  ASSERT_EQ(f.index("full", {"--full"}).r.status, 0);
  const std::string sound = f.db("full");
  const size_t section = load_u32(reinterpret_cast<const uint8_t *>(sound.data()) + 14);
  auto with_u32 = [&](size_t at, uint32_t v) {
    std::string b = sound;
    store_u32(reinterpret_cast<uint8_t *>(&b[at]), v);
    return b;
  };
  const uint32_t lists_length = load_u32(reinterpret_cast<const uint8_t *>(sound.data()) + section + 36);
  const uint32_t record_length = load_u32(reinterpret_cast<const uint8_t *>(sound.data()) + section + 48);
  // The positions follow the section; its blocks end where they begin.
  const size_t positions = static_cast<size_t>(
      load_u64(reinterpret_cast<const uint8_t *>(sound.data()) + section + 52));
  ASSERT_GT(positions, section);
  const size_t record = positions - record_length - member_status_bytes * every_member.size();
  const size_t lists = record - lists_length;
  token_index_view v;
  ASSERT_EQ(open_token_index(reinterpret_cast<const uint8_t *>(sound.data()), sound.size(),
                             static_cast<uint32_t>(section), 6, &v),
            token_index_status::ok);
  const auto *file = reinterpret_cast<const uint8_t *>(sound.data());
  const size_t texts = static_cast<size_t>(v.texts - file);
  const size_t text_offsets = static_cast<size_t>(v.text_offsets - file);
  const size_t list_offsets = static_cast<size_t>(v.posting_offsets - file);
  const size_t settings = static_cast<size_t>(v.settings - file);
  const size_t member_settings = static_cast<size_t>(v.member_settings - file);
  const size_t statuses = positions - member_status_bytes * every_member.size();
  auto token = [&](const std::string &text) {
    uint32_t found = UINT32_MAX;
    EXPECT_TRUE(find_token(&v, reinterpret_cast<const uint8_t *>(text.data()),
                           static_cast<uint32_t>(text.size()), &found));
    EXPECT_NE(found, UINT32_MAX) << text;
    return found;
  };
  auto with_byte = [&](size_t at, uint8_t bits, bool set) {
    std::string b = sound;
    b[at] = static_cast<char>(set ? (static_cast<uint8_t>(b[at]) | bits) : bits);
    return b;
  };
  // "shared" is in a.c, b.c and notes.txt: its list is 3, 0, 0, 2.
  const size_t shared_list = lists + load_u32(v.posting_offsets + 4 * token("shared"));
  ASSERT_EQ(sound.substr(shared_list, 4), std::string("\x03\x00\x00\x02", 4));
  // Two texts of one length, to swap in place.
  const size_t alpha = texts + load_u32(v.text_offsets + 4 * token("alpha"));
  const size_t delta = texts + load_u32(v.text_offsets + 4 * token("delta"));
  const uint32_t names_max = file[38] | file[39] << 8;
  auto with_u16 = [&](size_t at, uint32_t value) {
    std::string b = sound;
    b[at] = static_cast<char>(value & 0xFF);
    b[at + 1] = static_cast<char>(value >> 8);
    return b;
  };
  ASSERT_NE(flags_of_entry(sound, "sub"), 0u);
  ASSERT_NE(flags_of_entry(sound, "a.c"), 0u);
  ASSERT_EQ(sound.substr(settings, 3), std::string("C\0\0", 3));
  // The record as an earlier ozindex wrote it, which began with the
  // version and did not say how the index was built.
  auto with_record = [&](const std::string &other) {
    std::string b = sound.substr(0, record) + other + sound.substr(record + record_length);
    store_u32(reinterpret_cast<uint8_t *>(&b[section + 48]), static_cast<uint32_t>(other.size()));
    store_u64(reinterpret_cast<uint8_t *>(&b[section + 52]), positions + other.size() - record_length);
    return b;
  };
  // Past the layout mark (an empty text and the layout number) and the
  // version: the scanners' generation.
  const size_t generation = record + 2 + sizeof "Veltra ozkit 3.2";
  ASSERT_EQ(sound.compare(record, 2, std::string("\0\x02", 2)), 0);
  const std::string earlier_layout =
      with_record(std::string("Veltra ozkit 3.2\0\x03*.c\0C\0\0*.h\0C\0\0*.txt\0text\0\0"
                              "\0\0\0\0\0\0\0\0",
                              52));
  const std::string another_version = ozindex + ": notice: rebuilding `" + f.work +
                                      "/OZ' in full: it was written by another version of ozindex\n";
  // Token 0's first use record, written as FORM instead; every later
  // token's records begin as many bytes later.
  const auto *position_header = file + positions;
  const uint32_t position_tokens = load_u32(position_header + 20);
  const size_t use_offsets = positions + 48 + 4 * (every_member.size() + 1) + load_u32(position_header + 32);
  const size_t uses = use_offsets + 4 * (size_t{position_tokens} + 1);
  // Line 1, where a.c's texts all are: a single byte with its low bit set.
  const uint8_t first_use = file[uses];
  EXPECT_EQ(first_use, 0x01);
  auto first_use_record_as = [&](const std::string &form) {
    std::string b = sound;
    b.replace(uses, 1, form);
    const auto more = static_cast<uint32_t>(form.size() - 1);
    for (uint32_t t = 1; t <= position_tokens; t++)
      store_u32(reinterpret_cast<uint8_t *>(&b[use_offsets + 4 * t]), load_u32(file + use_offsets + 4 * t) + more);
    store_u32(reinterpret_cast<uint8_t *>(&b[positions + 36]), load_u32(position_header + 36) + more);
    return b;
  };
  struct {
    const char *what;
    std::string bytes;
    std::string err = "";
    name_set read = every_member;  // what the run reads
  } cases[] = {
      // Version 1 holds no statuses: an update of one rebuilds.
      {"version 1", with_u32(section + 8, 1)},
      {"no token section", with_u32(14, 0)},
      {"another generation of the scanners",
       [&] {
         std::string b = sound;
         b[generation] ^= 1;
         return b;
       }()},
      {"a record of the earlier layout", earlier_layout, another_version},
      // Its last operand's NUL gone: read as a record of this layout it
      // would run out, so it is none.
      {"a record of this layout cut short",
       with_record(sound.substr(record, record_length - 1) + "x"), another_version},
      // One operand, the tree, said to be a hundred.
      {"a record whose operand count runs past its end",
       [&] {
         const std::string last = real_path(f.tree) + std::string(1, '\0');
         std::string r = sound.substr(record, record_length);
         EXPECT_EQ(r.compare(r.size() - last.size() - 1, std::string::npos, "\x01" + last), 0);
         r[r.size() - last.size() - 1] = 100;
         return with_record(r);
       }(),
       another_version},
      {"a member count that is not the table's", with_u32(10, 2)},
      // Cut short, as by a disk that filled while it was copied.
      {"cut inside the file-name table", sound.substr(0, 60)},
      {"cut inside the texts", sound.substr(0, texts + v.texts_length / 2)},
      {"cut inside the lists", sound.substr(0, lists + lists_length / 2)},
      {"cut inside the statuses", sound.substr(0, positions - member_status_bytes / 2)},
      {"cut inside the positions", sound.substr(0, sound.size() - 1)},
      {"positions where the section does not end", with_u32(section + 52, static_cast<uint32_t>(positions + 1))},
      {"a line step other than a build's", with_u32(positions + 24, 63)},
      {"positions of a version to come", with_u32(positions + 8, 2)},
      // The first member's first use record said in a byte more: a varint
      // longer than it needs.
      {"a use record longer than a build writes it",
       first_use_record_as(std::string{static_cast<char>(first_use | 0x80), '\0'})},
      // Its one line in the form of a record of many, which reads the same.
      {"a one-line use record in the long form",
       first_use_record_as(std::string{'\x08', static_cast<char>(first_use >> 1)})},
      // Its line given kind 16 (the kind above the form's 2, the line less
      // 1 above both), in as many bytes as a build writes: no recogniser
      // gives that kind.
      {"a use record of a kind no recogniser gives", first_use_record_as(std::string(1, '\x42'))},
      // Its plain use flagged as one of a record with kinds: a build
      // writes a kind only where one defines the name.
      {"a plain use recorded with kinds", first_use_record_as(std::string{'\x0c', '\0', '\0'})},
      // Written before definitions, or by recognisers that found
      // otherwise: its kinds are not today's.
      {"positions that record no definitions", with_u32(positions + 40, 0)},
      {"another generation of the definition recognisers", with_u32(positions + 44, 1000)},
      // Damage that a nothing-changed update used to keep: each part of
      // the database is checked, also when no member is read.
      {"a status with a flag of no meaning", with_u32(statuses + 40, 0x02)},
      {"a status whose last bytes are set", with_u32(statuses + member_status_bytes + 44, 1)},
      {"a member list that names no member",
       [&] {
         std::string b = sound;
         b[lists] = 0;  // the first list's count
         return b;
       }()},
      // The same members as a build would give, 0 and 2, in a byte more.
      {"a member list longer than a build writes it",
       [&] {
         std::string b = sound;
         b.replace(shared_list, 4, std::string("\x82\x00\x00\x01", 4));
         return b;
       }()},
      {"two texts out of order",
       [&] {
         std::string b = sound;
         b.replace(alpha, 5, "delta");
         b.replace(delta, 5, "alpha");
         return b;
       }()},
      {"a text offset inside a text",
       with_u32(text_offsets + 4, load_u32(v.text_offsets + 4) + 1)},
      {"a list offset going backwards", with_u32(list_offsets + 4, load_u32(v.posting_offsets + 8) + 1)},
      {"a settings record that runs past its block", with_byte(settings + 2, 0x05, false)},
      {"a member naming no settings record", with_u32(member_settings, 7)},
      // a.c read with the settings of the text files: ozwhere -n would
      // scan it with the text scanner.
      {"a member naming another's settings", with_u32(member_settings, 1)},
      // Flags other than the walk's, as when the tree changed: the names
      // they concern are read again.
      {"a directory marked as a link to elsewhere",
       with_byte(flags_of_entry(sound, "sub"), 0x10, true), "",
       {"sub/c.h", "sub/d.c", "sub/deep/e.txt"}},
      {"a member with a flag of no meaning", with_byte(flags_of_entry(sound, "a.c"), 0x08, true),
       "", {"a.c"}},
      {"a name holding a slash",
       [&] {
         std::string b = sound;
         b[flags_of_entry(sound, "sub") - 3] = '/';
         return b;
       }()},
      {"names longer than the header allows", with_u16(38, names_max - 1)},
      {"a longest name the table does not hold", with_u16(38, names_max + 1)},
      {"the header's filler set", with_byte(2, 0x5A, false)},
      {"a header field not used set", with_u32(18, 1)},
      {"a section header field not used set", with_u32(section + 40, 1)},
  };
  std::map<strings, std::string> answers;
  for (const strings &question : {strings{"-n", "shared"}, strings{"-F", "alpha", "delta"}}) {
    strings argv{ozwhere, "-f", f.work + "/full"};
    argv.insert(argv.end(), question.begin(), question.end());
    answers[question] = run_program(argv, f.as).out;
  }
  const strings lines_of_shared{"-n", "shared"};
  ASSERT_EQ(answers[lines_of_shared],
            "a.c:1:int alpha(void) { return shared; }\nb.c:2:int shared;\n"
            "notes.txt:1:gamma delta shared\n");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(f.work + "/OZ", c.bytes);
    // Its time as a build sets it, so that only its bytes can be blamed.
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (f.work + "/OZ").c_str(), times, 0), 0);
    fixture::outcome r = f.index("OZ");
    EXPECT_EQ(r.r.status, 0) << r.r.err;
    EXPECT_EQ(r.r.err, c.err);
    EXPECT_EQ(r.read, c.read);
    EXPECT_TRUE(f.db("OZ") == sound);
    EXPECT_EQ(f.work_files(), "OZ full ");
    // And what it says is the full build's.
    for (const strings &question : {strings{"-n", "shared"}, strings{"-F", "alpha", "delta"}}) {
      strings argv{ozwhere, "-f", f.work + "/OZ"};
      argv.insert(argv.end(), question.begin(), question.end());
      run_result said = run_program(argv, f.as);
      EXPECT_EQ(said.status, 0) << said.err;
      EXPECT_EQ(said.out, answers.at(question));
    }
  }
  // Of the earlier layout, it does not say how it was built: an update
  // given nothing builds "." with the default map, as a first build would.
  write_file(f.work + "/OZ", earlier_layout);
  {
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (f.work + "/OZ").c_str(), times, 0), 0);
  }
  fixture::outcome bare = f.run({"-o", f.work + "/OZ"});
  EXPECT_EQ(bare.r.status, 0);
  EXPECT_EQ(bare.r.err, another_version);
  ASSERT_EQ(f.run({"-o", f.work + "/default", "--full"}).r.status, 0);
  EXPECT_TRUE(f.db("OZ") == f.db("default"));
  unlink((f.work + "/default").c_str());
  write_file(f.work + "/OZ", sound);

  // Cut to nothing, it is no longer a database, and an existing file that
  // is not one is never overwritten.
  write_file(f.work + "/OZ", "");
  fixture::outcome empty = f.index("OZ");
  EXPECT_EQ(empty.r.status, 1);
  EXPECT_NE(empty.r.err.find("it is not an OZ database"), std::string::npos) << empty.r.err;
  EXPECT_EQ(f.db("OZ"), "");
  EXPECT_EQ(f.work_files(), "OZ full ");

  // A database whose time is not one a build set (copied, touched) says
  // nothing of when its members were read.
  write_file(f.work + "/OZ", sound);
  struct timespec odd[2] = {{0, UTIME_OMIT}, {time(nullptr), 123}};
  ASSERT_EQ(utimensat(AT_FDCWD, (f.work + "/OZ").c_str(), odd, 0), 0);
  EXPECT_EQ(f.index("OZ").read, every_member);
  EXPECT_EQ(f.index("OZ").read, name_set{});
  EXPECT_TRUE(f.db("OZ") == sound);

  // The lists are checked before they are merged, that is when anything
  // changed: a damaged one then makes a rebuild.
  std::string damaged = sound;
  damaged[lists] = 0;  // the first list's count
  write_file(f.work + "/OZ", damaged);
  struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (f.work + "/OZ").c_str(), times, 0), 0);
  f.write("sub/new.c", "int added;\n");
  fixture::outcome r = f.index("OZ");
  EXPECT_EQ(r.r.status, 0) << r.r.err;
  name_set all = every_member;
  all.insert("sub/new.c");
  EXPECT_EQ(r.read, all);
  ASSERT_EQ(f.index("full", {"--full"}).r.status, 0);
  EXPECT_TRUE(f.db("OZ") == f.db("full"));
}

// Another process cuts the database short while an update reads it: at
// whatever moment the cut comes, the run ends with status 0 and leaves the
// database of a full build, nothing beside it.  The cut goes to the file
// that was there when the run began (a file descriptor opened on it), not
// to the one the run may have put in its place by then.
TEST(ozindex_incremental, a_database_cut_while_it_is_read_gives_a_full_build) {
  temp_dir top;
  fixture f(top.path());
  // Enough tokens that reading and merging the old lists takes a while.
  std::string words;
  for (int i = 0; i < 200000; i++) words += "w" + std::to_string(i) + (i % 16 ? " " : "\n");
  f.write("words.txt", words);
  let_a_second_pass();
  ASSERT_EQ(f.index("OZ").r.status, 0);
  const off_t size = f.status("OZ").st_size;
  for (int delay_us : {0, 500, 1000, 2000, 4000, 8000, 16000, 32000}) {
    SCOPED_TRACE(testing::Message() << "cut after " << delay_us << " us");
    f.write("a.c", "int alpha_" + std::to_string(delay_us) + ";\n");
    int old = open((f.work + "/OZ").c_str(), O_WRONLY);
    ASSERT_GE(old, 0);
    strings argv{ozindex, "-q", "-m", f.work + "/map", "-o", f.work + "/OZ", "."};
    running_program update(argv, f.as);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    // Half of it: the magic bytes stay, so that it is still taken for a
    // database that may be replaced.
    ASSERT_EQ(ftruncate(old, size / 2), 0);
    close(old);
    run_result r = update.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(f.index("full", {"--full"}).r.status, 0);
    EXPECT_TRUE(f.db("OZ") == f.db("full")) << "not the database of a full build";
    EXPECT_EQ(f.work_files(), "OZ full ");
  }
}

}  // namespace
