// The assembly scanner: names and numbers, with C preprocessor directives
// at line starts, block comments, and line comments started by characters
// the user chooses.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "core/scanners/lexer.h"
#include "core/scanners/scanner_args.h"
#include "core/scanners/scanners.h"
#include "core/support/alloc.h"

static constexpr std::array<uint8_t, class_table_size> make_asm_classes() {
  std::array<uint8_t, class_table_size> t{};
  auto set = [&t](int c, uint8_t bits) { t[static_cast<size_t>(c) + 1] = bits; };
  for (int c = 'A'; c <= 'Z'; c++) set(c, ASM_LETTER);
  for (int c = 'a'; c <= 'z'; c++) set(c, ASM_LETTER);
  set('_', ASM_LETTER);
  for (const char *p = "ABCDEFLXabcdeflx"; *p != '\0'; p++) set(*p, ASM_LETTER | ASM_DIGIT);
  for (int c = '0'; c <= '9'; c++) set(c, ASM_DIGIT);
  set('\n', ASM_NEWLINE);
  set('/', ASM_SLASH);
  set('*', ASM_STAR);
  t[0] = ASM_EOF;
  return t;
}

constexpr std::array<uint8_t, class_table_size> asm_builtin_classes = make_asm_classes();

asm_args asm_default_args = {1, 0, asm_builtin_classes.data()};

void reset_asm_defaults() {
  if (asm_default_args.classes != asm_builtin_classes.data())
    free(const_cast<uint8_t *>(asm_default_args.classes));
  asm_default_args = {1, 0, asm_builtin_classes.data()};
}

constexpr uint8_t asm_significant =
    ASM_LETTER | ASM_DIGIT | ASM_NEWLINE | ASM_COMMENT | ASM_SLASH | ASM_EOF;
constexpr uint8_t asm_name_chars = ASM_LETTER | ASM_DIGIT;
constexpr uint8_t asm_number_chars = ASM_DIGIT;

// ---- Options ---------------------------------------------------------------

static void *new_asm_args() {
  auto *a = static_cast<asm_args *>(alloc_or_exit(sizeof(asm_args)));
  a->handle_cpp = 1;
  a->strip_underscore = 0;
  a->classes = asm_builtin_classes.data();
  return a;
}

static void apply_asm_option(void *object, int option, const char *value) {
  auto *a = static_cast<asm_args *>(object);
  switch (option) {
    case 'u':
      a->strip_underscore = 1;
      return;
    case 'n':
      a->handle_cpp = 0;
      return;
  }
  uint8_t *table = own_class_table(&a->classes, asm_builtin_classes.data());
  switch (option) {
    case 'c':
      set_class_bits8(table, value, ASM_COMMENT);
      break;
    case 'k':
      set_class_bits8(table, value, ASM_LETTER);
      break;
    case 'i':
      set_class_bits8(table, value, ASM_LETTER | ASM_IGNORE);
      break;
  }
}

static const struct option asm_long_options[] = {
    {"comment", required_argument, nullptr, 'c'},
    {"keep", required_argument, nullptr, 'k'},
    {"ignore", required_argument, nullptr, 'i'},
    {"strip-underscore", no_argument, nullptr, 'u'},
    {"no-cpp", no_argument, nullptr, 'n'},
    {nullptr, 0, nullptr, 0},
};

static const scanner_option_set asm_option_set = {
    "c:k:i:un", asm_long_options, &asm_default_args, new_asm_args, apply_asm_option,
};

void *asm_parse_args(char **vector, int count) {
  return parse_scanner_args(asm_option_set, vector, count);
}

// ---- Reader ----------------------------------------------------------------

namespace {

// The reader runs over the bytes in hand, and reads on through a window
// only when it has to (see read_in_window).
using asm_reading_on = lexer<uint8_t, lexing::reading_on>;

// The include operand: everything after the first double quote or "<" up
// to the next double quote or ">", across lines.  An operand that the file
// ends before closing is not a file name: false, and nothing stored.
template <typename L>
bool read_include_operand(L &r, token_rec *token, uint32_t *flags) {
  if (r.c != '"' && r.c != '<') {
    if (r.c < 0) return false;
    r.find_either('"', '<');
    r.next();
    if (r.c < 0) return false;
  }
  // The character after the opening one is taken whatever it is, even a
  // closing quote.
  r.next();
  if (r.c < 0) return false;
  r.mark = r.p - 1;
  r.find_either('"', '>');
  const unsigned char *text = r.end_run();
  if (r.p == r.end) return false;
  r.give_operand(token, flags, text, static_cast<size_t>(r.p - text), TOKEN_STRING);
  r.next();  // the closing delimiter, in hand already
  return true;
}

enum class after_directive {
  line_start,  // the directive's line is done: a new line begins
  dispatch,    // the character in hand is program text
  token,       // the include operand is stored
  end,         // the file ended inside an include operand
};

// At a "#" that begins a line, which is in hand.
template <typename L>
after_directive read_directive(L &r, scan_input *input, token_rec *token,
                               uint32_t *flags) {
  // The "#" is tested first: made a comment or name character, it stays.
  r.skip_to(asm_significant);
  if (!(r.cls() & ASM_LETTER)) return after_directive::dispatch;

  const unsigned char *name = r.take_run(asm_name_chars);
  const size_t length = static_cast<size_t>(r.p - name);
  const bool include = lexer_is(name, length, "include");
  const bool program_text = lexer_begins(name, length, "if") ||
                            lexer_is(name, length, "define") || lexer_is(name, length, "undef");
  r.next();
  if (include) {
    if (!read_include_operand(r, token, flags)) return after_directive::end;
    return after_directive::token;
  }
  if (program_text) return after_directive::dispatch;
  r.skip_line();
  input->asm_at_line_start = true;
  return after_directive::line_start;
}

// One call's reading: the next token into *TOKEN and *FLAGS.
template <typename L>
[[gnu::always_inline]] inline scan_step asm_read(L &r, scan_input *input, const asm_args *args,
                                                 token_rec *token, uint32_t *flags) {

  for (;;) {
    // The first character of the call or of a new line: at a line start, a
    // "#" begins a directive while they are handled.
    r.next();
    if (args->handle_cpp > 0 && input->asm_at_line_start) {
      input->asm_at_line_start = false;
      if (r.c == '#') {
        switch (read_directive(r, input, token, flags)) {
          case after_directive::line_start: continue;
          case after_directive::token: input->next = r.p; return r.result(true);
          case after_directive::end:
            input->asm_at_line_start = true;
            input->next = r.end;
            return r.result(false);
          case after_directive::dispatch: break;
        }
      }
    }

    // Dispatch on the next significant character.  Options may give one
    // character several of these classes: the order of the tests decides.
    for (;;) {
      r.skip_to(asm_significant);
      uint8_t k = r.cls();
      if (k & ASM_COMMENT) {
        r.skip_line();
        input->asm_at_line_start = true;
      }
      if (r.c < 0) {
        input->asm_at_line_start = true;
        input->next = r.end;
        return r.result(false);
      }
      if (r.c == '\n') {
        input->asm_at_line_start = true;
        break;
      }
      if (r.c == '/') {
        r.next();
        if (r.c == '*') r.skip_block_comment();
        continue;  // a lone "/" is dropped; the end is dispatched
      }
      if (args->strip_underscore == 1 && r.c == '_') {
        r.next();
        if (!(r.cls() & ASM_LETTER)) {
          // A lone underscore is a bare name like any other: its flags say
          // so, and the character after it waits for the next call.
          r.unget();
          r.give(token, flags, r.p - 1, 1, TOKEN_NAME | TOKEN_BARE);
          input->next = r.p;
          return r.result(true);
        }
      }

      // A letter comes first: a character of both classes begins a name.
      // The flags are stored only for a token that is returned: a tossed one
      // leaves the caller's word alone.
      uint8_t seen = 0;
      uint32_t kind = r.cls() & ASM_LETTER ? TOKEN_NAME : TOKEN_NUMBER;
      const unsigned char *text =
          r.take_run(kind == TOKEN_NAME ? asm_name_chars : asm_number_chars, &seen);
      if (seen & ASM_IGNORE) {
        r.next();
        continue;
      }
      r.give(token, flags, text, static_cast<size_t>(r.p - text), kind | TOKEN_BARE);
      input->next = r.p;
      return r.result(true);
    }
  }
}

[[gnu::noinline]] bool asm_read_on(scan_input *input, const asm_args *args, token_rec *token,
                                   uint32_t *flags) {
  asm_reading_on r(input, args->classes);
  return asm_read(r, input, args, token, flags) == scan_step::token;
}

}  // namespace

bool asm_get_token(scan_input *input, void *options, token_rec *token, uint32_t *flags) {
  const auto *args = static_cast<const asm_args *>(options);
  return read_in_window(
      input, args->classes, [&](auto &r) { return asm_read(r, input, args, token, flags); },
      [&] { return asm_read_on(input, args, token, flags); });
}

void asm_help() {
  fputs("Assembly language:\n"
        "  -c,--comment=CHARS     Any of CHARS starts a comment until end-of-line\n"
        "  -k,--keep=CHARS        Allow CHARS in tokens, and keep the result\n"
        "  -i,--ignore=CHARS      Allow CHARS in tokens, and toss the result\n"
        "  -u,--strip-underscore  Strip a leading underscore from tokens\n"
        "  -n,--no-cpp            Don't handle C pre-processor directives\n",
        stdout);
}
