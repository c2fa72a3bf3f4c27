// Member order from the outside: the order in which oztokens prints its
// members and in which ozindex stores them (ozfiles lists them so) is that
// of the members' absolute names: depth first, then the components from the
// root down, as bytes, the first that differs deciding.  Directories reached
// through links, above the operands and before their own names, are where
// the walk's tree of names and the names themselves could part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

run_result run(const std::string &program, const strings &args, const std::string &cwd) {
  run_options o;
  o.cwd = cwd;
  o.unset_env = {"OZPATH", "POSIXLY_CORRECT"};
  strings argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, o);
}

strings split_lines(const std::string &text) {
  strings out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

strings components(const std::string &name) {
  strings out;
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    out.push_back(name.substr(start, end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// Member order of two names seen from one directory: fewer components
// first, then the components in turn (std::string compares as bytes).
bool member_before(const std::string &a, const std::string &b) {
  strings x = components(a), y = components(b);
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

// What the programs say of one walk: oztokens' output, and the members as
// ozfiles lists them from the database that ozindex wrote, seen from "/".
struct walk_result {
  run_result tokens, indexing, listing;
  strings members;  // absolute names, in table order
};

walk_result index_and_list(const std::string &cwd, const std::string &map, const strings &operands,
                           const std::string &database) {
  walk_result w;
  strings scan{"-m", map};
  scan.insert(scan.end(), operands.begin(), operands.end());
  w.tokens = run(OZTOKENS_PATH, scan, cwd);
  strings index{"-q", "-o", database};
  index.insert(index.end(), scan.begin(), scan.end());
  w.indexing = run(OZINDEX_PATH, index, cwd);
  w.listing = run(OZFILES_PATH, {"-f", database, "-S", "newline", "*"}, "/");
  for (const std::string &name : split_lines(w.listing.out)) w.members.push_back("/" + name);
  return w;
}

#define EXPECT_CLEAN_RUNS(w, context)                                          \
  do {                                                                         \
    EXPECT_EQ((w).tokens.status, 0) << (w).tokens.err << (context);            \
    EXPECT_EQ((w).tokens.err, "") << (context);                                \
    EXPECT_EQ((w).indexing.status, 0) << (w).indexing.err << (context);        \
    EXPECT_EQ((w).indexing.err, "") << (context);                              \
    EXPECT_EQ((w).listing.status, 0) << (w).listing.err << (context);          \
    EXPECT_EQ((w).listing.err, "") << (context);                               \
  } while (0)

// t/sub.c/z.txt/x1D leads back to t: t/sub.c is read through the link,
// and walking t then puts what was read there in the place of t's own
// sub.c, beside which z.txt still hangs.  b.txt and a.txt lie equally deep,
// and sub comes before z.txt.  Whatever order the directories list their
// entries in, the second run meets a.txt first and the third b.txt, so that
// an order that follows the walk, or runs against it, fails one of them.
TEST(member_order, a_directory_read_through_a_link_above_the_operands_keeps_name_order) {
  temp_dir tree, other;
  const std::string top = real_path(tree.path());
  tree.file("t/sub.c/sub/lib.h/b.txt", "bbb\n");
  tree.file("t/sub.c/z.txt/x1.md/a.txt", "aaa\n");
  tree.link("t/sub.c/z.txt/x1D", "../..");
  const std::string map = other.file("M", "*.txt text\n");
  const strings runs[] = {
      {"t/sub.c/z.txt", "t"},
      {"t/sub.c/z.txt/x1.md", "t/sub.c/z.txt", "t"},
      {"t/sub.c/z.txt/x1D/sub.c/sub", "t/sub.c/z.txt", "t"},
  };
  int run = 0;
  for (const strings &operands : runs) {
    const std::string context = testing::PrintToString(operands);
    // A database of its own each time: this is no test of updates.
    walk_result w = index_and_list(top, map, operands, other / ("OZ" + std::to_string(run++)));
    EXPECT_CLEAN_RUNS(w, context);
    EXPECT_EQ(w.tokens.out, "bbb\naaa\n") << context;
    EXPECT_EQ(w.members, (strings{top + "/t/sub.c/sub/lib.h/b.txt",
                                  top + "/t/sub.c/z.txt/x1.md/a.txt"}))
        << context;
  }
}

// ---- Random trees ---------------------------------------------------------

// Deterministic for a seed on every standard library, unlike the
// distributions of <random>.
struct lcg {
  uint64_t state;
  uint32_t below(uint32_t n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<uint32_t>(state >> 33) % n;
  }
};

// Names whose bytes sort apart from their components: "a-b" and "a.c"
// come after "a" as components, but before "a/" as text.
const char *const names[] = {"a", "a-b", "a.c", "b", "sub", "sub.c", "z.txt", "x1.md", "B"};

struct random_tree {
  strings dirs{""};     // relative to the tree's top; "" is the top
  strings operands;     // relative to the directory of the trees
  std::string recipe;   // what was made, for a failure's message
};

bool taken(const strings &all, const std::string &name) {
  return std::find(all.begin(), all.end(), name) != all.end();
}

std::string under(const std::string &dir, const std::string &name) {
  return dir.empty() ? name : name.empty() ? dir : dir + "/" + name;
}

std::string parent_dir(const std::string &dir) {
  size_t slash = dir.rfind('/');
  return slash == std::string::npos ? "" : dir.substr(0, slash);
}

const std::string &pick(const strings &from, lcg *rng) {
  return from[rng->below(static_cast<uint32_t>(from.size()))];
}

// A small tree at TOP/NAME: directories, files of a word each, links up to
// a directory's ancestors or across to other directories of the tree, and
// operands that name directories, links and names through links.  Often a
// directory two or more below the top is an operand that holds a link up
// above it, and the top comes later: the walk then reads what lies above the
// operand through the link, before its own name comes.
random_tree make_tree(const temp_dir &top, const std::string &name, lcg *rng, int *word) {
  random_tree t;
  strings used;  // every name made, files and links included
  uint32_t dir_count = 3 + rng->below(8);
  for (uint32_t i = 0; i < dir_count; i++) {
    // Often below the newest directory, so that the tree grows deep too.
    const std::string &parent = rng->below(2) ? t.dirs.back() : pick(t.dirs, rng);
    std::string d = under(parent, names[rng->below(std::size(names))]);
    if (taken(used, d)) continue;
    used.push_back(d);
    t.dirs.push_back(d);
    top.dir(name + "/" + d);
    t.recipe += "  dir " + d + "\n";
  }
  uint32_t file_count = 3 + rng->below(10);
  for (uint32_t i = 0; i < file_count; i++) {
    std::string f = under(pick(t.dirs, rng), names[rng->below(std::size(names))]);
    if (taken(used, f)) continue;
    used.push_back(f);
    top.file(name + "/" + f, "w" + std::to_string((*word)++) + "\n");
    t.recipe += "  file " + f + "\n";
  }

  struct link {
    std::string name, leads_to;  // relative to the tree's top
  };
  std::vector<link> links;
  // A link in AT, UPS levels up, or across to another directory when UPS
  // is 0.
  auto add_link = [&](const std::string &at, size_t ups) {
    std::string l = under(at, rng->below(2) ? "x1D" : "up");
    if (taken(used, l)) return;
    strings steps = at.empty() ? strings{} : components(at);
    std::string target, leads_to;
    if (ups != 0) {
      for (size_t u = ups; u > 0; u--) target += u > 1 ? "../" : "..";
      for (size_t k = 0; k + ups < steps.size(); k++) leads_to = under(leads_to, steps[k]);
    } else {
      leads_to = pick(t.dirs, rng);
      for (size_t u = 0; u < steps.size(); u++) target += "../";
      target += leads_to.empty() ? "." : leads_to;
    }
    used.push_back(l);
    links.push_back({l, leads_to});
    top.link(name + "/" + l, target);
    t.recipe += "  link " + l + " -> " + target + "\n";
  };
  strings deep;
  for (const std::string &d : t.dirs)
    if (!d.empty() && components(d).size() >= 2) deep.push_back(d);
  std::string planted;
  if (!deep.empty() && rng->below(2)) {
    planted = pick(deep, rng);
    size_t depth = components(planted).size();
    add_link(planted, 2 + rng->below(static_cast<uint32_t>(depth - 1)));
  }
  for (uint32_t i = rng->below(3); i > 0; i--) {
    std::string at = pick(t.dirs, rng);
    size_t depth = at.empty() ? 0 : components(at).size();
    add_link(at, depth != 0 && rng->below(3) != 0 ? 1 + rng->below(static_cast<uint32_t>(depth)) : 0);
  }

  if (!planted.empty()) t.operands.push_back(under(name, planted));
  for (uint32_t i = rng->below(4); i > 0; i--) {
    std::string o;
    uint32_t kind = links.empty() ? 0 : rng->below(4);
    if (kind == 0) {
      o = pick(t.dirs, rng);
    } else {
      const link &l = links[rng->below(static_cast<uint32_t>(links.size()))];
      if (kind == 1) {
        o = parent_dir(l.name);  // the directory that holds the link
      } else {
        o = l.name;
        // On through the link to a directory it holds.
        strings inside;
        for (const std::string &d : t.dirs)
          if (!d.empty() && parent_dir(d) == l.leads_to) inside.push_back(d.substr(d.rfind('/') + 1));
        if (kind == 3 && !inside.empty()) o = under(o, pick(inside, rng));
      }
    }
    t.operands.push_back(under(name, o));
  }
  if (t.operands.empty() || rng->below(4) != 0) t.operands.push_back(name);
  for (const std::string &o : t.operands) t.recipe += "  operand " + o + "\n";
  return t;
}

// Each walk covers several trees: operands of all of them on one command
// line, so that a few hundred trees cost a few dozen runs.  Links stay
// inside their own tree.
TEST(member_order, random_trees_list_their_members_in_the_order_of_their_names) {
  const int walks = 20, trees_per_walk = 15;
  int word = 0;
  for (int seed = 1; seed <= walks; seed++) {
    temp_dir top, other;
    const std::string top_path = real_path(top.path());
    lcg rng{static_cast<uint64_t>(seed)};
    strings operands;
    std::string recipe;
    for (int i = 0; i < trees_per_walk; i++) {
      std::string name = "t" + std::to_string(i);
      random_tree t = make_tree(top, name, &rng, &word);
      operands.insert(operands.end(), t.operands.begin(), t.operands.end());
      recipe += name + ":\n" + t.recipe;
    }
    const std::string context = "\nseed " + std::to_string(seed) + ", trees:\n" + recipe;
    walk_result w = index_and_list(top_path, other.file("map", "* text\n"), operands,
                                   other / "OZ");
    EXPECT_CLEAN_RUNS(w, context);
    ASSERT_FALSE(w.members.empty()) << context;
    auto wrong = std::adjacent_find(w.members.begin(), w.members.end(),
                                    [](const std::string &a, const std::string &b) {
                                      return !member_before(a, b);
                                    });
    EXPECT_TRUE(wrong == w.members.end())
        << *wrong << " before " << *(wrong + 1) << context;
    // oztokens prints the members' words in the same order.
    std::string words;
    for (const std::string &m : w.members) words += read_file(m);
    EXPECT_EQ(w.tokens.out, words) << context;
    if (HasFailure()) return;  // one walk to look at is enough
  }
}

}  // namespace
