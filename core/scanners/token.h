// Assembling the token a reader returns, in place at the top of token_arena.
//
// A reader calls token_start once per call, appends the token's characters
// with token_put, and ends with token_finish (the record is returned) or
// token_none (nothing is left in the arena).  The text grows inside the
// arena's object after its 8 reserved bytes, so a token of any length is
// kept whole: there is no fixed buffer to overflow or to cut at.  A token as
// long as the file it comes from costs as much memory as the file; running
// out of memory ends the program through alloc_or_exit.
#pragma once
#include <cstddef>

#include "core/scanners/scanners.h"

constexpr size_t token_reserved_size = sizeof(token_rec::reserved);

inline void token_start() { arena_blank(&token_arena, token_reserved_size); }

inline void token_put(int c) {
  arena_grow_byte(&token_arena, static_cast<char>(c));
}

// The text assembled so far (not NUL-terminated).  The pointer is good only
// until the next token_put, which may move the object to a new chunk.
inline char *token_text() {
  return arena_object_base(&token_arena) + token_reserved_size;
}
inline size_t token_length() {
  return arena_object_size(&token_arena) - token_reserved_size;
}

// Drops the assembled text; the 8 reserved bytes stay for the next token.
inline void token_clear() {
  token_arena.next_free = arena_object_base(&token_arena) + token_reserved_size;
}

// Drops the first character of the assembled text.
void token_drop_first();

// True when the assembled text is exactly WORD.
bool token_is(const char *word);
// True when the assembled text begins with PREFIX.
bool token_begins(const char *prefix);

// Appends the NUL, finishes the record and returns it.
token_rec *token_finish();

// Gives the reserved bytes back; returns null for the reader to pass on.
token_rec *token_none();
