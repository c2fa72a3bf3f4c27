#include "ozfiles/query.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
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

// Any other pattern of literals and stars is matched by bytes too.
static void compile_wildcard(const char *pattern, name_pattern *out) {
  out->glob_room = static_cast<uint8_t *>(alloc_or_exit(byte_glob_room(pattern)));
  byte_glob_plan(pattern, false, out->glob_room, &out->glob);
}

void compile_pattern(const char *pattern, bool direct, name_pattern *out) {
  *out = {match_wildcard, pattern, nullptr, 0, {}, nullptr};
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
  bool trailed = false;  // stars after the literal, and nothing else
  for (; *p != '\0'; p++) {
    char c = *p;
    if (c == '*') {
      const char *q = p;
      while (*q == '*') q++;
      if (*q == '\0' && n != 0) {
        trailed = true;
        break;
      }
    }
    if (c == '*' || c == '?' || c == '[') {
      free(literal);
      compile_wildcard(pattern, out);
      return;
    }
    if (c == '\\') {
      // A lone backslash at the end quotes nothing; leave its meaning to
      // fnmatch.
      if (p[1] == '\0') {
        free(literal);
        compile_wildcard(pattern, out);
        return;
      }
      c = *++p;
    }
    literal[n++] = c;
  }
  literal[n] = '\0';
  out->shape = starred ? (trailed ? match_infix : match_suffix)
                       : (trailed ? match_prefix : match_literal);
  out->literal = literal;
  out->length = n;
}

void free_pattern(name_pattern *p) {
  free(p->literal);
  free(p->glob_room);
  p->literal = nullptr;
  p->glob_room = nullptr;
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
    case match_prefix: {
      if (total < p.length) return false;
      if (t.head_length >= p.length) return memcmp(t.head, p.literal, p.length) == 0;
      return memcmp(t.head, p.literal, t.head_length) == 0 &&
             memcmp(t.tail, p.literal + t.head_length, p.length - t.head_length) == 0;
    }
    case match_infix:
      if (total < p.length) return false;
      if (!*joined) break;
      return memmem(scratch->data, scratch->length, p.literal, p.length) != nullptr;
    case match_wildcard:
      break;
  }
  if (!*joined) {
    scratch->clear();
    scratch->append(t.head, t.head_length);
    scratch->append(t.tail, t.tail_length);
    *joined = true;
  }
  if (p.shape == match_infix)
    return memmem(scratch->data, scratch->length, p.literal, p.length) != nullptr;
  if (p.glob.by_bytes)
    return byte_glob_match(p.glob, reinterpret_cast<const uint8_t *>(scratch->data),
                           scratch->length);
  return fnmatch(p.pattern, scratch->data, 0) == 0;
}

namespace {
struct compiled {
  grow_array<name_pattern> list;
  compiled(char *const *patterns) {
    bool direct = locale_compares_bytes();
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

namespace {

// What a pattern tells of the members that can match it, through the name
// index: the end of their own names, or a run of whole directory names on
// their chain.  USABLE false: it tells nothing, and every member is tried.
struct pattern_lead {
  bool usable = false;
  const char *tail = nullptr;  // the member's own name ends with these bytes
  size_t tail_length = 0;
  const char *dirs = nullptr;  // components, "/" between, on the member's chain
  size_t dirs_length = 0;
};

// The whole components of LITERAL (of LENGTH bytes) between its first "/"
// (its start when AT_START) and its last, when there is one at least and
// none is empty, "." or "..": a name holds those only as the texts of the
// steps up, which no directory of the table is.
bool components_in(const char *literal, size_t length, bool at_start, pattern_lead *lead) {
  const char *first = static_cast<const char *>(memchr(literal, '/', length));
  const char *last = static_cast<const char *>(memrchr(literal, '/', length));
  if (first == nullptr) return false;
  const char *from = at_start ? literal : first + 1;
  if (last <= from) return false;
  for (const char *c = from; c < last;) {
    const char *e = static_cast<const char *>(memchr(c, '/', static_cast<size_t>(last - c)));
    if (e == nullptr) e = last;
    size_t n = static_cast<size_t>(e - c);
    if (n == 0 || (c[0] == '.' && (n == 1 || (n == 2 && c[1] == '.')))) return false;
    c = e + 1;
  }
  lead->usable = true;
  lead->dirs = from;
  lead->dirs_length = static_cast<size_t>(last - from);
  return true;
}

pattern_lead lead_of(const name_pattern &p) {
  pattern_lead lead;
  switch (p.shape) {
    case match_anything: break;
    case match_literal:
    case match_suffix: {
      // The text ends with the member's own name, so with the literal's
      // last component (the whole literal when it has no "/").
      const char *slash = static_cast<const char *>(memrchr(p.literal, '/', p.length));
      lead.usable = true;
      lead.tail = slash != nullptr ? slash + 1 : p.literal;
      lead.tail_length = p.length - static_cast<size_t>(lead.tail - p.literal);
      break;
    }
    case match_prefix: components_in(p.literal, p.length, true, &lead); break;
    case match_infix: components_in(p.literal, p.length, false, &lead); break;
    case match_wildcard: {
      // The longest run of directory names among its literal runs; a
      // bracket or a backslash is left to fnmatch, every member tried.
      const char *s = p.pattern;
      if (strpbrk(s, "[\\") != nullptr) break;
      pattern_lead best;
      for (const char *run = s; *run != '\0';) {
        size_t n = strcspn(run, "*?");
        pattern_lead here;
        if (n != 0 && components_in(run, n, run == s, &here) &&
            (!best.usable || here.dirs_length > best.dirs_length))
          best = here;
        run += n;
        run += strspn(run, "*?");
      }
      lead = best;
      break;
    }
  }
  return lead;
}

void mark(uint64_t *marks, uint32_t member) { marks[member / 64] |= uint64_t{1} << (member % 64); }

// Marks the members below every directory whose chain ends with LEAD's
// components.
bool mark_below(const name_index_view &v, const pattern_lead &lead, uint64_t *marks,
                db_fault *fault) {
  const char *end = lead.dirs + lead.dirs_length;
  const char *last = static_cast<const char *>(memrchr(lead.dirs, '/', lead.dirs_length));
  const char *name = last != nullptr ? last + 1 : lead.dirs;
  uint32_t first, stop;
  if (!index_find_dirs(v, reinterpret_cast<const uint8_t *>(name),
                       static_cast<size_t>(end - name), false, 0, &first, &stop, fault))
    return false;
  for (uint32_t r = first; r < stop; r++) {
    uint32_t entry;
    name_entry e;
    if (!index_dir_at(v, r, &entry, fault) || !index_entry(v, entry, &e, fault)) return false;
    // The components before, each the name of the directory above.
    bool chain = true;
    for (const char *at = name; chain && at != lead.dirs;) {
      const char *before_end = at - 1;  // the "/" before AT
      const char *before =
          static_cast<const char *>(memrchr(lead.dirs, '/', static_cast<size_t>(before_end - lead.dirs)));
      before = before != nullptr ? before + 1 : lead.dirs;
      if (e.parent == e.index || !index_entry(v, e.parent, &e, fault)) {
        if (fault->code != db_fault_code::none) return false;
        chain = false;
        break;
      }
      const size_t n = static_cast<size_t>(before_end - before);
      chain = e.length == n && memcmp(e.name, before, n) == 0;
      at = before;
    }
    if (!chain) continue;
    uint32_t from, to;
    if (!index_dir_members(v, r, &from, &to, fault)) return false;
    for (uint32_t p = from; p < to; p++) {
      uint32_t member;
      if (!index_tree_member(v, p, &member, fault)) return false;
      mark(marks, member);
    }
  }
  return true;
}

}  // namespace

void match_table(name_table *table, char *const *patterns, name_texts *texts,
                 grow_array<listed_name> *out) {
  compiled c(patterns);
  text_buffer scratch;
  const uint32_t count = table->member_count;
  bool every = !table->indexed || !locale_compares_bytes();
  grow_array<pattern_lead> leads;
  for (size_t i = 0; i < c.list.count && !every; i++) {
    leads.push(lead_of(c.list[i]));
    every = !leads[i].usable;
  }
  if (every) {
    for (uint32_t k = 0; k < count; k++) {
      listed_name n = table_member(table, k);
      if (c.match(texts->text(n), &scratch)) out->push(n);
    }
    return;
  }
  // The members some pattern may match, one bit each; then those in member
  // order, each tried as every member would be.
  const size_t words = count / 64 + 1;
  auto *marks = static_cast<uint64_t *>(alloc_or_exit(checked_size(words, sizeof(uint64_t))));
  memset(marks, 0, words * sizeof(uint64_t));
  db_fault *fault = &table->fault;
  for (size_t i = 0; i < leads.count; i++) {
    const pattern_lead &l = leads[i];
    bool sound = l.tail != nullptr
                     ? index_mark_ending(table->index, reinterpret_cast<const uint8_t *>(l.tail),
                                         l.tail_length, marks, fault)
                     : mark_below(table->index, l, marks, fault);
    if (!sound) refuse_table_fault(table);
  }
  for (size_t w = 0; w < words; w++) {
    for (uint64_t bits = marks[w]; bits != 0; bits &= bits - 1) {
      uint32_t k = static_cast<uint32_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(bits)));
      listed_name n = table_member(table, k);
      if (c.match(texts->text(n), &scratch)) out->push(n);
    }
  }
  free(marks);
}
