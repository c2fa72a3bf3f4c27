// The lines of one file's bytes in which its scanner returns a token that
// was asked for: what ozwhere -n prints and the query library hands out.
#pragma once
#include <cstddef>

#include "core/names/sink.h"
#include "core/scanners/scanners.h"

// What a member's scanner reads it with: its language's reader and the
// options object made from the settings record it was indexed with.
struct line_scanner {
  get_token_fn get_token;
  void *options;
};

// True when the scanned token TEXT[0..LENGTH) is one to show.
using token_wanted_fn = bool (*)(const void *context, const char *text, size_t length);

// Gives SINK, for each line of BYTES[0..SIZE) that holds a token of
// SCANNER that WANTED accepts, once however many it holds: PATH, the
// line's number (from 1; a line ends at a newline), the line's bytes
// without its newline, and the first such token on it.
void append_token_lines(const char *bytes, size_t size, const line_scanner &scanner,
                        token_wanted_fn wanted, const void *context, const char *path,
                        size_t path_length, result_sink *sink);
