// The kinds an index records against the recognisers they come from.  Over
// a tree of C, C++ and assembly members (assembly with options that change
// its names, and a text member that has no recogniser):
// - the kinds of a hand-checked sample are in the index under the one
//   table's numbers, assembly's mapped to it, and nothing else is marked
//   in the sample's members beyond what their recognisers find;
// - in every member, the index's kinds are the recogniser's findings over
//   the member's bytes read at once, each marking the use of its name that
//   the scanner returned on its line; with one worker and with many, and
//   after an update that reads some members and keeps the rest;
// - a member read again on its own (as a changed member is, to answer from
//   the file as it is now) gives the kinds that a fresh index of it gives.
// And over the trees that other tests index with their maps (options that
// strip, keep and toss name characters among them), and over system
// headers that nobody here wrote: every member's kinds in the index are
// its recogniser's findings, and a rescan's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/database/positions.h"
#include "core/database/token_section.h"
#include "core/query/query.h"
#include "core/scanners/definition_kinds.h"
#include "core/scanners/member_definitions.h"
#include "core/scanners/member_lines.h"
#include "core/scanners/scanner_args.h"
#include "core/scanners/scanners.h"
#include "core/support/file_window.h"
#include "core/support/version.h"
#include "tests/support/index_tree.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

const std::string ozindex = OZINDEX_PATH;

// A use that defines its name: where, which name, what kind (by its word).
struct marked {
  std::string member;  // relative to the tree
  uint32_t line;
  std::string name;
  std::string kind;
  bool operator<(const marked &o) const {
    return std::tie(member, line, name, kind) < std::tie(o.member, o.line, o.name, o.kind);
  }
  bool operator==(const marked &o) const {
    return member == o.member && line == o.line && name == o.name && kind == o.kind;
  }
};

void PrintTo(const marked &m, std::ostream *os) {
  *os << m.member << ":" << m.line << ":" << m.name << ":" << m.kind;
}

using marks = std::set<marked>;

std::string kind_word(unsigned kind) {
  const char *word = definition_kind_name(kind);
  return word != nullptr ? word : "#" + std::to_string(kind);
}

const char map_text[] =
    "*.c   C\n"
    "*.h   C\n"
    "*.cc  C++\n"
    "*.s   asm\n"
    "*.S   asm -u\n"
    "*.txt text\n";

// The scanner and options a member of the map above is read with.
line_scanner scanner_for(const std::string &name) {
  const std::string ext = name.substr(name.rfind('.'));
  if (ext == ".s") return {asm_get_token, asm_parse_args(nullptr, 0)};
  if (ext == ".S") {
    static char words[] = "-u";
    static char *vector[] = {words};
    static void *options = asm_parse_args(vector, 0);
    return {asm_get_token, options};
  }
  if (ext == ".txt") return {text_get_token, text_parse_args(nullptr, 0)};
  return {c_get_token, c_parse_args(nullptr, 0)};
}

const std::map<std::string, std::string> fixture_files = {
    {"src/shapes.c",
     "#define LIMIT 10\n"
     "struct point { int x; int y; };\n"
     "typedef struct point point_t;\n"
     "enum colour { RED, GREEN };\n"
     "static int counter;\n"
     "extern int shared;\n"
     "int area(struct point *p);\n"
     "int area(struct point *p)\n"
     "{\n"
     "  int local = LIMIT;\n"
     "  return p->x * p->y + local + counter + shared + sizeof(point_t);\n"
     "}\n"
     "#if 0\n"
     "int hidden(void) { return 0; }\n"
     "#endif\n"},
    {"src/widget.cc",
     "namespace ui {\n"
     "class widget {\n"
     " public:\n"
     "  int size;\n"
     "  void draw();\n"
     "};\n"
     "void widget::draw() { size = area(nullptr); }\n"
     "union cell { int i; float f; };\n"
     "}\n"},
    {"src/shapes.h",
     "#ifndef SHAPES_H\n"
     "#define SHAPES_H\n"
     "#define SQUARE(x) ((x) * (x))\n"
     "int area(struct point *p);\n"
     "#endif\n"},
    {"arch/entry.s",
     ".macro save_all\n"
     "  push r1\n"
     ".endm\n"
     "start:\n"
     "  call helper\n"
     "  .set depth, 4\n"
     "#define FLAG 1\n"
     "helper: ret\n"},
    // With -u, the scanner gives "_boot" as "boot": the recogniser reads
    // the names as the scanner does.
    {"arch/boot.S",
     "_boot:\n"
     "  jmp _boot\n"
     "size = 16\n"},
    {"doc/notes.txt", "area helper start widget\n"},
};

// What a reader of the index must find for the fixture above, by hand: the
// kinds and their numbers as the one table gives them.
const marks sample = {
    {"src/shapes.c", 1, "LIMIT", "macro"},
    {"src/shapes.c", 2, "point", "struct"},
    {"src/shapes.c", 2, "x", "member"},
    {"src/shapes.c", 2, "y", "member"},
    {"src/shapes.c", 3, "point_t", "typedef"},
    {"src/shapes.c", 4, "colour", "enum"},
    {"src/shapes.c", 4, "RED", "enumerator"},
    {"src/shapes.c", 4, "GREEN", "enumerator"},
    {"src/shapes.c", 5, "counter", "variable"},
    {"src/shapes.c", 6, "shared", "externvar"},
    {"src/shapes.c", 7, "area", "prototype"},
    {"src/shapes.c", 8, "area", "function"},
    {"src/widget.cc", 1, "ui", "namespace"},
    {"src/widget.cc", 2, "widget", "class"},
    {"src/widget.cc", 4, "size", "member"},
    {"src/widget.cc", 5, "draw", "prototype"},
    {"src/widget.cc", 7, "draw", "function"},
    {"src/widget.cc", 8, "cell", "union"},
    {"src/widget.cc", 8, "i", "member"},
    {"src/widget.cc", 8, "f", "member"},
    {"src/shapes.h", 2, "SHAPES_H", "macro"},
    {"src/shapes.h", 3, "SQUARE", "macro"},
    {"src/shapes.h", 4, "area", "prototype"},
    {"arch/entry.s", 1, "save_all", "macro"},
    {"arch/entry.s", 4, "start", "label"},
    {"arch/entry.s", 6, "depth", "define"},
    {"arch/entry.s", 7, "FLAG", "define"},
    {"arch/entry.s", 8, "helper", "label"},
    {"arch/boot.S", 1, "boot", "label"},
    {"arch/boot.S", 3, "size", "define"},
};

// Every use with a kind in the database at PATH, members named relative to
// TREE.
marks marks_of_index(const std::string &path, const std::string &tree) {
  marks out;
  query_db q;
  EXPECT_TRUE(query_open(&q, path.c_str())) << query_fault_text(q.fault.code);
  EXPECT_TRUE(q.has_positions);
  EXPECT_TRUE(positions_have_definitions(q.positions));
  EXPECT_EQ(q.positions.definitions_generation, definitions_generation);
  strings names(q.index.member_count);
  for (uint32_t m = 0; m < q.index.member_count; m++) {
    size_t length;
    const char *name = query_member_name(&q, m, &length);
    EXPECT_NE(name, nullptr);
    if (name == nullptr) return out;
    names[m].assign(name, length);
    if (names[m].compare(0, tree.size() + 1, tree + "/") == 0) names[m].erase(0, tree.size() + 1);
  }
  for (uint32_t t = 0; t < q.index.token_count; t++) {
    const uint8_t *text = nullptr;
    uint32_t text_length = 0;
    member_list list{};
    use_cursor c{};
    if (!token_text(&q.index, t, &text, &text_length) || !token_member_list(&q.index, t, &list) ||
        !token_uses_begin(&q.positions, t, list.count, &c)) {
      ADD_FAILURE() << "token " << t << " does not read";
      break;
    }
    const std::string token(reinterpret_cast<const char *>(text), text_length);
    for (uint32_t m; member_list_next(&list, &m);) {
      uint32_t count;
      EXPECT_TRUE(use_record_begin(&c, &count)) << positions_fault_text(q.positions.fault);
      for (uint32_t k = 0, line, kind; k < count; k++) {
        EXPECT_TRUE(use_record_line(&c, &line, &kind)) << positions_fault_text(q.positions.fault);
        if (kind != 0) out.insert({names[m], line, token, kind_word(kind)});
      }
      EXPECT_TRUE(use_record_end(&c));
    }
    EXPECT_TRUE(token_uses_done(&c));
  }
  query_close(&q);
  return out;
}

// The findings of the member's recogniser over BYTES, given at once, kept
// where the member's scanner returned the name on that line; the first one
// found for a name on a line.
marks marks_of_recogniser(const std::string &member, const std::string &bytes,
                          const line_scanner &s) {
  std::set<std::pair<uint32_t, std::string>> returned;
  scan_input input = scan_input_over(bytes.data(), bytes.size());
  token_rec token;
  uint32_t flags;
  // Counted on from the token before, which comes earlier in the file, so
  // that a large member is not counted again for every token.
  const char *counted = bytes.data();
  uint32_t line = 1;
  while (s.get_token(&input, s.options, &token, &flags)) {
    if (token.text < bytes.data() || token.text > bytes.data() + bytes.size()) continue;
    if (token.text < counted) {
      counted = bytes.data();
      line = 1;
    }
    for (; counted < token.text; counted++) line += *counted == '\n';
    returned.insert({line, std::string(token.text, token.length)});
  }
  definition_reader reader;
  marks out;
  if (!reader.begin(s.get_token, s.options)) return out;
  reader.feed(bytes.data(), bytes.size(), 0);
  reader.finish();
  std::set<std::pair<uint32_t, std::string>> taken;
  for (size_t k = 0; k < reader.found.count; k++) {
    const member_definition &d = reader.found[k];
    const std::string name(reader.names.items + d.name_at, d.name_length);
    if (!returned.count({d.line, name}) || !taken.insert({d.line, name}).second) continue;
    out.insert({member, d.line, name, kind_word(d.kind)});
  }
  return out;
}

marks marks_of_recogniser(const std::string &member, const std::string &bytes) {
  return marks_of_recogniser(member, bytes, scanner_for(member));
}

// Every use with a kind, as the rescan of one member gives it.
marks marks_of_rescan(const std::string &member, const std::string &path,
                      const line_scanner &scanner) {
  marks out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return out;
  struct context {
    const std::string *member;
    marks *out;
  } ctx = {&member, &out};
  file_window w;
  window_open(&w, fd, static_cast<uint64_t>(lseek(fd, 0, SEEK_END)));
  lseek(fd, 0, SEEK_SET);
  EXPECT_TRUE(read_member_definitions(
      &w, scanner, [](const void *, const char *, size_t) { return true; }, nullptr,
      [](void *p, const member_line &line) {
        auto *c = static_cast<context *>(p);
        for (size_t k = 0; k < line.use_count; k++)
          if (line.uses[k].kind != 0)
            c->out->insert({*c->member, static_cast<uint32_t>(line.number),
                            std::string(line.uses[k].text, line.uses[k].length),
                            kind_word(line.uses[k].kind)});
      },
      &ctx));
  window_close(&w);
  return out;
}

marks marks_of_rescan(const std::string &member, const std::string &path) {
  return marks_of_rescan(member, path, scanner_for(member));
}

struct indexed_fixture {
  temp_dir top;
  std::string tree = top / "tree";

  indexed_fixture() {
    for (const auto &[name, content] : fixture_files) top.file("tree/" + name, content);
    top.file("map", map_text);
  }

  // Indexes the tree into NAME with ARGS, and gives the database's bytes.
  std::string index(const std::string &name, const strings &args = {}) {
    run_options here;
    here.cwd = top.path();
    here.unset_env = {"OZPATH"};
    strings argv{ozindex, "-q", "-m", top / "map", "-o", top / name};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(tree);
    run_result r = run_program(argv, here);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return read_file(top / name);
  }

  marks recognised() const {
    marks out;
    for (const auto &[name, content] : fixture_files) {
      (void)content;
      marks m = marks_of_recogniser(name, read_file(tree + "/" + name));
      out.insert(m.begin(), m.end());
    }
    return out;
  }
};

TEST(definitions_in_the_index, the_sample_s_kinds_are_recorded_under_the_table_s_numbers) {
  indexed_fixture f;
  f.index("OZ");
  const marks got = marks_of_index(f.top / "OZ", real_path(f.tree));
  // Every kind of the sample, and nothing marked beyond it: the calls,
  // the local, the sizeof operand, the names in #if 0, the text member.
  EXPECT_EQ(got, sample);
}

TEST(definitions_in_the_index, equal_the_recognisers_findings_with_any_workers_and_after_an_update) {
  indexed_fixture f;
  const std::string one = f.index("OZ-1", {"-j1"});
  const std::string many = f.index("OZ-8", {"-j8"});
  EXPECT_TRUE(one == many) << "one worker and many wrote different databases";
  const marks expected = f.recognised();
  EXPECT_EQ(marks_of_index(f.top / "OZ-1", real_path(f.tree)), expected);

  // An update that reads the changed members and keeps the others writes
  // what a full build writes, kinds and all.
  // The members older than the second the index is built in, so that the
  // update keeps those that did not change.
  sleep(1);
  f.index("OZ");
  f.top.file("tree/src/shapes.c", "#define LIMIT 11\nint area(struct point *p) { return LIMIT; }\n");
  f.top.file("tree/arch/new.s", "again:\n  jmp again\n");
  const std::string updated = f.index("OZ");
  const std::string full = f.index("OZ-full", {"--full"});
  EXPECT_TRUE(updated == full) << "the update wrote another database than a full build";
  marks now = f.recognised();
  marks m = marks_of_recogniser("arch/new.s", read_file(f.tree + "/arch/new.s"));
  now.insert(m.begin(), m.end());
  EXPECT_EQ(marks_of_index(f.top / "OZ", real_path(f.tree)), now);
  EXPECT_TRUE(now.count({"src/shapes.c", 2, "area", "function"}));
  EXPECT_TRUE(now.count({"arch/new.s", 1, "again", "label"}));
}

// A changed member is read again on its own: its kinds are those a fresh
// index of the tree as it is now records.
// A member of BLOCK(0), BLOCK(1)... past three windows of the scan, where a
// window is large enough, EDGE (its name NAME_AT bytes in) stands with its
// name across each window's end: the recogniser is fed as the window lets
// the bytes go, and must not lose or split a definition there.
std::string past_the_window(const std::function<std::string(size_t)> &block,
                            const std::string &edge, size_t name_at) {
  const size_t size = std::max<size_t>(3 * window_piece, size_t{1} << 14);
  std::string out;
  size_t edge_at = window_piece;
  for (size_t k = 0; out.size() < size;) {
    const size_t begins = edge_at - 2 - name_at;
    if (window_piece >= 1024 && edge_at < size && out.size() + 256 > begins) {
      out.append(begins - out.size(), '\n');
      out += edge;
      edge_at += window_piece;
      continue;
    }
    out += block(k++);
  }
  return out;
}

TEST(definitions_in_the_index, of_a_member_larger_than_the_window_are_the_recognisers_over_it_whole) {
  indexed_fixture f;
  const std::string c = past_the_window(
      [](size_t k) {
        const std::string n = std::to_string(k);
        return "struct s" + n + " { int m" + n + "; };\nint f" + n + "(int a) { return a; }\n" +
               "#define M" + n + "(x) (x)\nextern int e" + n + ";\nenum { E" + n + " };\n";
      },
      "int cut_by_the_window(void);\n", 4);
  const std::string s = past_the_window(
      [](size_t k) {
        const std::string n = std::to_string(k);
        return "l" + n + ":\n  jmp l" + n + "\n";
      },
      "cut_by_the_window:\n", 0);
  f.top.file("tree/big/large.c", c);
  f.top.file("tree/big/large.s", s);
  f.index("OZ", {"-j1"});
  marks indexed;
  for (const marked &m : marks_of_index(f.top / "OZ", real_path(f.tree)))
    if (m.member.rfind("big/", 0) == 0) indexed.insert(m);
  marks expected = marks_of_recogniser("big/large.c", c);
  const marks of_s = marks_of_recogniser("big/large.s", s);
  expected.insert(of_s.begin(), of_s.end());
  EXPECT_EQ(indexed, expected);
  if (window_piece >= 1024) {
    const uint32_t line = static_cast<uint32_t>(std::count(c.begin(), c.begin() + window_piece, '\n')) + 1;
    EXPECT_TRUE(indexed.count({"big/large.c", line, "cut_by_the_window", "prototype"}));
    const uint32_t s_line = static_cast<uint32_t>(std::count(s.begin(), s.begin() + window_piece, '\n')) + 1;
    EXPECT_TRUE(indexed.count({"big/large.s", s_line, "cut_by_the_window", "label"}));
  }
}

TEST(definitions_in_the_index, a_member_read_again_gives_the_kinds_of_a_fresh_index) {
  indexed_fixture f;
  f.top.file("tree/src/shapes.c",
             "struct node { struct node *next; };\n"
             "static struct node *head;\n"
             "void push(struct node *n) { n->next = head; head = n; }\n"
             "#define EMPTY (head == 0)\n");
  f.index("OZ");
  const marks indexed = marks_of_index(f.top / "OZ", real_path(f.tree));
  marks rescanned;
  for (const auto &[name, content] : fixture_files) {
    (void)content;
    marks m = marks_of_rescan(name, f.tree + "/" + name);
    rescanned.insert(m.begin(), m.end());
  }
  EXPECT_EQ(rescanned, indexed);
  EXPECT_TRUE(indexed.count({"src/shapes.c", 3, "push", "function"}));
  EXPECT_TRUE(indexed.count({"src/shapes.c", 1, "next", "member"}));
}

// ---- Trees that other tests index, and headers nobody here wrote ----------

struct tree_case {
  const char *name;
  const char *tree;  // below tests/data; empty: the system headers
  std::string map;
};

void PrintTo(const tree_case &c, std::ostream *os) { *os << c.name; }

// The scanner that MAP binds the member at PATH (absolute) to, as the map
// chooses: its first line whose pattern matches; the options as its words,
// an object of its own given back with free_scanner_options on *ROW (null
// for the defaults, which are the scanner's).
// False for a member no scanner reads.
bool scanner_of_map(const std::string &map, const std::string &path, line_scanner *out,
                    const scanner_def **row_out) {
  const std::string base = path.substr(path.rfind('/') + 1);
  size_t at = 0;
  while (at < map.size()) {
    size_t end = map.find('\n', at);
    if (end == std::string::npos) end = map.size();
    std::string line = map.substr(at, end - at);
    at = end + 1;
    if (const size_t hash = line.find(" #"); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string pattern, language, word, args;
    if (!(words >> pattern >> language) || pattern[0] == '#') continue;
    while (words >> word) args += (args.empty() ? "" : " ") + word;
    const bool whole = pattern.find('/') != std::string::npos;
    if (fnmatch(pattern.c_str(), (whole ? path : base).c_str(), whole ? FNM_NOESCAPE : 0) != 0)
      continue;
    const scanner_def *row = find_scanner(language.c_str());
    if (row == nullptr) return false;
    char *text = strdup(args.c_str());
    char *vector[] = {text};
    *out = {row->get_token, args.empty() ? row->parse_args(nullptr, 0) : row->parse_args(vector, 0)};
    *row_out = args.empty() ? nullptr : row;
    free(text);
    return true;
  }
  return false;
}

const char *const system_header_dirs[] = {"/usr/include/x86_64-linux-gnu/bits",
                                          "/usr/include/aarch64-linux-gnu/bits",
                                          "/usr/include/linux"};

const tree_case tree_cases[] = {
    {"index_tree", "index-tree", index_tree_map},
    {"golden_tree", "golden/tree", read_file(std::string(OZKIT_SOURCE_DIR) + "/tests/data/golden/maps/golden.map")},
    {"golden_tree_options", "golden/tree",
     read_file(std::string(OZKIT_SOURCE_DIR) + "/tests/data/golden/maps/options.map")},
    {"system_headers", "", "*.h C\n"},
};

struct definitions_of_a_tree : ::testing::TestWithParam<tree_case> {};

// Every member of the tree, indexed with its map: the index's kinds are its
// recogniser's findings over its bytes at once, and those of a rescan of it
// on its own.
TEST_P(definitions_of_a_tree, every_member_s_kinds_are_its_recogniser_s) {
  const tree_case &c = GetParam();
  std::string tree;
  if (c.tree[0] != '\0') {
    tree = std::string(OZKIT_SOURCE_DIR) + "/tests/data/" + c.tree;
  } else {
    for (const char *dir : system_header_dirs)
      if (access(dir, R_OK) == 0) {
        tree = dir;
        break;
      }
    if (tree.empty()) GTEST_SKIP() << "this machine has none of the system headers looked for";
  }
  temp_dir top;
  top.file("map", c.map);
  run_options here;
  here.cwd = top.path();
  here.unset_env = {"OZPATH"};
  run_result r = run_program({ozindex, "-q", "-m", top / "map", "-o", top / "OZ", tree}, here);
  ASSERT_EQ(r.status, 0) << r.err;
  tree = real_path(tree);
  const marks indexed = marks_of_index(top / "OZ", tree);
  query_db q;
  ASSERT_TRUE(query_open(&q, (top / "OZ").c_str())) << query_fault_text(q.fault.code);
  marks recognised, rescanned;
  size_t members = 0;
  for (uint32_t m = 0; m < q.index.member_count; m++) {
    size_t length;
    const char *name = query_member_name(&q, m, &length);
    ASSERT_NE(name, nullptr);
    const std::string path(name, length);
    line_scanner scanner;
    const scanner_def *row = nullptr;
    if (!scanner_of_map(c.map, path, &scanner, &row)) continue;
    const std::string member = path.substr(tree.size() + 1);
    marks a = marks_of_recogniser(member, read_file(path), scanner);
    marks b = marks_of_rescan(member, path, scanner);
    recognised.insert(a.begin(), a.end());
    rescanned.insert(b.begin(), b.end());
    if (row != nullptr) free_scanner_options(row, scanner.options);
    members++;
  }
  query_close(&q);
  EXPECT_GT(members, 0u);
  EXPECT_FALSE(indexed.empty());
  EXPECT_EQ(indexed, recognised);
  EXPECT_EQ(rescanned, recognised);
}

INSTANTIATE_TEST_SUITE_P(trees, definitions_of_a_tree, ::testing::ValuesIn(tree_cases),
                         [](const ::testing::TestParamInfo<tree_case> &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
