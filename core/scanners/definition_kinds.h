// What a use of a name can be: a plain use, or the definition of the name
// as one of a fixed set of kinds.  One table for every language, so that a
// user asks for "macro" once and finds C's and assembly's alike.
//
// The numbers are written into the index: a number keeps its meaning for
// good, and a new kind takes the next one.
#pragma once
#include <cstddef>
#include <cstdint>

enum definition_kind : uint8_t {
  DEF_PLAIN = 0,  // a use that defines nothing
  DEF_MACRO = 1,
  DEF_FUNCTION = 2,
  DEF_PROTOTYPE = 3,
  DEF_STRUCT = 4,
  DEF_UNION = 5,
  DEF_ENUM = 6,
  DEF_CLASS = 7,
  DEF_NAMESPACE = 8,
  DEF_TYPEDEF = 9,
  DEF_ENUMERATOR = 10,
  DEF_VARIABLE = 11,
  DEF_EXTERNVAR = 12,
  DEF_MEMBER = 13,
  DEF_LABEL = 14,
  DEF_DEFINE = 15,
};

// The highest number that names a kind.
constexpr unsigned definition_kind_last = DEF_DEFINE;

// The kind's word ("macro", "function", ...); null for a plain use and for
// a number that names no kind.
const char *definition_kind_name(unsigned kind);

// The kind whose word is NAME[0..LENGTH), exactly, into *KIND; false when
// no kind has that word.
bool definition_kind_from_name(const char *name, size_t length, unsigned *kind);
