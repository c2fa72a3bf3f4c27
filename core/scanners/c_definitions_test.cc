/*
 * Runs small C and C++ texts through the definition reader and compares the line, name and kind of
 * what it finds with written lists. Each test passes a table to run_cases, which reads a text
 * whole, reads it again in small pieces, and looks up the definitions among the tokens of
 * c_get_token. An expected entry must therefore satisfy both readers: a name the scanner does not
 * return on that line fails even when the definition reader reports it.
 */
#include "core/scanners/c_definitions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/scanners/scanner_test_support.h"

namespace {

struct def {
  uint32_t line;
  std::string name;
  std::string kind;
  bool operator==(const def &o) const {
    return line == o.line && name == o.name && kind == o.kind;
  }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of def. A
// failure then prints 2:f:function rather than raw bytes.
void PrintTo(const def &d, std::ostream *os) { *os << d.line << ":" << d.name << ":" << d.kind; }

// The definitions of TEXT fed in pieces of STEP bytes (0: at once).
std::vector<def> definitions_of(const std::string &text, size_t step = 0) {
  c_definitions reader;
  reader.begin();
  // One more than the size makes the loop run once over the whole text, and min cuts the piece to
  // its real length. An empty text is never fed, only begun and finished.
  if (step == 0) step = text.size() + 1;
  // The last piece may be shorter: 10 bytes in steps of 7 go in as 7 and 3.
  for (size_t at = 0; at < text.size(); at += step)
    reader.feed(text.data() + at, std::min(step, text.size() - at));
  // Has to come before FOUND is read, since the last definition may be added only here.
  reader.finish();
  std::vector<def> out;
  for (size_t k = 0; k < reader.found.count; k++) {
    const c_definition &d = reader.found[k];
    // The name is copied out because the reader and its NAMES are gone when this function returns.
    out.push_back({d.line, std::string(reader.names.items + d.name_at, d.name_length),
                   c_definition_kind_name(d.kind)});
  }
  return out;
}

// The (line, name) pairs of the names the C scanner returns.
std::set<std::pair<uint32_t, std::string>> scanner_names(const std::string &text) {
  std::set<std::pair<uint32_t, std::string>> out;
  // The line count below compares addresses, so it relies on token.text pointing into TEXT's own
  // bytes.
  scan_input input = scan_input_over(text.data(), text.size());
  token_rec token;
  uint32_t flags;
  while (c_get_token(&input, c_parse_args(nullptr, 0), &token, &flags)) {
    uint32_t line = 1;
    for (const char *p = text.data(); p < token.text; p++) line += *p == '\n';
    // FLAGS is not looked at, so numbers and one-word strings enter the set too. That does no harm
    // to a lookup of names.
    out.insert({line, std::string(token.text, token.length)});
  }
  return out;
}

struct def_case {
  const char *what;
  std::string text;
  std::vector<def> expected;
};

void run_cases(const std::vector<def_case> &cases) {
  for (const def_case &c : cases) {
    // This reading is also the reference for the pieces, so a wrong expectation fails once and not
    // again for each step.
    const std::vector<def> whole = definitions_of(c.text);
    EXPECT_EQ(whole, c.expected) << c.what;
    // Wherever the pieces end, the same definitions.
    for (size_t step : {1, 2, 3, 7})
      EXPECT_EQ(definitions_of(c.text, step), whole) << c.what << " in pieces of " << step;
    // Each is a name the scanner returned on its line.
    const auto names = scanner_names(c.text);
    // The check goes one way only: the scanner also returns types, keywords and plain uses, which
    // are no definitions.
    for (const def &d : whole)
      EXPECT_TRUE(names.count({d.line, d.name})) << c.what << ": " << d.line << ":" << d.name;
  }
}

using c_definitions_test = scanner_test;

TEST_F(c_definitions_test, macros) {
  run_cases({
      {"object-like and function-like", "#define A 1\n#define B(x) ((x) + A)\n",
       {{1, "A", "macro"}, {2, "B", "macro"}}},
      {"blanks around the hash", "  #  define C\n", {{1, "C", "macro"}}},
      {"a continued body defines nothing more", "#define D(x) \\\n  int y = x; \\\n  z\nint v;\n",
       {{1, "D", "macro"}, {4, "v", "variable"}}},
      {"undef and ifdef define nothing", "#undef F\n#ifdef G\n#endif\n", {}},
      {"in a function body too", "void f(void) {\n#define H 2\n}\n",
       {{1, "f", "function"}, {2, "H", "macro"}}},
      {"a comment ends no directive line", "#define I /* a\n b */ 3\nint j;\n",
       {{1, "I", "macro"}, {3, "j", "variable"}}},
  });
}

// A parenthesis after a name does not settle the kind: a name with no type before it is a macro
// call, and __aligned(8) leaves x a variable. The line is that of the name, so long_one is on 2
// although its declaration starts on 1. Parameter declarations between ")" and "{" must not become
// variables.
TEST_F(c_definitions_test, functions_and_prototypes) {
  run_cases({
      {"definition and prototype", "int f(int a);\nint f(int a) { return g(a); }\n",
       {{1, "f", "prototype"}, {2, "f", "function"}}},
      {"storage, inline and attributes before the declarator",
       "static inline __attribute__((always_inline)) int __init f(void)\n{\n}\n",
       {{1, "f", "function"}}},
      {"a pointer to a struct returned", "struct s *f(void) {\n return 0;\n}\n",
       {{1, "f", "function"}}},
      {"a declaration across lines", "static int\nlong_one(int a,\n         char *b)\n{\n}\n",
       {{2, "long_one", "function"}}},
      {"attributes after the parameters", "extern void *m (size_t n) __THROW __nonnull ((1));\n",
       {{1, "m", "prototype"}}},
      {"K&R parameters", "int old(a, b)\nint a;\nchar *b;\n{\n  return a;\n}\n",
       {{1, "old", "function"}}},
      {"a function returning a pointer to a function",
       "void (*signal(int sig, void (*h)(int)))(int);\n", {{1, "signal", "prototype"}}},
      {"a macro call at file scope is none", "EXPORT_SYMBOL(f);\nmodule_init(init_x);\n", {}},
      {"a macro's arguments after the name", "int x __aligned(8);\nu32 y __section(\".d\");\n",
       {{1, "x", "variable"}, {2, "y", "variable"}}},
      {"calls, casts and sizeof in a body are none",
       "int f(void)\n{\n  int local = (int)sizeof(struct t);\n  g(local);\n  return 0;\n}\n",
       {{1, "f", "function"}}},
      {"an annotation after the name", "static int count __read_mostly;\n",
       {{1, "count", "variable"}}},
  });
}

// Commas inside braces separate no declarators, so c[3] = {1, 2, 3} is followed directly by d. The
// star in u32 (*hook)(void) is what tells a pointer from a macro call.
TEST_F(c_definitions_test, variables) {
  run_cases({
      {"several declarators", "int a, *b, c[3] = {1, 2, 3}, d = 4;\n",
       {{1, "a", "variable"}, {1, "b", "variable"}, {1, "c", "variable"}, {1, "d", "variable"}}},
      {"extern", "extern int e;\nextern struct s *t;\n",
       {{1, "e", "externvar"}, {2, "t", "externvar"}}},
      {"a pointer to a function", "int (*handler)(int, char *);\n",
       {{1, "handler", "variable"}}},
      {"a pointer to a function behind a typedef name", "u32 (*hook)(void);\n",
       {{1, "hook", "variable"}}},
      {"an initialiser with braces", "struct ops o = {\n  .open = f,\n  .x = { 1, 2 },\n};\nint after;\n",
       {{1, "o", "variable"}, {5, "after", "variable"}}},
  });
}

// Entries follow the order of the names in the text: x comes after i and f because it stands
// behind their closing brace. A typedef must be remembered across a record's body, applying to p_t
// and p_ptr but not to the member q.
TEST_F(c_definitions_test, records_and_types) {
  run_cases({
      {"a struct with members and bit-fields",
       "struct s {\n  int a;\n  unsigned b : 3, c : 1;\n  int (*op)(void);\n} v;\n",
       {{1, "s", "struct"}, {2, "a", "member"}, {3, "b", "member"}, {3, "c", "member"},
        {4, "op", "member"}, {5, "v", "variable"}}},
      {"nested records", "struct o {\n  union u { int i; float f; } x;\n  struct { int j; };\n};\n",
       {{1, "o", "struct"}, {2, "u", "union"}, {2, "i", "member"}, {2, "f", "member"},
        {2, "x", "member"}, {3, "j", "member"}}},
      {"a forward declaration is none", "struct fwd;\nunion ufwd;\n", {}},
      {"typedefs", "typedef int myint;\ntypedef struct p { int q; } p_t, *p_ptr;\ntypedef void (*fn_t)(int);\n",
       {{1, "myint", "typedef"}, {2, "p", "struct"}, {2, "q", "member"}, {2, "p_t", "typedef"},
        {2, "p_ptr", "typedef"}, {3, "fn_t", "typedef"}}},
      {"an enum", "enum color { RED, GREEN = 2, BLUE = (1 << 3) };\n",
       {{1, "color", "enum"}, {1, "RED", "enumerator"}, {1, "GREEN", "enumerator"},
        {1, "BLUE", "enumerator"}}},
      {"an anonymous enum behind a typedef", "typedef enum {\n  A,\n  B,\n} ab_t;\n",
       {{2, "A", "enumerator"}, {3, "B", "enumerator"}, {4, "ab_t", "typedef"}}},
      {"an attribute before the tag", "struct __attribute__((packed)) h { char c; };\n",
       {{1, "h", "struct"}, {1, "c", "member"}}},
  });
}

// A destructor is listed as plain A, since the scanner's names hold no "~". The brace in n_{1}
// belongs to an initialiser, not to the function body, and the one after extern "C" leaves cf at
// file scope.
TEST_F(c_definitions_test, cxx) {
  run_cases({
      {"namespaces and classes",
       "namespace n {\nclass A : public B<int> {\n public:\n  A();\n  ~A();\n  void f() const;\n"
       "  int g() { return 1; }\n private:\n  int m_;\n};\n}\n",
       {{1, "n", "namespace"}, {2, "A", "class"}, {4, "A", "prototype"}, {5, "A", "prototype"},
        {6, "f", "prototype"}, {7, "g", "function"}, {9, "m_", "member"}}},
      {"out of line", "int A::f(int x) const {\n  return x;\n}\nA::A() : m_(0), n_{1} {\n}\n",
       {{1, "f", "function"}, {4, "A", "function"}}},
      {"templates", "template <typename T, int N = 3>\nstruct box { T v[N]; };\n"
       "std::vector<int> list;\n",
       {{2, "box", "struct"}, {2, "v", "member"}, {3, "list", "variable"}}},
      {"extern C", "extern \"C\" {\nint cf(void);\n}\nextern \"C\" int cg(void);\n",
       {{2, "cf", "prototype"}, {4, "cg", "prototype"}}},
      {"enum class and using", "enum class E : unsigned { X, Y };\nusing alias = int;\nusing namespace std;\n",
       {{1, "E", "enum"}, {1, "X", "enumerator"}, {1, "Y", "enumerator"}, {2, "alias", "typedef"}}},
      {"an operator defines no name the scanner returns whole",
       "bool operator<(const A &a, const A &b) { return a.x < b.x; }\nint after;\n",
       {{2, "after", "variable"}}},
  });
}

// The scanner evaluates no condition and returns both dead and live, so dropping a branch is the
// definition reader's work alone. In the #ifdef case both branches open a brace but one "}" closes
// them: without going back to the state at the #ifdef, after would seem to lie inside a body.
TEST_F(c_definitions_test, text_that_is_no_program) {
  run_cases({
      {"comments and strings", "/* int a; */\n// int b;\nchar *s = \"int c;\";\nchar q = '{';\n",
       {{3, "s", "variable"}, {4, "q", "variable"}}},
      {"#if 0", "#if 0\nint dead;\n#define DEAD\n#else\nint live;\n#endif\n",
       {{5, "live", "variable"}}},
      {"#if 1 keeps the first branch", "#if 1\nint one;\n#else\nint two;\n#endif\n",
       {{2, "one", "variable"}}},
      {"each branch starts where the first did",
       "#ifdef X\nint f(int a) {\n#else\nint f(int a, int b) {\n#endif\n  return 0;\n}\nint after;\n",
       {{2, "f", "function"}, {4, "f", "function"}, {8, "after", "variable"}}},
      {"an unbalanced brace is no crash", "}}}\nint x;\n{{\n", {{2, "x", "variable"}}},
      {"an unterminated comment", "int a; /* ...", {{1, "a", "variable"}}},
      {"an unterminated string ends at its line", "char *s = \"abc\n;\nint b;\n",
       {{1, "s", "variable"}, {3, "b", "variable"}}},
  });
}

}  // namespace
