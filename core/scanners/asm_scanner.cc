// The assembly scanner: names and numbers, with C preprocessor directives
// at line starts, block comments, and line comments started by characters
// the user chooses.
#include <getopt.h>

#include <cstdio>

#include "core/scanners/scanner_args.h"
#include "core/scanners/scanners.h"
#include "core/scanners/token.h"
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

constexpr uint8_t asm_significant =
    ASM_LETTER | ASM_DIGIT | ASM_NEWLINE | ASM_COMMENT | ASM_SLASH | ASM_EOF;
constexpr uint8_t asm_name_chars = ASM_LETTER | ASM_DIGIT;
constexpr uint8_t asm_number_chars = ASM_DIGIT;
constexpr uint8_t asm_line_end = ASM_NEWLINE | ASM_EOF;
constexpr uint8_t asm_comment_stop = ASM_STAR | ASM_EOF;

// This scanner's own; consulted only while directives are handled.
static bool at_line_start = true;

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

struct asm_reader {
  FILE *stream;
  const uint8_t *classes;
  uint8_t class_of(int c) const { return ::class_of(classes, c); }
  int get() { return getc(stream); }

  // Appends C and the following characters of class BITS; returns the
  // character that ended the run.  *SEEN collects the classes taken in.
  int take_run(int c, uint8_t bits, uint8_t *seen) {
    do {
      *seen |= class_of(c);
      token_put(c);
      c = get();
    } while (class_of(c) & bits);
    return c;
  }

  // Past "/*": returns the character after "*/", or EOF.
  int skip_block_comment() {
    int c = get();
    for (;;) {
      while (!(class_of(c) & asm_comment_stop)) c = get();
      if (c == EOF) return EOF;
      c = get();
      if (c == '/') return get();
      if (c == EOF) return EOF;
    }
  }

  // The include operand: everything after the first double quote or "<"
  // up to the next double quote or ">", across lines.  An operand that the
  // file ends before closing is not a file name: false, and nothing kept.
  bool read_include_operand(int c) {
    while (c != '"' && c != '<') {
      if (c == EOF) return false;
      c = get();
    }
    // The character after the opening one is taken whatever it is, even a
    // closing quote.
    c = get();
    if (c == EOF) return false;
    token_put(c);
    for (c = get(); c != '"' && c != '>'; c = get()) {
      if (c == EOF) return false;
      token_put(c);
    }
    return true;
  }
};

enum class after_directive {
  line_start,  // the directive's line is done: a new line begins
  dispatch,    // the character in hand is program text
  token,       // the include operand is assembled
  end,         // the file ended inside an include operand
};

}  // namespace

// At a "#" that begins a line.  *C is the "#" on entry and the character in
// hand on return.
static after_directive read_directive(asm_reader &r, int *c, uint32_t *flags) {
  // The "#" is tested first: made a comment or name character, it stays.
  int ch = *c;
  while (!(r.class_of(ch) & asm_significant)) ch = r.get();
  *c = ch;
  if (!(r.class_of(ch) & ASM_LETTER)) return after_directive::dispatch;

  uint8_t seen = 0;
  ch = r.take_run(ch, asm_name_chars, &seen);
  *c = ch;
  if (token_is("include")) {
    token_clear();
    if (!r.read_include_operand(ch)) return after_directive::end;
    *flags = TOKEN_STRING;
    return after_directive::token;
  }
  bool program_text = token_begins("if") || token_is("define") || token_is("undef");
  token_clear();
  if (program_text) return after_directive::dispatch;
  while (ch != '\n' && ch != EOF) ch = r.get();
  at_line_start = true;
  return after_directive::line_start;
}

token_rec *asm_get_token(FILE *stream, void *options, uint32_t *flags) {
  const auto *args = static_cast<const asm_args *>(options);
  asm_reader r{stream, args->classes};
  token_start();

  int c;
  for (;;) {
    // The first character of the call or of a new line: at a line start, a
    // "#" begins a directive while they are handled.
    c = r.get();
    if (args->handle_cpp > 0 && at_line_start) {
      at_line_start = false;
      if (c == '#') {
        switch (read_directive(r, &c, flags)) {
          case after_directive::line_start: continue;
          case after_directive::token: return token_finish();
          case after_directive::end:
            at_line_start = true;
            return token_none();
          case after_directive::dispatch: break;
        }
      }
    }

    // Dispatch on the next significant character.
    for (;;) {
      while (!(r.class_of(c) & asm_significant)) c = r.get();
      if (r.class_of(c) & ASM_COMMENT) {
        while (!(r.class_of(c) & asm_line_end)) c = r.get();
        at_line_start = true;
      }
      if (c == EOF) {
        at_line_start = true;
        return token_none();
      }
      if (c == '\n') {
        at_line_start = true;
        break;
      }
      if (c == '/') {
        c = r.get();
        if (c == '*') {
          c = r.skip_block_comment();
          if (c == EOF) {
            at_line_start = true;
            return token_none();
          }
        }
        continue;  // a lone "/" is dropped
      }
      if (args->strip_underscore == 1 && c == '_') {
        c = r.get();
        if (!(r.class_of(c) & ASM_LETTER)) {
          // A lone underscore is a bare name like any other: its flags say
          // so, and the character after it waits for the next call.
          ungetc(c, stream);
          token_put('_');
          *flags = TOKEN_NAME | TOKEN_BARE;
          return token_finish();
        }
      }

      // A letter comes first: a character of both classes begins a name.
      // The flags are stored only for a token that is returned: a tossed one
      // leaves the caller's word alone.
      uint8_t seen = 0;
      uint32_t kind;
      if (r.class_of(c) & ASM_LETTER) {
        kind = TOKEN_NAME;
        c = r.take_run(c, asm_name_chars, &seen);
      } else {
        kind = TOKEN_NUMBER;
        c = r.take_run(c, asm_number_chars, &seen);
      }
      if (seen & ASM_IGNORE) {
        token_clear();
        continue;
      }
      ungetc(c, stream);
      *flags = kind | TOKEN_BARE;
      return token_finish();
    }
  }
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
