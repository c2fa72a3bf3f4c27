// The text scanner: names (a letter, then letters and digits) and numbers
// (digits) out of any file; everything else separates them.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "core/scanners/scanner_args.h"
#include "core/scanners/scanners.h"
#include "core/support/alloc.h"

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

text_args text_default_args = {text_builtin_classes.data()};

void reset_text_defaults() {
  if (text_default_args.classes != text_builtin_classes.data())
    free(const_cast<uint8_t *>(text_default_args.classes));
  text_default_args = {text_builtin_classes.data()};
}

static void *new_text_args() {
  auto *a = static_cast<text_args *>(alloc_or_exit(sizeof(text_args)));
  a->classes = text_builtin_classes.data();
  return a;
}

static void apply_text_option(void *object, int option, const char *value) {
  auto *a = static_cast<text_args *>(object);
  uint8_t *table = own_class_table(&a->classes, text_builtin_classes.data());
  if (option == 'i')
    set_class_bits8(table, value, TEXT_LETTER);
  else
    clear_class_bits8(table, value, TEXT_LETTER);
}

static const struct option text_long_options[] = {
    {"include", required_argument, nullptr, 'i'},
    {"exclude", required_argument, nullptr, 'x'},
    {nullptr, 0, nullptr, 0},
};

static const scanner_option_set text_option_set = {
    "i:x:", text_long_options, &text_default_args, new_text_args,
    apply_text_option,
};

void *text_parse_args(char **vector, int count) {
  return parse_scanner_args(text_option_set, vector, count);
}

bool text_get_token(scan_input *input, void *options, token_rec *token, uint32_t *flags) {
  const uint8_t *classes = static_cast<text_args *>(options)->classes + 1;
  const unsigned char *p = input->next;
  const unsigned char *end = input->end;

  // Most bytes between tokens come in runs: eight at a time, one test of
  // the end for all of them.
  constexpr uint8_t starts = TEXT_LETTER | TEXT_DIGIT;
  while (end - p >= 8 && !((classes[p[0]] | classes[p[1]] | classes[p[2]] | classes[p[3]] |
                            classes[p[4]] | classes[p[5]] | classes[p[6]] | classes[p[7]]) &
                           starts))
    p += 8;
  while (p < end && !(classes[*p] & starts)) ++p;
  if (p == end) {
    input->next = end;
    return false;
  }

  // The letter test comes first: a character with both bits begins a name.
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

void text_help() {
  fputs("Text language:\n"
        "  -i,--include=CHAR-CLASS  Treat characters of CHAR-CLASS as token constituents\n"
        "  -x,--exclude=CHAR-CLASS  Treat characters of CHAR-CLASS as token delimiters\n",
        stdout);
}
