#include "core/query/lookup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>

#include "core/names/names.h"
#include "core/query/token_regexp.h"
#include "core/support/byte_glob.h"
#include "core/support/ordered_pool.h"

// True when TEXT holds a wildcard character ("*", "?" or "[").
static bool is_wildcard(const char *text) { return strpbrk(text, "*?[") != nullptr; }

namespace {

uint8_t fold(uint8_t b) { return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b | 0x20) : b; }

bool same_bytes(const uint8_t *a, const uint8_t *b, uint32_t n, bool folded) {
  if (!folded) return memcmp(a, b, n) == 0;
  for (uint32_t k = 0; k < n; k++)
    if (fold(a[k]) != fold(b[k])) return false;
  return true;
}

// How common byte B is in the names of source code, roughly: letters in
// the order of their use, the underscore and digits among the most used,
// other bytes rare.  Only the order matters.  FOLDED: a letter stands for
// both its cases.
int byte_commonness(uint8_t b, bool folded) {
  static const char order[] = "_etarinsocldupmfghbxvwkyqzj";
  if (folded) b = fold(b);
  if (b >= 'a' && b <= 'z') return 40 - static_cast<int>(strchr(order, b) - order);
  if (b == '_') return 40;
  if (b >= '0' && b <= '9') return 30;
  if (b >= 'A' && b <= 'Z') return 20;
  return 0;
}

// A search for NEEDLE[0..LENGTH) up to TO, with FOLDED in either ASCII
// case: memchr runs for the needle's least common byte (for a letter under
// FOLDED, one run for each of its cases, taken in step), and each place
// they stop is compared whole.  Far faster over a block of names than a
// general search, whose work is per byte.  Each run's next stop is kept
// from one call to the next (FROM only grows), so that a run of a case
// that is rare is not made again from every match of the other.
struct piece_search {
  const uint8_t *needle;
  uint32_t length;
  bool folded;
  uint32_t rare = 0;
  uint8_t cases[2];
  const uint8_t *last;             // the rare byte's last place
  const uint8_t *next[2] = {};     // each run's next stop; null: none is left
  const uint8_t *searched[2] = {}; // where each run has looked from

  piece_search(const uint8_t *n, uint32_t l, const uint8_t *to, bool f)
      : needle(n), length(l), folded(f) {
    for (uint32_t k = 1; k < length; k++)
      if (byte_commonness(needle[k], folded) < byte_commonness(needle[rare], folded)) rare = k;
    cases[0] = folded ? fold(needle[rare]) : needle[rare];
    cases[1] = cases[0] >= 'a' && cases[0] <= 'z' && folded ? cases[0] & ~0x20 : cases[0];
    last = to - (length - rare);
  }

  void advance(int c, const uint8_t *at) {
    searched[c] = at;
    next[c] = at > last ? nullptr
                        : static_cast<const uint8_t *>(
                              memchr(at, cases[c], static_cast<size_t>(last - at) + 1));
  }

  // The first place of the needle in [FROM, TO).
  const uint8_t *find(const uint8_t *from) {
    const uint8_t *p = from + rare;
    const int runs = cases[1] != cases[0] ? 2 : 1;
    for (int c = 0; c < runs; c++)
      if (searched[c] == nullptr || (next[c] != nullptr && next[c] < p) ||
          (next[c] == nullptr && searched[c] > p))
        advance(c, p);
    for (;;) {
      int c = -1;
      for (int k = 0; k < runs; k++)
        if (next[k] != nullptr && (c < 0 || next[k] < next[c])) c = k;
      if (c < 0) return nullptr;
      const uint8_t *start = next[c] - rare;
      if (same_bytes(start, needle, length, folded)) return start;
      advance(c, next[c] + 1);
    }
  }
};

}  // namespace

namespace {

struct token_span {
  uint32_t lo, hi;
};

// One part of a selection: the tokens [LO, HI), checked and judged on a
// worker with a view of its own, the ones that match collected in order.
struct select_part : pool_slot {
  uint32_t lo = 0, hi = 0;
  token_index_view view{};
  grow_array<uint32_t> found;
  text_buffer folded;  // a text folded to lower case, for fnmatch
  token_regexp *regexp = nullptr;  // this slot's own copy, made on first use
  bool sound = true;

  select_part() = default;
  select_part(const select_part &) = delete;
  select_part &operator=(const select_part &) = delete;
  ~select_part() { free_token_regexp(regexp); }
};

struct selection {
  token_index_view *view;
  const char *argument;  // for fnmatch, folded to lower case under FOLDED
  const byte_glob *plan;
  const token_regexp *regexp = nullptr;  // judges in place of the pattern
  int64_t copy_memory = 0;  // the budget of each slot's copy of it
  const uint8_t *needle = nullptr;  // what a search looks for
  uint32_t needle_length = 0;
  bool search;    // for the needle, judging only the texts it is in
  bool by_bytes;  // byte_glob_match, not fnmatch
  bool folded;    // ASCII letters in either case
  grow_array<token_span> jobs;  // the tokens of each part, in increasing order
  select_part *parts;  // the pool's ring
  grow_array<uint32_t> found;
  token_index_view *faulty = nullptr;  // the first part, in order, that met damage
  token_index_view fault_view{};
};

// Judges token I of PART's view: true when it matches.
bool judge(const selection &s, select_part *part, uint32_t i, bool checked, bool *match) {
  token_index_view *view = &part->view;
  const uint8_t *t;
  uint32_t n;
  if (checked) {
    const uint32_t begin = load_u32(view->text_offsets + 4 * static_cast<uint64_t>(i));
    n = load_u32(view->text_offsets + 4 * (static_cast<uint64_t>(i) + 1)) - 1 - begin;
    t = view->texts + begin;
  } else if (!token_text(view, i, &t, &n)) {
    return false;
  }
  if (s.regexp != nullptr) {
    *match = token_regexp_matches(part->regexp != nullptr ? part->regexp : s.regexp, t, n);
  } else if (s.by_bytes) {
    *match = byte_glob_match(*s.plan, t, n, s.folded);
  } else if (s.folded) {
    part->folded.clear();
    part->folded.reserve(n);
    for (uint32_t k = 0; k < n; k++) part->folded.data[k] = static_cast<char>(fold(t[k]));
    part->folded.truncate(n);
    *match = fnmatch(s.argument, part->folded.data, 0) == 0;
  } else {
    // Each text is followed by its NUL.
    *match = fnmatch(s.argument, reinterpret_cast<const char *>(t), 0) == 0;
  }
  return true;
}

// The range is checked before its offsets are trusted: whole, or, for a
// search, only as far as finding which token holds a byte needs, each
// text met then checked as it is read (the others cannot match, sound or
// not).
void run_part(const selection &s, select_part *part) {
  token_index_view *view = &part->view;
  const uint32_t lo = part->lo, hi = part->hi;
  part->sound = s.search ? check_token_offsets(view, lo, hi) : check_token_range(view, lo, hi);
  if (!part->sound) return;
  // Without a copy of its own (no memory for one, or too little budget)
  // the slot shares the caller's expression, only slower.
  if (s.regexp != nullptr && part->regexp == nullptr)
    part->regexp = copy_token_regexp(s.regexp, s.copy_memory);
  bool match = false;
  if (!s.search) {
    for (uint32_t i = lo; i < hi; i++) {
      judge(s, part, i, true, &match);
      if (match) part->found.push(i);
    }
    return;
  }
  const uint32_t last = load_u32(view->text_offsets + 4 * static_cast<uint64_t>(hi));
  const uint32_t first = load_u32(view->text_offsets + 4 * static_cast<uint64_t>(lo));
  if (last - first < s.needle_length) return;
  piece_search search(s.needle, s.needle_length, view->texts + last, s.folded);
  uint32_t from = lo;
  while (from < hi) {
    const uint32_t at = load_u32(view->text_offsets + 4 * static_cast<uint64_t>(from));
    const uint8_t *found = search.find(view->texts + at);
    if (found == nullptr) break;
    const uint32_t i =
        token_at_offset(view, from, hi, static_cast<uint32_t>(found - view->texts));
    if (!judge(s, part, i, false, &match)) {
      part->sound = false;
      return;
    }
    if (match) part->found.push(i);
    from = i + 1;
  }
}

const pool_user selection_pool = {
    nullptr,
    [](void *context, size_t k) -> pool_slot * {
      return &static_cast<selection *>(context)->parts[k];
    },
    [](void *context, pool_slot *slot, size_t job) {
      auto *s = static_cast<selection *>(context);
      auto *part = static_cast<select_part *>(slot);
      part->lo = s->jobs[job].lo;
      part->hi = s->jobs[job].hi;
      part->view = *s->view;
      part->found.clear();
      part->sound = true;
    },
    [](void *context, pool_slot *slot, size_t) {
      run_part(*static_cast<selection *>(context), static_cast<select_part *>(slot));
    },
    [](void *context, pool_slot *slot) {
      auto *s = static_cast<selection *>(context);
      auto *part = static_cast<select_part *>(slot);
      if (s->faulty != nullptr) return;
      if (!part->sound) {
        s->fault_view = part->view;
        s->faulty = &s->fault_view;
        return;
      }
      for (size_t k = 0; k < part->found.count; k++) s->found.push(part->found[k]);
    },
    0,
    nullptr,
    nullptr,
};

// Tokens a part is given: enough that a worker's start costs little
// beside them.
#ifdef OZKIT_SMALL_SIZES
constexpr uint32_t tokens_per_part = 7;  // so that tests meet many parts
#else
constexpr uint32_t tokens_per_part = 1u << 16;
#endif

}  // namespace

static bool has_ascii_letter(const uint8_t *bytes, size_t length) {
  for (size_t k = 0; k < length; k++)
    if (((bytes[k] | 0x20) >= 'a' && (bytes[k] | 0x20) <= 'z')) return true;
  return false;
}

bool select_tokens(token_index_view *view, const char *argument, const select_options &how,
                   token_found_fn each, void *context) {
  byte_glob plan;
  grow_array<uint8_t> room;  // the plan's pieces
  const uint8_t *prefix = nullptr;  // the range of texts that begin with it is the table's
  uint32_t prefix_length = 0;       // part that can hold a match
  selection s;
  s.view = view;
  s.argument = argument;
  s.plan = &plan;
  s.regexp = how.regexp;
  s.folded = how.ignore_case && how.regexp == nullptr;
  s.by_bytes = true;
  text_buffer folded_argument;
  if (how.regexp != nullptr) {
    const regexp_literals l = token_regexp_literals(how.regexp);
    prefix = l.prefix;
    prefix_length = l.prefix_length;
    s.needle = l.needle;
    s.needle_length = l.needle_length;
    s.folded = l.folded;
  } else if (how.fixed || !is_wildcard(argument)) {
    const size_t length = strlen(argument);
    // No token is longer than the texts block; a longer argument is none.
    if (length > view->texts_length) return true;
    const auto *bytes = reinterpret_cast<const uint8_t *>(argument);
    if (!how.ignore_case || !has_ascii_letter(bytes, length)) {
      uint32_t found;
      if (!find_token(view, bytes, static_cast<uint32_t>(length), &found)) return false;
      if (found != UINT32_MAX) return each(context, found);
      return true;
    }
    // One piece that must fill the text: its start's case variants give
    // the ranges, as a wildcard's do.
    for (size_t k = 0; k < length; k++) room.push(bytes[k]);
    room.push(0);
    plan.pieces = room.items;
    plan.piece_count = 1;
    plan.prefix_length = plan.needle_length = static_cast<uint32_t>(length);
    plan.by_bytes = true;
    prefix = s.needle = plan.pieces;
    prefix_length = s.needle_length = plan.needle_length;
  } else {
    room.reserve(byte_glob_room(argument));
    byte_glob_plan(argument, false, room.items, &plan);
    prefix = plan.pieces;
    prefix_length = plan.prefix_length;
    s.needle = plan.pieces + plan.needle;
    s.needle_length = plan.needle_length;
    s.by_bytes = plan.by_bytes;
    if (how.ignore_case && !s.by_bytes) {
      folded_argument.clear();
      for (const char *p = argument; *p != '\0'; p++)
        folded_argument.append(static_cast<char>(fold(static_cast<uint8_t>(*p))));
      s.argument = folded_argument.data;
    }
  }
  if (prefix_length > view->texts_length) return true;
  // The ranges of the table that can hold a match: the texts that begin
  // with the prefix, or under a folded case with one of its case variants,
  // of as much of it as holds at most a few letters (each letter doubles
  // the searches; each range is small where the prefix is long).
  grow_array<token_span> ranges;
  if (prefix_length == 0) {
    ranges.push({0, view->token_count});
  } else if (!s.folded) {
    token_span r;
    if (!token_prefix_range(view, prefix, prefix_length, &r.lo, &r.hi)) return false;
    ranges.push(r);
  } else {
    constexpr unsigned most_letters = 6;
    uint32_t used = 0;
    unsigned letters = 0;
    for (; used < prefix_length; used++) {
      if (!has_ascii_letter(prefix + used, 1)) continue;
      if (letters == most_letters) break;
      letters++;
    }
    // In byte order, so that the ranges come in the table's order.
    grow_array<uint8_t> variant;
    for (uint32_t k = 0; k < used; k++) variant.push(fold(prefix[k]));
    for (uint32_t mask = 0; mask < (1u << letters); mask++) {
      // Bit b of MASK set: the b-th letter from the end is in lower case,
      // so that the masks count up in the variants' byte order.
      uint32_t bit = 0;
      for (uint32_t k = used; k-- > 0;) {
        if (!has_ascii_letter(prefix + k, 1)) continue;
        const uint8_t lower = fold(prefix[k]);
        variant[k] = (mask >> bit & 1) ? lower : static_cast<uint8_t>(lower & ~0x20);
        bit++;
      }
      token_span r;
      if (!token_prefix_range(view, variant.items, used, &r.lo, &r.hi)) return false;
      if (r.lo < r.hi) ranges.push(r);
    }
    prefix_length = used;
  }
  // A piece of three bytes or more beyond the prefix is rare enough among
  // the texts that searching the block for it beats judging every text.
  s.search = s.needle_length >= 3 && s.needle_length > prefix_length;
  for (size_t k = 0; k < ranges.count; k++)
    for (uint32_t lo = ranges[k].lo; lo < ranges[k].hi;) {
      const uint32_t hi = ranges[k].hi - lo > tokens_per_part ? lo + tokens_per_part : ranges[k].hi;
      s.jobs.push({lo, hi});
      lo = hi;
    }
  if (s.jobs.count == 0) return true;
  pool_user user = selection_pool;
  user.context = &s;
  const size_t workers = pool_workers(how.jobs, s.jobs.count);
  const size_t ring = pool_ring_size(user, workers);
  // The copies together take the expression's own budget (a mebibyte each
  // at least): token texts are short, and meet few states of an automaton.
  // One that needs more for its program shares the caller's.
  s.copy_memory = std::max<int64_t>(token_regexp_memory / static_cast<int64_t>(ring), 1 << 20);
  s.parts = new select_part[ring];
  run_in_order(user, s.jobs.count, workers);
  delete[] s.parts;
  if (s.faulty != nullptr) {
    view->fault = s.faulty->fault;
    return false;
  }
  // Given only once every part is read: a damaged table gives nothing.
  for (size_t k = 0; k < s.found.count; k++)
    if (!each(context, s.found[k])) return false;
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

bool changed_since_indexing(const struct stat &st, const struct timespec &written) {
  auto later = [&](const struct timespec &t) {
    return t.tv_sec > written.tv_sec || (t.tv_sec == written.tv_sec && t.tv_nsec > written.tv_nsec);
  };
  return later(st.st_mtim) || later(st.st_ctim);
}

bool differs_from_record(const struct stat &st, const member_status &was) {
  return !same_file(was, status_of(st));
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
