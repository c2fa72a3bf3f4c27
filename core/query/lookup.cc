#include "core/query/lookup.h"

#include <cstdlib>
#include <cstring>
#include <fnmatch.h>

#include "core/names/names.h"
#include "core/support/byte_glob.h"
#include "core/support/ordered_pool.h"

// True when TEXT holds a wildcard character ("*", "?" or "[").
static bool is_wildcard(const char *text) { return strpbrk(text, "*?[") != nullptr; }

namespace {

// How common byte B is in the names of source code, roughly: letters in
// the order of their use, the underscore and digits among the most used,
// other bytes rare.  Only the order matters.
int byte_commonness(uint8_t b) {
  static const char order[] = "_etarinsocldupmfghbxvwkyqzj";
  if (b >= 'a' && b <= 'z') return 40 - static_cast<int>(strchr(order, b) - order);
  if (b == '_') return 40;
  if (b >= '0' && b <= '9') return 30;
  if (b >= 'A' && b <= 'Z') return 20;
  return 0;
}

// Finds NEEDLE[0..LENGTH) in [FROM, TO): memchr runs for the needle's least
// common byte, and each place it stops is compared whole.  Far faster over
// a block of names than a general search, whose work is per byte.
const uint8_t *find_piece(const uint8_t *from, const uint8_t *to, const uint8_t *needle,
                          uint32_t length) {
  uint32_t rare = 0;
  for (uint32_t k = 1; k < length; k++)
    if (byte_commonness(needle[k]) < byte_commonness(needle[rare])) rare = k;
  const uint8_t *p = from + rare;
  while (to - p >= static_cast<ptrdiff_t>(length - rare)) {
    const void *hit = memchr(p, needle[rare], static_cast<size_t>(to - p) - (length - rare - 1));
    if (hit == nullptr) return nullptr;
    const uint8_t *start = static_cast<const uint8_t *>(hit) - rare;
    if (memcmp(start, needle, length) == 0) return start;
    p = static_cast<const uint8_t *>(hit) + 1;
  }
  return nullptr;
}

}  // namespace

namespace {

// One part of a selection: the tokens [LO, HI), checked and judged on a
// worker with a view of its own, the ones that match collected in order.
struct select_part : pool_slot {
  uint32_t lo = 0, hi = 0;
  token_index_view view{};
  grow_array<uint32_t> found;
  bool sound = true;
};

struct selection {
  token_index_view *view;
  const char *argument;
  const byte_glob *plan;
  bool search;    // for the plan's needle, judging only the texts it is in
  uint32_t lo, hi, part_count;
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
  // Each text is followed by its NUL.
  *match = s.plan->by_bytes ? byte_glob_match(*s.plan, t, n)
                      : fnmatch(s.argument, reinterpret_cast<const char *>(t), 0) == 0;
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
  bool match = false;
  if (!s.search) {
    for (uint32_t i = lo; i < hi; i++) {
      judge(s, part, i, true, &match);
      if (match) part->found.push(i);
    }
    return;
  }
  const uint8_t *needle = s.plan->pieces + s.plan->needle;
  const uint32_t last = load_u32(view->text_offsets + 4 * static_cast<uint64_t>(hi));
  uint32_t from = lo;
  while (from < hi) {
    const uint32_t at = load_u32(view->text_offsets + 4 * static_cast<uint64_t>(from));
    const uint8_t *found =
        find_piece(view->texts + at, view->texts + last, needle, s.plan->needle_length);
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
      const uint64_t span = s->hi - s->lo;
      part->lo = s->lo + static_cast<uint32_t>(span * job / s->part_count);
      part->hi = s->lo + static_cast<uint32_t>(span * (job + 1) / s->part_count);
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

bool select_tokens(token_index_view *view, const char *argument, bool fixed,
                   token_found_fn each, void *context, int jobs) {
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
  grow_array<uint8_t> room;
  room.reserve(byte_glob_room(argument));
  byte_glob plan;
  byte_glob_plan(argument, false, room.items, &plan);
  // A literal start narrows the table to the range of texts that begin
  // with it.
  uint32_t lo = 0, hi = view->token_count;
  if (plan.prefix_length > view->texts_length) return true;
  if (plan.prefix_length > 0 &&
      !token_prefix_range(view, plan.pieces, plan.prefix_length, &lo, &hi))
    return false;
  if (lo == hi) return true;

  selection s;
  s.view = view;
  s.argument = argument;
  s.plan = &plan;
  // A piece of three bytes or more beyond the prefix is rare enough among
  // the texts that searching the block for it beats judging every text.
  s.search = plan.needle_length >= 3 && plan.needle_length > plan.prefix_length;
  s.lo = lo;
  s.hi = hi;
  s.part_count = (hi - lo + tokens_per_part - 1) / tokens_per_part;
  pool_user user = selection_pool;
  user.context = &s;
  const size_t workers = pool_workers(jobs, s.part_count);
  const size_t ring = pool_ring_size(user, workers);
  s.parts = new select_part[ring];
  run_in_order(user, s.part_count, workers);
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
