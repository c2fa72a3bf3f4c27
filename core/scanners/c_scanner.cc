// The C scanner, serving both "C" and "C++": names and numbers of the
// program text, single-word string literals, and #include operands.
// Comments, character literals, punctuation and most directive lines are
// dropped.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "core/scanners/lexer.h"
#include "core/scanners/scanner_args.h"
#include "core/scanners/scanners.h"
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

void reset_c_defaults() {
  if (c_default_args.classes != c_builtin_classes.data())
    free(const_cast<uint16_t *>(c_default_args.classes));
  c_default_args = {0, c_builtin_classes.data()};
}

// The sets of classes that the reader tests.
constexpr uint16_t c_significant =
    C_LETTER | C_DIGIT | C_SLASH | C_QUOTE | C_DQUOTE | C_NEWLINE | C_EOF;
constexpr uint16_t c_name_chars = C_LETTER | C_DIGIT;
constexpr uint16_t c_number_chars = C_DIGIT | C_NUMBER;
constexpr uint16_t c_word_chars = C_LETTER | C_DIGIT | C_KEEP;
constexpr uint16_t c_string_stop = C_DQUOTE | C_BACKSLASH | C_NEWLINE | C_EOF;
constexpr uint16_t c_char_stop = C_QUOTE | C_BACKSLASH | C_NEWLINE | C_EOF;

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

// No option changes the classes that the reader dispatches on (the options
// only move C_KEEP), so every significant character has exactly one of them.

namespace {

// The reader runs over the bytes in hand, and reads on through a window
// only when it has to (see read_in_window).
using c_reading_on = lexer<uint16_t, lexing::reading_on>;

// Past the opening double quote, which is in hand: true when the content is
// one word, every character of it a word character, and then it is the run
// from R.mark to the closing quote, which is in hand.  Otherwise the rest of
// the literal is skipped, and the character after it is in hand: after the
// closing quote, or the newline or the end that leaves it unterminated.
template <typename L>
bool scan_string(L &r) {
  // A stop (a backslash among them) ends the word even when -k made it a
  // word character.
  r.mark = r.p;
  do {
    while (r.p < r.end) {
      uint16_t k = r.class_at(r.p);
      if ((k & c_string_stop) || !(k & c_word_chars)) break;
      ++r.p;
    }
  } while (r.p == r.end && r.more());
  r.next();
  constexpr uint16_t string_end = C_DQUOTE | C_NEWLINE | C_EOF;
  if (r.c == '"') return true;
  r.mark = nullptr;
  if (r.cls() & string_end) return false;

  // The content is no single word: the rest is skipped, from the character
  // in hand.  An escaped character never stops the scan, nor does the
  // escape reach past the end.
  r.unget();
  for (;;) {
    while (r.p < r.end && !(r.class_at(r.p) & (string_end | C_BACKSLASH))) ++r.p;
    if (r.p == r.end) {
      if (r.more()) continue;
      break;
    }
    if (!(r.class_at(r.p) & C_BACKSLASH)) break;
    ++r.p;
    if (r.p == r.end && !r.more()) break;
    ++r.p;
  }
  r.next();
  if (r.c == '"') r.next();  // closed: what follows is dispatched
  return false;
}

// Past the opening single quote: returns with the stop character in hand.
template <typename L>
void skip_char_literal(L &r) {
  for (;;) {
    r.next();
    uint16_t k = r.cls();
    if (k & C_BACKSLASH) {
      r.next();
      if (r.c < 0) return;
      continue;
    }
    if (k & c_char_stop) return;
  }
}

// Where the reader goes on after a directive.
enum class after_directive {
  line_start,  // the directive's line is done: a new line begins
  dispatch,    // the character in hand is program text
  token,       // the include operand is stored
};

enum class directive_kind { include, program_text, skipped };

directive_kind kind_of(const unsigned char *name, size_t length) {
  if (lexer_is(name, length, "include")) return directive_kind::include;
  if (lexer_begins(name, length, "if") || lexer_is(name, length, "define") ||
      lexer_is(name, length, "elif") || lexer_is(name, length, "undef"))
    return directive_kind::program_text;
  return directive_kind::skipped;
}

// After a "#" at a line start, which is in hand.
template <typename L>
after_directive read_directive(L &r, scan_input *input, token_rec *token,
                               uint32_t *flags) {
  r.next();
  r.skip_to(c_significant);
  if (!(r.cls() & C_LETTER)) return after_directive::dispatch;

  const unsigned char *name = r.take_run(c_name_chars);
  directive_kind kind = kind_of(name, static_cast<size_t>(r.p - name));
  r.next();
  if (kind == directive_kind::include) {
    while (r.c == ' ' || r.c == '\t') r.next();
    if (r.c == '"' || r.c == '<') {
      // The closing delimiter is not the line's end; a newline or the end is.
      r.mark = r.p;
      r.find_either(r.c == '"' ? '"' : '>', '\n');
      const unsigned char *text = r.end_run();
      r.give_operand(token, flags, text, static_cast<size_t>(r.p - text), TOKEN_STRING);
    } else if (r.cls() & C_LETTER) {
      const unsigned char *text = r.take_run(c_name_chars);
      r.give(token, flags, text, static_cast<size_t>(r.p - text), TOKEN_NAME);
    } else {
      r.skip_line();
      input->c_at_line_start = true;
      return after_directive::line_start;
    }
    // The rest of the line, up to and with its newline, is passed over at
    // the next call, so that the operand stays where it is until then.
    input->c_line_rest = true;
    input->c_at_line_start = true;
    return after_directive::token;
  }
  if (kind == directive_kind::program_text) return after_directive::dispatch;
  r.skip_line();
  input->c_at_line_start = true;
  return after_directive::line_start;
}

// One call's reading: the next token into *TOKEN and *FLAGS.
template <typename L>
[[gnu::always_inline]] inline scan_step c_read(L &r, scan_input *input, const c_args *args,
                                               token_rec *token, uint32_t *flags) {
  if (input->c_line_rest) {
    input->c_line_rest = false;
    r.next();
    r.skip_line();
  }

  for (;;) {
    // The first character of the call or of a new line: at a line start, a
    // "#" begins a directive.
    r.next();
    if (input->c_at_line_start) {
      input->c_at_line_start = false;
      if (r.c == '#') {
        switch (read_directive(r, input, token, flags)) {
          case after_directive::line_start: continue;
          case after_directive::token: input->next = r.p; return r.result(true);
          case after_directive::dispatch: break;
        }
      }
    }

    // Dispatch on the next significant character.  Each branch returns,
    // breaks out to read the first character of a new line, or continues
    // with a new character in hand.
    for (;;) {
      r.skip_to(c_significant);
      uint16_t k = r.cls();
      if (k & (C_LETTER | C_DIGIT)) {
        uint32_t kind = k & C_LETTER ? TOKEN_NAME : TOKEN_NUMBER;
        const unsigned char *text = r.take_run(k & C_LETTER ? c_name_chars : c_number_chars);
        r.give(token, flags, text, static_cast<size_t>(r.p - text), kind | TOKEN_BARE);
        input->next = r.p;
        return r.result(true);
      }
      if (k & C_NEWLINE) {
        input->c_at_line_start = true;
        break;
      }
      if (k & C_DQUOTE) {
        if (!scan_string(r)) continue;  // the character in hand is dispatched
        const unsigned char *text = r.end_run();
        size_t length = static_cast<size_t>(r.p - 1 - text);
        if (length == 0) {
          r.next();
          continue;
        }
        if (args->strip_underscore == 1 && text[0] == '_' && length >= 2) {
          text++;
          length--;
        }
        r.give(token, flags, text, length, TOKEN_STRING);
        input->next = r.p;
        return r.result(true);
      }
      if (k & C_QUOTE) {
        skip_char_literal(r);
        if (r.c == '\'') r.next();
        continue;
      }
      if (k & C_SLASH) {
        r.next();
        if (r.c == '/') {
          r.skip_line();
          input->c_at_line_start = true;
          break;
        }
        if (r.c == '*') r.skip_block_comment();
        continue;  // a lone "/" is dropped; the end is dispatched
      }
      // The end.
      input->c_at_line_start = true;
      input->next = r.end;
      return r.result(false);
    }
  }
}

[[gnu::noinline]] bool c_read_on(scan_input *input, const c_args *args, token_rec *token,
                                 uint32_t *flags) {
  c_reading_on r(input, args->classes);
  return c_read(r, input, args, token, flags) == scan_step::token;
}

}  // namespace

bool c_get_token(scan_input *input, void *options, token_rec *token, uint32_t *flags) {
  const auto *args = static_cast<const c_args *>(options);
  return read_in_window(
      input, args->classes, [&](auto &r) { return c_read(r, input, args, token, flags); },
      [&] { return c_read_on(input, args, token, flags); });
}

void c_help() {
  fputs("C language:\n"
        "  -k,--keep=CHARS        Allow CHARS in single-token strings, keep the result\n"
        "  -i,--ignore=CHARS      Allow CHARS in single-token strings, toss the result\n"
        "  -u,--strip-underscore  Strip a leading underscore from single-token strings\n",
        stdout);
}
