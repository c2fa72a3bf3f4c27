// The lines of one file's bytes in which its scanner returns a token that
// was asked for: what ozwhere -n prints and the query library hands out.
// Inline: in the caller's unit the compiler can make a copy of the walk
// for its own WANTED and inline that, which the -n of a common token pays
// for on every token of every member.
#pragma once
#include <cstddef>
#include <cstring>

#include "core/names/sink.h"
#include "core/scanners/member_lines.h"
#include "core/scanners/scanners.h"

// Gives SINK, for each line of BYTES[0..SIZE) that holds a token of
// SCANNER that WANTED accepts, once however many it holds: PATH, the
// line's number (from 1; a line ends at a newline), the line's bytes
// without its newline, and the first such token on it.
inline void append_token_lines(const char *bytes, size_t size, const line_scanner &scanner,
                               token_wanted_fn wanted, const void *context, const char *path,
                               size_t path_length, result_sink *sink) {
  scan_input input = scan_input_over(bytes, size);
  const char *limit = bytes + size;
  // The newlines before COUNTED are counted: LINE is the number of the line
  // that holds it, which begins at LINE_START.  Tokens come in the order of
  // the file, so each byte is counted once.
  const char *counted = bytes, *line_start = bytes;
  size_t line = 1, shown = 0;
  token_rec token;
  uint32_t flags;
  while (scanner.get_token(&input, scanner.options, &token, &flags)) {
    // A reader hands out views of the bytes it was given; anything else is
    // no place in this file.
    if (token.text < bytes || token.text > limit) continue;
    if (!wanted(context, token.text, token.length)) continue;
    if (token.text < counted) {  // out of order: counted again from the start
      counted = line_start = bytes;
      line = 1;
    }
    while (const void *newline =
               memchr(counted, '\n', static_cast<size_t>(token.text - counted))) {
      line++;
      counted = line_start = static_cast<const char *>(newline) + 1;
    }
    counted = token.text;
    if (line == shown) continue;
    shown = line;
    const void *newline = memchr(token.text, '\n', static_cast<size_t>(limit - token.text));
    const char *stop = newline ? static_cast<const char *>(newline) : limit;
    sink->def->line(sink, {path, path_length, line, line_start,
                           static_cast<size_t>(stop - line_start), token.text, token.length});
  }
}
