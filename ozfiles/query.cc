#include "ozfiles/query.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <langinfo.h>

#include "core/support/alloc.h"

// A pattern that begins with a wildcard, is absolute or has a drive prefix
// stands alone; any other also matches at any depth through "*/PATTERN".
static bool needs_companion(const char *pattern) {
  if (pattern[0] == '*' || pattern[0] == '/') return false;
  if (pattern[0] != '\0' && pattern[1] == ':') return false;
  return true;
}

// An anchored pattern starts at the start directory.  A leading "./" names
// that directory, so it goes, as often as it comes and with the extra "/"
// a user may type after it (".//src" is "src"): the names it is matched
// against never begin with "./".  A backslash is no separator here, it
// quotes.  What is left of "./" alone is the empty pattern, which matches
// no name, as "src/" matches none: a pattern names files, not a directory's
// contents, and "./*" is the way to ask for everything.
static char *without_dot_slash(char *pattern) {
  while (pattern[0] == '.' && pattern[1] == '/') {
    pattern++;
    while (*pattern == '/') pattern++;
  }
  return pattern;
}

char **build_patterns(char *const *args, int count, bool anchored) {
  static char star[] = "*";
  size_t slots = checked_add(checked_size(static_cast<size_t>(count), 2), 2);
  auto **list = static_cast<char **>(alloc_or_exit(checked_size(slots, sizeof(char *))));
  size_t n = 0;
  if (count == 0) list[n++] = star;
  for (int i = 0; i < count; i++) {
    if (anchored) {
      list[n++] = without_dot_slash(args[i]);
      continue;
    }
    list[n++] = args[i];
    if (needs_companion(args[i])) {
      size_t length = checked_add(strlen(args[i]), 3);
      auto *companion = static_cast<char *>(alloc_or_exit(length));
      snprintf(companion, length, "*/%s", args[i]);
      list[n++] = companion;
    }
  }
  list[n] = nullptr;
  return list;
}

// In a multibyte locale fnmatch compares characters, not bytes.  For UTF-8
// that comes to the same for the shapes compared directly: a literal run of
// valid characters starts on a character boundary wherever it matches, and
// text that is not valid UTF-8 makes fnmatch compare bytes anyway.  Other
// multibyte encodings may hide a "\" or a "*" inside a character.
bool direct_matching_works() {
  if (MB_CUR_MAX == 1) return true;
  const char *codeset = nl_langinfo(CODESET);
  return codeset != nullptr && strcmp(codeset, "UTF-8") == 0;
}

void compile_pattern(const char *pattern, bool direct, name_pattern *out) {
  *out = {match_wildcard, pattern, nullptr, 0};
  if (!direct) return;
  const char *p = pattern;
  bool starred = false;
  while (*p == '*') {
    p++;
    starred = true;
  }
  if (starred && *p == '\0') {
    out->shape = match_anything;
    return;
  }
  size_t length = strlen(p);
  auto *literal = static_cast<char *>(alloc_or_exit(checked_add(length, 1)));
  size_t n = 0;
  for (; *p != '\0'; p++) {
    char c = *p;
    if (c == '*' || c == '?' || c == '[') {
      free(literal);
      return;
    }
    if (c == '\\') {
      // A lone backslash at the end quotes nothing; leave its meaning to
      // fnmatch.
      if (p[1] == '\0') {
        free(literal);
        return;
      }
      c = *++p;
    }
    literal[n++] = c;
  }
  literal[n] = '\0';
  out->shape = starred ? match_suffix : match_literal;
  out->literal = literal;
  out->length = n;
}

void free_pattern(name_pattern *p) {
  free(p->literal);
  p->literal = nullptr;
}

bool pattern_matches(const name_pattern &p, const name_text &t, text_buffer *scratch,
                     bool *joined) {
  size_t total = t.head_length + t.tail_length;
  switch (p.shape) {
    case match_anything:
      return true;
    case match_literal:
      return total == p.length && memcmp(t.head, p.literal, t.head_length) == 0 &&
             memcmp(t.tail, p.literal + t.head_length, t.tail_length) == 0;
    case match_suffix: {
      if (total < p.length) return false;
      if (t.tail_length >= p.length)
        return memcmp(t.tail + t.tail_length - p.length, p.literal, p.length) == 0;
      size_t in_head = p.length - t.tail_length;
      return memcmp(t.tail, p.literal + in_head, t.tail_length) == 0 &&
             memcmp(t.head + t.head_length - in_head, p.literal, in_head) == 0;
    }
    case match_wildcard:
      break;
  }
  if (!*joined) {
    scratch->clear();
    scratch->append(t.head, t.head_length);
    scratch->append(t.tail, t.tail_length);
    *joined = true;
  }
  return fnmatch(p.pattern, scratch->data, 0) == 0;
}

namespace {
struct compiled {
  grow_array<name_pattern> list;
  compiled(char *const *patterns) {
    bool direct = direct_matching_works();
    for (char *const *p = patterns; *p != nullptr; p++) {
      name_pattern c;
      compile_pattern(*p, direct, &c);
      list.push(c);
    }
  }
  compiled(const compiled &) = delete;
  compiled &operator=(const compiled &) = delete;
  ~compiled() {
    for (size_t i = 0; i < list.count; i++) free_pattern(&list[i]);
  }
  bool match(const name_text &t, text_buffer *scratch) {
    bool joined = false;
    for (size_t i = 0; i < list.count; i++)
      if (pattern_matches(list[i], t, scratch, &joined)) return true;
    return false;
  }
};
}  // namespace

void match_names(listed_name (*name)(void *context, size_t i), void *context, size_t count,
                 char *const *patterns, name_texts *texts, grow_array<listed_name> *out) {
  compiled c(patterns);
  text_buffer scratch;
  for (size_t i = 0; i < count; i++) {
    listed_name n = name(context, i);
    if (c.match(texts->text(n), &scratch)) out->push(n);
  }
}

name_node **match_members(name_node *const *members, char *const *patterns,
                          const name_node *start) {
  size_t count = 0;
  while (members[count] != nullptr) count++;
  grow_array<listed_name> matched;
  name_texts texts(start);
  auto nth = [](void *context, size_t i) {
    return listed(static_cast<name_node *const *>(context)[i]);
  };
  match_names(nth, const_cast<name_node **>(members), count, patterns, &texts, &matched);
  auto **matches = static_cast<name_node **>(
      alloc_or_exit(checked_size(checked_add(matched.count, 1), sizeof(name_node *))));
  for (size_t i = 0; i < matched.count; i++)
    matches[i] = const_cast<name_node *>(matched[i].node);
  matches[matched.count] = nullptr;
  return matches;
}
