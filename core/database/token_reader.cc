#include <algorithm>
#include <cstring>

#include "core/database/token_section.h"
#include "core/support/varint.h"

const char *token_fault_text(token_fault fault) {
  switch (fault) {
    case token_fault::none: return "no fault";
    case token_fault::header_cut: return "the file ends inside its header";
    case token_fault::header_length: return "its header length is too small";
    case token_fault::member_count:
      return "its member count differs from the file-name table's";
    case token_fault::section_cut: return "its tables reach past the end of the file";
    case token_fault::text_offsets: return "a token text offset is out of range";
    case token_fault::text_order: return "the token texts are not in order";
    case token_fault::posting_offsets: return "a member list offset is out of range";
    case token_fault::posting_list: return "a member list is malformed";
    case token_fault::settings: return "a scanner settings record is malformed";
    case token_fault::member_setting: return "a member names no scanner settings";
    case token_fault::build_record: return "its build record is malformed";
    case token_fault::member_status: return "a member status is malformed";
  }
  return "unknown fault";
}

token_index_status read_token_header(const uint8_t *s, uint64_t available,
                                     uint32_t member_count, token_index_view *view,
                                     token_blocks *blocks) {
  *view = token_index_view{};
  if (available < sizeof token_signature ||
      memcmp(s, token_signature, sizeof token_signature) != 0)
    return token_index_status::absent;
  if (available < 12) {
    token_fail(view, token_fault::header_cut);
    return token_index_status::damaged;
  }
  view->version = load_u32(s + 8);
  if (view->version != 1 && view->version != 2) return token_index_status::unknown_version;
  const uint32_t least_header = view->version == 1 ? token_header_bytes : token_header_bytes_v2;
  if (available < least_header) {
    token_fail(view, token_fault::header_cut);
    return token_index_status::damaged;
  }
  uint32_t header_length = load_u32(s + 12);
  view->member_count = load_u32(s + 16);
  view->setting_count = load_u32(s + 20);
  view->token_count = load_u32(s + 24);
  view->settings_length = load_u32(s + 28);
  view->texts_length = load_u32(s + 32);
  view->postings_length = load_u32(s + 36);
  if (header_length < least_header) {
    token_fail(view, token_fault::header_length);
    return token_index_status::damaged;
  }
  if (view->member_count != member_count) {
    token_fail(view, token_fault::member_count);
    return token_index_status::damaged;
  }

  // Every block's place follows from the lengths before it; 64 bits hold
  // the sum of any values the header can give.
  uint64_t offsets_bytes = 4 * (static_cast<uint64_t>(view->token_count) + 1);
  token_blocks &b = *blocks;
  b.settings = header_length;
  b.member_settings = b.settings + view->settings_length;
  b.text_offsets = b.member_settings + 4 * static_cast<uint64_t>(view->member_count);
  b.texts = b.text_offsets + offsets_bytes;
  b.posting_offsets = b.texts + view->texts_length;
  b.postings = b.posting_offsets + offsets_bytes;
  b.build_record = b.statuses = b.end = b.postings + view->postings_length;
  if (view->version == 2) {
    view->build_record_length = load_u32(s + 48);
    view->positions_offset = load_u64(s + 52);
    b.statuses = b.build_record + view->build_record_length;
    b.end = b.statuses + member_status_bytes * static_cast<uint64_t>(view->member_count);
  }
  if (b.end > available) {
    token_fail(view, token_fault::section_cut);
    return token_index_status::damaged;
  }
  return token_index_status::ok;
}

token_index_status open_token_index(const uint8_t *file, size_t size,
                                    uint32_t section_offset,
                                    uint32_t member_count,
                                    token_index_view *view) {
  *view = token_index_view{};
  if (section_offset == 0 || section_offset > size) return token_index_status::absent;
  const uint8_t *s = file + section_offset;
  token_blocks b;
  token_index_status status = read_token_header(s, size - section_offset, member_count, view, &b);
  if (status != token_index_status::ok) return status;
  view->settings = s + b.settings;
  view->member_settings = s + b.member_settings;
  view->text_offsets = s + b.text_offsets;
  view->texts = s + b.texts;
  view->posting_offsets = s + b.posting_offsets;
  view->postings = s + b.postings;
  if (view->version == 2) {
    view->build_record = s + b.build_record;
    view->statuses = s + b.statuses;
    // Every build record begins with the version string that wrote it: a
    // length that leaves it out would have the statuses read from other
    // bytes, and every member taken for changed.
    if (view->build_record_length == 0 ||
        memchr(view->build_record, 0, view->build_record_length) == nullptr) {
      token_fail(view, token_fault::build_record);
      return token_index_status::damaged;
    }
  }

  // The ends of both offset tables are cheap to check once.
  if (load_u32(view->text_offsets) != 0 ||
      load_u32(view->text_offsets + 4 * static_cast<uint64_t>(view->token_count)) !=
          view->texts_length) {
    token_fail(view, token_fault::text_offsets);
    return token_index_status::damaged;
  }
  if (load_u32(view->posting_offsets) != 0 ||
      load_u32(view->posting_offsets + 4 * static_cast<uint64_t>(view->token_count)) !=
          view->postings_length) {
    token_fail(view, token_fault::posting_offsets);
    return token_index_status::damaged;
  }
  return token_index_status::ok;
}

bool token_text(token_index_view *view, uint32_t i, const uint8_t **text,
                uint32_t *length) {
  const uint8_t *t;
  uint32_t n;
  if (!token_text_bytes(view, i, &t, &n)) return false;
  // Every text ends with a NUL and holds none, and the one before it ends
  // right where it begins: an offset that was moved, to the middle of a
  // text or onto another text's start, breaks one of these.
  if ((t > view->texts && t[-1] != 0) || (n > 0 && memchr(t, 0, n) != nullptr))
    return token_fail(view, token_fault::text_offsets);
  *text = t;
  *length = n;
  return true;
}

int compare_token_texts(const uint8_t *a, uint32_t a_length, const uint8_t *b,
                        uint32_t b_length) {
  uint32_t n = a_length < b_length ? a_length : b_length;
  int c = n ? memcmp(a, b, n) : 0;
  if (c != 0) return c;
  return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
}

// True when token I's text lies strictly between its neighbours' (those
// that exist): a probe that meets texts out of order must not steer the
// search.
static bool in_order_at(token_index_view *view, uint32_t i, const uint8_t *t, uint32_t n) {
  const uint8_t *other;
  uint32_t length;
  if (i > 0) {
    if (!token_text(view, i - 1, &other, &length)) return false;
    if (compare_token_texts(other, length, t, n) >= 0) return token_fail(view, token_fault::text_order);
  }
  if (i + 1 < view->token_count) {
    if (!token_text(view, i + 1, &other, &length)) return false;
    if (compare_token_texts(t, n, other, length) >= 0) return token_fail(view, token_fault::text_order);
  }
  return true;
}

bool find_token(token_index_view *view, const uint8_t *text, uint32_t length,
                uint32_t *found) {
  // Each probe is checked against its neighbours, so the search ends at the
  // place where the key belongs with the texts on both sides of it shown to
  // be in order: a key moved elsewhere by damage is reported, not missed.
  uint32_t lo = 0, hi = view->token_count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    const uint8_t *t;
    uint32_t n;
    if (!token_text(view, mid, &t, &n) || !in_order_at(view, mid, t, n)) return false;
    int c = compare_token_texts(t, n, text, length);
    if (c == 0) {
      *found = mid;
      return true;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  *found = UINT32_MAX;
  return true;
}

bool check_token_texts(token_index_view *view) {
  return check_token_range(view, 0, view->token_count);
}

bool check_token_range(token_index_view *view, uint32_t lo, uint32_t hi) {
  if (lo > hi || hi > view->token_count) return token_fail(view, token_fault::text_offsets);
  if (lo == hi) return true;
  const uint8_t *offsets = view->text_offsets;
  const uint8_t *texts = view->texts;
  const uint32_t first = load_u32(offsets + 4 * static_cast<uint64_t>(lo));
  // Each text must end with a NUL; with as many NULs in the range as texts,
  // none can hold one inside.  The text before the range ends right where
  // the range begins.
  uint32_t begin = first;
  for (uint32_t i = lo; i < hi; i++) {
    const uint32_t end = load_u32(offsets + 4 * (static_cast<uint64_t>(i) + 1));
    if (begin >= end || end > view->texts_length || texts[end - 1] != 0)
      return token_fail(view, token_fault::text_offsets);
    begin = end;
  }
  if ((first > 0 && texts[first - 1] != 0) ||
      static_cast<uint64_t>(std::count(texts + first, texts + begin, uint8_t{0})) != hi - lo)
    return token_fail(view, token_fault::text_offsets);
  // Compared with its NUL, the shorter of two texts orders before the
  // longer one it begins.
  uint32_t previous = first;
  uint32_t at = load_u32(offsets + 4 * (static_cast<uint64_t>(lo) + 1));
  for (uint32_t i = lo + 1; i < hi; i++) {
    const uint32_t end = load_u32(offsets + 4 * (static_cast<uint64_t>(i) + 1));
    const uint32_t shorter = std::min(at - previous, end - at);
    if (memcmp(texts + previous, texts + at, shorter) >= 0)
      return token_fail(view, token_fault::text_order);
    previous = at;
    at = end;
  }
  // And in order with the texts on both sides of the range.
  const uint8_t *t;
  uint32_t n;
  if (!token_text(view, lo, &t, &n) || !in_order_at(view, lo, t, n)) return false;
  if (hi - 1 != lo && (!token_text(view, hi - 1, &t, &n) || !in_order_at(view, hi - 1, t, n)))
    return false;
  return true;
}

// The first token at or after LO whose text is not before KEY (with ALL:
// not before every text that KEY begins), by a search whose every probe
// is checked against its neighbours, as find_token's are.
static bool first_not_before(token_index_view *view, const uint8_t *key, uint32_t length,
                             bool all, uint32_t lo, uint32_t *found) {
  uint32_t hi = view->token_count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const uint8_t *t;
    uint32_t n;
    if (!token_text(view, mid, &t, &n) || !in_order_at(view, mid, t, n)) return false;
    int c = compare_token_texts(t, n, key, length);
    if (all && n >= length && memcmp(t, key, length) == 0) c = -1;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  *found = lo;
  return true;
}

bool check_token_offsets(token_index_view *view, uint32_t lo, uint32_t hi) {
  if (lo > hi || hi > view->token_count) return token_fail(view, token_fault::text_offsets);
  const uint8_t *offsets = view->text_offsets;
  uint32_t begin = load_u32(offsets + 4 * static_cast<uint64_t>(lo));
  bool sound = true;
  // Without a branch per offset, which a table of millions would pay for.
  for (uint32_t i = lo; i < hi; i++) {
    const uint32_t end = load_u32(offsets + 4 * (static_cast<uint64_t>(i) + 1));
    sound &= begin < end;
    begin = end;
  }
  if (!sound || begin > view->texts_length) return token_fail(view, token_fault::text_offsets);
  return true;
}

bool token_prefix_range(token_index_view *view, const uint8_t *prefix, uint32_t length,
                        uint32_t *lo, uint32_t *hi) {
  if (!first_not_before(view, prefix, length, false, 0, lo) ||
      !first_not_before(view, prefix, length, true, *lo, hi))
    return false;
  return true;
}

uint32_t token_at_offset(const token_index_view *view, uint32_t lo, uint32_t hi, uint32_t offset) {
  // The last token of [LO, HI) that begins at or before OFFSET: the range's
  // offsets were checked to increase.
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (load_u32(view->text_offsets + 4 * static_cast<uint64_t>(mid)) <= offset)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

bool token_members(token_index_view *view, uint32_t i, member_fn each,
                   void *context, uint32_t *count) {
  member_list list;
  if (!token_member_list(view, i, &list)) return false;
  for (uint32_t member; member_list_next(&list, &member);)
    if (each != nullptr) each(context, member);
  if (!member_list_done(&list)) return token_fail(view, token_fault::posting_list);
  *count = list.count;
  return true;
}

// A NUL-terminated text at *P, inside [*P, END); *P moves past its NUL.
static bool take_text(const uint8_t **p, const uint8_t *end, const char **text) {
  const void *nul = memchr(*p, 0, static_cast<size_t>(end - *p));
  if (nul == nullptr) return false;
  *text = reinterpret_cast<const char *>(*p);
  *p = static_cast<const uint8_t *>(nul) + 1;
  return true;
}

// Reads the record at *P and moves past it.
static bool take_setting(const uint8_t **p, const uint8_t *end, token_setting *out) {
  if (!take_text(p, end, &out->language) || out->language[0] == '\0') return false;
  if (!varint_get(p, end, &out->word_count)) return false;
  out->words = reinterpret_cast<const char *>(*p);
  // Each word takes one byte at least, so the count is bounded by the bytes.
  for (uint32_t k = 0; k < out->word_count; k++) {
    const char *word;
    if (!take_text(p, end, &word)) return false;
  }
  return true;
}

bool check_token_settings(token_index_view *view, token_setting_starts *starts) {
  starts->at.clear();
  const uint8_t *p = view->settings;
  const uint8_t *end = view->settings + view->settings_length;
  token_setting setting;
  for (uint32_t k = 0; k < view->setting_count; k++) {
    // An entry only for a record read whole (three bytes at least): the
    // table grows with the block, whatever the header counts.
    uint32_t at = static_cast<uint32_t>(p - view->settings);
    if (!take_setting(&p, end, &setting)) return token_fail(view, token_fault::settings);
    starts->at.push(at);
  }
  if (p != end) return token_fail(view, token_fault::settings);
  for (uint32_t m = 0; m < view->member_count; m++)
    if (load_u32(view->member_settings + 4 * static_cast<uint64_t>(m)) >= view->setting_count)
      return token_fail(view, token_fault::member_setting);
  return true;
}

bool read_token_setting(token_index_view *view, const token_setting_starts *starts,
                        uint32_t index, token_setting *out) {
  if (index >= view->setting_count) return token_fail(view, token_fault::member_setting);
  // A record past the table's end is one the check could not read.
  if (index >= starts->at.count || starts->at[index] >= view->settings_length)
    return token_fail(view, token_fault::settings);
  const uint8_t *p = view->settings + starts->at[index];
  if (!take_setting(&p, view->settings + view->settings_length, out))
    return token_fail(view, token_fault::settings);
  out->number = index;
  return true;
}

bool member_token_setting(token_index_view *view, const token_setting_starts *starts,
                          uint32_t member, token_setting *out) {
  if (member >= view->member_count) return token_fail(view, token_fault::member_setting);
  return read_token_setting(
      view, starts, load_u32(view->member_settings + 4 * static_cast<uint64_t>(member)), out);
}

bool read_member_status(token_index_view *view, uint32_t member, member_status *out) {
  if (view->statuses == nullptr || member >= view->member_count) return false;
  const uint8_t *p = view->statuses + member_status_bytes * static_cast<uint64_t>(member);
  out->device = load_u64(p);
  out->inode = load_u64(p + 8);
  out->size = load_u64(p + 16);
  out->mtime_ns = static_cast<int64_t>(load_u64(p + 24));
  out->ctime_ns = static_cast<int64_t>(load_u64(p + 32));
  out->flags = load_u32(p + 40);
  if ((out->flags & ~uint32_t{MEMBER_STATUS_FLAGS}) != 0 || load_u32(p + 44) != 0)
    return token_fail(view, token_fault::member_status);
  return true;
}

void encode_member_status(const member_status &status, uint8_t out[member_status_bytes]) {
  store_u64(out, status.device);
  store_u64(out + 8, status.inode);
  store_u64(out + 16, status.size);
  store_u64(out + 24, static_cast<uint64_t>(status.mtime_ns));
  store_u64(out + 32, static_cast<uint64_t>(status.ctime_ns));
  store_u32(out + 40, status.flags);
  store_u32(out + 44, 0);
}
