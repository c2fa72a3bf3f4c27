/*
 * Translates kind numbers to words and back through one array indexed by the number, so both
 * directions agree.
 */
#include "core/scanners/definition_kinds.h"

#include <cstring>

namespace {

const char *const kind_names[] = {
    nullptr,      "macro",    "function",  "prototype", "struct", "union",
    "enum",       "class",    "namespace", "typedef",   "enumerator",
    "variable",   "externvar", "member",   "label",     "define",
};
// This checks the count only; swapped words would still compile.
static_assert(sizeof kind_names / sizeof kind_names[0] == definition_kind_last + 1,
              "every kind has its word");

}  // namespace

const char *definition_kind_name(unsigned kind) {
  return kind <= definition_kind_last ? kind_names[kind] : nullptr;
}

bool definition_kind_from_name(const char *name, size_t length, unsigned *kind) {
  // Starts at 1 because entry 0 is null, which strlen must not be given.
  for (unsigned k = 1; k <= definition_kind_last; k++) {
    // Comparing lengths first keeps memcmp inside both strings: "enumerator" with length 4 matches
    // "enum", giving 6.
    if (strlen(kind_names[k]) == length && memcmp(kind_names[k], name, length) == 0) {
      *kind = k;
      return true;
    }
  }
  return false;
}
