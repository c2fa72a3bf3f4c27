// The questions of ozwhere and the query library to a token index: which tokens a TOKEN argument
// selects, and which members hold them.  Everything works on a checked
// view of the section's bytes, so damage is found, not trusted.
#pragma once
#include <cstdint>

#include "core/database/token_section.h"
#include "core/support/buffer.h"

// Gives EACH the numbers of the tokens that ARGUMENT selects, in
// increasing order (the byte order of their texts): the one token of that
// text, or with a wildcard (unless FIXED) every token that it matches.
// False on damage (VIEW's fault says what), or when EACH returns false,
// which stops the selection (VIEW's fault is then none).
using token_found_fn = bool (*)(void *context, uint32_t token);
bool select_tokens(token_index_view *view, const char *argument, bool fixed,
                   token_found_fn each, void *context);
// The same, appended to OUT.
inline bool select_tokens(token_index_view *view, const char *argument, bool fixed,
                          grow_array<uint32_t> *out) {
  auto push = [](void *context, uint32_t token) {
    static_cast<grow_array<uint32_t> *>(context)->push(token);
    return true;
  };
  return select_tokens(view, argument, fixed, push, out);
}

// Sets MARKS[m] for every member m that holds one of TOKENS.
bool mark_members(token_index_view *view, const grow_array<uint32_t> &tokens,
                  uint8_t *marks);

// The number of members that hold token I.
bool token_file_count(token_index_view *view, uint32_t i, uint32_t *count);
