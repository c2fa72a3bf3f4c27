#include "ozfiles/query.h"

#include <cstdio>
#include <cstring>
#include <fnmatch.h>

#include "core/support/alloc.h"

// A pattern that begins with a wildcard, is absolute or has a drive prefix
// stands alone; any other also matches at any depth through "*/PATTERN".
static bool needs_companion(const char *pattern) {
  if (pattern[0] == '*' || pattern[0] == '/') return false;
  if (pattern[0] != '\0' && pattern[1] == ':') return false;
  return true;
}

char **build_patterns(char *const *args, int count) {
  static char star[] = "*";
  size_t slots = checked_add(checked_size(static_cast<size_t>(count), 2), 2);
  auto **list = static_cast<char **>(alloc_or_exit(checked_size(slots, sizeof(char *))));
  size_t n = 0;
  if (count == 0) list[n++] = star;
  for (int i = 0; i < count; i++) {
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

name_node **match_members(name_node *const *members, char *const *patterns,
                          const name_node *start) {
  size_t count = 0;
  while (members[count] != nullptr) count++;
  auto **matches = static_cast<name_node **>(
      alloc_or_exit(checked_size(checked_add(count, 1), sizeof(name_node *))));
  name_buffer name;
  size_t n = 0;
  for (size_t i = 0; i < count; i++) {
    const char *text = relative_name(&name, members[i], start);
    for (char *const *p = patterns; *p != nullptr; p++) {
      if (fnmatch(*p, text, 0) == 0) {
        matches[n++] = members[i];
        break;
      }
    }
  }
  matches[n] = nullptr;
  return matches;
}
