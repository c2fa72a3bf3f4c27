// The index against the scanner, over the checked-in tree tests/data/index-tree:
// C, C++, assembly with and without the preprocessor, text, hidden names,
// links to a file and to a directory, names with a space, a comma and
// braces, a file the map leaves alone, and a newline in a name (made in the
// copy, which git could not keep).  oztokens run on each member alone is the
// reference; ozindex must record exactly that, ozwhere must give it back, and
// ozfiles must read the database as it reads any other.
//
// Everything runs in a copy of the tree, so the database never lands in the
// source tree; the copy is indexed once and shared by the tests below.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/golden.h"
#include "tests/support/index_tree.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;
using token_set = std::set<std::string>;

const std::string fixture = std::string(OZKIT_SOURCE_DIR) + "/tests/data/index-tree";

// Tokens that hold a newline: oztokens prints them across two lines, so its
// output is put back together around them.  The assembly scanner's include
// operand runs on past a line end; arch/boot.S has one.
const strings multi_line_tokens = {"multi\nline.inc"};

std::string joined(const strings &names, const std::string &separator) {
  std::string out;
  for (size_t i = 0; i < names.size(); i++) out += (i ? separator : "") + names[i];
  return out;
}

std::string shown(const std::string &text) { return ::testing::PrintToString(text); }

run_result run(const std::string &program, const strings &args, const std::string &cwd,
               std::map<std::string, std::string> env = {}) {
  run_options o;
  o.cwd = cwd;
  o.env = std::move(env);
  if (!o.env.count("OZPATH")) o.unset_env.push_back("OZPATH");
  o.unset_env.push_back("POSIXLY_CORRECT");
  strings argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, o);
}

// True when directory DIR's stream gives A before B.
bool listed_before(const std::string &dir, const std::string &a, const std::string &b) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return false;
  std::string first;
  while (struct dirent *e = readdir(d)) {
    if (e->d_name == a || e->d_name == b) {
      first = e->d_name;
      break;
    }
  }
  closedir(d);
  return first == a;
}

// oztokens' lines as tokens, the lines of a token that holds a newline joined
// again; false when the output does not end in a newline.
bool scanned_tokens(const std::string &out, strings *tokens) {
  if (!out.empty() && out.back() != '\n') return false;
  strings lines;
  for (size_t p = 0; p < out.size();) {
    size_t nl = out.find('\n', p);
    lines.push_back(out.substr(p, nl - p));
    p = nl + 1;
  }
  for (size_t i = 0; i < lines.size();) {
    bool whole = false;
    for (const auto &k : multi_line_tokens) {
      size_t extra = static_cast<size_t>(std::count(k.begin(), k.end(), '\n'));
      if (i + extra < lines.size() &&
          joined(strings(lines.begin() + i, lines.begin() + i + extra + 1), "\n") == k) {
        tokens->push_back(k);
        i += extra + 1;
        whole = true;
        break;
      }
    }
    if (!whole) tokens->push_back(lines[i++]);
  }
  return true;
}

// One line of `ozwhere -t': the token with its escapes undone, and the count.
bool parse_token_line(const std::string &line, std::string *token, unsigned long *count) {
  size_t tab = line.rfind('\t');
  if (tab == std::string::npos || tab + 1 == line.size()) return false;
  std::string digits = line.substr(tab + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  *count = std::stoul(digits);
  token->clear();
  for (size_t i = 0; i < tab; i++) {
    if (line[i] != '\\') {
      *token += line[i];
      continue;
    }
    if (++i == tab) return false;
    switch (line[i]) {
      case '\\': *token += '\\'; break;
      case 't': *token += '\t'; break;
      case 'n': *token += '\n'; break;
      default: return false;
    }
  }
  return true;
}

// Which of NAMES (in their order) the newline-style list OUT holds: names
// may hold newlines themselves, so the list is matched against them rather
// than cut at its newlines.  False when OUT is no such list.
bool parse_name_list(const std::string &out, const strings &names, size_t from_name,
                     size_t at, std::vector<size_t> *found) {
  if (at == out.size()) return true;
  for (size_t k = from_name; k < names.size(); k++) {
    const std::string item = names[k] + "\n";
    if (out.compare(at, item.size(), item) != 0) continue;
    found->push_back(k);
    if (parse_name_list(out, names, k + 1, at + item.size(), found)) return true;
    found->pop_back();
  }
  return false;
}

// NAME (a path relative to the temporary directory) as seen from directory
// FROM (likewise): both lie in one temporary directory, so the shared part
// of their chains is always longer than the climb and the name is relative.
std::string relative(const std::string &from, const std::string &name) {
  auto pieces = [](const std::string &path) {
    strings out;
    for (size_t p = 0; p <= path.size();) {
      size_t slash = path.find('/', p);
      if (slash == std::string::npos) slash = path.size();
      out.push_back(path.substr(p, slash - p));
      p = slash + 1;
    }
    return out;
  };
  strings f = pieces(from), n = pieces(name);
  size_t k = 0;
  while (k < f.size() && k + 1 < n.size() && f[k] == n[k]) k++;
  std::string out;
  for (size_t i = k; i < f.size(); i++) out += "../";
  return out + joined(strings(n.begin() + k, n.end()), "/");
}

// The braces style of a list of relative names: neighbours of one directory
// with one suffix share a brace pattern, unless a ",", "{" or "}" in a name
// or in the directory would make the pattern expand to other names.
std::string braces_style(const strings &names) {
  auto dir = [](const std::string &n) {
    size_t s = n.rfind('/');
    return s == std::string::npos ? std::string() : n.substr(0, s);
  };
  auto component = [](const std::string &n) {
    size_t s = n.rfind('/');
    return s == std::string::npos ? n : n.substr(s + 1);
  };
  auto suffix = [&](const std::string &n) {
    std::string c = component(n);
    size_t dot = c.rfind('.');
    return dot == std::string::npos ? std::string() : c.substr(dot);
  };
  auto stem = [&](const std::string &n) {
    std::string c = component(n);
    return c.substr(0, c.size() - suffix(n).size());
  };
  auto safe = [](const std::string &t) { return t.find_first_of(",{}") == std::string::npos; };
  auto groupable = [&](const std::string &a, const std::string &b) {
    return dir(a) == dir(b) && suffix(a) == suffix(b) && safe(component(a)) &&
           safe(component(b)) && safe(dir(a));
  };
  std::string out;
  for (size_t i = 0; i < names.size();) {
    size_t j = i;
    while (j + 1 < names.size() && groupable(names[j], names[j + 1])) j++;
    if (i != 0) out += " ";
    if (j == i) {
      out += names[i];
    } else {
      if (!dir(names[i]).empty()) out += dir(names[i]) + "/";
      out += "{";
      for (size_t k = i; k <= j; k++) out += (k == i ? "" : ",") + stem(names[k]);
      out += "}" + suffix(names[i]);
    }
    i = j + 1;
  }
  return out + "\n";
}

// The copy, indexed once; what the programs said about it, each part run
// when a test first needs it (under ctest every test is a process of its
// own, and the lookups are the costly part).
struct indexed_tree {
  temp_dir root;
  std::string top = root / "tree";
  std::string map = root / "lang.map";
  strings scan_options;
  std::string trouble;  // set when the copy could not be made

  run_result indexing;  // ozindex over the copy
  strings members;      // expected, relative to the top, in member order
  // The members that oztokens leaves out: the earlier names of a file met
  // again under a name bound alike.  It scans the rest, in the same order.
  strings given_way;

  bool scanned_once = false;
  std::vector<run_result> member_scans;  // oztokens on each member alone
  std::vector<token_set> scanned;        // their tokens

  bool looked_up = false;
  run_result token_list;                       // ozwhere -t '*'
  std::map<std::string, run_result> files_of;  // ozwhere -F -S newline T

  // oztokens' alone: ozindex keeps both names, so neither hides the other.
  std::string warning() const {
    return std::string(OZTOKENS_PATH) + ": warning: `" + top + "/docs/notes.md' and `" + top +
           "/README' are the same file, but yield different scans!\n";
  }
  std::string where_in(const std::string &place) const { return root / place; }
  // The expected members as ozfiles prints them from PLACE.
  strings members_from(const std::string &place) const {
    strings out;
    for (const auto &m : members) out.push_back(relative(place, "tree/" + m));
    return out;
  }
  run_result ozwhere(const strings &args) const { return run(OZWHERE_PATH, args, top); }
  run_result oztokens(const strings &operands) const {
    strings args = scan_options;
    args.insert(args.end(), operands.begin(), operands.end());
    return run(OZTOKENS_PATH, args, top);
  }

  void scan_members() {
    if (scanned_once) return;
    scanned_once = true;
    for (const auto &m : members) {
      member_scans.push_back(oztokens({"--", m}));
      strings tokens;
      scanned_tokens(member_scans.back().out, &tokens);
      scanned.emplace_back(tokens.begin(), tokens.end());
    }
  }

  // Every token, recorded or printed, looked up once.
  void look_up_tokens() {
    if (looked_up) return;
    looked_up = true;
    scan_members();
    token_list = ozwhere({"-f", "OZ", "-t", "*"});
    token_set every;
    for (const auto &s : scanned) every.insert(s.begin(), s.end());
    for (size_t p = 0; p < token_list.out.size();) {
      size_t nl = token_list.out.find('\n', p);
      if (nl == std::string::npos) break;
      std::string token;
      unsigned long count;
      if (parse_token_line(token_list.out.substr(p, nl - p), &token, &count))
        every.insert(token);
      p = nl + 1;
    }
    for (const auto &token : every)
      files_of[token] = ozwhere({"-f", "OZ", "-F", "-S", "newline", "--", token});
  }
};

indexed_tree &tree() {
  static std::unique_ptr<indexed_tree> t;
  if (t) return *t;
  t = std::make_unique<indexed_tree>();
  if (!copy_tree(fixture, t->top, &t->trouble)) return *t;
  write_file(t->top + "/docs/line\nbreak.txt", "line_break_word alpha\n");
  // A link up to the tree's top, which the walk is in already; made here,
  // since in the source tree it would trap any tool that follows links.
  if (symlink("..", (t->top + "/lib/up").c_str()) != 0) t->trouble += "no lib/up\n";
  write_file(t->map, index_tree_map);
  t->scan_options = {"-m", t->map, "-l", "C:--keep=.", "-l", "asm:--strip-underscore",
                     "-l", "text:--include=+"};
  strings verbose = t->scan_options;
  verbose.push_back("-v");
  t->indexing = run(OZINDEX_PATH, verbose, t->top);

  // docs/lib-link leads to lib.  A directory reached under two names keeps
  // the children under the name the walk met last, and which that is depends
  // on whether the top directory lists lib or docs first.
  std::string lib = listed_before(t->top, "lib", "docs") ? "docs/lib-link/" : "lib/";
  // arch/main-link.c and main.c have one binding: ozindex keeps both names
  // (and reads the file once), oztokens only the later; docs/notes.md and
  // README have two, so both are read.
  t->given_way = {"main.c"};
  t->members = {".hidden.c",       "main.c",               "arch/main-link.c",
                lib + "list.c",    lib + "my file.c",      "util.h",
                lib + "list.h",    lib + "{a,b}.h",        "cxx/widget.cc",
                "cxx/widget.hh",
                "arch/start.s",    "arch/boot.S",          "README",
                "notes.txt",       ".config/settings.txt", "docs/line\nbreak.txt",
                "docs/guide.md",   "docs/notes.md"};
  return *t;
}

#define REQUIRE_TREE(t)                  \
  indexed_tree &t = tree();              \
  ASSERT_EQ(t.trouble, "");              \
  ASSERT_EQ(t.indexing.status, 0) << t.indexing.err

// ---- The reference and the walk ----------------------------------------

// ozindex's members are oztokens' and the names oztokens lets give way: each
// name of a file is a member of the index, in the order of oztokens' walk.
// The file is read once per binding: README and docs/notes.md are bound
// apart, main.c and arch/main-link.c alike, so the later of these is not
// read (it shares main.c's scan), and nothing is hidden to warn about.
TEST(index_exactness, ozindex_walks_as_oztokens_does_but_keeps_every_name) {
  REQUIRE_TREE(t);
  EXPECT_EQ(t.indexing.out, "");
  std::string reads;
  for (const auto &m : t.members)
    if (m != "arch/main-link.c") reads += m + "\n";
  EXPECT_EQ(t.indexing.err, reads);
  // Each member alone prints what the whole walk prints for it, in member
  // order: the expected list is the walk's order.
  t.scan_members();
  std::string concatenated;
  for (size_t i = 0; i < t.members.size(); i++) {
    const run_result &r = t.member_scans[i];
    EXPECT_EQ(r.err, "") << shown(t.members[i]);
    EXPECT_EQ(r.status, 0) << shown(t.members[i]);
    EXPECT_NE(r.out, "") << shown(t.members[i]);  // each has tokens to show
    strings tokens;
    EXPECT_TRUE(scanned_tokens(r.out, &tokens)) << shown(t.members[i]);
    bool kept = std::find(t.given_way.begin(), t.given_way.end(), t.members[i]) ==
                t.given_way.end();
    if (kept) concatenated += r.out;
  }
  run_result whole = t.oztokens({});
  EXPECT_EQ(whole.out, concatenated);
  EXPECT_EQ(whole.err, t.warning());
  EXPECT_EQ(whole.status, 0);
  // The database was written in the copy, never in the source tree.
  EXPECT_NE(access((fixture + "/OZ").c_str(), F_OK), 0);
}

// Tokens that show the scanners' settings and odd texts reaching the index:
// the files each is recorded for, as ozwhere prints them from the top.
TEST(index_exactness, settings_and_odd_tokens_reach_the_index) {
  REQUIRE_TREE(t);
  const std::string lib = t.members[3].substr(0, t.members[3].rfind('/') + 1);
  struct {
    std::string token;
    strings files;
  } cases[] = {
      {"config.h", {"main.c", "arch/main-link.c"}},  // -l C:--keep=. ...
      {"x.y", {lib + "{a,b}.h"}},
      {"widget.hh", {"cxx/widget.cc"}},         // an include operand
      {"_private", {"cxx/widget.cc"}},          // ... and C++ shares the C defaults
      {"private", {"cxx/widget.hh"}},           // an entry's own options
      {"_value", {"cxx/widget.hh"}},            // names are never stripped
      {"start", {"arch/start.s"}},              // -l asm:--strip-underscore
      {"_x", {"arch/start.s"}},
      {"_boot", {"arch/boot.S"}},               // not for an entry with options
      {"multi\nline.inc", {"arch/boot.S"}},
      {"macros.inc", {"arch/start.s"}},
      {"Well-known", {"README"}},               // README's --include=-
      {"Well", {"docs/notes.md"}},              // the same file by another entry
      {"--verbose", {"README"}},
      {"C++", {"notes.txt"}},                   // -l text:--include=+
      {"M\xfc" "ller", {"notes.txt"}},
      {"", {"util.h"}},                         // #include ""
      {"nul", {lib + "list.c"}},                // the text ends at its NUL
      {"sys\\types\ttab.h", {"main.c", "arch/main-link.c"}},
      {"a[1].h", {".hidden.c"}},
      {"my file.h", {lib + "my file.c"}},
      {"only_in_hidden_dir", {".config/settings.txt"}},
      {"line_break_word", {"docs/line\nbreak.txt"}},
      {"0x1F", {"main.c", "arch/main-link.c", "arch/boot.S", "notes.txt"}},
      {"alpha", {"README", "notes.txt", ".config/settings.txt", "docs/line\nbreak.txt",
                 "docs/guide.md", "docs/notes.md"}},
  };
  for (const auto &c : cases) {
    run_result r = t.ozwhere({"-f", "OZ", "-F", "--", c.token});
    EXPECT_EQ(r.out, joined(c.files, "\n") + "\n") << shown(c.token);
    EXPECT_EQ(r.err, "") << shown(c.token);
    EXPECT_EQ(r.status, 0) << shown(c.token);
  }
  // Comments, files the map leaves out or hides (`none'), literals of more
  // than one word, directive names, the part of an operand after its NUL:
  // none of it is a token.
  for (const std::string token :
       {"words_in_comment", "comment_word", "trailing", "unbound_make_word", "none_word",
        "items", "after.h", "include", "define"}) {
    run_result r = t.ozwhere({"-f", "OZ", "-F", "--", token});
    EXPECT_EQ(r.out, "") << shown(token);
    EXPECT_EQ(r.err, "") << shown(token);
    EXPECT_EQ(r.status, 1) << shown(token);
  }
}

// ---- Recorded = printed, per member and per token ---------------------

TEST(index_exactness, the_index_holds_exactly_what_oztokens_prints) {
  REQUIRE_TREE(t);
  t.look_up_tokens();
  ASSERT_EQ(t.token_list.status, 0) << t.token_list.err;
  EXPECT_EQ(t.token_list.err, "");

  // Per member: the tokens ozwhere finds it under are the tokens oztokens
  // prints for it alone.
  std::vector<token_set> recorded(t.members.size());
  std::map<std::string, unsigned long> counts;
  std::string previous;
  for (size_t p = 0; p < t.token_list.out.size();) {
    size_t nl = t.token_list.out.find('\n', p);
    ASSERT_NE(nl, std::string::npos) << "an unfinished last line";
    std::string line = t.token_list.out.substr(p, nl - p);
    p = nl + 1;
    std::string token;
    unsigned long count;
    ASSERT_TRUE(parse_token_line(line, &token, &count)) << shown(line);
    // Byte order, each text once.
    EXPECT_TRUE(counts.empty() || previous < token) << shown(previous) << " " << shown(token);
    previous = token;
    counts[token] = count;

    const run_result &files = t.files_of.at(token);
    std::vector<size_t> found;
    ASSERT_TRUE(parse_name_list(files.out, t.members, 0, 0, &found))
        << shown(token) << " gives " << shown(files.out);
    for (size_t m : found) recorded[m].insert(token);
  }
  EXPECT_GT(counts.size(), 100u);
  for (size_t m = 0; m < t.members.size(); m++)
    EXPECT_EQ(recorded[m], t.scanned[m]) << shown(t.members[m]);

  // Per token: the files ozwhere gives are the members, in member order,
  // that print it, and -t counts them.
  token_set every;
  for (const auto &s : t.scanned) every.insert(s.begin(), s.end());
  for (const auto &token : every) {
    strings holders;
    for (size_t m = 0; m < t.members.size(); m++)
      if (t.scanned[m].count(token)) holders.push_back(t.members[m]);
    const run_result &r = t.files_of.at(token);
    EXPECT_EQ(r.out, joined(holders, "\n") + "\n") << shown(token);
    EXPECT_EQ(r.err, "") << shown(token);
    EXPECT_EQ(r.status, 0) << shown(token);
    EXPECT_EQ(counts.count(token) ? counts[token] : 0ul, holders.size()) << shown(token);
  }
  // A token recorded that no member prints was looked up too.
  for (const auto &[token, count] : counts)
    EXPECT_TRUE(every.count(token)) << shown(token) << " is recorded for " << count
                                    << " files: " << shown(t.files_of.at(token).out);

  // Off a terminal the style is newline without -S.
  for (const std::string token : {"alpha", "int", "", "multi\nline.inc"}) {
    run_result plain = t.ozwhere({"-f", "OZ", "-F", "--", token});
    EXPECT_EQ(plain.out, t.files_of.at(token).out) << shown(token);
    EXPECT_EQ(plain.status, 0) << shown(token);
  }
}

// ---- ozfiles over the new database -------------------------------------

TEST(index_exactness, ozfiles_and_ozwhere_name_the_members_from_anywhere) {
  REQUIRE_TREE(t);
  const std::string db = t.top + "/OZ";
  mkdir(t.where_in("elsewhere").c_str(), 0755);
  struct {
    std::string place;  // below the temporary directory
    strings args;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"tree", {"-f", "OZ"}, {}},
      {"tree", {}, {}},                               // OZ in the working directory
      {"tree/arch", {}, {}},                          // found by looking upwards
      {"tree/lib", {}, {}},                           // perhaps no member's directory
      {"tree/docs", {}, {}},                          // holds the link to lib
      {"tree/.config", {"-f", "../OZ"}, {}},
      {"elsewhere", {}, {{"OZPATH", db + ";" + t.top + "/none"}}},
      {"elsewhere", {}, {{"OZPATH", "../tree/OZ"}}},
      {"elsewhere", {"-f", db}, {}},
  };
  for (const auto &c : cases) {
    strings names = t.members_from(c.place);
    struct {
      const char *style;
      std::string expected;
    } styles[] = {
        {"newline", joined(names, "\n") + "\n"},
        {"space", joined(names, " ") + "\n"},
        {"braces", braces_style(names)},
    };
    for (const auto &s : styles) {
      strings args = c.args;
      args.insert(args.end(), {"-S", s.style});
      run_result r = run(OZFILES_PATH, args, t.where_in(c.place), c.env);
      std::string what = c.place + " " + ::testing::PrintToString(args);
      EXPECT_EQ(r.out, s.expected) << what;
      EXPECT_EQ(r.err, "") << what;
      EXPECT_EQ(r.status, 0) << what;
    }
    // ozwhere finds the database in the same way and names the files from
    // there too; every member holds some token.
    strings args = c.args;
    args.insert(args.end(), {"-S", "newline", "*"});
    run_result r = run(OZWHERE_PATH, args, t.where_in(c.place), c.env);
    std::string what = c.place + " " + ::testing::PrintToString(args);
    EXPECT_EQ(r.out, joined(names, "\n") + "\n") << what;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(r.status, 0) << what;
  }
}

}  // namespace
