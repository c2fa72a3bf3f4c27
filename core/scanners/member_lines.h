// The lines of one member that hold tokens asked for, as its own scanner
// reads them: the reading alone, through a window of fixed size, so that a
// member of any size is read in the window's memory and the line being
// shown.  Nothing is printed and nothing ends the process: each line goes
// to the caller's function, and a file that cannot be read to its end is
// the caller's to report.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/scanners/scanners.h"
#include "core/support/file_window.h"

// What a member's scanner reads it with: its language's reader and the
// options object its settings made.
struct line_scanner {
  get_token_fn get_token;
  void *options;
};

// True when the scanned token TEXT[0..LENGTH) is one to show.
using token_wanted_fn = bool (*)(const void *context, const char *text, size_t length);

// A text asked for on a line, once however often it stands there, and
// what its use there is: the kind of definition (core/scanners/
// definition_kinds.h) it is, or 0 for a plain use.
struct line_use {
  const char *text;
  size_t length;
  unsigned kind;
};

// A line that holds a token asked for.  The texts are good until the
// function given them returns.
struct member_line {
  size_t number;     // from 1; a line ends at a newline
  const char *text;  // the line's bytes, without its newline
  size_t length;
  const char *token;  // the first such token on the line
  size_t token_length;
  // From read_member_definitions only: each text asked for on the line,
  // in the order of its first use there.
  const line_use *uses = nullptr;
  size_t use_count = 0;
};

using member_line_fn = void (*)(void *context, const member_line &line);

// Calls EACH with CONTEXT for each line of the file that W is open on that
// holds a token of SCANNER that WANTED accepts, once however many it holds,
// in the order of the file.  The file is read through W to its end, or to
// a failure: false then, with W's FAILURE saying why, and the lines before
// it given.
bool read_member_lines(file_window *w, const line_scanner &scanner, token_wanted_fn wanted,
                       const void *wanted_context, member_line_fn each, void *context);

// As read_member_lines, with the uses of each line (member_line's USES)
// marked as the index marks them: the member's language's recogniser reads
// the same bytes as the scanner, and a definition it finds marks the use
// of the same text on its line, the first one found there.  A definition
// may be known only lines after its name (a function's body), so the lines
// are given once the whole file has been read, each read again from its
// start then.  A read that fails gives the lines before it, marked as far
// as the bytes read tell, and false.
bool read_member_definitions(file_window *w, const line_scanner &scanner, token_wanted_fn wanted,
                             const void *wanted_context, member_line_fn each, void *context);
