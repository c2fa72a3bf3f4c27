// The positions an index records against the scan they stand for.  Over
// the checked-in fixture trees, each with the map its own tests use, and a
// tree of the cases that lines get wrong (a last line without its newline,
// CR LF ends, a token repeated on a line, lines longer than the byte step,
// long runs without a use, an empty file, one huge line, scanner options
// that change a token's text):
// - every token's recorded lines in every member are the lines on which the
//   member's own scanner, through the line reader, returns it, and every
//   recorded line start begins the line it names, close enough to every
//   line to reach it from there;
// - `ozwhere -n' from the positions prints what it prints from the same
//   database without them, byte for byte, with one worker and with many,
//   with and without --json;
// - a member changed after indexing prints its lines as they are now,
//   never a line that its stale positions give.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/database/positions.h"
#include "core/database/token_section.h"
#include "core/names/names.h"
#include "core/query/query.h"
#include "tests/support/index_tree.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

const std::string ozwhere = OZWHERE_PATH;
const std::string ozindex = OZINDEX_PATH;
const std::string data_dir = std::string(OZKIT_SOURCE_DIR) + "/tests/data/";

// ---- The edge-case tree ------------------------------------------------------

// A thousand lines where "far" stands on a few of them only, more
// than a line step apart, and filler on the rest.
std::string sparse_file() {
  std::string s;
  const int far_lines[] = {1, 2, 70, 200, 201, 333, 1000};
  for (int line = 1, k = 0; line <= 1000; line++) {
    if (k < 7 && far_lines[k] == line) {
      s += "far(" + std::to_string(line) + ");";
      k++;
    } else {
      s += "x" + std::to_string(line % 5);
    }
    s += "\n";
  }
  return s;
}

// Lines longer than the byte step, one after another, each with tokens at
// its start, in its middle and at its end, and short lines between.
std::string wide_file() {
  std::string s;
  for (int i = 0; i < 6; i++) {
    s += "wide_head" + std::to_string(i % 2) + " ";
    for (int k = 0; k < 1200; k++) s += "pad" + std::to_string(k % 7) + " ";
    s += "wide_mid ";
    s += std::string(9000, ' ');
    s += "wide_tail\n";
    if (i % 2 == 0) s += "short wide_mid\n";
  }
  return s;
}

// One line of some 1.2 MB: more than a window reads at once, so tokens
// stand across a window's end; no newline at the end.
std::string huge_line_file() {
  std::string s;
  for (int k = 0; s.size() < 1200000; k++) s += "h" + std::to_string(k % 7) + "_word ";
  s += "huge_last";
  return s;
}

// A C file whose strings hold single tokens, which the options of the map
// keep, toss, or strip of their leading underscore.
const char strings_c[] =
    "char *a = \"_under\";  /* -u makes it under */\n"
    "char *b = \"__twice\", *c = \"_\";\n"
    "char *d = \"dotted.name\";  /* kept whole with a dot kept */\n"
    "char *e = \"dollar$name\" \"_dollar$name\";\n"
    "char *f = \"at@name\";  /* tossed when @ is ignored */\n"
    "int under; int _under;\n"
    "char *g = \"_under\"; char *h = \"dotted.name\";\n";

std::vector<std::pair<std::string, std::string>> edge_files() {
  std::string crlf;
  for (int i = 1; i <= 150; i++)
    crlf += "crlf_" + std::to_string(i % 4) + " = " + (i % 9 == 0 ? "rep" : "x") + ";\r\n";
  crlf += "\r\n\r\nrep\r";  // the last line ends in a CR, no newline
  std::string blank_run = "first\n" + std::string(5000, '\n') + "middle\n" +
                          std::string(130, '\n') + "last";
  return {
      {"last.c", "int a;\nint b;\nint last_token"},
      {"crlf.c", crlf},
      {"repeat.c", "rep rep rep(rep, rep);\nnone here\nrep\n\nrep rep\n"},
      {"sparse.c", sparse_file()},
      {"blank_run.c", blank_run},
      {"wide.c", wide_file()},
      {"huge_line.c", huge_line_file()},
      {"empty.c", ""},
      {"newlines.c", "\n\n\n"},
      {"trailing.c", [] {  // more than a line step of lines after the last token
         std::string t = "int first;\n";
         for (int i = 0; i < 150; i++) t += "// a comment, no token\n";
         return t;
       }()},
      {"strings.c", strings_c},
      {"nul.c", std::string("one\0two\nthree\0\0four\n", 20)},
      {"sub/start.s", "_start:\tmov _x, r0\n\tcall under\n# under in a comment\n_\n$dollar: _under\n"},
      {"sub/notes.txt", "plain words here\n-dash e-mail _under words\n\nwords.again\n"},
  };
}

const char edge_map[] = "*.c C\n*.s asm\n*.txt text\n";
const char edge_options_map[] =
    "*.c C -u --keep=.$ --ignore=@\n"
    "*.s asm -u -k$\n"
    "*.txt text --include=-. --exclude=e\n";

// ---- The trees ---------------------------------------------------------------

struct tree_case {
  const char *name;
  // Below tests/data; null: the edge-case tree; empty: the system
  // headers, wherever they are found.
  const char *fixture;
  const char *map;      // the map's text
};


std::string golden_map(const char *name) {
  return read_file(data_dir + "golden/maps/" + name);
}

// Headers that nobody here wrote, indexed where they lie, when the
// machine has them: the first of these that does.
const char *const system_header_dirs[] = {"/usr/include/x86_64-linux-gnu/bits",
                                          "/usr/include/aarch64-linux-gnu/bits",
                                          "/usr/include/linux"};

const char *system_headers() {
  for (const char *dir : system_header_dirs) {
    struct stat st;
    if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  }
  return nullptr;
}

const tree_case tree_cases[] = {
    {"edges", nullptr, edge_map},
    {"edges_with_options", nullptr, edge_options_map},
    {"index_tree", "index-tree", index_tree_map},
    {"golden_tree", "golden/tree", nullptr},          // golden.map
    {"golden_tree_options", "golden/tree", nullptr},  // options.map
    {"golden_long", "golden/long", "*.c C\n*.S asm\n*.txt text\n"},
    {"golden_headers", "golden/headers", "*.h C\n"},
    {"grep_tree", "grep-tree", "*.c C\n*.h C\n** text\n"},
    {"system_headers", "", "*.h C\n"},
};

std::string map_of(const tree_case &c) {
  if (c.map != nullptr) return c.map;
  return golden_map(std::string(c.name) == "golden_tree" ? "golden.map" : "options.map");
}

// The database's bytes with the positions' offset 0: what a database
// written before positions holds, whose members -n reads from their start.
std::string without_positions(const std::string &bytes) {
  std::string out = bytes;
  const size_t section = load_u32(reinterpret_cast<const uint8_t *>(out.data()) + 14);
  store_u64(reinterpret_cast<uint8_t *>(&out[section + 52]), 0);
  return out;
}

// Gives PATH the access and modification times of FROM.
void copy_times(const std::string &from, const std::string &path) {
  struct stat st;
  ASSERT_EQ(stat(from.c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct indexed_tree {
  temp_dir top;  // the tree below "tree", the databases beside it
  std::string tree = top / "tree";
  std::string with = top / "OZ", without = top / "OZ-scanned";

  void make(const tree_case &c) {
    if (c.fixture != nullptr && c.fixture[0] == '/') {
      tree = c.fixture;  // read where it lies, never written to
    } else if (c.fixture != nullptr) {
      std::filesystem::copy(data_dir + c.fixture, tree,
                            std::filesystem::copy_options::recursive |
                                std::filesystem::copy_options::copy_symlinks);
    } else {
      for (const auto &[name, content] : edge_files()) top.file("tree/" + name, content);
    }
    top.file("map", map_of(c));
    index();
  }

  void index() {
    run_options here;
    here.cwd = top.path();
    here.unset_env = {"OZPATH"};
    run_result r = run_program({ozindex, "-q", "-m", top / "map", "-o", with, tree}, here);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_file(with);
    const size_t section = load_u32(reinterpret_cast<const uint8_t *>(bytes.data()) + 14);
    ASSERT_NE(load_u64(reinterpret_cast<const uint8_t *>(bytes.data()) + section + 52), 0u)
        << "the index wrote no positions";
    write_file(without, without_positions(bytes));
    // Its time as the database's, which a version-1 reader tells a changed
    // file by.
    copy_times(with, without);
  }

  run_result where(const std::string &database, const strings &args) const {
    strings argv{ozwhere, "-f", database};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn_program(argv, tree, top.path(), {{"OZPATH", ""}});
  }

  // Every token as ozwhere -t lists it, those that it escapes left out.
  strings every_token() const {
    run_result r = where(with, {"-t", "-S", "newline", "*"});
    EXPECT_EQ(r.status, 0) << r.err;
    strings tokens;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
      std::string row = r.out.substr(at, end - at);
      row = row.substr(0, row.find_last_of(" \t"));
      if (row.find('\\') == std::string::npos) tokens.push_back(row);
    }
    return tokens;
  }
};

// ---- Positions through the reader against a scan ------------------------------

void take_line_number(void *context, size_t number, const char *, size_t, const char *, size_t) {
  static_cast<std::vector<uint32_t> *>(context)->push_back(static_cast<uint32_t>(number));
}

// Member MEMBER's recorded line starts against its bytes: each begins, at
// the offset recorded, the line it names; and every line of the file is
// reached from the last start at or before it by reading fewer than the
// line step's lines, and fewer than the byte step's bytes and one line.
void check_line_starts(positions_view *view, uint32_t member, const std::string &bytes,
                       const std::string &name) {
  SCOPED_TRACE(name);
  line_start_cursor c;
  ASSERT_TRUE(line_starts_begin(view, member, bytes.size(), &c))
      << positions_fault_text(view->fault);
  ASSERT_FALSE(c.none) << "a file that was read has no positions";
  std::vector<line_start> starts;
  for (line_start s; line_starts_next(&c, &s);) starts.push_back(s);
  ASSERT_TRUE(line_starts_done(&c)) << positions_fault_text(view->fault);
  // Where each line of the file begins: line N at begins[N - 1].
  std::vector<uint64_t> begins{0};
  for (size_t i = 0; i + 1 < bytes.size(); i++)
    if (bytes[i] == '\n') begins.push_back(i + 1);
  for (const line_start &s : starts) {
    ASSERT_GE(s.line, 2u);
    ASSERT_LE(s.line, begins.size()) << "a start past the file's last line";
    EXPECT_EQ(s.offset, begins[s.line - 1]) << "line " << s.line;
    EXPECT_EQ(bytes[s.offset - 1], '\n') << "line " << s.line;
  }
  line_start last{1, 0};
  size_t k = 0;
  for (uint64_t line = 1; line <= begins.size(); line++) {
    while (k < starts.size() && starts[k].line <= line) last = starts[k++];
    EXPECT_LT(line - last.line, view->line_step) << "line " << line;
    if (line > last.line + 1) {
      EXPECT_LT(begins[line - 2] - last.offset, view->byte_step) << "line " << line;
    }
  }
}

// True when TEXT stands in BYTES at a place on line LINE (from 1).
bool begins_on_line(const std::string &bytes, uint32_t line, const std::string &text) {
  size_t begin = 0;
  for (uint32_t n = 1; n < line; n++) {
    begin = bytes.find('\n', begin);
    if (begin == std::string::npos) return false;
    begin++;
  }
  const size_t end = bytes.find('\n', begin);
  const size_t at = bytes.find(text, begin);
  return at != std::string::npos && (end == std::string::npos || at <= end);
}

// For every token of the database at PATH and every member that holds it:
// the recorded lines are those the member's scanner and the line reader
// find in it now.
void expect_positions_equal_a_rescan(const std::string &path) {
  query_db q;
  ASSERT_TRUE(query_open(&q, path.c_str())) << query_fault_text(q.fault.code);
  ASSERT_TRUE(q.has_positions);
  const uint32_t members = q.index.member_count;
  strings names(members), contents(members);
  for (uint32_t m = 0; m < members; m++) {
    size_t length;
    const char *name = query_member_name(&q, m, &length);
    ASSERT_NE(name, nullptr);
    names[m].assign(name, length);
    member_status status;
    ASSERT_TRUE(read_member_status(&q.index, m, &status));
    contents[m] = read_file(names[m]);
    ASSERT_EQ(status.size, contents[m].size()) << names[m];
    check_line_starts(&q.positions, m, contents[m], names[m]);
  }
  size_t pairs = 0;
  for (uint32_t t = 0; t < q.index.token_count; t++) {
    const uint8_t *text;
    uint32_t text_length;
    ASSERT_TRUE(token_text(&q.index, t, &text, &text_length));
    const std::string token(reinterpret_cast<const char *>(text), text_length);
    member_list list;
    ASSERT_TRUE(token_member_list(&q.index, t, &list));
    use_cursor c;
    ASSERT_TRUE(token_uses_begin(&q.positions, t, list.count, &c))
        << positions_fault_text(q.positions.fault);
    for (uint32_t m; member_list_next(&list, &m);) {
      uint32_t count;
      ASSERT_TRUE(use_record_begin(&c, &count)) << positions_fault_text(q.positions.fault);
      std::vector<uint32_t> recorded(count);
      for (uint32_t &line : recorded) ASSERT_TRUE(use_record_line(&c, &line));
      ASSERT_TRUE(use_record_end(&c));
      std::vector<uint32_t> scanned;
      ASSERT_TRUE(query_member_lines(&q, m, &t, 1, take_line_number, &scanned))
          << query_fault_text(q.fault.code) << ": " << names[m];
      EXPECT_EQ(recorded, scanned) << testing::PrintToString(token) << " in " << names[m];
      // Apart from either reader: the token's bytes begin on each line
      // recorded for it.
      for (uint32_t line : recorded)
        EXPECT_TRUE(begins_on_line(contents[m], line, token))
            << testing::PrintToString(token) << " not on line " << line << " of " << names[m];
      pairs++;
    }
    ASSERT_TRUE(member_list_done(&list));
    ASSERT_TRUE(token_uses_done(&c)) << testing::PrintToString(token);
  }
  EXPECT_GT(pairs, 0u);
  query_close(&q);
}

struct positions_of_a_tree : ::testing::TestWithParam<tree_case> {
  indexed_tree t;
  void SetUp() override {
    tree_case c = GetParam();
    if (c.fixture != nullptr && c.fixture[0] == '\0') {
      c.fixture = system_headers();
      if (c.fixture == nullptr) GTEST_SKIP() << "this machine has none of the system headers looked for";
    }
    ASSERT_NO_FATAL_FAILURE(t.make(c));
  }
};

TEST_P(positions_of_a_tree, every_token_s_recorded_lines_are_those_a_rescan_finds) {
  expect_positions_equal_a_rescan(t.with);
}

// ozwhere -n from the positions and from the same database without them.
// Every token at once, and each token of a sample spread over the table
// (every token where the table is small), in plain lines and in JSON; the
// questions over every token, which reach every member and line, with one
// worker and with many, the sample with one (a process each, under the
// sanitizers too: the sample is what shows a token alone, not its size).
TEST_P(positions_of_a_tree, lines_from_positions_are_those_of_a_scan_byte_for_byte) {
  strings tokens = t.every_token();
  ASSERT_FALSE(tokens.empty());
  strings sample;
  const size_t step = tokens.size() / 40 + 1;
  for (size_t i = 0; i < tokens.size(); i += step) sample.push_back(tokens[i]);
  // Every token at once, and two wildcards that overlap, must print; a
  // token alone may have no line (its text not taken from the member's
  // bytes).
  const std::vector<strings> every = {{"-n", "*"}, {"-n", "[a-m]*", "*_*"}};
  std::vector<strings> questions = every;
  // Members that hold both: their lines of either.
  questions.push_back({"-n", "-a", "*", "[a-m]*"});
  const size_t over_every_token = questions.size();
  for (const std::string &token : sample) questions.push_back({"-n", "-F", "--", token});
  for (size_t q = 0; q < questions.size(); q++)
    for (const char *jobs : {"-j1", "-j8"})
      for (bool json : {false, true}) {
        const strings &question = questions[q];
        if (q >= over_every_token && std::string(jobs) != "-j1") continue;
        strings args = question;
        args.insert(args.begin(), jobs);
        if (json) args.insert(args.begin(), "--json");
        run_result from_positions = t.where(t.with, args), scanned = t.where(t.without, args);
        const std::string context = testing::PrintToString(args);
        if (std::find(every.begin(), every.end(), question) != every.end()) {
          EXPECT_EQ(from_positions.status, 0) << context << from_positions.err;
        }
        EXPECT_EQ(from_positions.out, scanned.out) << context;
        EXPECT_EQ(from_positions.err, scanned.err) << context;
        EXPECT_EQ(from_positions.status, scanned.status) << context;
      }
}

INSTANTIATE_TEST_SUITE_P(trees, positions_of_a_tree, ::testing::ValuesIn(tree_cases),
                         [](const ::testing::TestParamInfo<tree_case> &p) {
                           return std::string(p.param.name);
                         });

// ---- A member changed after indexing ---------------------------------------

// Short lines, so that a line start is recorded every line step's lines;
// "alpha" on many of them, "beta" on others, "omega" near the end.
std::string changing_file() {
  std::string s;
  for (int i = 1; i <= 400; i++) {
    if (i % 3 == 0) s += "int v" + std::to_string(i % 10) + " = alpha;";
    else if (i % 3 == 1) s += "beta(" + std::to_string(i) + ");";
    else s += "x = y;";
    if (i > 380) s += " omega";
    s += "\n";
  }
  return s;
}

// Where line LINE (from 1) of S begins.
size_t start_of_line(const std::string &s, size_t line) {
  size_t at = 0;
  for (size_t n = 1; n < line; n++) at = s.find('\n', at) + 1;
  return at;
}

struct changed_member : ::testing::Test {
  indexed_tree t;
  temp_dir fresh_top;
  const std::string original = changing_file();
  const std::string member = t.tree + "/long.c";

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(set_up_tree());
  }
  void set_up_tree() {
    t.top.file("tree/long.c", original);
    t.top.file("tree/other.c", "int alpha;\nbeta();\n");
    t.top.file("tree/tail.c", "omega\n\nalpha beta\n");
    t.top.file("map", edge_map);
    t.index();
  }

  // The answers of an index written now, of the tree as it is.
  run_result fresh(const strings &args) {
    const std::string db = fresh_top / "OZ";
    run_options here;
    here.cwd = t.top.path();
    here.unset_env = {"OZPATH"};
    run_result r = run_program({ozindex, "-q", "-m", t.top / "map", "-o", db, "tree"}, here);
    EXPECT_EQ(r.status, 0) << r.err;
    return t.where(db, args);
  }

  // The member's status record in the database at PATH made the file's as
  // it is now: the index then takes the changed file for the one it read.
  void record_status_now(const std::string &path) {
    query_db q;
    ASSERT_TRUE(query_open(&q, path.c_str())) << query_fault_text(q.fault.code);
    size_t at = 0;
    for (uint32_t m = 0; m < q.index.member_count; m++) {
      size_t length;
      const char *name = query_member_name(&q, m, &length);
      ASSERT_NE(name, nullptr);
      if (std::string(name, length) == real_path(t.tree) + "/long.c")
        at = static_cast<size_t>(q.index.statuses - q.file.data) + size_t{member_status_bytes} * m;
    }
    query_close(&q);
    ASSERT_NE(at, 0u) << "long.c is not a member";
    struct stat st;
    ASSERT_EQ(stat(member.c_str(), &st), 0);
    const file_status f = status_of(st);
    const member_status now = {f.device, f.inode, f.size, f.mtime_ns, f.ctime_ns, 0};
    std::string bytes = read_file(path);
    encode_member_status(now, reinterpret_cast<uint8_t *>(&bytes[at]));
    write_file(path, bytes);
  }
};

const std::vector<strings> changed_questions = {
    {"-n", "alpha"}, {"-n", "beta", "omega"}, {"-n", "*"}, {"--json", "-n", "alpha"}};

// Writes CONTENT over the member in place, its size and modification time
// put back as they were: only the change time tells it from the file read.
void rewrite_keeping_times(const std::string &path, const std::string &content) {
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  ASSERT_EQ(static_cast<size_t>(st.st_size), content.size());
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
  close(fd);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The newline before line LINE moved one byte on: the line before gains a
// byte, LINE loses its first, and the size stays.
std::string newline_moved(const std::string &s, size_t line) {
  std::string out = s;
  const size_t at = start_of_line(s, line);
  std::swap(out[at - 1], out[at]);
  return out;
}

// A newline taken out near the start and one put in near the end, the
// size kept: every line between moves by one.
std::string lines_shifted(const std::string &s) {
  std::string out = s;
  out.erase(start_of_line(out, 3) - 1, 1);
  out.insert(start_of_line(out, 370), "\n");
  return out;
}

// Changed in every way the recorded status shows: the notice, then the
// lines as they are now, what an index written now gives and what the
// same database without positions gives.
TEST_F(changed_member, a_changed_member_is_read_as_it_is_now) {
  struct {
    const char *what;
    std::function<void()> change;
  } cases[] = {
      {"a newline moved, size and time kept",
       [&] { rewrite_keeping_times(member, newline_moved(original, 129)); }},
      {"lines shifted, size and time kept",
       [&] { rewrite_keeping_times(member, lines_shifted(original)); }},
      {"grown at the start", [&] { write_file(member, "alpha\nbeta\n" + original); }},
      {"grown at the end", [&] { write_file(member, original + "alpha omega\nalpha"); }},
      {"cut in the middle", [&] { ASSERT_EQ(truncate(member.c_str(), 2000), 0); }},
      {"cut to nothing", [&] { ASSERT_EQ(truncate(member.c_str(), 0), 0); }},
      {"replaced by another file",
       [&] {
         write_file(t.tree + "/new", "omega alpha\n" + lines_shifted(original));
         ASSERT_EQ(rename((t.tree + "/new").c_str(), member.c_str()), 0);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(member, original);
    ASSERT_NO_FATAL_FAILURE(t.index());
    ASSERT_NO_FATAL_FAILURE(c.change());
    for (const strings &question : changed_questions)
      for (const char *jobs : {"-j1", "-j8"}) {
        strings args = question;
        args.insert(args.begin(), jobs);
        const std::string context = testing::PrintToString(args);
        run_result now = fresh(args), from_positions = t.where(t.with, args),
                   scanned = t.where(t.without, args);
        EXPECT_EQ(from_positions.out, now.out) << context;
        EXPECT_EQ(from_positions.out, scanned.out) << context;
        EXPECT_EQ(from_positions.err, scanned.err) << context;
        EXPECT_EQ(from_positions.status, scanned.status) << context;
        // Every question selects a token that the index places in it.
        EXPECT_NE(from_positions.err.find(
                        "`long.c' changed since the index was written: its lines are read as "
                        "they are now"),
                    std::string::npos)
              << context << from_positions.err;
      }
  }
}

// Changed where the status cannot show it (the record made to say that
// the file is the one read, as a file system whose times are too coarse to
// tell would): what the positions say is checked against the bytes, a
// recorded start that no newline precedes or a recorded line past the
// file's end, and the member is read from its start without a word.  (A
// change that keeps every recorded start after a newline and every
// recorded line inside the file cannot be told from the bytes the
// positions lead to; the status is what tells it.)
TEST_F(changed_member, positions_that_do_not_fit_the_file_are_not_printed_from) {
  struct {
    const char *what;
    std::function<void()> change;
  } cases[] = {
      // Line 129 begins at a recorded start: the byte before it is no
      // longer a newline.
      {"a newline moved off a recorded start",
       [&] { rewrite_keeping_times(member, newline_moved(original, 129)); }},
      // The newlines after line 300 made spaces: the recorded lines after
      // it lie past the file's last line.
      {"the last lines joined into one, size and time kept",
       [&] {
         std::string joined = original;
         std::replace(joined.begin() + static_cast<std::ptrdiff_t>(start_of_line(original, 301)),
                      joined.end(), '\n', ' ');
         rewrite_keeping_times(member, joined);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    write_file(member, original);
    ASSERT_NO_FATAL_FAILURE(t.index());
    ASSERT_NO_FATAL_FAILURE(c.change());
    ASSERT_NO_FATAL_FAILURE(record_status_now(t.with));
    for (const strings &question : changed_questions)
      for (const char *jobs : {"-j1", "-j8"}) {
        strings args = question;
        args.insert(args.begin(), jobs);
        const std::string context = testing::PrintToString(args);
        run_result now = fresh(args), from_positions = t.where(t.with, args);
        EXPECT_EQ(from_positions.out, now.out) << context;
        EXPECT_EQ(from_positions.err, "") << context;
        EXPECT_EQ(from_positions.status, now.status) << context;
      }
  }
}

}  // namespace
