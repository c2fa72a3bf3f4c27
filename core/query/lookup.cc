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

// ---- Definitions and references ----------------------------------------------

bool records_definitions(const positions_view *positions) {
  return positions != nullptr && positions_have_definitions(*positions);
}

bool token_uses(token_index_view *index, positions_view *positions, uint32_t token,
                const use_filter &filter, const uint8_t *kept, token_use_fn each, void *context) {
  member_list list;
  if (!token_member_list(index, token, &list)) return false;
  use_cursor c;
  if (!token_uses_begin(positions, token, list.count, &c)) return false;
  // Kinds under a clear flag were not written by a recogniser of ours:
  // every use is then a plain one.
  const bool kinds = records_definitions(positions);
  for (uint32_t member; member_list_next(&list, &member);) {
    uint32_t count;
    if (!use_record_begin(&c, &count)) return false;
    if (kept != nullptr && !kept[member]) {
      if (!use_record_end(&c)) return false;
      continue;
    }
    if (count == 0) each(context, {member, 0, 0});
    for (uint32_t k = 0, line, kind; k < count; k++) {
      if (!use_record_line(&c, &line, &kind)) return false;
      // A number that no kind of today's has is a definition all the
      // same: a filter of kinds leaves it out, a question of every
      // definition shows it.
      const uint8_t stored = !kinds ? 0 : static_cast<uint8_t>(kind < 255 ? kind : 255);
      if (filter.accepts(stored)) each(context, {member, line, stored});
    }
    if (!use_record_end(&c)) return false;
  }
  if (!member_list_done(&list)) return token_fail(index, token_fault::posting_list);
  return token_uses_done(&c);
}

bool count_token_uses(token_index_view *index, positions_view *positions, uint32_t token,
                      const use_filter &filter, uint64_t *count) {
  *count = 0;
  auto add = [](void *context, const token_use &use) {
    if (use.line != 0) ++*static_cast<uint64_t *>(context);
  };
  return token_uses(index, positions, token, filter, nullptr, add, count);
}
