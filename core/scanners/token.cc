#include "core/scanners/token.h"

#include <cstring>

// Statically set to the arena defaults so that a reader called before the
// lister begins the arena still allocates sanely; arena_begin redoes this.
arena token_arena = {arena_default_chunk_size, arena_default_alignment,
                     nullptr, nullptr, nullptr, nullptr, false};

void token_drop_first() {
  size_t length = token_length();
  if (length == 0) return;
  char *text = token_text();
  memmove(text, text + 1, length - 1);
  token_arena.next_free -= 1;
}

bool token_is(const char *word) {
  size_t n = strlen(word);
  return token_length() == n && memcmp(token_text(), word, n) == 0;
}

bool token_begins(const char *prefix) {
  size_t n = strlen(prefix);
  return token_length() >= n && memcmp(token_text(), prefix, n) == 0;
}

token_rec *token_finish() {
  arena_grow_byte(&token_arena, '\0');
  return static_cast<token_rec *>(arena_finish(&token_arena));
}

token_rec *token_none() {
  arena_release(&token_arena, arena_object_base(&token_arena));
  return nullptr;
}
