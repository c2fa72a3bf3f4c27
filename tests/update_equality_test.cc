// An update is a full build: over random small trees of files, hard links
// and symbolic links (to files, to directories, to their own ancestors),
// each put through a random run of edits, the database that ozindex writes
// by updating the one before is after every edit byte for byte the one
// that a full build (--full, into another file) writes, with the same exit
// status and the same messages.  Whatever the members of a tree are, the
// two must agree.
//
// An update keeps a member only when its file is older than the second its
// database's build started in, and the edits come faster than that: after
// each build the test sets the database's time far ahead, so that members
// can be kept, and instead gives every file it writes or touches a
// modification time of its own, so that no change can hide behind times
// that stayed the same.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/index_reads.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

const std::string ozindex = OZINDEX_PATH;

const char map_text[] =
    "*.c   C\n"
    "*.h   C\n"
    "*.s   asm\n"
    "*.txt text\n";

const char *const words[] = {"alpha", "beta",  "gamma", "delta", "shared", "int",
                             "x",     "y",     "zeta",  "eta",   "theta",  "mov",
                             "r1",    "label", "iota",  "kappa", "lambda", "mu"};
const char *const suffixes[] = {".c", ".h", ".s", ".txt", ".txt", ".c", ".md"};

// The messages of a run without the names that -v gives, and how many
// names there were.
std::string messages(const std::string &err, size_t *reads) {
  index_reads said = split_reads(err, ozindex);
  *reads = said.names.size();
  return said.messages;
}

// What the tree holds now, found with lstat: names relative to the tree.
struct listing {
  strings files;  // regular files
  strings dirs;   // directories themselves, the tree's top ("") first
  strings links;  // symbolic links
};

void list_into(const std::string &root, const std::string &rel, listing *out) {
  std::string path = rel.empty() ? root : root + "/" + rel;
  DIR *d = opendir(path.c_str());
  if (d == nullptr) return;
  strings names;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());  // the listing must not follow readdir's order
  for (const std::string &n : names) {
    std::string r = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    if (lstat((root + "/" + r).c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode))
      out->links.push_back(r);
    else if (S_ISDIR(st.st_mode)) {
      out->dirs.push_back(r);
      list_into(root, r, out);
    } else if (S_ISREG(st.st_mode))
      out->files.push_back(r);
  }
}

listing list_tree(const std::string &root) {
  listing l;
  l.dirs.push_back("");
  list_into(root, "", &l);
  return l;
}

std::string parent_of(const std::string &rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? "" : rel.substr(0, slash);
}
std::string under(const std::string &dir, const std::string &name) {
  return dir.empty() ? name : dir + "/" + name;
}
// The text of a link at LINK (relative to the tree) that leads to TARGET.
std::string route(const std::string &link, const std::string &target) {
  std::string up;
  for (std::string d = parent_of(link); !d.empty(); d = parent_of(d)) up += "../";
  return target.empty() ? (up.empty() ? "." : up.substr(0, up.size() - 1)) : up + target;
}

struct random_tree {
  std::mt19937 rng;
  std::string top, tree, away, work;
  int64_t stamp = 1500000000;  // seconds: every write gets a time of its own
  unsigned made = 0;           // for fresh names

  random_tree(uint32_t seed, const std::string &top_dir)
      : rng(seed), top(top_dir), tree(top_dir + "/tree"), away(top_dir + "/away"),
        work(top_dir + "/work") {
    mkdir(tree.c_str(), 0755);
    mkdir(away.c_str(), 0755);
    mkdir(work.c_str(), 0755);
    write_file(work + "/map", map_text);
  }

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  bool chance(unsigned percent) { return pick(100) < percent; }

  std::string fresh_name(bool file) {
    std::string n = (file ? "f" : "d") + std::to_string(made++);
    return file ? n + suffixes[pick(std::size(suffixes))] : n;
  }

  std::string content() {
    std::string text;
    size_t lines = 1 + pick(4);
    for (size_t l = 0; l < lines; l++) {
      size_t n = 1 + pick(5);
      for (size_t k = 0; k < n; k++) text += std::string(k ? " " : "") + words[pick(std::size(words))];
      text += "\n";
    }
    return text;
  }

  // A time of its own for the file at PATH; its content may have changed
  // within the clock's tick of its last read.
  void stamp_file(const std::string &path) {
    stamp += 1 + static_cast<int64_t>(pick(3));
    struct timespec times[2] = {{0, UTIME_OMIT}, {stamp, static_cast<long>(pick(1000000000))}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  void write(const std::string &path, const std::string &text) {
    write_file(path, text);
    stamp_file(path);
  }

  void make() {
    strings dirs{""};
    for (int i = 0, n = 2 + static_cast<int>(pick(4)); i < n; i++) {
      std::string d = under(dirs[pick(dirs.size())], fresh_name(false));
      mkdir((tree + "/" + d).c_str(), 0755);
      dirs.push_back(d);
    }
    for (int i = 0, n = 5 + static_cast<int>(pick(8)); i < n; i++)
      write(tree + "/" + under(dirs[pick(dirs.size())], fresh_name(true)), content());
    for (int i = 0, n = static_cast<int>(pick(4)); i < n; i++) add_link();
  }

  // A hard link, or a symbolic link to a file, to a directory or to an
  // ancestor of its own.
  std::string add_link() {
    listing l = list_tree(tree);
    std::string at = under(l.dirs[pick(l.dirs.size())], fresh_name(pick(2) == 0));
    std::string to;
    switch (pick(4)) {
      case 0:
        if (l.files.empty()) return "nothing to link";
        to = l.files[pick(l.files.size())];
        EXPECT_EQ(link((tree + "/" + to).c_str(), (tree + "/" + at).c_str()), 0) << at;
        return "hard link " + at + " to " + to;
      case 1:
        if (l.files.empty()) return "nothing to link";
        to = l.files[pick(l.files.size())];
        break;
      case 2:
        to = l.dirs[pick(l.dirs.size())];
        break;
      default:  // an ancestor of the link's own directory
        to = parent_of(at);
        for (size_t up = pick(3); up > 0 && !to.empty(); up--) to = parent_of(to);
        break;
    }
    EXPECT_EQ(symlink(route(at, to).c_str(), (tree + "/" + at).c_str()), 0) << at;
    return "link " + at + " -> " + route(at, to);
  }

  // One random edit of the tree; what it was, for the messages.
  std::string edit() {
    listing l = list_tree(tree);
    auto any_file = [&] { return l.files[pick(l.files.size())]; };
    // A directory other than the top, and none below NOT_UNDER.
    auto any_dir = [&](const std::string &not_under) -> std::string {
      strings d;
      for (const std::string &x : l.dirs)
        if (!x.empty() && (not_under.empty() || (x != not_under && x.rfind(not_under + "/", 0) != 0)))
          d.push_back(x);
      return d.empty() ? "" : d[pick(d.size())];
    };
    auto place_for = [&](const std::string &not_under, bool file) {
      strings d;
      for (const std::string &x : l.dirs)
        if (not_under.empty() || (x != not_under && x.rfind(not_under + "/", 0) != 0)) d.push_back(x);
      return under(d[pick(d.size())], fresh_name(file));
    };
    switch (pick(12)) {
      case 0:
        if (l.files.empty()) break;
        {
          std::string f = any_file();
          // The same size now and then: only the time can tell.
          std::string was = read_file(tree + "/" + f), text = content();
          if (chance(30) && !was.empty()) {
            text = was;
            text[pick(text.size())] = static_cast<char>('a' + pick(26));
          }
          write(tree + "/" + f, text);
          return "write " + f;
        }
      case 1:
        if (l.files.empty()) break;
        {
          std::string f = any_file();
          stamp_file(tree + "/" + f);
          return "touch " + f;
        }
      case 2: {
        std::string f = place_for("", true);
        write(tree + "/" + f, content());
        return "add " + f;
      }
      case 3:
        if (l.files.empty() && l.links.empty()) break;
        {
          bool a_link = l.files.empty() || (!l.links.empty() && chance(30));
          std::string f = a_link ? l.links[pick(l.links.size())] : any_file();
          unlink((tree + "/" + f).c_str());
          return "delete " + f;
        }
      case 4:
        if (l.files.empty()) break;
        {
          std::string f = any_file(), to = place_for("", true);
          rename((tree + "/" + f).c_str(), (tree + "/" + to).c_str());
          return "move " + f + " to " + to;
        }
      case 5: {
        std::string d = any_dir("");
        if (d.empty()) break;
        std::string to = place_for(d, false);
        rename((tree + "/" + d).c_str(), (tree + "/" + to).c_str());
        return "move directory " + d + " to " + to;
      }
      case 6:
        if (l.files.size() < 2) break;
        {
          std::string a = any_file(), b = any_file();
          if (a == b) break;
          std::string spare = tree + "/swap.tmp";
          rename((tree + "/" + a).c_str(), spare.c_str());
          rename((tree + "/" + b).c_str(), (tree + "/" + a).c_str());
          rename(spare.c_str(), (tree + "/" + b).c_str());
          return "swap " + a + " and " + b;
        }
      case 7: {
        // Moved elsewhere, a link to it in its place: its files keep
        // their identities and times.
        std::string d = any_dir("");
        if (d.empty()) break;
        std::string there = away + "/" + fresh_name(false);
        rename((tree + "/" + d).c_str(), there.c_str());
        EXPECT_EQ(symlink(there.c_str(), (tree + "/" + d).c_str()), 0) << d;
        return "directory " + d + " replaced by a link to " + there;
      }
      case 8:
        // And back: a link to a directory away replaced by the directory.
        for (const std::string &k : l.links) {
          char target[4096];
          ssize_t n = readlink((tree + "/" + k).c_str(), target, sizeof target - 1);
          if (n <= 0) continue;
          target[n] = '\0';
          struct stat st;
          if (strncmp(target, away.c_str(), away.size()) != 0 || lstat(target, &st) != 0 ||
              !S_ISDIR(st.st_mode))
            continue;
          unlink((tree + "/" + k).c_str());
          rename(target, (tree + "/" + k).c_str());
          return "link " + k + " replaced by the directory " + target;
        }
        break;
      case 9:
      case 10:
        return add_link();
      default:
        if (l.links.empty()) break;
        {
          std::string k = l.links[pick(l.links.size())];
          unlink((tree + "/" + k).c_str());
          return "remove link " + k;
        }
    }
    return "nothing";
  }

  // A relative link moved deeper, or away, may lead above the top, and
  // the walk would go through whatever lies there: such links are removed.
  std::string contain() {
    std::string removed;
    for (const std::string &root : {tree, away})
      for (const std::string &k : list_tree(root).links) {
        std::string at = root + "/" + k;
        char *to = realpath(at.c_str(), nullptr);
        if (to == nullptr) continue;
        std::string target = to;
        free(to);
        if (target != top && target.compare(0, top.size() + 1, top + "/") != 0) {
          unlink(at.c_str());
          removed += ", " + at.substr(top.size() + 1) + " (led out) removed";
        }
      }
    return removed;
  }

  run_result index(const std::string &db, const strings &extra) {
    strings argv{ozindex, "-q", "-v", "-m", work + "/map", "-o", work + "/" + db};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(".");
    return spawn_program(argv, tree, work);
  }
  // The database's time as a build would set it (whole seconds), but far
  // ahead: every file is older, and may be kept.
  void set_database_ahead() {
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100000, 0}};
    utimensat(AT_FDCWD, (work + "/OZ").c_str(), times, 0);
  }
};

struct update_equality : testing::TestWithParam<uint32_t> {};

constexpr int edits_per_tree = 16;

TEST_P(update_equality, every_update_writes_the_database_of_a_full_build) {
  temp_dir top;
  random_tree t(GetParam(), top.path());
  SCOPED_TRACE("seed " + std::to_string(GetParam()) + " (in " + top.path() + ")");
  t.make();
  run_result first = t.index("OZ", {"--full"});
  ASSERT_EQ(first.status, 0) << first.err;
  t.set_database_ahead();
  size_t updates_that_kept = 0;
  std::string done;
  for (int i = 0; i < edits_per_tree; i++) {
    std::string what = t.edit();
    what += t.contain();
    done += "  " + what + "\n";
    SCOPED_TRACE("after the edits\n" + done);
    // Now and then with workers and parts taking the texts in.
    run_result update = t.index("OZ", t.chance(25) ? strings{"-j", "4"} : strings{});
    t.set_database_ahead();
    run_result full = t.index("full", {"--full"});
    size_t update_reads, full_reads;
    std::string update_said = messages(update.err, &update_reads);
    std::string full_said = messages(full.err, &full_reads);
    EXPECT_EQ(update.status, full.status) << update.err;
    EXPECT_EQ(update_said, full_said);
    ASSERT_TRUE(read_file(t.work + "/OZ") == read_file(t.work + "/full"))
        << "the update differs from a full build";
    if (update_reads < full_reads) updates_that_kept++;
  }
  // The trees are small, and an edit touches one or two names of them:
  // most updates keep members, or the property says little of updating.
  EXPECT_GT(updates_that_kept, 0u);
}

const uint32_t seeds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20261226, 4242};

INSTANTIATE_TEST_SUITE_P(random_edits, update_equality, testing::ValuesIn(seeds),
                         [](const testing::TestParamInfo<uint32_t> &p) {
                           return "seed_" + std::to_string(p.param);
                         });

}  // namespace
