// ozwhere -d, -r, --kind and -t -d over a small tree of C, C++ and
// assembly members indexed by ozindex: the definitions each member must
// yield, the names that must not be definitions, the references that are
// left, their JSON, the same bytes from one worker and from many, a member
// edited after indexing, a database that records no definitions, and
// --kind values that name no kind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/database/token_section.h"
#include "tests/support/json_lines.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

const std::string ozwhere = OZWHERE_PATH;
const std::string ozindex = OZINDEX_PATH;

const char defs_c[] =
    "#define MAX_ITEMS 16\n"                              // 1
    "#define SQUARE(x) ((x) * (x))\n"                     // 2
    "struct point { int x; int y; };\n"                   // 3
    "union value { int i; float f; };\n"                  // 4
    "enum color { RED, GREEN };\n"                        // 5
    "typedef struct point point_t;\n"                     // 6
    "int counter = 0, total;\n"                           // 7
    "extern int shared_total;\n"                          // 8
    "static int helper(int n);\n"                         // 9
    "static int helper(int n) {\n"                        // 10
    "  int local = n;\n"                                  // 11
    "  return SQUARE(local) + (int)sizeof(struct point);\n"  // 12
    "}\n"                                                 // 13
    "int main(void) {\n"                                  // 14
    "  struct point p = {1, 2};\n"                        // 15
    "  helper(p.x);\n"                                    // 16
    "  return (int)MAX_ITEMS + counter;\n"                // 17
    "}\n"                                                 // 18
    "#if 0\n"                                             // 19
    "int hidden(void) { return 0; }\n"                    // 20
    "#endif\n"                                            // 21
    "int old_style(a, b)\n"                               // 22
    "  int a; char *b;\n"                                 // 23
    "{\n"                                                 // 24
    "  return a;\n"                                       // 25
    "}\n";                                                // 26

const char shapes_cc[] =
    "namespace geo {\n"                                      // 1
    "class shape {\n"                                        // 2
    " public:\n"                                             // 3
    "  int sides;\n"                                         // 4
    "  virtual int area() const;\n"                          // 5
    "};\n"                                                   // 6
    "int shape::area() const { return sides; }\n"            // 7
    "}  // namespace geo\n"                                  // 8
    "int use_shape(geo::shape *s) { return s->area(); }\n";  // 9

const char start_s[] =
    "#define STACK_SIZE 4096\n"  // 1
    ".macro push_all\n"          // 2
    "\tpush r0\n"                // 3
    ".endm\n"                    // 4
    "start:\n"                   // 5
    "\tcall helper\n"            // 6
    "\tjmp start\n";             // 7

// A definition as the JSON of -d gives it.
using found = std::tuple<std::string, int, std::string, std::string>;  // path, line, token, kind

struct ozwhere_definitions : ::testing::Test {
  temp_dir tree, work;
  std::string database;

  void SetUp() override {
    tree.file("defs.c", defs_c);
    tree.file("shapes.cc", shapes_cc);
    tree.file("asm/start.s", start_s);
    tree.file("notes.txt", "helper and point, in a text member\n");
    index();
  }

  void index() {
    run_options here;
    here.cwd = tree.path();
    run_result r = run_program({ozindex, "-q", "-o", work / "OZ"}, here);
    ASSERT_EQ(r.status, 0) << r.err;
    database = work / "OZ";
  }

  run_result where(const strings &args, const std::string &db = "") {
    strings argv{ozwhere, "-f", db.empty() ? database : db};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn_program(argv, tree.path(), work.path(), {{"OZPATH", ""}});
  }

  // The uses that --json ARGS prints, in its order; a line that is no
  // object of the expected shape fails the test.
  std::vector<found> json_uses(const strings &args, bool kinds, const std::string &err = "") {
    strings a = args;
    a.insert(a.begin(), "--json");
    run_result r = where(a);
    EXPECT_EQ(r.err, err);
    std::vector<found> uses;
    for (const json_ptr &o : parse_json_lines(r.out)) {
      std::string path, token, why;
      bool as_text;
      EXPECT_TRUE(json_data_bytes(json_object_get(o.get(), "path"), &path, &as_text, &why)) << why;
      EXPECT_TRUE(json_data_bytes(json_object_get(o.get(), "token"), &token, &as_text, &why))
          << why;
      const json_t *kind = json_object_get(o.get(), "kind");
      EXPECT_EQ(kind != nullptr, kinds) << r.out;
      uses.emplace_back(path, static_cast<int>(json_integer_value(json_object_get(o.get(), "line"))),
                        token, kind != nullptr ? json_string_value(kind) : "");
    }
    return uses;
  }

  // The database's bytes with the positions' flags set to FLAGS.
  std::string with_flags(uint32_t flags) {
    std::string bytes = read_file(database);
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
    const size_t section = load_u32(b + 14);
    const size_t positions = static_cast<size_t>(load_u64(b + section + 52));
    EXPECT_NE(positions, 0u);
    EXPECT_EQ(load_u32(b + positions + 40) & 1, 1u) << "ozindex records definitions";
    store_u32(reinterpret_cast<uint8_t *>(&bytes[positions + 40]), flags);
    std::string path = work / "OZ-flags";
    write_file(path, bytes);
    return path;
  }
};

// Every definition of the tree, with its kind, and nothing more: the
// names used in calls, casts and sizeof, a declaration inside a function,
// a name under #if 0 and the parameters of a K&R definition are none.
TEST_F(ozwhere_definitions, each_member_yields_its_definitions) {
  const std::vector<found> want = {
      {"defs.c", 1, "MAX_ITEMS", "macro"},      {"defs.c", 2, "SQUARE", "macro"},
      {"defs.c", 3, "point", "struct"},         {"defs.c", 3, "x", "member"},
      {"defs.c", 3, "y", "member"},             {"defs.c", 4, "f", "member"},
      {"defs.c", 4, "i", "member"},             {"defs.c", 4, "value", "union"},
      {"defs.c", 5, "GREEN", "enumerator"},     {"defs.c", 5, "RED", "enumerator"},
      {"defs.c", 5, "color", "enum"},           {"defs.c", 6, "point_t", "typedef"},
      {"defs.c", 7, "counter", "variable"},     {"defs.c", 7, "total", "variable"},
      {"defs.c", 8, "shared_total", "externvar"}, {"defs.c", 9, "helper", "prototype"},
      {"defs.c", 10, "helper", "function"},     {"defs.c", 14, "main", "function"},
      {"defs.c", 22, "old_style", "function"},  {"shapes.cc", 1, "geo", "namespace"},
      {"shapes.cc", 2, "shape", "class"},       {"shapes.cc", 4, "sides", "member"},
      {"shapes.cc", 5, "area", "prototype"},    {"shapes.cc", 7, "area", "function"},
      {"shapes.cc", 9, "use_shape", "function"}, {"asm/start.s", 1, "STACK_SIZE", "define"},
      {"asm/start.s", 2, "push_all", "macro"},  {"asm/start.s", 5, "start", "label"},
  };
  // In the database's order of members, then by line, then by the
  // token's bytes.
  std::vector<found> got = json_uses({"-d", "*"}, true);
  std::vector<found> sorted_want = want;
  auto member_rank = [](const std::string &path) {
    return path == "defs.c" ? 0 : path == "shapes.cc" ? 1 : 2;
  };
  std::sort(sorted_want.begin(), sorted_want.end(), [&](const found &a, const found &b) {
    return std::make_tuple(member_rank(std::get<0>(a)), std::get<1>(a), std::get<2>(a)) <
           std::make_tuple(member_rank(std::get<0>(b)), std::get<1>(b), std::get<2>(b));
  });
  EXPECT_EQ(got, sorted_want);

  for (const char *none : {"local", "hidden", "n", "a", "b", "p", "sizeof", "s", "r0"}) {
    run_result r = where({"-d", none});
    EXPECT_EQ(r.status, 1) << none << ": " << r.out << r.err;
    EXPECT_EQ(r.out, "") << none;
  }
}

TEST_F(ozwhere_definitions, lines_of_definitions_and_references) {
  struct row {
    strings args;
    std::string out;
    int status;
  } rows[] = {
      {{"-d", "helper"},
       "defs.c:9:static int helper(int n);\n"
       "defs.c:10:static int helper(int n) {\n",
       0},
      // A call in C and in assembly; a text member's language defines
      // nothing, so its every use is a reference.
      {{"-r", "helper"},
       "defs.c:16:  helper(p.x);\nasm/start.s:6:\tcall helper\n"
       "notes.txt:1:helper and point, in a text member\n",
       0},
      {{"-d", "--kind=prototype", "helper"}, "defs.c:9:static int helper(int n);\n", 0},
      {{"--kind=function,prototype", "-d", "area"},
       "shapes.cc:5:  virtual int area() const;\n"
       "shapes.cc:7:int shape::area() const { return sides; }\n",
       0},
      // --kind given twice: either kind.
      {{"-d", "--kind=label", "--kind=define", "*"},
       "asm/start.s:1:#define STACK_SIZE 4096\nasm/start.s:5:start:\n", 0},
      // One word for C's #define and assembly's .macro.
      {{"-d", "--kind=macro", "*"},
       "defs.c:1:#define MAX_ITEMS 16\ndefs.c:2:#define SQUARE(x) ((x) * (x))\n"
       "asm/start.s:2:.macro push_all\n",
       0},
      {{"-d", "-e", "^(MAX|STACK)_"},
       "defs.c:1:#define MAX_ITEMS 16\nasm/start.s:1:#define STACK_SIZE 4096\n", 0},
      {{"-r", "-i", "-e", "^max_items$"}, "defs.c:17:  return (int)MAX_ITEMS + counter;\n", 0},
      {{"-d", "--kind=class", "helper"}, "", 1},
      {{"-d", "no_such_name"}, "", 1},
      // A line that defines three selected names is printed once.
      {{"-d", "point", "x", "y"},
       "defs.c:3:struct point { int x; int y; };\n", 0},
      {{"-r", "point"},
       "defs.c:6:typedef struct point point_t;\n"
       "defs.c:12:  return SQUARE(local) + (int)sizeof(struct point);\n"
       "defs.c:15:  struct point p = {1, 2};\n"
       "notes.txt:1:helper and point, in a text member\n",
       0},
      {{"-r", "start"}, "asm/start.s:7:\tjmp start\n", 0},
      // -d and -r together are every use, as -n prints them; -n beside
      // either changes nothing.
      {{"-d", "-r", "MAX_ITEMS"},
       "defs.c:1:#define MAX_ITEMS 16\ndefs.c:17:  return (int)MAX_ITEMS + counter;\n", 0},
      {{"-n", "-d", "MAX_ITEMS"}, "defs.c:1:#define MAX_ITEMS 16\n", 0},
      {{"-n", "-r", "MAX_ITEMS"}, "defs.c:17:  return (int)MAX_ITEMS + counter;\n", 0},
      // -a picks the files as it does for names and -n: those that use
      // every TOKEN; -d then prints the definitions in them.
      {{"-a", "-d", "helper", "STACK_SIZE"}, "asm/start.s:1:#define STACK_SIZE 4096\n", 0},
      {{"-a", "-d", "helper", "point"},
       "defs.c:3:struct point { int x; int y; };\n"
       "defs.c:9:static int helper(int n);\n"
       "defs.c:10:static int helper(int n) {\n",
       0},
      {{"-0", "-d", "SQUARE"}, std::string("defs.c:2:#define SQUARE(x) ((x) * (x))") + '\0', 0},
      // -t -d: each token that has a definition, with their number; a token
      // without one is left out.
      {{"-t", "-d", "helper", "area", "local", "M*"}, "MAX_ITEMS\t1\narea\t2\nhelper\t2\n", 0},
      {{"-t", "-d", "--kind=prototype", "*"}, "area\t1\nhelper\t1\n", 0},
      {{"-t", "-d", "local"}, "", 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.args));
    run_result got = where(r.args);
    EXPECT_EQ(got.out, r.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, r.status);
  }
}

TEST_F(ozwhere_definitions, json_names_the_token_and_the_kind) {
  // Each definition is an object, several on one line each their own.
  EXPECT_EQ(json_uses({"-d", "point", "x", "y"}, true),
            (std::vector<found>{{"defs.c", 3, "point", "struct"},
                                {"defs.c", 3, "x", "member"},
                                {"defs.c", 3, "y", "member"}}));
  EXPECT_EQ(json_uses({"-r", "helper", "start"}, false),
            (std::vector<found>{{"defs.c", 16, "helper", ""},
                                {"asm/start.s", 6, "helper", ""},
                                {"asm/start.s", 7, "start", ""},
                                {"notes.txt", 1, "helper", ""}}));
  // A line that defines one selected token and uses another is a
  // reference of the second.
  EXPECT_EQ(json_uses({"-r", "point", "point_t"}, false),
            (std::vector<found>{{"defs.c", 6, "point", ""},
                                {"defs.c", 12, "point", ""},
                                {"defs.c", 15, "point", ""},
                                {"notes.txt", 1, "point", ""}}));
  // Both: the kind on the definitions only.
  run_result both = where({"--json", "-d", "-r", "SQUARE"});
  EXPECT_EQ(both.out,
            "{\"path\":{\"text\":\"defs.c\"},\"line\":2,\"text\":{\"text\":\"#define SQUARE(x) ((x) "
            "* (x))\"},\"token\":{\"text\":\"SQUARE\"},\"kind\":\"macro\"}\n"
            "{\"path\":{\"text\":\"defs.c\"},\"line\":12,\"text\":{\"text\":\"  return "
            "SQUARE(local) + (int)sizeof(struct point);\"},\"token\":{\"text\":\"SQUARE\"}}\n");
  run_result counts = where({"--json", "-t", "-d", "helper"});
  EXPECT_EQ(counts.out, "{\"token\":{\"text\":\"helper\"},\"definitions\":2}\n");
  // -n is as it was: a line once, no kind.
  run_result lines = where({"--json", "-n", "point", "x"});
  const std::string text = where({"-n", "point", "x"}).out;
  EXPECT_EQ(parse_json_lines(lines.out).size(),
            static_cast<size_t>(std::count(text.begin(), text.end(), '\n')))
      << lines.out;
  EXPECT_EQ(lines.out.find("\"kind\""), std::string::npos) << lines.out;
}

TEST_F(ozwhere_definitions, one_worker_and_many_give_the_same_bytes) {
  for (const strings &args : std::vector<strings>{{"-d", "*"},
                                                   {"-r", "*"},
                                                   {"--json", "-d", "*"},
                                                   {"--json", "-r", "*"},
                                                   {"-d", "-r", "--kind=member", "*"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    strings one = args, many = args;
    one.insert(one.begin(), "-j1");
    many.insert(many.begin(), "-j8");
    run_result a = where(one), b = where(many);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
  }
}

// A member edited after indexing is read as it is now, after the notice,
// its definitions found by its recogniser; the other members still come
// from the index.
TEST_F(ozwhere_definitions, a_changed_member_is_read_as_it_is_now) {
  std::string edited = std::string("/* moved down */\n") + defs_c;
  // helper's prototype gone, its definition now on line 10 again.
  edited.replace(edited.find("static int helper(int n);\n"), 26, "");
  tree.file("defs.c", edited);
  // The change must show whatever the clock's grain.
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (tree / "defs.c").c_str(), later, 0), 0);

  const std::string notice =
      ozwhere + ": `defs.c' changed since the index was written: its lines are read as they are now\n";
  run_result d = where({"-d", "helper", "start"});
  EXPECT_EQ(d.out, "defs.c:10:static int helper(int n) {\nasm/start.s:5:start:\n");
  EXPECT_EQ(d.err, notice);
  EXPECT_EQ(d.status, 0);
  run_result r = where({"-r", "helper", "local"});
  EXPECT_EQ(r.out,
            "defs.c:11:  int local = n;\n"
            "defs.c:12:  return SQUARE(local) + (int)sizeof(struct point);\n"
            "defs.c:16:  helper(p.x);\n"
            "asm/start.s:6:\tcall helper\n"
            "notes.txt:1:helper and point, in a text member\n");
  EXPECT_EQ(r.err, notice);
  EXPECT_EQ(json_uses({"-d", "--kind=struct,member", "point", "x"}, true, notice),
            (std::vector<found>{{"defs.c", 4, "point", "struct"}, {"defs.c", 4, "x", "member"}}));
  // A line with a definition of one selected token and a use of another
  // is a reference of the second only, read again as from the index.
  EXPECT_EQ(json_uses({"-r", "point", "point_t"}, false, notice),
            (std::vector<found>{{"defs.c", 7, "point", ""},
                                {"defs.c", 12, "point", ""},
                                {"defs.c", 15, "point", ""},
                                {"notes.txt", 1, "point", ""}}));
}

// Members only touched since indexing are read again whole, and must give
// what their positions gave: the recogniser beside the scanner marks the
// uses as the index did.
TEST_F(ozwhere_definitions, a_member_read_again_gives_what_its_positions_gave) {
  const std::vector<strings> questions = {{"-d", "*"},
                                          {"-r", "*"},
                                          {"--json", "-d", "*"},
                                          {"--json", "-r", "*"},
                                          {"--json", "-d", "-r", "--kind=member,function", "*"}};
  std::vector<run_result> before;
  for (const strings &q : questions) before.push_back(where(q));
  struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
  // The text member defines nothing: -d does not read it.
  std::string defining, all;
  for (const char *name : {"defs.c", "shapes.cc", "asm/start.s", "notes.txt"}) {
    ASSERT_EQ(utimensat(AT_FDCWD, (tree / name).c_str(), later, 0), 0);
    const std::string notice = ozwhere + ": `" + name +
                               "' changed since the index was written: its lines are read as they "
                               "are now\n";
    all += notice;
    if (std::string(name) != "notes.txt") defining += notice;
  }
  for (size_t k = 0; k < questions.size(); k++) {
    SCOPED_TRACE(testing::PrintToString(questions[k]));
    run_result after = where(questions[k]);
    EXPECT_EQ(after.out, before[k].out);
    EXPECT_EQ(after.status, before[k].status);
    const bool references = std::find(questions[k].begin(), questions[k].end(), "-r") !=
                            questions[k].end();
    EXPECT_EQ(after.err, references ? all : defining);
  }
}

// A database whose positions do not say that they record definitions (one
// written before them) cannot tell a definition from a reference: -d, -r
// and -t -d say so in one line, status 2; -n and names are as they were.
TEST_F(ozwhere_definitions, a_database_without_definitions_says_so) {
  const std::string without = with_flags(0);
  for (const strings &args : std::vector<strings>{
           {"-d", "helper"}, {"-r", "helper"}, {"-t", "-d", "*"}, {"--json", "-d", "nothing"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    run_result r = where(args, without);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, ozwhere + ": the index `" + without +
                         "' records no definitions: run `ozindex --full'\n");
    EXPECT_EQ(r.status, 2);
  }
  run_result n = where({"-n", "helper"}, without), names = where({"helper"}, without);
  EXPECT_EQ(n.out, where({"-n", "helper"}).out);
  EXPECT_EQ(n.status, 0);
  EXPECT_EQ(names.out, "defs.c\nasm/start.s\nnotes.txt\n");
  // A flag this build does not know is passed over.
  EXPECT_EQ(where({"-d", "helper"}, with_flags(0x80000001)).out, where({"-d", "helper"}).out);
}

TEST_F(ozwhere_definitions, a_kind_that_is_none_is_a_command_line_error) {
  const std::string kinds =
      "; the kinds are macro, function, prototype, struct, union, enum, class, namespace, "
      "typedef, enumerator, variable, externvar, member, label, define\n";
  struct row {
    std::string value;
    std::string message;
  } rows[] = {
      {"bogus", "unknown kind `bogus'"},
      {"Macro", "unknown kind `Macro'"},
      {"macro ", "unknown kind `macro '"},
      {"function,bogus", "unknown kind `bogus'"},
      {"plain", "unknown kind `plain'"},
      {"1", "unknown kind `1'"},
      {"\xff\xfe", "unknown kind `\xff\xfe'"},
      {std::string(5000, 'k'), "unknown kind `" + std::string(5000, 'k') + "'"},
      {"", "no kind named in `--kind='"},
      {"macro,", "no kind named in `--kind=macro,'"},
      {",,", "no kind named in `--kind=,,'"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.value.substr(0, 40));
    // Refused before any database is looked for.
    run_result got = spawn_program({ozwhere, "-f", "/no/such/OZ", "-d", "--kind=" + r.value, "x"},
                                   tree.path(), work.path());
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, ozwhere + ": " + r.message + kinds + "Try `" + ozwhere +
                           " --help' for more information.\n");
    EXPECT_EQ(got.status, 2);
  }
  // --kind is for -d; -r has no kinds to count.
  for (const strings &args : std::vector<strings>{{"--kind=macro", "x"},
                                                   {"-r", "--kind=macro", "x"},
                                                   {"-t", "--kind=macro", "x"}}) {
    run_result got = where(args);
    EXPECT_EQ(got.err, ozwhere + ": --kind applies to -d only\nTry `" + ozwhere +
                           " --help' for more information.\n");
    EXPECT_EQ(got.status, 2);
  }
  run_result tr = where({"-t", "-r", "x"});
  EXPECT_EQ(tr.err, ozwhere + ": -r and -t cannot be combined\nTry `" + ozwhere +
                        " --help' for more information.\n");
  EXPECT_EQ(tr.status, 2);
}

}  // namespace
