// The registry of scanners, the -l options collected for them, and the
// option parser that every scanner runs its words through.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/scanners/scanner_args.h"
#include "core/scanners/scanners.h"
#include "core/support/alloc.h"
#include "core/support/error.h"

scanner_def scanner_registry[scanner_count] = {
    {"C", c_parse_args, c_get_token, c_help, 0, {}},
    {"C++", c_parse_args, c_get_token, c_help, 0, {}},
    {"asm", asm_parse_args, asm_get_token, asm_help, 0, {}},
    {"text", text_parse_args, text_get_token, text_help, 0, {}},
};

scanner_def *find_scanner(const char *name) {
  for (scanner_def &row : scanner_registry)
    if (strcmp(row.name, name) == 0) return &row;
  return nullptr;
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// "L:OPT": the language is the first run of non-colons, the option the first
// run of non-blanks after it; both are cut out of ARGUMENT in place.
void add_language_option(char *argument) {
  char *p = argument;
  while (*p == ':') p++;
  char *language = p;
  while (*p != '\0' && *p != ':') p++;
  if (*p != '\0') *p++ = '\0';

  scanner_def *row = find_scanner(language);
  if (row == nullptr) {
    report_error(0, 0, "unrecognized language: `%s'", language);
    usage_error();
  }

  while (is_blank(*p)) p++;
  char *word = p;
  while (*p != '\0' && !is_blank(*p)) p++;
  *p = '\0';

  // An empty word would reach getopt_long as an operand and vanish; saying so
  // is kinder than a -l that silently does nothing.
  if (*word == '\0') {
    report_error(0, 0, "no option given for language `%s'", language);
    usage_error();
  }
  // Dropping an option quietly would make the run differ from what was asked.
  if (row->option_count == option_word_slots) {
    report_error(0, 0, "too many options for language `%s' (at most %d)",
                 language, option_word_slots - 1);
    usage_error();
  }
  if (row->option_count == 0) {
    row->option_words[0] = const_cast<char *>(program_name);
    row->option_count = 1;
  }
  row->option_words[row->option_count++] = word;
}

void apply_language_options() {
  for (scanner_def &row : scanner_registry)
    if (row.option_count != 0) row.parse_args(row.option_words, row.option_count);
}

void reset_scanners() {
  for (scanner_def &row : scanner_registry) {
    row.option_count = 0;
    memset(row.option_words, 0, sizeof row.option_words);
  }
  reset_c_defaults();
  reset_asm_defaults();
  reset_text_defaults();
}

void print_language_help() {
  for (scanner_def &row : scanner_registry) {
    putchar('\n');
    row.help();
  }
}

// The vector ends with a null after its COUNT words, as getopt_long expects
// of an argument vector.
void split_scanner_args(char *text, int *count, char ***vector) {
  // A text of n characters holds at most (n + 1) / 2 words.
  size_t room = checked_add(strlen(text) / 2 + 1, 2);
  auto **words = static_cast<char **>(alloc_or_exit(checked_size(room, sizeof(char *))));
  size_t n = 0;
  words[n++] = const_cast<char *>(program_name);
  char *p = text;
  for (;;) {
    while (is_blank(*p)) p++;
    if (*p == '\0') break;
    words[n++] = p;
    while (*p != '\0' && !is_blank(*p)) p++;
    if (*p == '\0') break;
    *p++ = '\0';
  }
  words[n] = nullptr;
  *vector = static_cast<char **>(realloc_or_exit(words, (n + 1) * sizeof(char *)));
  *count = static_cast<int>(n);
}

void set_class_bits16(uint16_t *table, const char *chars, uint16_t mask) {
  for (const char *p = chars; *p != '\0'; p++)
    table[static_cast<unsigned char>(*p) + 1] |= mask;
}

void clear_class_bits16(uint16_t *table, const char *chars, uint16_t mask) {
  for (const char *p = chars; *p != '\0'; p++)
    table[static_cast<unsigned char>(*p) + 1] &= static_cast<uint16_t>(~mask);
}

void set_class_bits8(uint8_t *table, const char *chars, uint8_t mask) {
  for (const char *p = chars; *p != '\0'; p++)
    table[static_cast<unsigned char>(*p) + 1] |= mask;
}

void clear_class_bits8(uint8_t *table, const char *chars, uint8_t mask) {
  for (const char *p = chars; *p != '\0'; p++)
    table[static_cast<unsigned char>(*p) + 1] &= static_cast<uint8_t>(~mask);
}

// Points at a flag while scanner_words_refused runs on this thread: a word
// that would end the program through usage_error sets it instead, and no
// option is applied.
static thread_local bool *refusal_seen = nullptr;

// Runs getopt_long over WORDS (null-terminated after COUNT) into OBJECT.
static void run_options(const scanner_option_set &set, void *object,
                        char **words, int count) {
  // A leading "-" hands every word that is not an option back as option 1,
  // in place: such words are skipped, whatever POSIXLY_CORRECT says, and the
  // vector is never permuted.
  char short_options[32];
  snprintf(short_options, sizeof short_options, "-%s", set.short_options);
  optind = 0;  // restarts getopt_long's scan, its hidden state included
  int c;
  while ((c = getopt_long(count, words, short_options, set.long_options,
                          nullptr)) != -1) {
    if (c == 1) continue;
    if (c == '?' || c == ':') {
      if (refusal_seen == nullptr) usage_error();
      *refusal_seen = true;
      return;
    }
    if (refusal_seen == nullptr) set.apply(object, c, optarg);
  }
}

bool scanner_words_refused(const scanner_def *row, const char *text) {
  bool refused = false;
  refusal_seen = &refused;
  // getopt_long's own complaint would name the command line.
  int saved_opterr = opterr;
  opterr = 0;
  // The parser copies the text before it cuts it into words.
  char *args = const_cast<char *>(text);
  void *object = row->parse_args(&args, 0);
  opterr = saved_opterr;
  refusal_seen = nullptr;
  // A text gives a new object, with nothing applied to it: no table of its own.
  free(object);
  return refused;
}

void *parse_scanner_args(const scanner_option_set &set, char **vector, int count) {
  if (vector == nullptr || vector[0] == nullptr) return set.default_object;

  if (count != 0) {
    // The -l words of a row fill all of its slots at most, leaving none for
    // the null that ends an argument vector: give getopt_long a copy.
    size_t n = static_cast<size_t>(count);
    auto **words = static_cast<char **>(
        alloc_or_exit(checked_size(n + 1, sizeof(char *))));
    memcpy(words, vector, n * sizeof(char *));
    words[n] = nullptr;
    run_options(set, set.default_object, words, count);
    free(words);
    return set.default_object;
  }

  size_t length = strlen(vector[0]);
  auto *text = static_cast<char *>(alloc_or_exit(checked_add(length, 1)));
  memcpy(text, vector[0], length + 1);
  int words_count;
  char **words;
  split_scanner_args(text, &words_count, &words);
  void *object = set.new_object();
  run_options(set, object, words, words_count);
  free(words);
  free(text);
  return object;
}
