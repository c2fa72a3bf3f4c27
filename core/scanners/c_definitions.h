// Where a C or C++ member defines a name, and as what: read beside the C
// scanner, from the same bytes and by its rules (comments, strings,
// character constants, directive lines), so that every definition it
// finds is a name the scanner returned on that line.
//
// The bytes come in pieces, in file order, each piece once (the window's
// passing bytes, then what is left when the scan ends): no piece needs the
// file whole, and a piece may end anywhere, in a name or a comment.  What
// the reader does not understand is no definition; it never fails.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/support/buffer.h"

// The kinds a use can carry; 0 is a plain use.  The numbers go into the
// index, so they never change meaning.
enum c_definition_kind : uint8_t {
  C_DEF_NONE = 0,
  C_DEF_MACRO = 1,
  C_DEF_FUNCTION = 2,
  C_DEF_PROTOTYPE = 3,
  C_DEF_STRUCT = 4,
  C_DEF_UNION = 5,
  C_DEF_ENUM = 6,
  C_DEF_CLASS = 7,
  C_DEF_NAMESPACE = 8,
  C_DEF_TYPEDEF = 9,
  C_DEF_ENUMERATOR = 10,
  C_DEF_VARIABLE = 11,
  C_DEF_EXTERNVAR = 12,
  C_DEF_MEMBER = 13,
};

// "macro", "function", ...; null for a number that names no kind.
const char *c_definition_kind_name(unsigned kind);

// One definition: the name is NAME_LENGTH bytes at NAME_AT in the
// reader's NAMES.
struct c_definition {
  uint32_t line;
  uint32_t name_at;
  uint32_t name_length;
  uint8_t kind;
};

struct c_definitions_state;

// A reader of one member after another, kept by a worker.  Its arrays
// stay from member to member.
struct c_definitions {
  c_definitions_state *state = nullptr;
  grow_array<c_definition> found;  // in file order
  grow_array<char> names;

  c_definitions();
  c_definitions(const c_definitions &) = delete;
  c_definitions &operator=(const c_definitions &) = delete;
  ~c_definitions();

  // Starts a member: what the last one found is dropped.
  void begin();
  // The next N bytes of the member.
  void feed(const char *bytes, size_t n);
  // The member has ended: a definition the last bytes complete is added.
  void finish();
};
