// The C scanner, serving both "C" and "C++": names and numbers of the
// program text, single-word string literals, and #include operands.
// Comments, character literals, punctuation and most directive lines are
// dropped.
#include <getopt.h>

#include <cstdio>

#include "core/scanners/scanner_args.h"
#include "core/scanners/scanners.h"
#include "core/scanners/token.h"
#include "core/support/alloc.h"

static constexpr std::array<uint16_t, class_table_size> make_c_classes() {
  std::array<uint16_t, class_table_size> t{};
  auto set = [&t](int c, uint16_t bits) { t[static_cast<size_t>(c) + 1] = bits; };
  for (int c = 'A'; c <= 'Z'; c++) set(c, C_LETTER);
  for (int c = 'a'; c <= 'z'; c++) set(c, C_LETTER);
  set('_', C_LETTER);
  for (const char *p = "ABCDEFLXabcdeflx"; *p != '\0'; p++) set(*p, C_LETTER | C_NUMBER);
  for (int c = '0'; c <= '9'; c++) set(c, C_DIGIT);
  set('/', C_SLASH);
  set('*', C_STAR);
  set('\'', C_QUOTE);
  set('"', C_DQUOTE);
  set('\\', C_BACKSLASH);
  set('\n', C_NEWLINE);
  t[0] = C_EOF;
  return t;
}

constexpr std::array<uint16_t, class_table_size> c_builtin_classes = make_c_classes();

c_args c_default_args = {0, c_builtin_classes.data()};

// The sets of classes that the reader tests.
constexpr uint16_t c_significant =
    C_LETTER | C_DIGIT | C_SLASH | C_QUOTE | C_DQUOTE | C_NEWLINE | C_EOF;
constexpr uint16_t c_name_chars = C_LETTER | C_DIGIT;
constexpr uint16_t c_number_chars = C_DIGIT | C_NUMBER;
constexpr uint16_t c_word_chars = C_LETTER | C_DIGIT | C_KEEP;
constexpr uint16_t c_string_stop = C_DQUOTE | C_BACKSLASH | C_NEWLINE | C_EOF;
constexpr uint16_t c_char_stop = C_QUOTE | C_BACKSLASH | C_NEWLINE | C_EOF;
constexpr uint16_t c_comment_stop = C_STAR | C_EOF;

// Every file begins at a line start, because every file ends with this set.
static bool at_line_start = true;

// ---- Options ---------------------------------------------------------------

static void *new_c_args() {
  auto *a = static_cast<c_args *>(alloc_or_exit(sizeof(c_args)));
  a->strip_underscore = 0;
  a->classes = c_builtin_classes.data();
  return a;
}

static void apply_c_option(void *object, int option, const char *value) {
  auto *a = static_cast<c_args *>(object);
  if (option == 'u') {
    a->strip_underscore = 1;
    return;
  }
  uint16_t *table = own_class_table(&a->classes, c_builtin_classes.data());
  if (option == 'k')
    set_class_bits16(table, value, C_KEEP);
  else
    clear_class_bits16(table, value, C_KEEP);
}

static const struct option c_long_options[] = {
    {"keep", required_argument, nullptr, 'k'},
    {"ignore", required_argument, nullptr, 'i'},
    {"strip-underscore", no_argument, nullptr, 'u'},
    {nullptr, 0, nullptr, 0},
};

static const scanner_option_set c_option_set = {
    "k:i:u", c_long_options, &c_default_args, new_c_args, apply_c_option,
};

void *c_parse_args(char **vector, int count) {
  return parse_scanner_args(c_option_set, vector, count);
}

// ---- Reader ----------------------------------------------------------------

namespace {

struct c_reader {
  FILE *stream;
  const uint16_t *classes;
  uint16_t class_of(int c) const { return ::class_of(classes, c); }
  int get() { return getc(stream); }

  // Appends C and the following characters of class BITS; returns the
  // character that ended the run.
  int take_run(int c, uint16_t bits) {
    do {
      token_put(c);
      c = get();
    } while (class_of(c) & bits);
    return c;
  }

  // The rest of a line, starting with C, the character in hand: a line whose
  // newline is already in hand is done.
  void skip_line(int c) {
    while (c != '\n' && c != EOF) c = get();
  }

  // Past "/*": returns the character after "*/", or EOF.
  int skip_block_comment() {
    int c = get();
    for (;;) {
      while (!(class_of(c) & c_comment_stop)) c = get();
      if (c == EOF) return EOF;
      c = get();  // after a star: a run of stars keeps the comment open
      if (c == '/') return get();
      if (c == EOF) return EOF;
    }
  }

  // Past the opening quote: the literal's content while every character of
  // it is a word character.  Returns the stop character: the closing quote,
  // a newline or EOF.  *ONE_WORD tells whether the content qualifies; once
  // it cannot, nothing more is kept, so a long literal costs no memory.
  int scan_string(bool *one_word) {
    *one_word = true;
    int c;
    for (;;) {
      c = get();
      uint16_t k = class_of(c);
      if (k & C_BACKSLASH) {
        // An escape never makes a single word; the escaped character never
        // stops the scan.
        *one_word = false;
        c = get();
        if (c == EOF) return EOF;
        continue;
      }
      if (k & c_string_stop) return c;
      if (*one_word && (k & c_word_chars))
        token_put(c);
      else
        *one_word = false;
    }
  }

  // Past the opening single quote: returns the stop character.
  int skip_char_literal() {
    for (;;) {
      int c = get();
      uint16_t k = class_of(c);
      if (k & C_BACKSLASH) {
        if (get() == EOF) return EOF;
        continue;
      }
      if (k & c_char_stop) return c;
    }
  }
};

// Where the reader goes on after a directive.
enum class after_directive {
  line_start,  // the directive's line is done: a new line begins
  dispatch,    // the character in hand is program text
  token,       // the include operand is assembled
};

}  // namespace

// After a "#" at a line start.  *C is the character in hand on return.
static after_directive read_directive(c_reader &r, int *c, uint32_t *flags) {
  int ch = r.get();
  while (!(r.class_of(ch) & c_significant)) ch = r.get();
  *c = ch;
  if (!(r.class_of(ch) & C_LETTER)) return after_directive::dispatch;

  ch = r.take_run(ch, c_name_chars);
  *c = ch;
  if (token_is("include")) {
    token_clear();
    while (ch == ' ' || ch == '\t') ch = r.get();
    uint32_t kind = TOKEN_STRING;
    if (ch == '"' || ch == '<') {
      int close = ch == '"' ? '"' : '>';
      for (ch = r.get(); ch != close && ch != '\n' && ch != EOF; ch = r.get())
        token_put(ch);
      // The closing delimiter is not the line's end; a newline or EOF is.
    } else if (r.class_of(ch) & C_LETTER) {
      kind = TOKEN_NAME;
      ch = r.take_run(ch, c_name_chars);
    } else {
      r.skip_line(ch);
      at_line_start = true;
      return after_directive::line_start;
    }
    *flags = kind;
    r.skip_line(ch);
    at_line_start = true;
    return after_directive::token;
  }

  bool program_text = token_begins("if") || token_is("define") ||
                      token_is("elif") || token_is("undef");
  token_clear();
  if (program_text) return after_directive::dispatch;
  r.skip_line(ch);
  at_line_start = true;
  return after_directive::line_start;
}

token_rec *c_get_token(FILE *stream, void *options, uint32_t *flags) {
  const auto *args = static_cast<const c_args *>(options);
  c_reader r{stream, args->classes};
  token_start();

  int c;
  for (;;) {
    // The first character of the call or of a new line: at a line start, a
    // "#" begins a directive.
    c = r.get();
    if (at_line_start) {
      at_line_start = false;
      if (c == '#') {
        switch (read_directive(r, &c, flags)) {
          case after_directive::line_start: continue;
          case after_directive::token: return token_finish();
          case after_directive::dispatch: break;
        }
      }
    }

    // Dispatch on the next significant character.  Each branch returns,
    // breaks out to read the first character of a new line, or continues
    // with a new character in hand.
    for (;;) {
      while (!(r.class_of(c) & c_significant)) c = r.get();
      uint16_t k = r.class_of(c);
      if (c == '\n') {
        at_line_start = true;
        break;
      }
      if (c == '"') {
        bool one_word;
        c = r.scan_string(&one_word);
        if (c != '"') {  // unterminated: the newline or EOF is dispatched
          token_clear();
          continue;
        }
        if (!one_word || token_length() == 0) {
          token_clear();
          c = r.get();
          continue;
        }
        *flags = TOKEN_STRING;
        if (args->strip_underscore == 1 && token_text()[0] == '_' && token_length() >= 2)
          token_drop_first();
        return token_finish();
      }
      if (c == '\'') {
        c = r.skip_char_literal();
        if (c == '\'') c = r.get();
        continue;
      }
      if (c == '/') {
        c = r.get();
        if (c == '/') {
          r.skip_line(c);
          at_line_start = true;
          break;
        }
        if (c == '*') {
          c = r.skip_block_comment();
          if (c == EOF) {
            at_line_start = true;
            return token_none();
          }
        }
        continue;  // a lone "/" is dropped
      }
      if (c == EOF) {
        at_line_start = true;
        return token_none();
      }
      if (k & C_LETTER) {
        *flags = TOKEN_NAME;
        c = r.take_run(c, c_name_chars);
      } else {
        *flags = TOKEN_NUMBER;
        c = r.take_run(c, c_number_chars);
      }
      ungetc(c, stream);
      *flags |= TOKEN_BARE;
      return token_finish();
    }
  }
}

void c_help() {
  fputs("C language:\n"
        "  -k,--keep=CHARS        Allow CHARS in single-token strings, keep the result\n"
        "  -i,--ignore=CHARS      Allow CHARS in single-token strings, toss the result\n"
        "  -u,--strip-underscore  Strip a leading underscore from single-token strings\n",
        stdout);
}
