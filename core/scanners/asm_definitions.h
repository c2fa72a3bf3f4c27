// The definitions in an assembly member: which names the assembly scanner
// returns are defined on their line, and as what.
//
// The recogniser reads the member's bytes as they pass, in pieces of any
// size (a window's worth, or one byte), with the scanner's own options:
// its comment characters, kept and tossed name characters, the leading
// underscore, and whether "#" lines are directives.  It holds nothing of
// the member but the name it is in the middle of, so it runs beside the
// scanner over the same window without reading anything twice, and it
// never fails: what it does not understand defines nothing.
//
// What defines a name (the first statement of a line, or one after ";"
// or after a label):
//   label   NAME:   and .NAME: (the scanner returns NAME without its dot)
//   macro   .macro NAME
//   define  #define NAME   while "#" lines are directives
//           .set NAME, .equ NAME, .equiv NAME, .eqv NAME
//           NAME = VALUE   the assembler's own spelling of .set, so a define
// The scanner knows no strings, so a "/*" or comment character inside one
// begins a comment here as there; a "#include" operand is read as far as
// the scanner reads it, across lines.
// A local numeric label ("1:") is a number, never a name.  Nothing in a
// comment, a string, a character constant, the rest of a directive line
// (its continuation lines too), a macro's parameter list or after "\"
// defines anything.  Nor does a name joined to a macro's pieces
// ("name\@:", "\name\():"): the symbol made is another at each expansion.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/scanners/scanner_args.h"

enum class asm_kind : uint8_t {
  label = 1,
  macro = 2,
  define = 3,
};

// The words of the kinds, as a user names them.
const char *asm_kind_name(asm_kind kind);

// One definition: the name is the scanner's token text, good only for the
// call that reports it.
struct asm_definition {
  uint64_t line;  // from 1, counted by "\n" as the worker counts them
  const char *name;
  size_t length;
  asm_kind kind;
};

using asm_definition_fn = void (*)(void *context, const asm_definition &found);

// The longest name that can be reported: a longer one defines nothing.
constexpr size_t asm_definition_name_most = 256;

struct asm_definitions {
  // Set by asm_definitions_begin.
  const uint8_t *classes = nullptr;
  bool handle_cpp = true;
  bool strip_underscore = false;
  asm_definition_fn found = nullptr;
  void *context = nullptr;

  // Where the reading is: private to asm_definitions.cc.
  uint64_t line = 1;
  uint8_t state = 0;       // what the bytes in hand are read as
  uint8_t statement = 0;   // what the current statement has seen
  uint8_t expect = 0;      // what the next name on the line would be
  bool line_start = true;  // no byte of the line read yet, for "#"
  bool directive = false;  // the line is a "#" directive's
  bool continued = false;  // the last byte of a directive line was "\"
  bool slash = false;      // the last byte was a "/" that may open a comment
  bool star = false;       // in a block comment, the last byte was "*"
  bool escape = false;     // in a string, the last byte was "\"
  uint8_t seen = 0;        // the classes of the name's bytes
  uint8_t pending = 0;     // a name that ended, awaiting ":" or "="
  uint64_t pending_line = 0;
  size_t length = 0;       // of the name in hand, or of the pending one
  bool too_long = false;
  bool number_first = false;  // the number in hand began its statement
  // The bytes that end a run of a statement that can define nothing more:
  // the newline, ";", "/", quotes, and the comment characters.
  bool stops[256];
  char name[asm_definition_name_most];
};

// Starts a member read with ARGS (the scanner's options), telling FOUND
// of each definition.
void asm_definitions_begin(asm_definitions *r, const asm_args *args, asm_definition_fn found,
                           void *context);

// The member's next N bytes.
void asm_definitions_feed(asm_definitions *r, const char *bytes, size_t n);

// The member's end: a name that the end cut off is judged.
void asm_definitions_end(asm_definitions *r);
