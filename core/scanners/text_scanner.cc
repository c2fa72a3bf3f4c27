// The text scanner: names (a letter, then letters and digits) and numbers
// (digits) out of any file; everything else separates them.  A character
// is a byte, classed by the table; with --utf8, a well-formed UTF-8
// sequence of 2 to 4 bytes is one character, classed by Unicode.
#include <getopt.h>
#include <utf8proc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/scanners/lexer.h"
#include "core/scanners/scanner_args.h"
#include "core/scanners/scanners.h"
#include "core/support/alloc.h"
#include "core/support/utf8.h"

static constexpr std::array<uint8_t, class_table_size> make_text_classes() {
  std::array<uint8_t, class_table_size> t{};
  auto set = [&t](int c, uint8_t bits) { t[static_cast<size_t>(c) + 1] = bits; };
  for (int c = 'A'; c <= 'Z'; c++) set(c, TEXT_LETTER);
  for (int c = 'a'; c <= 'z'; c++) set(c, TEXT_LETTER);
  set('_', TEXT_LETTER);
  // Latin-1 letters; the multiplication and division signs are not.
  for (int c = 0xC0; c <= 0xFF; c++)
    if (c != 0xD7 && c != 0xF7) set(c, TEXT_LETTER);
  // Letters that may also continue a number, so 0x1F and 12abc stay whole.
  for (const char *p = "ABCDEFLXabcdeflx"; *p != '\0'; p++)
    set(*p, TEXT_LETTER | TEXT_DIGIT);
  for (int c = '0'; c <= '9'; c++) set(c, TEXT_DIGIT);
  t[0] = TEXT_EOF;
  return t;
}

constexpr std::array<uint8_t, class_table_size> text_builtin_classes =
    make_text_classes();

text_args text_default_args = {text_builtin_classes.data(), false, {}};

void reset_text_defaults() {
  if (text_default_args.classes != text_builtin_classes.data())
    free(const_cast<uint8_t *>(text_default_args.classes));
  text_default_args = {text_builtin_classes.data(), false, {}};
}

static void *new_text_args() {
  auto *a = static_cast<text_args *>(alloc_or_exit(sizeof(text_args)));
  a->classes = text_builtin_classes.data();
  a->utf8 = false;
  return a;
}

// --utf8 has no short form: a value no character has.
constexpr int utf8_option = 0x100;

static void apply_text_option(void *object, int option, const char *value) {
  auto *a = static_cast<text_args *>(object);
  // --utf8 changes no class of a byte, so the shared table stays.
  if (option == utf8_option) {
    a->utf8 = true;
  } else {
    uint8_t *table = own_class_table(&a->classes, text_builtin_classes.data());
    if (option == 'i')
      set_class_bits8(table, value, TEXT_LETTER);
    else
      clear_class_bits8(table, value, TEXT_LETTER);
  }
  if (a->utf8) {
    memcpy(a->utf8_classes, a->classes, class_table_size);
    memset(a->utf8_classes + 0x80 + 1, TEXT_HIGH, 0x80);
  }
}

static const struct option text_long_options[] = {
    {"include", required_argument, nullptr, 'i'},
    {"exclude", required_argument, nullptr, 'x'},
    {"utf8", no_argument, nullptr, utf8_option},
    {nullptr, 0, nullptr, 0},
};

static const scanner_option_set text_option_set = {
    "i:x:", text_long_options, &text_default_args, new_text_args,
    apply_text_option,
};

void *text_parse_args(char **vector, int count) {
  return parse_scanner_args(text_option_set, vector, count);
}

// ---- UTF-8 ---------------------------------------------------------------

// The most bytes of one UTF-8 sequence.
constexpr size_t utf8_longest = 4;

// The class of a code point, from its Unicode general category: a letter
// (L*) is a letter and a decimal digit (Nd) a digit, as their ASCII
// counterparts are; a mark (M*) carries both bits, so that it continues
// whatever it is written on, a name or a number.  Everything else parts
// words.
static uint8_t category_class(int32_t code) {
  switch (utf8proc_category(code)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return TEXT_LETTER;
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
      return TEXT_LETTER | TEXT_DIGIT;
    case UTF8PROC_CATEGORY_ND:
      return TEXT_DIGIT;
    default:
      return 0;
  }
}

// The library's lookup, a call into it and two table steps, would take
// much of the time of a text beyond ASCII: the classes of the code points
// below U+10000 are kept once asked for, with TEXT_KNOWN (0: not yet).
// Workers scan side by side; an entry is one byte, written whole with the
// one value that any of them would write, so relaxed order is enough.
constexpr uint8_t TEXT_KNOWN = 0x80;
static std::atomic<uint8_t> bmp_classes[0x10000];

static uint8_t code_point_class(int32_t code) {
  if (code >= 0x10000) return category_class(code);
  std::atomic<uint8_t> &entry = bmp_classes[code];
  uint8_t known = entry.load(std::memory_order_relaxed);
  if (known != 0) return known & static_cast<uint8_t>(~TEXT_KNOWN);
  uint8_t k = category_class(code);
  entry.store(k | TEXT_KNOWN, std::memory_order_relaxed);
  return k;
}

// The class of the character that begins at P, a byte of 0x80 or more,
// and its length in *LENGTH: a well-formed sequence is one character of
// its code point's class; any other byte is a character of its own, of
// the class the table gives it.
static uint8_t utf8_class_at(const uint8_t *classes, const unsigned char *p,
                             const unsigned char *end, size_t *length) {
  int32_t code;
  size_t n = utf8_sequence(p, end, &code);
  if (n == 0) {
    *length = 1;
    return classes[*p];
  }
  *length = n;
  return code_point_class(code);
}

// The text reader keeps no character in hand: only its place in the bytes,
// with the token from MARK on kept when the window moves.  It runs over the
// bytes in hand, and reads on through a window only when it has to (see
// read_in_window).
template <lexing mode>
using text_lexer = lexer<uint8_t, mode>;

// Passes over the bytes whose class in TABLE (indexed by the byte) has no
// bit of STOPS, up to one that has or the end.  Most bytes between tokens
// come in runs: eight at a time, one test of the end for all of them.
template <typename L>
[[gnu::always_inline]] static inline void skip_separators(L &r, const uint8_t *table,
                                                          uint8_t stops) {
  do {
    while (r.end - r.p >= 8 &&
           !((table[r.p[0]] | table[r.p[1]] | table[r.p[2]] | table[r.p[3]] | table[r.p[4]] |
              table[r.p[5]] | table[r.p[6]] | table[r.p[7]]) &
             stops))
      r.p += 8;
    while (r.p < r.end && !(table[*r.p] & stops)) ++r.p;
  } while (r.p == r.end && r.more());
}

// Gives the token from START to P, whose first character's class is FIRST.
template <typename L>
[[gnu::always_inline]] static inline bool give_token(L &r, scan_input *input, token_rec *token,
                                                     uint32_t *flags, const unsigned char *start,
                                                     uint8_t first) {
  r.give(token, flags, start, static_cast<size_t>(r.p - start),
         (first & TEXT_LETTER ? TOKEN_NAME : TOKEN_NUMBER) | TOKEN_BARE);
  input->next = r.p;
  return true;
}

// The reader with --utf8, over a table in which every byte of 0x80 or
// more is TEXT_HIGH alone, from INPUT's next byte, whatever it is.
template <lexing mode>
[[gnu::noinline]] static scan_step utf8_read_decoding(const text_args *a, scan_input *input,
                                                      token_rec *token, uint32_t *flags) {
  const uint8_t *classes = a->classes + 1;
  const uint8_t *runs = a->utf8_classes + 1;
  text_lexer<mode> r(input, a->classes);
  constexpr uint8_t starts = TEXT_LETTER | TEXT_DIGIT;
  constexpr uint8_t stops = starts | TEXT_HIGH;
  uint8_t k;
  size_t n;  // the length of the character that begins the token
  for (;;) {
    do {
      while (r.p < r.end && !(runs[*r.p] & stops)) ++r.p;
    } while (r.p == r.end && r.more());
    if (r.p == r.end) {
      input->next = r.end;
      return r.result(false);
    }
    k = runs[*r.p];
    n = 1;
    if (!(k & TEXT_HIGH)) break;
    r.want(utf8_longest);
    k = utf8_class_at(classes, r.p, r.end, &n);
    if (k & starts) break;
    r.p += n;
  }

  uint8_t continues = k & TEXT_LETTER ? TEXT_LETTER | TEXT_DIGIT : TEXT_DIGIT;
  r.mark = r.p;
  r.p += n;
  for (;;) {
    do {
      while (r.p < r.end && (runs[*r.p] & continues)) ++r.p;
    } while (r.p == r.end && r.more());
    if (r.p == r.end || !(runs[*r.p] & TEXT_HIGH)) break;
    r.want(utf8_longest);
    if (!(utf8_class_at(classes, r.p, r.end, &n) & continues)) break;
    r.p += n;
  }
  return r.result(give_token(r, input, token, flags, r.end_run(), k));
}

// The same, as fast as the reader without --utf8 while the bytes are
// below 0x80: at a high byte between tokens or in one it hands over to the
// reader that decodes, from there or from the token's start.  That one is
// not inlined, and this one only into utf8_get_token, so that it and the
// reader without --utf8 stay lean functions, with no registers saved for
// the decoder's sake on every token.
template <typename L>
[[gnu::always_inline]] static inline scan_step utf8_read(L &r, const text_args *a,
                                                         scan_input *input, token_rec *token,
                                                         uint32_t *flags) {
  constexpr lexing mode = L::lexing_mode;
  const uint8_t *runs = a->utf8_classes + 1;
  skip_separators(r, runs, TEXT_LETTER | TEXT_DIGIT | TEXT_HIGH);
  if (r.p == r.end) {
    input->next = r.end;
    return r.result(false);
  }
  uint8_t k = runs[*r.p];
  if (k & TEXT_HIGH) {
    input->next = r.p;
    return utf8_read_decoding<mode>(a, input, token, flags);
  }
  uint8_t continues = k & TEXT_LETTER ? TEXT_LETTER | TEXT_DIGIT : TEXT_DIGIT;
  r.mark = r.p++;
  while (r.p < r.end && (runs[*r.p] & continues)) ++r.p;
  while (r.p == r.end && r.more()) [[unlikely]]
    while (r.p < r.end && (runs[*r.p] & continues)) ++r.p;
  const unsigned char *start = r.end_run();
  if (r.p < r.end && (runs[*r.p] & TEXT_HIGH)) {
    input->next = start;
    return utf8_read_decoding<mode>(a, input, token, flags);
  }
  return r.result(give_token(r, input, token, flags, start, k));
}

[[gnu::noinline]] static bool utf8_read_on(const text_args *a, scan_input *input,
                                           token_rec *token, uint32_t *flags) {
  text_lexer<lexing::reading_on> r(input, a->utf8_classes);
  return utf8_read(r, a, input, token, flags) == scan_step::token;
}

[[gnu::noinline]] static bool utf8_get_token(const text_args *a, scan_input *input,
                                             token_rec *token, uint32_t *flags) {
  return read_in_window(
      input, a->utf8_classes, [&](auto &r) { return utf8_read(r, a, input, token, flags); },
      [&] { return utf8_read_on(a, input, token, flags); });
}

// One call's reading without --utf8.
template <typename L>
[[gnu::always_inline]] static inline scan_step text_read(L &r, scan_input *input,
                                                         const text_args *a, token_rec *token,
                                                         uint32_t *flags) {
  const uint8_t *classes = a->classes + 1;
  skip_separators(r, classes, TEXT_LETTER | TEXT_DIGIT);
  if (r.p == r.end) {
    input->next = r.end;
    return r.result(false);
  }

  // The letter test comes first: a character with both bits begins a name.
  uint8_t k = classes[*r.p];
  uint8_t continues = k & TEXT_LETTER ? TEXT_LETTER | TEXT_DIGIT : TEXT_DIGIT;
  r.mark = r.p++;
  while (r.p < r.end && (classes[*r.p] & continues)) ++r.p;
  while (r.p == r.end && r.more()) [[unlikely]]
    while (r.p < r.end && (classes[*r.p] & continues)) ++r.p;
  return r.result(give_token(r, input, token, flags, r.end_run(), k));
}

[[gnu::noinline]] static bool text_read_on(const text_args *a, scan_input *input,
                                           token_rec *token, uint32_t *flags) {
  text_lexer<lexing::reading_on> r(input, a->classes);
  return text_read(r, input, a, token, flags) == scan_step::token;
}

bool text_get_token(scan_input *input, void *options, token_rec *token, uint32_t *flags) {
  const auto *a = static_cast<const text_args *>(options);
  if (a->utf8) return utf8_get_token(a, input, token, flags);
  // Bytes that are the rest of the file (every member that fits in one
  // window) are read by this plain loop: the same steps as text_read, but
  // with nothing of a lexer's state for the compiler to carry, which the
  // simplest scanner pays for on every token (8 % of its time, measured).
  if (input->source == nullptr) [[likely]] {
    const uint8_t *classes = a->classes + 1;
    const unsigned char *p = input->next;
    const unsigned char *end = input->end;
    constexpr uint8_t starts = TEXT_LETTER | TEXT_DIGIT;
    // Most bytes between tokens come in runs: eight at a time, one test of
    // the end for all of them.
    while (end - p >= 8 && !((classes[p[0]] | classes[p[1]] | classes[p[2]] | classes[p[3]] |
                              classes[p[4]] | classes[p[5]] | classes[p[6]] | classes[p[7]]) &
                             starts))
      p += 8;
    while (p < end && !(classes[*p] & starts)) ++p;
    if (p == end) {
      input->next = end;
      return false;
    }
    uint8_t k = classes[*p];
    uint8_t continues = k & TEXT_LETTER ? TEXT_LETTER | TEXT_DIGIT : TEXT_DIGIT;
    const unsigned char *start = p++;
    while (p < end && (classes[*p] & continues)) ++p;
    token->text = reinterpret_cast<const char *>(start);
    token->length = static_cast<size_t>(p - start);
    *flags = (k & TEXT_LETTER ? TOKEN_NAME : TOKEN_NUMBER) | TOKEN_BARE;
    input->next = p;
    return true;
  }
  return read_in_window(
      input, a->classes, [&](auto &r) { return text_read(r, input, a, token, flags); },
      [&] { return text_read_on(a, input, token, flags); });
}

void text_help() {
  fputs("Text language:\n"
        "  -i,--include=CHAR-CLASS  Treat characters of CHAR-CLASS as token constituents\n"
        "  -x,--exclude=CHAR-CLASS  Treat characters of CHAR-CLASS as token delimiters\n"
        "     --utf8                Treat UTF-8 letters and digits as token constituents\n",
        stdout);
}
