#include "core/support/byte_glob.h"

#include <langinfo.h>

#include <cstdlib>
#include <cstring>

bool locale_compares_bytes() {
  if (MB_CUR_MAX == 1) return true;
  const char *codeset = nl_langinfo(CODESET);
  return codeset != nullptr && strcmp(codeset, "UTF-8") == 0;
}

size_t byte_glob_room(const char *pattern) { return 2 * strlen(pattern) + 1; }

// The "]" that ends the bracket opening at P, when what it holds is only
// characters and ranges, with no class, no equivalence or collating
// element and no backslash; null otherwise, and when nothing closes it
// (a "[" of its own).
static const char *plain_bracket_end(const char *p, bool no_escape) {
  const char *q = p + 1;
  if (*q == '!' || *q == '^') q++;
  if (*q == ']') q++;  // first, it is a member
  for (; *q != '\0' && *q != ']'; q++)
    if (*q == '[' || (*q == '\\' && !no_escape)) return nullptr;
  return *q == ']' ? q : nullptr;
}

void byte_glob_plan(const char *pattern, bool no_escape, uint8_t *room, byte_glob *glob) {
  *glob = byte_glob{};
  glob->pieces = room;
  // In another multibyte encoding a character's later byte may be a "\"
  // or a "[": the pattern's bytes say nothing sure, and fnmatch judges.
  if (!locale_compares_bytes()) {
    glob->stars_only = false;
    return;
  }
  size_t used = 0;
  size_t begin = 0;
  bool open = false;  // a piece is being collected
  bool anchored = true;
  auto close_piece = [&] {
    if (!open) return;
    const auto length = static_cast<uint32_t>(used - begin);
    if (anchored && glob->piece_count == 0) glob->prefix_length = length;
    if (length > glob->needle_length) {
      glob->needle = static_cast<uint32_t>(begin);
      glob->needle_length = length;
    }
    room[used++] = 0;
    glob->piece_count++;
    open = false;
  };
  const char *p = pattern;
  for (; *p != '\0'; p++) {
    char c = *p;
    if (c == '*' || c == '?') {
      close_piece();
      anchored = false;
      glob->stars_only = glob->stars_only && c == '*';
      glob->ends_with_star = c == '*';
      continue;
    }
    if (c == '[') {
      // A plain bracket matches one character, as "?" does: the pieces go
      // on after it.  Any other is fnmatch's to read, and the pieces end.
      const char *end = plain_bracket_end(p, no_escape);
      if (end == nullptr) break;
      close_piece();
      anchored = false;
      glob->stars_only = false;
      glob->ends_with_star = false;
      p = end;
      continue;
    }
    // A trailing backslash that escapes nothing matches nothing.
    if (c == '\\' && !no_escape && p[1] == '\0') break;
    if (c == '\\' && !no_escape) c = *++p;
    if (!open) {
      begin = used;
      open = true;
    }
    room[used++] = static_cast<uint8_t>(c);
    glob->ends_with_star = false;
  }
  close_piece();
  if (*p != '\0') {
    glob->stars_only = false;
    glob->ends_with_star = false;
  }
  glob->by_bytes = glob->stars_only && locale_compares_bytes();
}

namespace {

uint8_t folded(uint8_t b) { return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b | 0x20) : b; }

bool same(const uint8_t *a, const uint8_t *b, size_t n, bool fold_case) {
  if (!fold_case) return memcmp(a, b, n) == 0;
  for (size_t k = 0; k < n; k++)
    if (folded(a[k]) != folded(b[k])) return false;
  return true;
}

// The first place of PIECE[0..N) in [AT, END).  Names are short: a plain
// search does, folded or not.
const uint8_t *find(const uint8_t *at, const uint8_t *end, const uint8_t *piece, size_t n,
                    bool fold_case) {
  if (!fold_case) return static_cast<const uint8_t *>(memmem(at, static_cast<size_t>(end - at), piece, n));
  for (; static_cast<size_t>(end - at) >= n; at++)
    if (same(at, piece, n, true)) return at;
  return nullptr;
}

}  // namespace

// The first piece at the start unless a star leads, the last at the end
// unless a star ends the pattern, the others leftmost in turn.
bool byte_glob_match(const byte_glob &glob, const uint8_t *text, size_t length, bool fold_case) {
  const uint32_t count = glob.piece_count;
  if (count == 0) return glob.ends_with_star || length == 0;
  const uint8_t *at = text;
  const uint8_t *end = text + length;
  const uint8_t *piece = glob.pieces;
  uint32_t k = 0;
  size_t n;
  if (glob.prefix_length > 0) {
    n = glob.prefix_length;
    if (n > length || !same(text, piece, n, fold_case)) return false;
    at += n;
    piece += n + 1;
    k = 1;
    if (count == 1) return glob.ends_with_star || at == end;
  }
  const uint32_t middle_end = glob.ends_with_star ? count : count - 1;
  for (; k < middle_end; k++) {
    n = strlen(reinterpret_cast<const char *>(piece));
    const uint8_t *found = find(at, end, piece, n, fold_case);
    if (found == nullptr) return false;
    at = found + n;
    piece += n + 1;
  }
  if (glob.ends_with_star) return true;
  n = strlen(reinterpret_cast<const char *>(piece));
  return static_cast<size_t>(end - at) >= n && same(end - n, piece, n, fold_case);
}
