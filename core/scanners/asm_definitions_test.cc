/*
 * Checks the assembly recogniser in two ways: against tables of expected definitions, and against
 * the scanner it runs beside. Each table case goes through one helper, which feeds the input in
 * pieces of several sizes and compares what the callback collected with the expected list, in
 * order. A second pass runs the real scanner over the same text with the same options, since a
 * definition on a line where the scanner returns no such name would be wrong. Random texts have no
 * expected list, so there only the agreement between piece sizes and with the scanner is tested.
 */
#include "core/scanners/asm_definitions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/scanners/scanner_test_support.h"

namespace {

// Owns a copy of the name, because the one in asm_definition is good only during the callback,
// while these are compared after the reading is over.
struct found_def {
  uint64_t line;
  std::string name;
  asm_kind kind;
  bool operator==(const found_def &o) const {
    return line == o.line && name == o.name && kind == o.kind;
  }
};

// GoogleTest finds this by its name and argument type, and uses it to show a failed comparison as
// 3:after_swapgs:label, say, instead of raw bytes.
void PrintTo(const found_def &d, std::ostream *os) {
  *os << d.line << ":" << d.name << ":" << asm_kind_name(d.kind);
}

// CONTEXT is the vector that definitions() handed to asm_definitions_begin, so the order of the
// results is the order of the reports.
void collect(void *context, const asm_definition &d) {
  static_cast<std::vector<found_def> *>(context)->push_back(
      {d.line, std::string(d.name, d.length), d.kind});
}

// The definitions in TEXT, fed in pieces of PIECE bytes, as a window
// would hand them over.
std::vector<found_def> definitions(const asm_args *args, const std::string &text, size_t piece) {
  std::vector<found_def> out;
  // The stops and name arrays have no initial values, so begin must come before the first feed.
  asm_definitions r;
  asm_definitions_begin(&r, args, collect, &out);
  // PIECE must not be 0 for a text that has bytes, or the loop would not advance. An empty text is
  // never fed: begin is followed directly by end.
  for (size_t at = 0; at < text.size(); at += piece)
    asm_definitions_feed(&r, text.data() + at, std::min(piece, text.size() - at));
  asm_definitions_end(&r);
  return out;
}

// The (line, name) of every name the scanner returns.
std::set<std::pair<uint64_t, std::string>> scanned_names(void *options, const std::string &text) {
  // A set, so a name used twice on one line is one entry; only its presence matters to the
  // callers.
  std::set<std::pair<uint64_t, std::string>> names;
  scan_input input = scan_input_over(text.data(), text.size());
  token_rec token{};
  uint32_t flags = 0;
  while (asm_get_token(&input, options, &token, &flags)) {
    if (!(flags & TOKEN_NAME)) continue;
    uint64_t line = 1;
    for (const char *q = text.data(); q < token.text; q++) line += *q == '\n';
    names.insert({line, std::string(token.text, token.length)});
  }
  return names;
}

constexpr asm_kind label = asm_kind::label;
constexpr asm_kind macro = asm_kind::macro;
constexpr asm_kind define = asm_kind::define;

struct def_case {
  const char *what;
  std::string input;
  const char *args;  // the map entry's scanner arguments; null for the built-in ones
  std::vector<found_def> expected;
};

using asm_definitions_test = scanner_test;

// Each case is read whole and in pieces of every small size: a name, a
// "/*" or a ":" split between two windows must read the same.  Every
// definition must also be a name that the scanner returns on its line.
void run_cases(const std::vector<def_case> &cases) {
  for (const def_case &c : cases) {
    void *options = map_entry_options(asm_parse_args, c.args);
    const auto *args = static_cast<const asm_args *>(options);
    const size_t whole = c.input.empty() ? 1 : c.input.size();
    // Pieces of one byte put a boundary between every two bytes; the sizes 2, 3 and 7 move it
    // about, so that state must survive both between feeds and within one.
    for (size_t piece : {whole, size_t{1}, size_t{2}, size_t{3}, size_t{7}})
      EXPECT_EQ(definitions(args, c.input, piece), c.expected) << c.what << ", pieces of " << piece;
    // The expected list is what is looked up here, not the recogniser's output, so a mistaken
    // table entry fails too. The kind is not checked, as the scanner has none to give.
    const auto names = scanned_names(options, c.input);
    for (const found_def &d : c.expected)
      EXPECT_TRUE(names.count({d.line, d.name})) << c.what << ": the scanner returns no " << d.name
                                                 << " on line " << d.line;
  }
}

// A label needs its colon directly after the name, and the name must begin a statement: gs in
// "%gs:0x10" has the colon but is an operand. In "1b" the b is also a hex digit, so the scanner
// reads the whole as one number.
TEST_F(asm_definitions_test, labels) {
  run_cases({
      {"empty member", "", nullptr, {}},
      {"a label at the line's start and indented",
       "entry_SYSCALL_64:\n\tswapgs\n  after_swapgs:\n\tret\n", nullptr,
       {{1, "entry_SYSCALL_64", label}, {3, "after_swapgs", label}}},
      {"a label and an instruction on one line", "do_ret:\tret\n", nullptr,
       {{1, "do_ret", label}}},
      {"two labels on one line", "a: b: nop\n", nullptr, {{1, "a", label}, {1, "b", label}}},
      {"a local symbol's name without its dot", ".Lrelocated:\n\tjmp .Lrelocated\n", nullptr,
       {{1, "Lrelocated", label}}},
      {"local numeric labels are numbers", "1:\tmov x0, x1\n\tcbnz x0, 1b\n22:\n", nullptr, {}},
      {"a numeric label before a named one", "1: name:\n", nullptr, {{1, "name", label}}},
      {"a blank before the colon is no label", "foo :\n", nullptr, {}},
      {"operands and instructions are not labels",
       "\tmovq %gs:0x10, %rax\n\tmov %fs:(%rbx), %eax\n\tbl\tschedule\n", nullptr, {}},
      {"a label after a statement separator", "\tnop; back: nop\n", nullptr,
       {{1, "back", label}}},
      {"a label after a block comment", "/* entry */ start:\n", nullptr, {{1, "start", label}}},
      {"the file ends after the colon", "last:", nullptr, {{1, "last", label}}},
      {"the file ends inside the name: no colon, no label", "last", nullptr, {}},
  });
}

// What follows the name decides for .set: "at , 1" has a comma, even after a blank, and defines;
// "noreorder" has nothing and "arch=r4000" has "=", so neither does.
TEST_F(asm_definitions_test, macros_and_defines) {
  run_cases({
      {"a macro and its parameters",
       ".macro PUSH_REGS rdx=%rdx, rax=%rax\n\tpushq \\rdx\n\tpushq \\rax\n.endm\n", nullptr,
       {{1, "PUSH_REGS", macro}}},
      {"a name joined to a macro's pieces names no label of its own",
       "\t.macro\tkernel_ventry, el:req, regsize:req\n\t.align 7\n"
       ".Lventry_start\\@:\n\tb\tel\\()\\el\\()_\\label\n\t.endm\n",
       nullptr, {{1, "kernel_ventry", macro}}},
      {"set, equ, equiv and eqv",
       ".set X86_CR0_PE, 1\n.equ STACK_SIZE, 0x1000\n\t.equiv CPU_LE, 1\n.eqv BIT, 4\n", nullptr,
       {{1, "X86_CR0_PE", define}, {2, "STACK_SIZE", define}, {3, "CPU_LE", define},
        {4, "BIT", define}}},
      {"a local symbol set", ".set .Lsize, 8\n", nullptr, {{1, "Lsize", define}}},
      {"a set without a value sets an option", "\t.set noreorder\n\t.set arch=r4000\n.set\tpush\n"
       ".set at , 1\n", nullptr, {{4, "at", define}}},
      {"an assignment is a define, a comparison is not",
       "__NR_read = 0\nnr_open=2\n.if __NR_read == 0\n\tmov a, b\n.endif\n", nullptr,
       {{1, "__NR_read", define}, {2, "nr_open", define}}},
      {"other directives define nothing",
       "\t.globl\tstartup_64\n\t.type startup_64, @function\n\t.section .text, \"ax\"\n", nullptr,
       {}},
      {"a directive's name as a label", "macro:\n", nullptr, {{1, "macro", label}}},
  });
}

TEST_F(asm_definitions_test, preprocessor_lines) {
  run_cases({
      {"a define and its parameters",
       "#define ENTRY_SIZE 8\n#define SAVE(reg, off) movq reg, off(%rsp)\n# define TAB 9\n",
       nullptr, {{1, "ENTRY_SIZE", define}, {2, "SAVE", define}, {3, "TAB", define}}},
      {"the continuation lines of a define define nothing",
       "#define SWITCH_TO(x)\t\\\n\tlabel_x:\t\\\n\tmov x, y\nafter:\n", nullptr,
       {{1, "SWITCH_TO", define}, {4, "after", label}}},
      {"a blank before # is no directive", " #define NOT 1\n", nullptr, {}},
      {"an include operand is read as far as it takes",
       "#include\nnot_a_label:\n<inc.h\nnor_this:>\tshown_not:\nlabel:\n", nullptr,
       {{5, "label", label}}},
      {"bytes of no class before the directive's name", "#\x01\xff" "define\x02X 1\n", nullptr,
       {{1, "X", define}}},
      {"a slash before the directive's name makes the line program text",
       "#\x01/\x01" "a /*\nJ:\n*/ K:\n#/**/foo /*\nL:\n*/ M:\n", nullptr,
       {{3, "K", label}, {6, "M", label}}},
      {"a quote before the directive's name opens no string", "#\"include\"a\nb:\"\nc:\n",
       nullptr, {{3, "c", label}}},
      {"a number's letters after a define are no name",
       "#define 12e\n", nullptr, {}},
      {"other directives define nothing",
       "#include <asm/linkage.h>\n#ifdef CONFIG_X86_64\n#undef FOO\n#endif\n", nullptr, {}},
      {"without directives, # lines are text", "#define FOO 1\n", "-n", {}},
      {"a line that begins inside a comment holds no directive",
       "/* one\n*/#define FOO 1\nbar:\n", nullptr, {{3, "bar", label}}},
  });
}

TEST_F(asm_definitions_test, comments_and_strings) {
  run_cases({
      {"block comments, across lines",
       "/*\n * not_a_label: here\n * .macro nor_a_macro\n */\nreal:\n", nullptr,
       {{5, "real", label}}},
      {"a line comment of the user's character", "@ foo: bar\n\tnop @ baz:\nqux:\n", "-c@",
       {{3, "qux", label}}},
      {"# as the comment character makes directive lines comments",
       "#define Z 3\n\tnop # x:\nq: # .set Y, 1\n", "-c#", {{3, "q", label}}},
      {"# as a name character makes a directive line one the scanner passes",
       "#define Z 3\nq:\n#x /* r: \\\ns:\nt:\n", "-k#",
       {{2, "q", label}, {4, "s", label}, {5, "t", label}}},
      {"without the comment character, the same line is text", "@ foo: bar\n", nullptr, {}},
      {"a double-slash comment", "// fake: label\n\tnop // .set X, 1\n", nullptr, {}},
      {"statements in a double-slash comment", "// a += b; d ^= a; d = rol(d, 16);\nreal:\n", nullptr,
       {{2, "real", label}}},
      {"a passed-over directive's line holds no comment", "#a\\/*\n\n*/ J:\n#b /*\n#y */ K:\nL:\n",
       nullptr, {{6, "L", label}}},
      {"a block comment opened by a double slash's second", "x //* a:\nb: */ c:\n", nullptr,
       {{2, "c", label}}},
      {"strings", "\t.ascii \"name: value\"\n\t.asciz \"a\\\"b: c\"\nafter:\n", nullptr,
       {{3, "after", label}}},
      {"a character constant", "\tmov $':', %al\n", nullptr, {}},
      {"a comment that the scanner opens inside a string",
       "\t.ascii \"/*\"\nhidden:\n*/ shown:\n", nullptr, {{3, "shown", label}}},
      {"a comment character inside a string", "\t.ascii \"@\"\nnext:\n", "-c@",
       {{2, "next", label}}},
      {"a string starts no statement", "\"quoted\": nop\n", nullptr, {}},
  });
}

// Only one underscore is stripped, so __fini becomes _fini. A name holding an -i character is
// tossed whole by the scanner, so sym@plt must not be reported even in part.
TEST_F(asm_definitions_test, scanner_options) {
  run_cases({
      {"a stripped underscore", "_start:\n__fini:\n.set _X, 1\n", "-u",
       {{1, "start", label}, {2, "_fini", label}, {3, "X", define}}},
      {"a kept character in a name", "sym$1:\n", "-k$", {{1, "sym$1", label}}},
      {"a tossed name defines nothing", "sym@plt:\nok:\n", "-i@", {{2, "ok", label}}},
  });
}

TEST_F(asm_definitions_test, a_name_longer_than_the_recogniser_holds_defines_nothing) {
  // One byte over the limit, 257, and then exactly 256: the limit itself still fits, and the long
  // name must leave nothing behind that spoils the next line.
  const std::string long_name(asm_definition_name_most + 1, 'a');
  const std::string held(asm_definition_name_most, 'b');
  run_cases({{"too long and at the limit", long_name + ":\n" + held + ":\n", nullptr,
              {{2, held, label}}}});
}

// Bytes of every value, in any order, are read without a fault, and what
// is reported is always a name the scanner returns on that line.
TEST_F(asm_definitions_test, any_bytes_define_only_scanned_names) {
  // A fixed seed gives the same 300 texts on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  const char alphabet[] = "ab_1:.=;#/*\"'\\\n \t@$\0\x80";
  for (int round = 0; round < 300; round++) {
    std::string text;
    for (int i = 0; i < 64; i++) {
      seed = seed * 1103515245 + 12345;
      // The upper bits are taken because the low bits of such a generator repeat after short
      // periods. The unsigned multiplication above wraps by definition.
      text += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
    }
    // Odd rounds add a comment character and underscore stripping; even rounds use the built-in
    // options.
    void *options = map_entry_options(asm_parse_args, round % 2 ? "-c@ -u" : nullptr);
    const auto *args = static_cast<const asm_args *>(options);
    const auto names = scanned_names(options, text);
    const auto whole = definitions(args, text, text.size());
    // Single bytes against the whole text: any state lost at a boundary shows as a difference,
    // with no need to know the right answer.
    EXPECT_EQ(definitions(args, text, 1), whole);
    for (const found_def &d : whole) EXPECT_TRUE(names.count({d.line, d.name})) << d.name;
  }
}

}  // namespace
