#include "core/names/workdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/names/fs_layer.h"
#include "tests/support/fresh_index.h"
#include "tests/support/process.h"

namespace {

// A file system with drive letters, a working directory per drive, and
// "x:." to make drive x current.  Names are kept with a lower-case letter.
struct fake_drives {
  std::set<std::string> dirs, files;
  std::map<char, std::string> cwd;  // drive letter -> "c:/work"
  char current = 'c';
  std::vector<std::string> chdirs;  // every change_dir call, in order
  int canonicalized = 0;

  static fake_drives *active;

  // The full name that PATH stands for, and its drive.
  std::string resolve(const char *path, char *drive) const {
    char d = current;
    if (isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
      d = static_cast<char>(tolower(path[0]));
    *drive = d;
    auto it = cwd.find(d);
    std::string base = it != cwd.end() ? it->second : std::string(1, d) + ":/";
    text_buffer out;
    canonicalize_against(path, base.c_str(), &out);
    std::string s = out.data;
    s[0] = static_cast<char>(tolower(s[0]));
    return s;
  }

  static int change_dir(const char *path) {
    fake_drives &f = *active;
    f.chdirs.push_back(path);
    char drive;
    if (isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        strcmp(path + 2, ".") == 0) {
      drive = static_cast<char>(tolower(path[0]));
      if (!f.cwd.count(drive)) return errno = ENOENT, -1;
      f.current = drive;
      return 0;
    }
    std::string full = f.resolve(path, &drive);
    if (!f.dirs.count(full)) return errno = ENOENT, -1;
    f.cwd[drive] = full;
    f.current = drive;
    return 0;
  }

  static char *get_cwd(char *buffer, size_t size) {
    const std::string &s = active->cwd[active->current];
    if (s.size() + 1 > size) return errno = ERANGE, nullptr;
    memcpy(buffer, s.c_str(), s.size() + 1);
    return buffer;
  }

  static int stat_name(const char *path, struct stat *st) {
    char drive;
    std::string full = active->resolve(path, &drive);
    memset(st, 0, sizeof *st);
    if (active->dirs.count(full))
      st->st_mode = S_IFDIR;
    else if (active->files.count(full))
      st->st_mode = S_IFREG;
    else
      return errno = ENOENT, -1;
    st->st_ino = std::hash<std::string>()(full);
    st->st_dev = 1;
    return 0;
  }

  static bool canonicalize(const char *name, text_buffer *out) {
    active->canonicalized++;
    char drive;
    std::string full = active->resolve(name, &drive);
    out->clear();
    out->append(full.c_str());
    return true;
  }

  fs_layer layer{true, change_dir, get_cwd, stat_name, canonicalize};
};
fake_drives *fake_drives::active;

struct drives : ::testing::Test {
  fake_drives fake;
  void SetUp() override {
    fresh_index();
    fake.dirs = {"c:/", "c:/work", "c:/work/proj", "c:/work/lib", "d:/", "d:/old", "d:/data"};
    fake.files = {"c:/work/proj/main.c", "d:/data/x.c"};
    fake.cwd = {{'c', "c:/work/proj"}, {'d', "d:/old"}};
    fake.current = 'c';
    fake_drives::active = &fake;
    fs_ops = &fake.layer;
  }
  void TearDown() override { fresh_index(); }
  std::string abs(const name_node *n) {
    name_buffer b;
    return absolute_name(&b, n);
  }
  name_node *parse(const char *text, name_node *base = nullptr) {
    std::vector<char> copy(text, text + strlen(text) + 1);
    return parse_path(copy.data(), base);
  }
};

TEST_F(drives, start_up_interns_the_working_directory_under_its_drive_root) {
  name_node *start = get_cwd_node();
  EXPECT_EQ(abs(start), "c:/work/proj");
  EXPECT_EQ(start, cwd_node);
  EXPECT_EQ(start->flags & NODE_KIND, NODE_DIR);
  EXPECT_EQ(start->parent->parent, intern_name("c:/", nullptr));
  EXPECT_EQ(fake.cwd['c'], "c:/work/proj");  // back where it started
  EXPECT_EQ(start_drive, 2);
  EXPECT_STREQ(saved_dirs[2], "c:/work/proj");

  // Moving to the node we are in costs no system call.
  size_t calls = fake.chdirs.size();
  EXPECT_EQ(chdir_to_node(start), 1);
  EXPECT_EQ(fake.chdirs.size(), calls);
}

TEST_F(drives, pwd_is_used_only_when_it_names_the_working_directory) {
  struct {
    const char *pwd;
    const char *expected;
  } cases[] = {
      {"C:/work/proj", "C:/work/proj"},  // same directory, spelled its own way
      {"c:/work/lib", "c:/work/proj"},   // another directory
      {"/work/proj", "c:/work/proj"},    // no drive prefix
      {"", "c:/work/proj"},
  };
  for (const auto &c : cases) {
    fresh_index();
    fs_ops = &fake.layer;
    setenv("PWD", c.pwd, 1);
    EXPECT_EQ(abs(get_cwd_node()), c.expected) << c.pwd;
  }
  unsetenv("PWD");
}

TEST_F(drives, a_second_drive_is_visited_once_and_restored_at_exit) {
  name_node *start = get_cwd_node();
  fake.chdirs.clear();
  name_node *x = parse("d:/data/x.c");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->flags & NODE_KIND, NODE_FILE);
  EXPECT_EQ(fake.canonicalized, 0);  // a drive and a separator: used as is
  // The visit makes d current to learn its directory and comes back; then
  // each new piece is probed from inside its parent.
  std::vector<std::string> expected = {"d:.", "c:/work/proj", "d:/", "data"};
  EXPECT_EQ(fake.chdirs, expected);
  EXPECT_STREQ(saved_dirs[3], "d:/old");

  // Back on c and over to d again: no second visit.
  ASSERT_EQ(chdir_to_node(start), 1);
  fake.chdirs.clear();
  ASSERT_NE(parse("d:/old"), nullptr);
  EXPECT_EQ(fake.chdirs, (std::vector<std::string>{"d:/"}));

  ASSERT_EQ(chdir_to_node(parse("d:/data")), 1);
  EXPECT_EQ(fake.cwd['d'], "d:/data");
  restore_dirs();
  EXPECT_EQ(fake.cwd['d'], "d:/old");
  EXPECT_EQ(fake.cwd['c'], "c:/work/proj");
  EXPECT_EQ(fake.current, 'c');  // the start drive is done last
}

TEST_F(drives, failures_are_reported_and_the_run_goes_on) {
  get_cwd_node();
  // A drive with no directory of its own: the visit fails, then the move.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(parse("q:/x"), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ozkit_tests: can't chdir to `q:.': "), std::string::npos) << err;
  EXPECT_NE(err.find("ozkit_tests: can't chdir to `q:/': "), std::string::npos) << err;
  EXPECT_EQ(saved_dirs[drive_index('q')], nullptr);

  // A relative route that fails names where it started from.
  name_node *gone = intern_name("gone", cwd_node);
  gone->flags = NODE_DIR;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(chdir_to_node(gone), 0);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, std::string("ozkit_tests: can't chdir to `gone' from `c:/work/proj': ") +
                     strerror(ENOENT) + "\n");
  EXPECT_EQ(abs(cwd_node), "c:/work/proj");
}

TEST_F(drives, a_route_longer_than_the_limit_is_taken_in_pieces) {
  fake.dirs.insert({"d:/data/one", "d:/data/one/two", "d:/data/one/two/three"});
  name_node *start = get_cwd_node();
  the_workdir.route_limit = 10;
  name_node *three = parse("d:/data/one/two/three");
  ASSERT_NE(three, nullptr);
  ASSERT_EQ(chdir_to_node(start), 1);
  fake.chdirs.clear();
  // The drive and its root stay whole in the first piece.
  ASSERT_EQ(chdir_to_node(three), 1);
  EXPECT_EQ(fake.chdirs, (std::vector<std::string>{"d:/data", "one/two", "three"}));
  EXPECT_EQ(fake.cwd['d'], "d:/data/one/two/three");
  EXPECT_EQ(cwd_node, three);

  // Within the limit a route is one move, as before.
  fake.chdirs.clear();
  ASSERT_EQ(chdir_to_node(three->parent->parent), 1);
  EXPECT_EQ(fake.chdirs, (std::vector<std::string>{"../.."}));

  // A piece that fails is named as any failed move, from where the pieces
  // before it have led, and the node is the one the process is in.
  fake.dirs.erase("d:/data/one/two/three");
  ASSERT_EQ(chdir_to_node(start), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(chdir_to_node(three), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string("ozkit_tests: can't chdir to `three' from `d:/data/one/two': ") +
                strerror(ENOENT) + "\n");
  EXPECT_EQ(cwd_node, three->parent);
  EXPECT_EQ(fake.cwd['d'], "d:/data/one/two");

  // The first piece carries the drive, and its report names no place.
  fake.dirs.erase("d:/data");
  ASSERT_EQ(chdir_to_node(start), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(chdir_to_node(three), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string("ozkit_tests: can't chdir to `d:/data': ") + strerror(ENOENT) + "\n");
  EXPECT_EQ(cwd_node, start);

  // The saved directories go back in pieces too, cut at their separators.
  fake.chdirs.clear();
  restore_dirs();
  EXPECT_EQ(fake.chdirs, (std::vector<std::string>{"d:/old", "c:/work", "proj"}));
  EXPECT_EQ(fake.cwd['c'], "c:/work/proj");
  EXPECT_EQ(fake.current, 'c');
}

TEST_F(drives, names_without_a_separator_after_the_drive_are_canonicalized) {
  struct {
    const char *text, *expected;
  } cases[] = {
      {"c:main.c", "c:/work/proj/main.c"},
      {"/work/lib", "c:/work/lib"},
      {"\\work\\lib", "c:/work/lib"},
      {"c:../lib", "c:/work/lib"},
      {"d:", "d:/old"},
  };
  for (const auto &c : cases) {
    // Each from the start: probing moves the drives' directories, and these
    // names are relative to them.
    SetUp();
    get_cwd_node();
    name_node *n = parse(c.text);
    ASSERT_NE(n, nullptr) << c.text;
    EXPECT_EQ(abs(n), c.expected) << c.text;
  }
}

// The real file system, which has no drives.
struct posix_tree : ::testing::Test {
  temp_dir tree;
  std::string saved_cwd;
  void SetUp() override {
    char buf[4096];
    saved_cwd = getcwd(buf, sizeof buf);
    fresh_index();
    tree.file("a/one.c", "x");
    tree.file("b/two.c", "y");
    tree.file("c:/src/three.c", "z");
    tree.file("a:b/four.c", "w");
    tree.file("1:x/five.c", "v");
    ASSERT_EQ(chdir(tree.path().c_str()), 0);
  }
  void TearDown() override {
    fresh_index();
    (void)!chdir(saved_cwd.c_str());
  }
  name_node *parse(const char *text, name_node *base = nullptr) {
    std::vector<char> copy(text, text + strlen(text) + 1);
    return parse_path(copy.data(), base);
  }
  std::string abs(const name_node *n) {
    name_buffer b;
    return absolute_name(&b, n);
  }
};

TEST_F(posix_tree, resolution_probes_each_new_piece_once) {
  name_node *start = get_cwd_node();
  EXPECT_EQ(abs(start), tree.path());
  EXPECT_EQ(parse(""), start);

  name_node *b = parse("a/../b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->parent, start);
  EXPECT_EQ(intern_name("a", start)->flags & NODE_KIND, NODE_DIR);
  EXPECT_EQ(b->flags & NODE_KIND, NODE_DIR);
  EXPECT_EQ(parse("b/two.c", start)->flags & NODE_KIND, NODE_FILE);
  // Without a base, names are taken from where the last probe left us.
  EXPECT_EQ(cwd_node, b);
  EXPECT_EQ(parse("two.c"), parse("b/two.c", start));
  EXPECT_EQ(parse("./a/./one.c", start), intern_name("one.c", intern_name("a", start)));

  // An absolute name lands on the same tree as the working directory.
  std::string full = tree.path() + "/a/one.c";
  EXPECT_EQ(parse(full.c_str()), parse("a/one.c", start));
  std::string dotted = tree.path() + "/b/../a//one.c";
  EXPECT_EQ(parse(dotted.c_str()), parse("a/one.c", start));
}

TEST_F(posix_tree, a_missing_name_is_reported_and_probed_again_later) {
  name_node *start = get_cwd_node();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(parse("nothing"), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "ozkit_tests: can't stat `nothing' from `" + tree.path() + "': " +
                     strerror(ENOENT) + "\n");
  name_node *n = intern_name("nothing", start);
  EXPECT_EQ(n->flags, 0);
  tree.file("nothing", "now it exists");
  EXPECT_EQ(parse("nothing"), n);
  EXPECT_EQ(n->flags & NODE_KIND, NODE_FILE);
}

TEST_F(posix_tree, colons_are_ordinary_characters_without_drives) {
  name_node *start = get_cwd_node();
  struct {
    const char *text, *leaf;
  } cases[] = {{"c:/src/three.c", "three.c"}, {"a:b/four.c", "four.c"}, {"1:x/five.c", "five.c"}};
  for (const auto &c : cases) {
    name_node *n = parse(c.text, start);
    ASSERT_NE(n, nullptr) << c.text;
    EXPECT_EQ(abs(n), tree.path() + "/" + c.text);
    EXPECT_STREQ(n->name, c.leaf);
    ASSERT_EQ(chdir_to_node(n->parent), 1) << c.text;
  }
  EXPECT_EQ(start_drive, driveless_slot);
  for (int i = 0; i < driveless_slot; i++) EXPECT_EQ(saved_dirs[i], nullptr) << i;
  EXPECT_EQ(std::string(saved_dirs[driveless_slot]), tree.path());

  restore_dirs();
  char buf[4096];
  EXPECT_EQ(std::string(getcwd(buf, sizeof buf)), tree.path());
}

TEST_F(posix_tree, working_directory_text_grows_past_its_first_buffer) {
  std::string deep = tree.path();
  for (int i = 0; i < 6; i++) deep += "/" + std::string(120, static_cast<char>('p' + i));
  tree.dir(deep.substr(tree.path().size() + 1));
  ASSERT_EQ(chdir(deep.c_str()), 0);
  char *text = current_dir_text();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), deep);
  free(text);
}

// The real file system, with every name that is stat'ed written down.
struct stat_log {
  static std::vector<std::string> names;
  static int stat_name(const char *path, struct stat *st) {
    names.push_back(path);
    return posix_fs_layer.stat_name(path, st);
  }
  static long count(const std::string &name) {
    return std::count(names.begin(), names.end(), name);
  }
  fs_layer layer{false, posix_fs_layer.change_dir, posix_fs_layer.get_cwd, stat_name,
                 posix_fs_layer.canonicalize};
};
std::vector<std::string> stat_log::names;

TEST_F(posix_tree, a_probe_leaves_out_only_what_the_entry_answered) {
  name_node *start = get_cwd_node();
  tree.file("proj/src/lib/a.c", "a");
  tree.file("common/inc/h.c", "h");
  tree.file("proj/src/f.c", "f");
  tree.link("proj/src/inc", "../../common/inc");
  ASSERT_EQ(mkfifo((tree / "proj/src/pipe").c_str(), 0644), 0);
  auto inode = [&](const char *name) {
    struct stat st;
    EXPECT_EQ(lstat((tree / "proj/src/" + name).c_str(), &st), 0) << name;
    return st.st_ino;
  };
  struct {
    const char *name;
    unsigned char type;
    ino_t inode;
    int expected;
  } cases[] = {
      {"lib", DT_DIR, inode("lib"), NODE_DIR},
      {"lib", DT_UNKNOWN, 0, NODE_DIR},
      // A link to a directory elsewhere, however the entry describes it:
      // ".." inside it is not proj/src.
      {"inc", DT_LNK, inode("inc"), NODE_DIR | NODE_BARRIER},
      {"inc", DT_UNKNOWN, 0, NODE_DIR | NODE_BARRIER},
      // Read as a directory, a link by the time of the probe: another inode.
      {"inc", DT_DIR, inode("lib"), NODE_DIR | NODE_BARRIER},
      {"f.c", DT_REG, inode("f.c"), NODE_FILE},
      {"pipe", DT_FIFO, inode("pipe"), 0},
  };
  name_node *src = parse("proj/src", start);
  ASSERT_NE(src, nullptr);
  for (const auto &c : cases) {
    name_node *n = intern_name(c.name, src);
    struct stat probed;
    EXPECT_EQ(probe_entry(n, entry_hint{c.type, c.inode}, &probed), c.expected)
        << c.name << " typed " << int(c.type);
    EXPECT_EQ(cwd_node, src) << c.name;
    // The record is the named file's, followed through a link.
    struct stat direct;
    ASSERT_EQ(stat((tree / "proj/src/" + c.name).c_str(), &direct), 0);
    EXPECT_EQ(probed.st_ino, direct.st_ino) << c.name;
  }

  // What the entry cannot answer is still reported as before.
  struct stat st;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(probe_entry(intern_name("gone", src), entry_hint{DT_DIR, 1}, &st), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ozkit_tests: can't stat `gone' from `" + tree.path() + "/proj/src': " +
                strerror(ENOENT) + "\n");
}

TEST_F(posix_tree, dot_is_asked_once_per_stay_in_a_directory) {
  stat_log log;
  fs_ops = &log.layer;
  name_node *start = get_cwd_node();
  tree.file("d/real/x.c", "x");
  tree.link("d/to_a", "../a");
  tree.link("d/to_b", "../b");
  tree.link("d/to_real", "real");
  name_node *d = parse("d", start);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(chdir_to_node(d), 1);
  stat_log::names.clear();
  struct {
    const char *name;
    int expected;
  } cases[] = {
      {"to_a", NODE_DIR | NODE_BARRIER},
      {"real", NODE_DIR},
      {"to_b", NODE_DIR | NODE_BARRIER},
      {"to_real", NODE_DIR},  // a link, but its ".." is d all the same
  };
  struct stat st;
  for (const auto &c : cases)
    EXPECT_EQ(probe_node(intern_name(c.name, d), &st), c.expected) << c.name;
  EXPECT_EQ(stat_log::count("."), 1) << testing::PrintToString(stat_log::names);

  // Back in the same node, but a new directory stands under its name: what
  // "." was before says nothing of it.  Its link leads into the old one,
  // whose identity an old answer would match.
  ASSERT_EQ(chdir_to_node(start), 1);
  ASSERT_EQ(rename((tree / "d").c_str(), (tree / "d.old").c_str()), 0);
  tree.link("d/back", "../d.old/real");
  ASSERT_EQ(chdir_to_node(d), 1);
  stat_log::names.clear();
  EXPECT_EQ(probe_node(intern_name("back", d), &st), NODE_DIR | NODE_BARRIER);
  EXPECT_EQ(stat_log::count("."), 1);
}

}  // namespace
