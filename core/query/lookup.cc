#include "core/query/lookup.h"

#include <cstring>
#include <fnmatch.h>

// True when TEXT holds a wildcard character ("*", "?" or "[").
static bool is_wildcard(const char *text) { return strpbrk(text, "*?[") != nullptr; }

bool select_tokens(token_index_view *view, const char *argument, bool fixed,
                   token_found_fn each, void *context) {
  if (fixed || !is_wildcard(argument)) {
    uint32_t found;
    size_t length = strlen(argument);
    // No token is longer than the texts block; a longer argument is none.
    if (length > view->texts_length) return true;
    if (!find_token(view, reinterpret_cast<const uint8_t *>(argument),
                    static_cast<uint32_t>(length), &found))
      return false;
    if (found != UINT32_MAX) return each(context, found);
    return true;
  }
  // A wildcard reads every text, so the whole table is checked on the way.
  if (!check_token_texts(view)) return false;
  for (uint32_t i = 0; i < view->token_count; i++) {
    const uint8_t *t;
    uint32_t n;
    if (!token_text(view, i, &t, &n)) return false;
    // The text is checked to end with its NUL.
    if (fnmatch(argument, reinterpret_cast<const char *>(t), 0) == 0 && !each(context, i))
      return false;
  }
  return true;
}

static void mark(void *context, uint32_t member) {
  static_cast<uint8_t *>(context)[member] = 1;
}

bool mark_members(token_index_view *view, const grow_array<uint32_t> &tokens,
                  uint8_t *marks) {
  uint32_t count;
  for (size_t k = 0; k < tokens.count; k++)
    if (!token_members(view, tokens[k], mark, marks, &count)) return false;
  return true;
}

bool token_file_count(token_index_view *view, uint32_t i, uint32_t *count) {
  return token_members(view, i, nullptr, nullptr, count);
}
