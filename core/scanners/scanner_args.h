// The scanners' options records, their class bits and built-in tables, and
// the option-parsing skeleton that the three scanners share.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/scanners/scanners.h"
#include "core/support/alloc.h"

struct option;

// Entry 0 stands for the end of the file (getc's -1), entry c + 1 for byte c.
constexpr size_t class_table_size = 257;

template <typename T>
inline T class_of(const T *table, int c) {
  return table[c + 1];
}

// ---- C scanner -------------------------------------------------------------

enum : uint16_t {
  C_LETTER = 0x0001,
  C_DIGIT = 0x0002,
  C_NUMBER = 0x0004,
  C_SLASH = 0x0008,
  C_STAR = 0x0010,
  C_QUOTE = 0x0020,
  C_DQUOTE = 0x0040,
  C_BACKSLASH = 0x0080,
  C_NEWLINE = 0x0100,
  C_EOF = 0x0200,
  C_KEEP = 0x0400,
};

struct c_args {
  int strip_underscore;
  const uint16_t *classes;
};

extern const std::array<uint16_t, class_table_size> c_builtin_classes;
// Shared by the "C" and "C++" rows.
extern c_args c_default_args;
// Back to the built-in settings, a table of its own given back.
void reset_c_defaults();

// ---- Assembly scanner ------------------------------------------------------

enum : uint8_t {
  ASM_LETTER = 0x01,
  ASM_DIGIT = 0x02,
  ASM_NEWLINE = 0x04,
  ASM_COMMENT = 0x08,
  ASM_IGNORE = 0x10,
  ASM_SLASH = 0x20,
  ASM_STAR = 0x40,
  ASM_EOF = 0x80,
};

struct asm_args {
  int handle_cpp;
  int strip_underscore;
  const uint8_t *classes;
};

extern const std::array<uint8_t, class_table_size> asm_builtin_classes;
extern asm_args asm_default_args;
void reset_asm_defaults();

// ---- Text scanner ----------------------------------------------------------

enum : uint8_t {
  TEXT_LETTER = 0x01,
  TEXT_DIGIT = 0x02,
  TEXT_HIGH = 0x40,  // utf8_classes only: a byte that may begin a sequence
  TEXT_EOF = 0x80,
};

struct text_args {
  const uint8_t *classes;
  // --utf8: a well-formed multi-byte UTF-8 sequence is one character,
  // classed by its code point's Unicode category, not its bytes by the table.
  bool utf8;
  // With utf8, what its reader runs over: CLASSES, every byte of 0x80 or
  // more made TEXT_HIGH alone, so that the runs stop there to decode.  Set
  // again after every option, as the options are parsed.
  uint8_t utf8_classes[class_table_size];
};

extern const std::array<uint8_t, class_table_size> text_builtin_classes;
extern text_args text_default_args;
void reset_text_defaults();

// ---- The shared option parser ----------------------------------------------

// What a scanner tells the shared parser about itself.
struct scanner_option_set {
  const char *short_options;
  const struct option *long_options;
  void *default_object;
  void *(*new_object)();  // an object with the built-in values
  // Applies one option, as getopt_long returned it, to OBJECT.
  void (*apply)(void *object, int option, const char *value);
};

// The parse_args contract of every scanner (see scanners.h).
void *parse_scanner_args(const scanner_option_set &set, char **vector, int count);

// The table that OBJECT's CLASSES may change: the built-in table is shared
// and never written, so the first change gives the object its own copy.
template <typename T>
T *own_class_table(const T **classes, const T *built_in) {
  if (*classes != built_in) return const_cast<T *>(*classes);
  auto *copy = static_cast<T *>(alloc_or_exit(class_table_size * sizeof(T)));
  memcpy(copy, built_in, class_table_size * sizeof(T));
  *classes = copy;
  return copy;
}
