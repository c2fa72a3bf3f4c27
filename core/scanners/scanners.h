// Languages and scanners: the fixed registry of scanners, the records a
// token reader returns, and the language map that binds file names to
// registry rows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/support/byte_glob.h"

struct name_node;

// ---- Token records -------------------------------------------------------

enum : uint32_t {
  TOKEN_NUMBER = 0x02,  // begins with a digit
  TOKEN_NAME = 0x04,    // begins with a letter
  TOKEN_STRING = 0x08,  // taken from between delimiters
  TOKEN_BARE = 0x10,    // read from the body; its end was pushed back
};

// A member file's bytes as a reader sees them: the bytes it has in hand,
// from NEXT, its place, to END, and the state the readers carry from one
// call to the next inside the file.  Every file starts at a line start,
// and a reader that meets the end leaves its flags set, so a file never
// depends on the one read before it: each worker can begin each of its
// files afresh.
//
// The bytes may be the whole file, or a window onto it (SOURCE not null):
// at END a reader asks for more with scan_more and goes on as if the bytes
// had been there all along, so that it returns for a file the tokens it
// would return with the whole file in hand, wherever the windows end.
struct scan_source;
struct scan_input {
  const unsigned char *next;  // the byte to read next
  const unsigned char *end;   // one past the last byte in hand
  bool c_at_line_start;
  bool asm_at_line_start;
  // The C reader returned an include operand and has still to pass over
  // the rest of its line: the operand stays in place, in the window, until
  // the next call.
  bool c_line_rest;
  scan_source *source;  // null: END is the file's end
};

struct scan_source {
  // Called when a reader needs bytes past INPUT->end: the bytes from *KEEP
  // to the end stay (they may move; *KEEP becomes their new place, and
  // INPUT->end follows), and more are read after them.  True when bytes
  // came; false at the file's end, with the bytes from *KEEP left as they
  // are, at *KEEP.
  bool (*more)(scan_source *self, scan_input *input, const unsigned char **keep);
};

// What a reader does at END, with *KEEP the first byte it still needs
// (END itself when it needs none): false at the file's end.
inline bool scan_more(scan_input *input, const unsigned char **keep) {
  return input->source != nullptr && input->source->more(input->source, input, keep);
}

inline scan_input scan_input_over(const void *bytes, size_t size) {
  auto *p = static_cast<const unsigned char *>(bytes);
  return {p, p + size, true, true, false, nullptr};
}

// What a reader returns: the token's text, in place in the member's bytes,
// and good until the next call (which may move the window).  It is not NUL-terminated, and never holds
// a NUL byte: a text that would is cut before it, so that every consumer
// (the lister's lines, the index's texts) sees the same C string.
struct token_rec {
  const char *text;
  size_t length;
};

// ---- Registry ------------------------------------------------------------

using parse_args_fn = void *(*)(char **vector, int count);
// Reads the next token of INPUT into *TOKEN and stores its flags: false at
// the end of the bytes, with neither written.
using get_token_fn = bool (*)(scan_input *input, void *options, token_rec *token,
                              uint32_t *flags);
using help_fn = void (*)();

constexpr int option_word_slots = 16;

struct scanner_def {
  const char *name;
  parse_args_fn parse_args;
  get_token_fn get_token;
  help_fn help;
  int option_count;
  char *option_words[option_word_slots];  // [0] program name, then -l words
};

constexpr int scanner_count = 4;
// "C", "C++", "asm", "text", in this order.
extern scanner_def scanner_registry[scanner_count];

scanner_def *find_scanner(const char *name);
void add_language_option(char *argument);
void apply_language_options();
// The scanners' whole state, the -l words each row collected and the
// default settings they made, put back to the built-in one.
void reset_scanners();
void print_language_help();
void split_scanner_args(char *text, int *count, char ***vector);
// Whether ROW's option parser would refuse the argument text TEXT (a map
// entry's words), found without ending the program, printing or changing
// any settings: for a reader of a database that must not exit on a
// settings record it cannot take.  getopt_long's state is the process's,
// so one thread at a time.
bool scanner_words_refused(const scanner_def *row, const char *text);
// Frees an options object that ROW's parse_args made from a text: the
// record and the class table it owns once an option has changed classes.
// An object of a scanner this code does not know is left alone.
void free_scanner_options(const scanner_def *row, void *options);

void set_class_bits16(uint16_t *table, const char *chars, uint16_t mask);
void clear_class_bits16(uint16_t *table, const char *chars, uint16_t mask);
void set_class_bits8(uint8_t *table, const char *chars, uint8_t mask);
void clear_class_bits8(uint8_t *table, const char *chars, uint8_t mask);

// ---- Scanners ------------------------------------------------------------

void *c_parse_args(char **vector, int count);
bool c_get_token(scan_input *input, void *options, token_rec *token, uint32_t *flags);
void c_help();

void *asm_parse_args(char **vector, int count);
bool asm_get_token(scan_input *input, void *options, token_rec *token, uint32_t *flags);
void asm_help();

void *text_parse_args(char **vector, int count);
bool text_get_token(scan_input *input, void *options, token_rec *token, uint32_t *flags);
void text_help();

// ---- Language map --------------------------------------------------------

struct lang_binding {
  scanner_def *scanner;  // null when the language word names no row
  char *pattern;
  byte_glob glob;        // PATTERN taken apart, for matching by bytes
  char *args;            // null when the line has none
  void *options;         // what scanner->parse_args returned; null without scanner
  int32_t sequence;      // map order across includes
  lang_binding *next;
};

// The map's state is in lang_map.h; these are its two lists by their names.
extern lang_binding *&map_bindings;
extern lang_binding *&default_binding;

void language_map_load(const char *file_name);
lang_binding **language_map_parse(const char *file_name, lang_binding **tail);
char *language_map_read(const char *file_name);
lang_binding *language_map_lookup(const name_node *node);

// The default map, "share/oz-lang.map" under the installation root: the
// root fixed at configure time, else the directory above the one holding
// the running program.  Ask once before the working directory moves: the
// fallback for a system without /proc resolves the program's own name.
const char *default_map_file();
