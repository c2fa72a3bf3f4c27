#include "core/database/token_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "core/database/positions.h"
#include "core/database/token_section.h"
#include "core/support/alloc.h"
#include "core/support/error.h"
#include "core/support/line_positions.h"
#include "core/support/ordered_pool.h"
#include "core/support/varint.h"

struct token_entry {
  uint32_t length;
  uint32_t last_member;  // one more than the member added last; 0 for none
  uint32_t count;        // members in the list
  uint32_t list_bytes;   // bytes of the list, its count not included
  uint32_t use_bytes;    // bytes of its use records (UINT32_MAX: more than the format holds)
  char text[];           // LENGTH bytes, then a NUL
};

#ifdef OZKIT_SMALL_SIZES
constexpr uint32_t token_table_size = 4;
#else
constexpr uint32_t token_table_size = 16384;
#endif

void token_slot_policy::too_large() {
  fatal_error(0, "more distinct tokens than the index can hold");
}

void token_builder_begin(token_index_builder *b) {
  b->parts = nullptr;
  b->part_count = 0;
  b->order = nullptr;
  b->order_keys = nullptr;
  b->lists = nullptr;
  b->finished = false;
  b->list_total = b->use_total = 0;
  b->texts.reset(token_table_size);
  b->entries.clear();
  b->held.clear();
  b->members.clear();
  b->held_starts.clear();
  arena_begin(&b->entry_arena);
  b->member = 0;
  b->texts_length = 0;
  b->member_settings.clear();
  b->settings.clear();
  b->setting_ends.clear();
  b->build_record.clear();
  b->statuses.clear();
  b->merged = false;
  b->merged_texts.clear();
  b->merged_text_offsets.clear();
  b->merged_lists.clear();
  b->merged_list_offsets.clear();
  b->progress = nullptr;
  b->progress_context = nullptr;
  b->positions = false;
  b->positions_flags = 0;
  b->definitions_generation = 0;
  b->use_first = b->use_last = nullptr;
  b->use_starts.clear();
  b->line_starts.clear();
  b->line_start_ends.clear();
  b->uses = nullptr;
  b->section_offset = 0;
  b->jobs = 1;
  b->write_ranges = 0;
  b->merged_positions = false;
  b->merged_uses.clear();
  b->merged_use_offsets.clear();
  b->merged_line_starts.clear();
  b->merged_line_start_ends.clear();
}

// How often the long loops tell how far they have come: a mask of the
// count of tokens, so that telling costs one test per token.
constexpr uint32_t progress_every = (1u << 16) - 1;

static void tell_progress(const token_index_builder *b, uint64_t done, uint64_t total) {
  if (b->progress != nullptr) b->progress(b->progress_context, done, total);
}

void token_builder_split(token_index_builder *b, size_t count) {
  if (count < 2 || count > max_parts) abort();
  b->parts = new token_index_builder[count];
  b->part_count = count;
  for (size_t i = 0; i < count; i++) {
    token_builder_begin(&b->parts[i]);
    b->parts[i].positions = b->positions;
  }
}

// Blocks of held use records are mapped from the system and given back
// to it whole: once laid out they are let go one by one while the copy
// grows, and memory the allocator kept for reuse would hold them twice
// all the same.  The bytes mapped for a block that holds SIZE bytes of
// records:
static size_t use_block_mapping(size_t size) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return checked_add(checked_add(offsetof(use_block, bytes), size), page - 1) / page * page;
}

static void free_use_block(use_block *k) { munmap(k, use_block_mapping(k->size)); }

static void free_use_blocks(token_index_builder *b) {
  for (use_block *k = b->use_first, *next; k != nullptr; k = next) {
    next = k->next;
    free_use_block(k);
  }
  b->use_first = b->use_last = nullptr;
}

void token_builder_end(token_index_builder *b) {
  for (size_t i = 0; i < b->part_count; i++) token_builder_end(&b->parts[i]);
  delete[] b->parts;
  b->parts = nullptr;
  b->part_count = 0;
  b->texts.release();
  b->entries.clear();
  b->held.clear();
  b->members.clear();
  b->held_starts.clear();
  arena_release(&b->entry_arena, nullptr);
  free(b->order);
  free(b->order_keys);
  free(b->lists);
  free(b->uses);
  b->uses = nullptr;
  free_use_blocks(b);
  b->use_starts.release();
  b->line_starts.release();
  b->line_start_ends.release();
  b->merged_positions = false;
  b->merged_uses.release();
  b->merged_use_offsets.release();
  b->merged_line_starts.release();
  b->merged_line_start_ends.release();
  b->order = nullptr;
  b->order_keys = nullptr;
  b->lists = nullptr;
  b->finished = false;
  b->merged = false;
  b->build_record.release();
  b->statuses.release();
  b->merged_texts.release();
  b->merged_text_offsets.release();
  b->merged_lists.release();
  b->merged_list_offsets.release();
}

uint32_t token_builder_setting(token_index_builder *b, const char *language,
                               char *const *words, int word_count) {
  text_buffer record;
  record.clear();
  record.append(language, strlen(language) + 1);
  uint8_t count[varint_max_bytes];
  record.append(reinterpret_cast<const char *>(count),
                varint_put(count, static_cast<uint32_t>(word_count)));
  for (int i = 0; i < word_count; i++) record.append(words[i], strlen(words[i]) + 1);

  // Records are few (one per map line with options, and one per language):
  // a walk over them finds an equal one.
  size_t at = 0;
  for (size_t k = 0; k < b->setting_ends.count; k++) {
    size_t end = b->setting_ends[k];
    if (end - at == record.length && memcmp(b->settings.data + at, record.data, record.length) == 0)
      return static_cast<uint32_t>(k);
    at = end;
  }
  b->settings.append(record.data, record.length);
  b->setting_ends.push(b->settings.length);
  return static_cast<uint32_t>(b->setting_ends.count - 1);
}

void token_builder_member(token_index_builder *b, uint32_t member, uint32_t setting) {
  b->member = member;
  b->member_settings.push(setting);
  b->members.push(member);
  b->held_starts.push(b->held.count);
  if (b->positions) b->use_starts.push({b->use_last, b->use_last ? b->use_last->used : 0});
}

void token_builder_line_starts(token_index_builder *b, const uint8_t *starts, size_t length) {
  b->line_starts.reserve(checked_add(b->line_starts.count, length));
  if (length) memcpy(b->line_starts.items + b->line_starts.count, starts, length);
  b->line_starts.count += length;
  b->line_start_ends.push(b->line_starts.count);
}

// The place among the members given of EARLIER, a member given before the
// one being scanned.  They were given in increasing order: it is found by
// halving.
static size_t earlier_member_place(const token_index_builder *b, uint32_t earlier) {
  const uint32_t *first = b->members.items, *last = first + b->members.count;
  const uint32_t *at = std::lower_bound(first, last, earlier);
  if (at == last || *at != earlier || earlier >= b->member)
    fatal_error(0, "a member repeated that was not given before");
  return static_cast<size_t>(at - first);
}

void token_builder_line_starts_of(token_index_builder *b, uint32_t earlier) {
  const size_t k = earlier_member_place(b, earlier);
  if (k >= b->line_start_ends.count) abort();
  const uint64_t from = k == 0 ? 0 : b->line_start_ends[k - 1];
  const uint64_t to = b->line_start_ends[k];
  // LINE_STARTS grows while it is read: by place, never by pointer.
  b->line_starts.reserve(checked_add(b->line_starts.count, static_cast<size_t>(to - from)));
  if (to != from)
    memcpy(b->line_starts.items + b->line_starts.count, b->line_starts.items + from,
           static_cast<size_t>(to - from));
  b->line_starts.count += static_cast<size_t>(to - from);
  b->line_start_ends.push(b->line_starts.count);
}

// The record a member without positions holds: no line.
static const uint8_t empty_use_record[1] = {0};

#ifdef OZKIT_SMALL_SIZES
constexpr size_t use_block_size = 8;
#else
constexpr size_t use_block_size = size_t{4} << 20;
#endif

// Appends USE[0..LENGTH) to the held records, in the last block or in a
// new one that holds it whole.
static void put_use(token_index_builder *b, const uint8_t *use, size_t length) {
  use_block *last = b->use_last;
  if (last == nullptr || length > last->size - last->used) {
    // The pages of a block are taken as they are first written.
    const size_t size = length > use_block_size ? length : use_block_size;
    void *at = mmap(nullptr, use_block_mapping(size), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) memory_exhausted();
    last = static_cast<use_block *>(at);
    last->next = nullptr;
    last->used = 0;
    last->size = size;
    (b->use_last ? b->use_last->next : b->use_first) = last;
    b->use_last = last;
  }
  memcpy(last->bytes + last->used, use, length);
  last->used += length;
}

// The held record at *AT, of *LENGTH bytes; moves *AT past it.  The
// records are ours, one per entry of HELD: one that is not there, or does
// not read, is a fault.
static const uint8_t *next_use(const token_index_builder *b, use_place *at, size_t *length) {
  if (at->block == nullptr) *at = {b->use_first, 0};
  while (at->block != nullptr && at->at == at->block->used) *at = {at->block->next, 0};
  if (at->block == nullptr) abort();
  const uint8_t *p = at->block->bytes + at->at;
  *length = use_record_length(p, at->block->bytes + at->block->used);
  if (*length == 0) abort();
  at->at += *length;
  return p;
}

// Puts the member being scanned on the list of text NUMBER (record E), once.
// With positions, USE[0..USE_LENGTH) is its use record, which follows the
// records held before it.
static void hold(token_index_builder *b, token_entry *e, uint32_t number,
                 const uint8_t *use = empty_use_record, size_t use_length = 1) {
  if (e->last_member == b->member + 1) return;
  if (b->positions) {
    put_use(b, use, use_length);
    e->use_bytes = use_length > UINT32_MAX - e->use_bytes ? UINT32_MAX
                                                          : e->use_bytes + static_cast<uint32_t>(use_length);
  }
  // The first member as it is, every later one as its gap from the one
  // before, less one: members only grow, so no gap is 0.
  uint32_t value = e->count == 0 ? b->member : b->member - e->last_member;
  e->list_bytes += static_cast<uint32_t>(varint_length(value));
  b->held.push(number);
  e->last_member = b->member + 1;
  e->count++;
}

void token_builder_add(token_index_builder *b, const char *text, size_t length, uint32_t hash,
                       const uint8_t *use, size_t use_length) {
  if (length > UINT32_MAX - 1)
    fatal_error(0, "a token of %zu bytes is longer than the index can hold", length);
  if (b->texts.slots == nullptr) fatal_error(0, "a token added to a sealed index");
  numbered_slot *at = b->texts.find(hash, [&](const numbered_slot &s) {
    if (s.hash != hash) return false;
    const token_entry *known = b->entries[s.number - 1];
    return known->length == length && memcmp(known->text, text, length) == 0;
  });
  token_entry *e;
  uint32_t number;
  if (at->number != 0) {
    number = at->number - 1;
    e = b->entries[number];
  } else {
    if (b->entries.count >= UINT32_MAX - 1)
      fatal_error(0, "more distinct tokens than the index can hold");
    e = static_cast<token_entry *>(
        arena_alloc(&b->entry_arena, offsetof(token_entry, text) + length + 1));
    e->length = static_cast<uint32_t>(length);
    e->last_member = 0;
    e->count = 0;
    e->list_bytes = 0;
    e->use_bytes = 0;
    memcpy(e->text, text, length);
    e->text[length] = '\0';
    number = static_cast<uint32_t>(b->entries.count);
    b->entries.push(e);
    b->texts_length += length + 1;  // each text is followed by its NUL
    b->texts.fill(at, {hash, static_cast<uint32_t>(b->entries.count)});
  }
  if (use == nullptr)
    hold(b, e, number);
  else
    hold(b, e, number, use, use_length);
}

void token_builder_repeat(token_index_builder *b, uint32_t earlier) {
  const size_t k = earlier_member_place(b, earlier);
  size_t from = b->held_starts[k];
  size_t to = k + 1 < b->held_starts.count ? b->held_starts[k + 1] : b->held.count;
  // HELD grows while it is read: by place, never by pointer.
  if (!b->positions) {
    for (size_t i = from; i < to; i++) hold(b, b->entries[b->held[i]], b->held[i]);
    return;
  }
  // EARLIER's records, read where they lie: blocks do not move as more
  // are held.
  use_place next = b->use_starts[k];
  for (size_t i = from; i < to; i++) {
    size_t n;
    const uint8_t *use = next_use(b, &next, &n);
    hold(b, b->entries[b->held[i]], b->held[i], use, n);
  }
}

void token_builder_seal(token_index_builder *b) {
  for (size_t i = 0; i < b->part_count; i++) token_builder_seal(&b->parts[i]);
  b->texts.release();
}

static uint64_t list_length(const token_entry *e) {
  return varint_length(e->count) + uint64_t{e->list_bytes};
}

// The builders that hold the texts: the parts, or B itself.
static size_t holder_count(const token_index_builder *b) {
  return b->part_count ? b->part_count : 1;
}
static const token_index_builder *holder(const token_index_builder *b, size_t i) {
  return b->part_count ? &b->parts[i] : b;
}

static uint64_t postings_length(const token_index_builder *b) {
  if (b->merged) return b->merged_lists.count;
  uint64_t n = 0;
  for (size_t h = 0; h < holder_count(b); h++) {
    const token_index_builder *part = holder(b, h);
    if (part->finished) {
      n += part->list_total;
      continue;
    }
    for (size_t i = 0; i < part->entries.count; i++) n += list_length(part->entries[i]);
  }
  return n;
}

static uint64_t token_count(const token_index_builder *b) {
  if (b->merged) return b->merged_text_offsets.count - 1;
  uint64_t n = 0;
  for (size_t h = 0; h < holder_count(b); h++) n += holder(b, h)->entries.count;
  return n;
}

static uint64_t texts_length(const token_index_builder *b) {
  if (b->merged) return b->merged_texts.count;
  uint64_t n = 0;
  for (size_t h = 0; h < holder_count(b); h++) n += holder(b, h)->texts_length;
  return n;
}

// Version 2's header and blocks after the lists, when there is a build record.
static uint32_t header_bytes(const token_index_builder *b) {
  return b->build_record.count ? token_header_bytes_v2 : token_header_bytes;
}
static uint64_t tail_bytes(const token_index_builder *b) {
  if (b->build_record.count == 0) return 0;
  return b->build_record.count + uint64_t{member_status_bytes} * b->member_settings.count;
}

bool token_section_size(token_index_builder *b, uint64_t *size, const char **problem) {
  uint64_t tokens = token_count(b);
  uint64_t lists = postings_length(b);
  uint64_t texts = texts_length(b);
  if (tokens >= UINT32_MAX) {
    *problem = "more distinct tokens than the index can hold";
    return false;
  }
  if (texts > UINT32_MAX) {
    *problem = "the token texts exceed 4 GiB";
    return false;
  }
  if (lists > UINT32_MAX) {
    *problem = "the member lists exceed 4 GiB";
    return false;
  }
  if (b->settings.length > UINT32_MAX) {
    *problem = "the scanner settings exceed 4 GiB";
    return false;
  }
  if (b->build_record.count > UINT32_MAX) {
    *problem = "the build record exceeds 4 GiB";
    return false;
  }
  *size = header_bytes(b) + b->settings.length + 4 * uint64_t{b->member_settings.count} +
          8 * (tokens + 1) + texts + lists + tail_bytes(b);
  return true;
}

static uint64_t key_of(const token_entry *e) {
  uint64_t key = 0;
  for (uint32_t k = 0; k < 8; k++)
    key = key << 8 | (k < e->length ? static_cast<unsigned char>(e->text[k]) : 0u);
  return key;
}

// Byte order of two texts whose first eight bytes make KA and KB: the
// number decides unless it is equal.
static bool text_before(uint64_t ka, const token_entry *a, uint64_t kb, const token_entry *b) {
  if (ka != kb) return ka < kb;
  return compare_token_texts(reinterpret_cast<const uint8_t *>(a->text), a->length,
                             reinterpret_cast<const uint8_t *>(b->text), b->length) < 0;
}

// Use records' bytes, where they lie.
struct record_bytes {
  const uint8_t *at;
  size_t length;
};

// Where a merge of the parts' sorted texts stands in one part: its next
// text, and the list bytes still to copy.
struct merge_head {
  const token_index_builder *from;
  size_t next;
  const uint8_t *list;
  const uint8_t *uses = nullptr;  // with positions, the records still to copy
};

// The head among HEADS[0..COUNT) whose next text comes first, with that
// text in *ENTRY; null when every part is done.
static merge_head *least_head(merge_head *heads, size_t count, const token_entry **entry) {
  merge_head *least = nullptr;
  for (size_t h = 0; h < count; h++) {
    merge_head &c = heads[h];
    if (c.next == c.from->entries.count) continue;
    const token_entry *x = c.from->entries[c.from->order[c.next]];
    if (least == nullptr ||
        text_before(c.from->order_keys[c.next], x, least->from->order_keys[least->next], *entry)) {
      least = &c;
      *entry = x;
    }
  }
  return least;
}

void token_builder_finish(token_index_builder *b) {
  if (b->finished) return;
  token_builder_seal(b);
  const size_t n = b->entries.count;
  token_entry *const *entries = b->entries.items;

  struct keyed {
    uint64_t key;
    uint32_t number;
  };
  auto *keys = static_cast<keyed *>(alloc_or_exit(checked_size(n ? n : 1, sizeof(keyed))));
  for (size_t i = 0; i < n; i++) keys[i] = {key_of(entries[i]), static_cast<uint32_t>(i)};
  std::sort(keys, keys + n, [entries](const keyed &x, const keyed &y) {
    return text_before(x.key, entries[x.number], y.key, entries[y.number]);
  });
  b->order = static_cast<uint32_t *>(alloc_or_exit(checked_size(n ? n : 1, sizeof(uint32_t))));
  b->order_keys = static_cast<uint64_t *>(alloc_or_exit(checked_size(n ? n : 1, sizeof(uint64_t))));
  for (size_t i = 0; i < n; i++) {
    b->order[i] = keys[i].number;
    b->order_keys[i] = keys[i].key;
  }
  free(keys);

  // Each text's use records, record after record in that order, and its
  // member list, list after list in the same order: where each text's run
  // begins, by record number, from the lengths counted as the tokens came
  // in; then the members met in turn, each put on its texts' runs at once,
  // so that each list comes out sorted, and each one's record beside it.
  // The records are laid out first, on their own, so that the blocks they
  // are read from go back before the lists take their room.
  uint64_t list_total = 0, use_total = 0;
  for (size_t i = 0; i < n; i++) {
    list_total += list_length(entries[i]);
    use_total += entries[i]->use_bytes;
  }
  b->list_total = list_total;
  b->use_total = use_total;
  // A sum past the format's limit is said when the size is asked for; the
  // records are then not laid out.  A text's count stops at UINT32_MAX, so
  // a sum that reaches it may stand for more.
  if (b->positions && use_total < UINT32_MAX) {
    b->uses = static_cast<uint8_t *>(alloc_or_exit(static_cast<size_t>(use_total ? use_total : 1)));
    auto *record_at = static_cast<uint32_t *>(alloc_or_exit(checked_size(n ? n : 1, sizeof(uint32_t))));
    uint32_t use_at = 0;
    for (size_t r = 0; r < n; r++) {
      record_at[b->order[r]] = use_at;
      use_at += entries[b->order[r]]->use_bytes;
    }
    // The held records are read once, in turn: each block goes back as
    // soon as it is read, so that the records are not held twice.
    use_place from{};
    for (size_t i = 0; i < b->held.count; i++) {
      uint32_t &to = record_at[b->held[i]];
      size_t length;
      const uint8_t *use = next_use(b, &from, &length);
      // The lengths counted while the tokens came in place every record:
      // one that would run past the end is a fault.
      if (length > use_total - to) abort();
      memcpy(b->uses + to, use, length);
      to += static_cast<uint32_t>(length);
      if (from.at == from.block->used && from.block == b->use_first) {
        b->use_first = from.block->next;
        if (b->use_first == nullptr) b->use_last = nullptr;
        free_use_block(from.block);
        from = {b->use_first, 0};
      }
    }
    if (b->use_first != nullptr) abort();  // a record held beyond the lists
    // Each text's records end where the next text's begin.
    use_at = 0;
    for (size_t r = 0; r < n; r++) {
      use_at += entries[b->order[r]]->use_bytes;
      if (record_at[b->order[r]] != use_at) abort();
    }
    free(record_at);
  }
  free_use_blocks(b);
  b->use_starts.release();

  // The first member as it is, every later one as its gap from the one
  // before, less one: members only grow, so no gap is 0.
  struct list_place {
    uint64_t at;    // where the next member goes in LISTS
    uint32_t last;  // one more than the member put last; 0 for none
  };
  b->lists = static_cast<uint8_t *>(alloc_or_exit(static_cast<size_t>(list_total ? list_total : 1)));
  auto *place = static_cast<list_place *>(alloc_or_exit(checked_size(n ? n : 1, sizeof(list_place))));
  uint64_t list_at = 0;
  for (size_t r = 0; r < n; r++) {
    const token_entry *e = entries[b->order[r]];
    place[b->order[r]] = {list_at + varint_put(b->lists + list_at, e->count), 0};
    list_at += list_length(e);
  }
  for (size_t k = 0; k < b->members.count; k++) {
    size_t end = k + 1 < b->held_starts.count ? b->held_starts[k + 1] : b->held.count;
    const uint32_t member = b->members[k];
    for (size_t i = b->held_starts[k]; i < end; i++) {
      list_place &to = place[b->held[i]];
      const uint32_t value = to.last == 0 ? member : member - to.last;
      // The lengths counted while the tokens came in place every list:
      // one that would run past the end is a fault.
      if (list_total - to.at < varint_max_bytes && varint_length(value) > list_total - to.at)
        abort();
      to.at += varint_put(b->lists + to.at, value);
      to.last = member + 1;
    }
  }
  // Each text's list ends where the next one's begins.
  list_at = 0;
  for (size_t r = 0; r < n; r++) {
    list_at += list_length(entries[b->order[r]]);
    if (place[b->order[r]].at != list_at) abort();
  }
  free(place);
  // What the lists were made from is no longer needed.
  b->held.release();
  b->finished = true;
}

// The list of entry E of the builder FROM, as token_builder_finish
// encoded it at *P, into MEMBERS; moves *P past it.  The builder wrote it
// itself, so a list that does not read back is a fault of ours.
static void decode_list(const uint8_t **p, const token_index_builder *from, const token_entry *e,
                        grow_array<uint32_t> *members) {
  // Every member of FROM's lists was given to it, the last one last.
  const auto member_count =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t{from->member} + 1, UINT32_MAX));
  member_list list;
  if (!member_list_begin(&list, *p, *p + list_length(e), member_count)) abort();
  for (uint32_t member; member_list_next(&list, &member);) members->push(member);
  if (!member_list_done(&list)) abort();
  *p = list.end;
}

// Each member's line starts, in member order: a kept member's from the old
// section, a member read from the builder.  False when the old section's
// are damaged.
static bool merge_line_starts(token_index_builder *b, positions_view *old_positions,
                              token_index_view *old, const uint32_t *renumber) {
  const size_t members = b->member_settings.count;
  grow_array<uint32_t> from_old;  // for each member, its old number, or UINT32_MAX
  from_old.reserve(members);
  from_old.count = members;
  for (size_t n = 0; n < members; n++) from_old[n] = UINT32_MAX;
  for (uint32_t o = 0; o < old->member_count; o++)
    if (renumber[o] != UINT32_MAX && renumber[o] < members) from_old[renumber[o]] = o;
  b->merged_line_starts.clear();
  b->merged_line_start_ends.clear();
  size_t k = 0;  // the next member read, among those the builder was given
  for (size_t n = 0; n < members; n++) {
    const uint8_t *from;
    size_t length;
    if (from_old[n] != UINT32_MAX) {
      const uint32_t o = from_old[n];
      const uint32_t begin = load_u32(old_positions->start_offsets + 4 * uint64_t{o});
      const uint32_t end = load_u32(old_positions->start_offsets + 4 * (uint64_t{o} + 1));
      if (begin > end || end > old_positions->starts_length) return false;
      from = old_positions->starts + begin;
      length = end - begin;
    } else {
      // Every member that is not kept was read, in order.
      if (k >= b->members.count || b->members[k] != n || k >= b->line_start_ends.count) abort();
      const uint64_t begin = k == 0 ? 0 : b->line_start_ends[k - 1];
      from = b->line_starts.items + begin;
      length = static_cast<size_t>(b->line_start_ends[k] - begin);
      k++;
    }
    b->merged_line_starts.reserve(checked_add(b->merged_line_starts.count, length));
    if (length) memcpy(b->merged_line_starts.items + b->merged_line_starts.count, from, length);
    b->merged_line_starts.count += length;
    b->merged_line_start_ends.push(b->merged_line_starts.count);
  }
  return true;
}


bool token_builder_merge(token_index_builder *b, token_index_view *old,
                         const uint32_t *renumber, const char **problem,
                         positions_view *old_positions) {
  const size_t holders = holder_count(b);
  for (size_t h = 0; h < holders; h++)
    token_builder_finish(const_cast<token_index_builder *>(holder(b, h)));
  grow_array<merge_head> heads;
  for (size_t h = 0; h < holders; h++)
    heads.push({holder(b, h), 0, holder(b, h)->lists, holder(b, h)->uses});
  // Positions follow the lists when both sides have them.  New records
  // that were not laid out outgrew the format, as a build says.
  const bool positions = b->positions && old_positions != nullptr;
  for (size_t h = 0; h < holders && positions; h++)
    if (holder(b, h)->uses == nullptr && holder(b, h)->entries.count != 0) {
      *problem = "the positions exceed 4 GiB";
      return false;
    }
  b->merged_uses.clear();
  b->merged_use_offsets.clear();
  grow_array<record_bytes> kept_uses, fresh_uses, both_uses;
  grow_array<uint32_t> kept, fresh, both;
  b->merged_texts.clear();
  b->merged_text_offsets.clear();
  b->merged_lists.clear();
  b->merged_list_offsets.clear();
  // Room for the most the blocks can take, at once: memory reserved and
  // never touched costs nothing, and no block is copied as it grows.  A list
  // that takes members from both sides is at most one count longer than the
  // two.
  uint64_t own_texts = 0, own_lists = 0, own_count = 0;
  for (size_t h = 0; h < holders; h++) {
    own_texts += holder(b, h)->texts_length;
    own_count += holder(b, h)->entries.count;
    for (size_t e = 0; e < holder(b, h)->entries.count; e++)
      own_lists += list_length(holder(b, h)->entries[e]);
  }
  const uint64_t most_tokens = own_count + old->token_count;
  if (most_tokens < UINT32_MAX && own_texts + old->texts_length <= UINT32_MAX) {
    b->merged_texts.reserve(static_cast<size_t>(own_texts + old->texts_length));
    b->merged_text_offsets.reserve(static_cast<size_t>(most_tokens + 1));
    b->merged_list_offsets.reserve(static_cast<size_t>(most_tokens + 1));
    b->merged_lists.reserve(static_cast<size_t>(
        std::min<uint64_t>(own_lists + old->postings_length + varint_max_bytes * own_count +
                               2 * varint_max_bytes,
                           uint64_t{UINT32_MAX})));
  }

  // Appends one text and the list of MEMBERS (increasing, at least one).
  auto emit_uses = [b](const grow_array<record_bytes> &records) {
    b->merged_use_offsets.push(static_cast<uint32_t>(b->merged_uses.count));
    for (size_t k = 0; k < records.count; k++) {
      b->merged_uses.reserve(checked_add(b->merged_uses.count, records[k].length));
      memcpy(b->merged_uses.items + b->merged_uses.count, records[k].at, records[k].length);
      b->merged_uses.count += records[k].length;
    }
  };
  auto emit = [b](const uint8_t *text, uint32_t length, const grow_array<uint32_t> &members) {
    b->merged_text_offsets.push(static_cast<uint32_t>(b->merged_texts.count));
    b->merged_list_offsets.push(static_cast<uint32_t>(b->merged_lists.count));
    b->merged_texts.reserve(checked_add(b->merged_texts.count, size_t{length} + 1));
    memcpy(b->merged_texts.items + b->merged_texts.count, text, length);
    b->merged_texts.items[b->merged_texts.count + length] = 0;
    b->merged_texts.count += size_t{length} + 1;
    b->merged_lists.reserve(
        checked_add(b->merged_lists.count, checked_size(members.count + 1, varint_max_bytes)));
    uint8_t *q = b->merged_lists.items + b->merged_lists.count;
    uint8_t *begin = q;
    q += varint_put(q, static_cast<uint32_t>(members.count));
    for (size_t k = 0; k < members.count; k++)
      q += varint_put(q, k == 0 ? members[k] : members[k] - members[k - 1] - 1);
    b->merged_lists.count += static_cast<size_t>(q - begin);
  };
  auto damaged = [problem]() {
    *problem = "the index it replaces is damaged";
    return false;
  };
  auto too_large = [&]() {
    if (b->merged_texts.count > UINT32_MAX) *problem = "the token texts exceed 4 GiB";
    else if (b->merged_lists.count > UINT32_MAX) *problem = "the member lists exceed 4 GiB";
    else if (b->merged_text_offsets.count >= UINT32_MAX)
      *problem = "more distinct tokens than the index can hold";
    else if (b->merged_uses.count > UINT32_MAX) *problem = "the positions exceed 4 GiB";
    else return false;
    return true;
  };

  // A list of old members that all keep their numbers is copied as it is.
  grow_array<uint8_t> same;
  same.reserve(old->member_count);
  for (uint32_t k = 0; k < old->member_count; k++) same.push(renumber[k] == k);
  kept.reserve(old->member_count);
  auto emit_copy = [b](const uint8_t *text, uint32_t length, const uint8_t *list, size_t n) {
    b->merged_text_offsets.push(static_cast<uint32_t>(b->merged_texts.count));
    b->merged_list_offsets.push(static_cast<uint32_t>(b->merged_lists.count));
    b->merged_texts.reserve(checked_add(b->merged_texts.count, size_t{length} + 1));
    memcpy(b->merged_texts.items + b->merged_texts.count, text, size_t{length} + 1);
    b->merged_texts.count += size_t{length} + 1;
    b->merged_lists.reserve(checked_add(b->merged_lists.count, n));
    memcpy(b->merged_lists.items + b->merged_lists.count, list, n);
    b->merged_lists.count += n;
  };

  uint32_t i = 0;
  tell_progress(b, 0, old->token_count);
  for (uint32_t turn = 0;; turn++) {
    if ((turn & progress_every) == 0 && turn != 0) tell_progress(b, i, old->token_count);
    const token_entry *e = nullptr;
    merge_head *least = least_head(heads.items, heads.count, &e);
    const bool have_old = i < old->token_count;
    if (least == nullptr && !have_old) break;
    // The old texts and lists were checked before, whole (their order, no
    // NUL inside a text), and are read through the reader's checks that
    // keep every read and copy inside them all the same.
    const uint8_t *old_text = nullptr;
    uint32_t old_length = 0;
    if (have_old && !token_text_bytes(old, i, &old_text, &old_length)) return damaged();
    int order = least == nullptr ? -1
                : !have_old
                    ? 1
                    : compare_token_texts(old_text, old_length,
                                          reinterpret_cast<const uint8_t *>(e->text), e->length);
    kept.clear();
    fresh.clear();
    kept_uses.clear();
    fresh_uses.clear();
    if (order <= 0) {
      member_list list;
      if (!token_member_list(old, i, &list)) return damaged();
      use_cursor uses;
      if (positions && !token_uses_begin(old_positions, i, list.count, &uses)) return damaged();
      const uint8_t *uses_begin = uses.at;
      bool unchanged = true;
      for (uint32_t member; member_list_next(&list, &member);) {
        unchanged = unchanged && same[member];
        record_bytes record{};
        if (positions) {
          record.at = uses.at;
          uint32_t lines;
          if (!use_record_begin(&uses, &lines) || !use_record_end(&uses)) return damaged();
          record.length = static_cast<size_t>(uses.at - record.at);
        }
        if (renumber[member] != UINT32_MAX) {
          kept.push(renumber[member]);
          if (positions) kept_uses.push(record);
        }
      }
      if (!member_list_done(&list)) return damaged();
      if (positions && !token_uses_done(&uses)) return damaged();
      i++;
      if (order < 0 && unchanged) {
        emit_copy(old_text, old_length, list.begin, static_cast<size_t>(list.end - list.begin));
        if (positions) {
          b->merged_use_offsets.push(static_cast<uint32_t>(b->merged_uses.count));
          const auto n = static_cast<size_t>(uses.at - uses_begin);
          b->merged_uses.reserve(checked_add(b->merged_uses.count, n));
          if (n) memcpy(b->merged_uses.items + b->merged_uses.count, uses_begin, n);
          b->merged_uses.count += n;
        }
        if (too_large()) return false;
        continue;
      }
    }
    if (order >= 0) {
      decode_list(&least->list, least->from, e, &fresh);
      if (positions) {
        // The holder laid out this text's records, one per member, in a
        // run of E's bytes: ours, so one that does not read is a fault.
        const uint8_t *at = least->uses, *end = least->uses + e->use_bytes;
        for (size_t k = 0; k < fresh.count; k++) {
          const size_t n = use_record_length(at, end);
          if (n == 0) abort();
          fresh_uses.push({at, n});
          at += n;
        }
        if (at != end) abort();
        least->uses = end;
      }
      least->next++;
    }
    const grow_array<uint32_t> *members = &kept;
    const grow_array<record_bytes> *records = &kept_uses;
    if (fresh.count != 0 && kept.count != 0) {
      // Two sets that share no member, each in order.
      both.clear();
      both_uses.clear();
      size_t x = 0, y = 0;
      while (x < kept.count || y < fresh.count) {
        const bool from_kept = y == fresh.count || (x < kept.count && kept[x] < fresh[y]);
        if (positions) both_uses.push(from_kept ? kept_uses[x] : fresh_uses[y]);
        both.push(from_kept ? kept[x++] : fresh[y++]);
      }
      members = &both;
      records = &both_uses;
    } else if (fresh.count != 0) {
      members = &fresh;
      records = &fresh_uses;
    }
    if (members->count == 0) continue;  // every member that held it is gone
    if (positions) emit_uses(*records);
    if (order <= 0)
      emit(old_text, old_length, *members);
    else
      emit(reinterpret_cast<const uint8_t *>(e->text), e->length, *members);
    if (too_large()) return false;
  }
  b->merged_text_offsets.push(static_cast<uint32_t>(b->merged_texts.count));
  b->merged_list_offsets.push(static_cast<uint32_t>(b->merged_lists.count));
  b->merged = true;
  if (positions) {
    b->merged_use_offsets.push(static_cast<uint32_t>(b->merged_uses.count));
    if (!merge_line_starts(b, old_positions, old, renumber)) return damaged();
    b->merged_positions = true;
  }
  tell_progress(b, old->token_count, old->token_count);
  return true;
}

// The bytes of every use record, all holders together.
static uint64_t uses_length(const token_index_builder *b) {
  uint64_t n = 0;
  for (size_t h = 0; h < holder_count(b); h++) {
    const token_index_builder *part = holder(b, h);
    if (part->finished) {
      n += part->use_total;
      continue;
    }
    for (size_t i = 0; i < part->entries.count; i++) n += part->entries[i]->use_bytes;
  }
  return n;
}

// Whether a positions section follows the token section: asked for, of a
// full build (every member given, in order, each with its line starts) in
// version 2.
static bool writes_positions(const token_index_builder *b) {
  if (!b->positions || b->build_record.count == 0) return false;
  if (b->merged) return b->merged_positions;
  const size_t members = b->member_settings.count;
  if (b->line_start_ends.count != members || b->members.count != members) return false;
  for (size_t i = 0; i < members; i++)
    if (b->members[i] != i) return false;
  return true;
}


bool positions_section_size(token_index_builder *b, uint64_t *size, const char **problem) {
  *size = 0;
  if (!writes_positions(b)) return true;
  const uint64_t uses = b->merged ? b->merged_uses.count : uses_length(b);
  const uint64_t starts = b->merged ? b->merged_line_starts.count : b->line_starts.count;
  if (uses >= UINT32_MAX) {  // see token_builder_finish
    *problem = "the positions exceed 4 GiB";
    return false;
  }
  if (starts > UINT32_MAX) {
    *problem = "the line starts exceed 4 GiB";
    return false;
  }
  *size = positions_header_bytes + 4 * (uint64_t{b->member_settings.count} + 1) + starts +
          4 * (token_count(b) + 1) + uses;
  return true;
}

// Version 2's blocks after the lists.
static void write_tail(const token_index_builder *b, FILE *out) {
  if (b->build_record.count == 0) return;
  fwrite(b->build_record.items, 1, b->build_record.count, out);
  uint8_t record[member_status_bytes];
  for (size_t m = 0; m < b->statuses.count; m++) {
    encode_member_status(b->statuses[m], record);
    fwrite(record, 1, sizeof record, out);
  }
}

// The positions section up to where each token's records begin, which
// the caller writes after it with the records: its header and each
// member's line starts.
static void write_positions_head(const token_index_builder *b, uint32_t tokens, uint32_t uses,
                                 FILE *out) {
  const grow_array<uint8_t> &starts = b->merged ? b->merged_line_starts : b->line_starts;
  const grow_array<uint64_t> &ends = b->merged ? b->merged_line_start_ends : b->line_start_ends;
  uint8_t header[positions_header_bytes] = {};
  memcpy(header, positions_signature, sizeof positions_signature);
  const auto members = static_cast<uint32_t>(b->member_settings.count);
  store_u32(header + 8, positions_version);
  store_u32(header + 12, positions_header_bytes);
  store_u32(header + 16, members);
  store_u32(header + 20, tokens);
  store_u32(header + 24, line_start_step);
  store_u32(header + 28, line_start_bytes);
  store_u32(header + 32, static_cast<uint32_t>(starts.count));
  store_u32(header + 36, uses);
  store_u32(header + 40, b->positions_flags);
  store_u32(header + 44, b->definitions_generation);
  fwrite(header, 1, sizeof header, out);
  uint8_t chunk[4096];
  size_t used = 0;
  for (uint32_t m = 0; m <= members; m++) {
    store_u32(chunk + used, m == 0 ? 0 : static_cast<uint32_t>(ends[m - 1]));
    used += 4;
    if (used == sizeof chunk || m == members) {
      fwrite(chunk, 1, used, out);
      used = 0;
    }
  }
  // An empty block may have no bytes to point at.
  if (starts.count) fwrite(starts.items, 1, starts.count, out);
}

// Bytes going out through a piece of a few pages, most of them a few at a
// time; told every few megabytes.
struct piece_writer {
  FILE *out;
  const token_index_builder *b;
  uint64_t whole;  // of the sections, which the telling stops at
  uint64_t done = 0, told = 0;
  size_t used = 0;
  uint8_t piece[1 << 16];

  void tell() {
    if (done - told < (uint64_t{8} << 20)) return;
    told = done;
    tell_progress(b, done < whole ? done : whole, whole);
  }
  void flush() {
    if (used) fwrite(piece, 1, used, out);
    done += used;
    used = 0;
    tell();
  }
  void put(const void *data, size_t n) {
    if (n > sizeof piece - used) {
      flush();
      if (n > sizeof piece) {
        fwrite(data, 1, n, out);
        done += n;
        tell();
        return;
      }
    }
    if (n) memcpy(piece + used, data, n);
    used += n;
  }
};

// ---- The blocks of a build, range after range --------------------------
//
// Each holder keeps its texts in byte order, and a text is held by one
// holder only: texts sampled from every holder cut the byte order into
// ranges, each a run of every holder's order, one after another.  Each
// range is merged, and each of its blocks laid out, on the worker pool, and
// the pieces go out in range order: the bytes are those of one pass over
// the whole, whatever the number of ranges or workers, and the section is
// never put together whole.

namespace {

// The blocks that come range after range, in the order they are written.
enum ranged_block : size_t { text_offsets, texts, list_offsets, lists, use_offsets, uses };

struct range_slot : pool_slot {
  size_t job = 0;
  grow_array<uint8_t> bytes;  // the job's piece of its block
  // The range's records, in the section's order: where each one's place
  // lies, then the records.
  grow_array<token_entry *const *> places;
  grow_array<const token_entry *> entries;
};

struct ranged_write {
  const token_index_builder *b = nullptr;
  size_t holders = 0, ranges = 0, blocks = 0;
  // (RANGES + 1) x HOLDERS: where range R begins in holder H's order.
  grow_array<size_t> cut;
  // RANGES + 1 each: where range R begins among the tokens, and in the
  // texts, the lists and the records; filled by the merge with each
  // range's own sizes first.
  grow_array<uint64_t> token_at, text_at, list_at, use_at;
  // RANGES x HOLDERS: where range R's lists and records begin in holder
  // H's, likewise.
  grow_array<uint64_t> holder_list_at, holder_use_at;
  uint8_t *token_holders = nullptr;  // per token in the section's order: its holder
  range_slot *slots = nullptr;
  piece_writer *w = nullptr;
  FILE *out = nullptr;
  uint32_t tokens = 0;
  bool positions = false;

  const token_index_builder *from(size_t h) const { return holder(b, h); }
  size_t cut_at(size_t r, size_t h) const { return cut[r * holders + h]; }
};

pool_slot *range_slot_of(void *context, size_t s) {
  return &static_cast<ranged_write *>(context)->slots[s];
}

void set_up_range(void *, pool_slot *slot, size_t job) {
  static_cast<range_slot *>(slot)->job = job;
}

// Merges range R of the holders: notes each token's holder, and sums what
// the range takes of each block and of each holder's lists and records.
void merge_range(void *context, pool_slot *slot, size_t) {
  auto *rw = static_cast<ranged_write *>(context);
  const size_t r = static_cast<range_slot *>(slot)->job, holders = rw->holders;
  size_t next[max_parts], end[max_parts];
  for (size_t h = 0; h < holders; h++) {
    next[h] = rw->cut_at(r, h);
    end[h] = rw->cut_at(r + 1, h);
  }
  uint64_t text_bytes = 0, list_bytes[max_parts] = {}, use_bytes[max_parts] = {};
  uint8_t *to = rw->token_holders + rw->token_at[r];
  for (;;) {
    size_t least = SIZE_MAX;
    uint64_t least_key = 0;
    const token_entry *e = nullptr;
    for (size_t h = 0; h < holders; h++) {
      if (next[h] == end[h]) continue;
      const token_index_builder *f = rw->from(h);
      const uint64_t key = f->order_keys[next[h]];
      if (least != SIZE_MAX && key > least_key) continue;
      const token_entry *x = f->entries[f->order[next[h]]];
      if (least == SIZE_MAX || text_before(key, x, least_key, e)) {
        least = h;
        least_key = key;
        e = x;
      }
    }
    if (least == SIZE_MAX) break;
    next[least]++;
    *to++ = static_cast<uint8_t>(least);
    text_bytes += e->length + 1;  // the record keeps the NUL after the text
    list_bytes[least] += list_length(e);
    use_bytes[least] += e->use_bytes;
  }
  rw->text_at[r] = text_bytes;
  rw->list_at[r] = rw->use_at[r] = 0;
  for (size_t h = 0; h < holders; h++) {
    rw->holder_list_at[r * holders + h] = list_bytes[h];
    rw->holder_use_at[r * holders + h] = use_bytes[h];
    rw->list_at[r] += list_bytes[h];
    rw->use_at[r] += use_bytes[h];
  }
}

void take_nothing(void *, pool_slot *) {}

// The records of range R in the section's order, into SLOT->entries: the
// place of each is fetched first, then the record, for they lie far apart.
void range_entries(const ranged_write *rw, size_t r, range_slot *slot) {
  size_t next[max_parts];
  for (size_t h = 0; h < rw->holders; h++) next[h] = rw->cut_at(r, h);
  const auto count = static_cast<size_t>(rw->token_at[r + 1] - rw->token_at[r]);
  const uint8_t *holders = rw->token_holders + rw->token_at[r];
  slot->places.reserve(count);
  slot->entries.reserve(count);
  slot->places.count = slot->entries.count = count;
  for (size_t i = 0; i < count; i++) {
    const token_index_builder *f = rw->from(holders[i]);
    token_entry *const *place = &f->entries.items[f->order[next[holders[i]]++]];
    __builtin_prefetch(place);
    slot->places[i] = place;
  }
  constexpr size_t ahead = 16;
  for (size_t i = 0; i < count && i < ahead; i++) __builtin_prefetch(*slot->places[i]);
  for (size_t i = 0; i < count; i++) {
    if (i + ahead < count) __builtin_prefetch(*slot->places[i + ahead]);
    slot->entries[i] = *slot->places[i];
  }
}

// Lays out block JOB / RANGES of range JOB % RANGES in the job's slot.
void lay_out_range(void *context, pool_slot *s, size_t) {
  auto *rw = static_cast<ranged_write *>(context);
  auto *slot = static_cast<range_slot *>(s);
  const size_t block = slot->job / rw->ranges, r = slot->job % rw->ranges;
  range_entries(rw, r, slot);
  const size_t count = slot->entries.count;
  const token_entry *const *entries = slot->entries.items;
  grow_array<uint8_t> &out = slot->bytes;
  out.clear();
  // The offsets of every token of the range, and after the last range's
  // the end of the block.
  auto offsets = [&](uint64_t at, uint64_t end, auto length_of) {
    const bool last = r + 1 == rw->ranges;
    out.reserve(4 * (count + last));
    for (size_t i = 0; i < count; i++) {
      store_u32(out.items + 4 * i, static_cast<uint32_t>(at));
      at += length_of(entries[i]);
    }
    if (last) store_u32(out.items + 4 * count, static_cast<uint32_t>(end));
    out.count = 4 * (count + last);
  };
  // The runs of each token, from its holder's block at the range's place.
  auto runs = [&](uint64_t bytes, const grow_array<uint64_t> &holder_at,
                  uint8_t *token_index_builder::*run, auto length_of) {
    uint64_t at[max_parts];
    for (size_t h = 0; h < rw->holders; h++) at[h] = holder_at[r * rw->holders + h];
    const uint8_t *holders = rw->token_holders + rw->token_at[r];
    out.reserve(static_cast<size_t>(bytes));
    uint8_t *q = out.items;
    for (size_t i = 0; i < count; i++) {
      const size_t n = length_of(entries[i]);
      if (n) memcpy(q, rw->from(holders[i])->*run + at[holders[i]], n);
      at[holders[i]] += n;
      q += n;
    }
    out.count = static_cast<size_t>(q - out.items);
  };
  auto text_length = [](const token_entry *e) { return size_t{e->length} + 1; };
  auto list_bytes = [](const token_entry *e) { return static_cast<size_t>(list_length(e)); };
  auto use_length = [](const token_entry *e) { return size_t{e->use_bytes}; };
  switch (block) {
    case text_offsets:
      offsets(rw->text_at[r], rw->text_at[rw->ranges], text_length);
      break;
    case texts: {
      out.reserve(static_cast<size_t>(rw->text_at[r + 1] - rw->text_at[r]));
      uint8_t *q = out.items;
      for (size_t i = 0; i < count; i++) {
        memcpy(q, entries[i]->text, size_t{entries[i]->length} + 1);
        q += size_t{entries[i]->length} + 1;
      }
      out.count = static_cast<size_t>(q - out.items);
      break;
    }
    case list_offsets:
      offsets(rw->list_at[r], rw->list_at[rw->ranges], list_bytes);
      break;
    case lists:
      runs(rw->list_at[r + 1] - rw->list_at[r], rw->holder_list_at, &token_index_builder::lists,
           list_bytes);
      break;
    case use_offsets:
      offsets(rw->use_at[r], rw->use_at[rw->ranges], use_length);
      break;
    case uses:
      runs(rw->use_at[r + 1] - rw->use_at[r], rw->holder_use_at, &token_index_builder::uses,
           use_length);
      break;
    default:
      abort();
  }
}

void take_range(void *context, pool_slot *s) {
  auto *rw = static_cast<ranged_write *>(context);
  auto *slot = static_cast<range_slot *>(s);
  // The blocks between the lists and the records go out from the builder,
  // before the first range of the records' offsets.
  if (slot->job == use_offsets * rw->ranges) {
    rw->w->flush();
    write_tail(rw->b, rw->out);
    write_positions_head(rw->b, rw->tokens, static_cast<uint32_t>(rw->use_at[rw->ranges]),
                         rw->out);
  }
  rw->w->put(slot->bytes.items, slot->bytes.count);
  // A slot holds its piece until it is used again: a large one goes back now.
  if (slot->bytes.capacity > (size_t{1} << 20)) slot->bytes.release();
}

// A text sampled from a holder, and the tokens that it stands for.
struct range_sample {
  uint64_t key;
  const token_entry *entry;
  double weight;
};

}  // namespace

// Ranges of about this many bytes of the largest block, for pieces that
// keep the pool busy without piling up in its ring.
#ifdef OZKIT_SMALL_SIZES
constexpr uint64_t range_bytes = 64;
#else
constexpr uint64_t range_bytes = uint64_t{256} << 10;
#endif
constexpr size_t most_ranges = 4096;

// Cuts the holders' texts into ranges of about even size.
static void cut_ranges(ranged_write *rw, uint64_t largest) {
  const token_index_builder *b = rw->b;
  const size_t holders = rw->holders;
  size_t ranges = b->write_ranges;
  if (ranges == 0) ranges = static_cast<size_t>(std::min<uint64_t>(largest / range_bytes + 1, most_ranges));
  if (ranges > rw->tokens) ranges = rw->tokens ? rw->tokens : 1;
  rw->ranges = ranges;
  // RANGES samples from each holder, evenly spaced in its order, each
  // weighed by the tokens it stands for; the split texts are the samples
  // where the weight of those before passes each RANGES-th of the whole.
  grow_array<range_sample> samples;
  for (size_t h = 0; h < holders; h++) {
    const token_index_builder *f = rw->from(h);
    const size_t n = f->entries.count;
    if (n == 0) continue;
    const size_t taken = std::min(ranges, n);
    for (size_t k = 0; k < taken; k++) {
      const size_t i = static_cast<size_t>(uint64_t{k} * n / taken);
      samples.push({f->order_keys[i], f->entries[f->order[i]], static_cast<double>(n) / static_cast<double>(taken)});
    }
  }
  std::sort(samples.items, samples.items + samples.count,
            [](const range_sample &x, const range_sample &y) {
              return text_before(x.key, x.entry, y.key, y.entry);
            });
  rw->cut.reserve(checked_size(ranges + 1, holders));
  rw->cut.count = (ranges + 1) * holders;
  for (size_t h = 0; h < holders; h++) {
    rw->cut[h] = 0;
    rw->cut[ranges * holders + h] = rw->from(h)->entries.count;
  }
  size_t k = 0;
  double before = 0;
  for (size_t r = 1; r < ranges; r++) {
    const double wanted = static_cast<double>(rw->tokens) * static_cast<double>(r) / static_cast<double>(ranges);
    while (k + 1 < samples.count && before + samples[k].weight <= wanted) before += samples[k++].weight;
    const range_sample &split = samples[k];
    // Range R begins with the split text, in every holder at the first
    // text that does not come before it.
    for (size_t h = 0; h < holders; h++) {
      const token_index_builder *f = rw->from(h);
      size_t lo = rw->cut[(r - 1) * holders + h], hi = f->entries.count;
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (text_before(f->order_keys[mid], f->entries[f->order[mid]], split.key, split.entry))
          lo = mid + 1;
        else
          hi = mid;
      }
      rw->cut[r * holders + h] = lo;
    }
  }
}

// The section's blocks after its header and settings, HEAD[0..HEAD_LENGTH),
// which go out first.
static void write_ranged_blocks(const token_index_builder *b, FILE *out, const uint8_t *head,
                                size_t head_length, uint32_t tokens, uint64_t whole,
                                bool positions) {
  ranged_write rw;
  rw.b = b;
  rw.holders = holder_count(b);
  if (rw.holders > max_parts) abort();
  rw.tokens = tokens;
  rw.positions = positions;
  rw.out = out;
  if (positions)
    for (size_t h = 0; h < rw.holders; h++)
      if (rw.from(h)->uses == nullptr && rw.from(h)->entries.count != 0) abort();
  cut_ranges(&rw, std::max({texts_length(b), postings_length(b), positions ? uses_length(b) : 0}));
  const size_t ranges = rw.ranges, holders = rw.holders;
  for (grow_array<uint64_t> *a : {&rw.token_at, &rw.text_at, &rw.list_at, &rw.use_at}) {
    a->reserve(ranges + 1);
    a->count = ranges + 1;
  }
  for (grow_array<uint64_t> *a : {&rw.holder_list_at, &rw.holder_use_at}) {
    a->reserve(checked_size(ranges, holders));
    a->count = ranges * holders;
  }
  for (size_t r = 0; r <= ranges; r++) {
    rw.token_at[r] = 0;
    for (size_t h = 0; h < holders; h++) rw.token_at[r] += rw.cut_at(r, h);
  }
  if (rw.token_at[ranges] != tokens) abort();
  rw.token_holders = static_cast<uint8_t *>(alloc_or_exit(size_t{tokens} + 1));

  const int jobs = b->jobs > 1 ? b->jobs : 1;
  pool_user user = {&rw, range_slot_of, set_up_range, merge_range, take_nothing, 0, nullptr, nullptr};
  size_t workers = pool_workers(jobs, ranges);
  rw.slots = new range_slot[pool_ring_size(user, workers)];
  run_in_order(user, ranges, workers);
  // Each range's sizes become where it begins, the whole after the last.
  auto begins = [](uint64_t *at, size_t n, size_t step) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; i++) {
      const uint64_t own = at[i * step];
      at[i * step] = sum;
      sum += own;
    }
    return sum;
  };
  rw.text_at[ranges] = begins(rw.text_at.items, ranges, 1);
  rw.list_at[ranges] = begins(rw.list_at.items, ranges, 1);
  rw.use_at[ranges] = begins(rw.use_at.items, ranges, 1);
  for (size_t h = 0; h < holders; h++) {
    begins(rw.holder_list_at.items + h, ranges, holders);
    begins(rw.holder_use_at.items + h, ranges, holders);
  }
  if (rw.text_at[ranges] != texts_length(b) || rw.list_at[ranges] != postings_length(b) ||
      rw.text_at[ranges] > UINT32_MAX || rw.list_at[ranges] > UINT32_MAX ||
      (positions && rw.use_at[ranges] >= UINT32_MAX))
    abort();  // the sizes were asked for, and refused, before

  piece_writer w;
  w.out = out;
  w.b = b;
  w.whole = whole;
  rw.w = &w;
  w.put(head, head_length);
  rw.blocks = positions ? 6 : 4;
  user.run = lay_out_range;
  user.take = take_range;
  workers = pool_workers(jobs, rw.blocks * ranges);
  delete[] rw.slots;
  rw.slots = new range_slot[pool_ring_size(user, workers)];
  run_in_order(user, rw.blocks * ranges, workers);
  w.flush();
  if (!positions) write_tail(b, out);
  delete[] rw.slots;
  free(rw.token_holders);
}

void write_token_section(token_index_builder *b, FILE *out) {
  const size_t holders = holder_count(b);
  if (!b->merged)
    for (size_t h = 0; h < holders; h++)
      token_builder_finish(const_cast<token_index_builder *>(holder(b, h)));
  auto tokens = static_cast<uint32_t>(token_count(b));
  uint64_t lists = postings_length(b);
  const uint64_t texts_bytes = texts_length(b);
  const bool v2 = b->build_record.count != 0;
  // Every member has its status, or the section would describe others.
  if (v2 && b->statuses.count != b->member_settings.count) abort();

  // The header and the settings are put together here; the blocks after
  // them go out from where they are.
  const uint64_t offsets_bytes = 4 * (uint64_t{tokens} + 1);
  const uint64_t size = header_bytes(b) + b->settings.length +
                        4 * uint64_t{b->member_settings.count};
  const uint64_t section_bytes = header_bytes(b) + b->settings.length +
                                 4 * uint64_t{b->member_settings.count} + 2 * offsets_bytes +
                                 texts_bytes + lists + tail_bytes(b);
  // The progress runs over the positions section too, which follows.
  uint64_t positions_bytes = 0;
  const char *too_large;
  if (!positions_section_size(b, &positions_bytes, &too_large)) positions_bytes = 0;
  const uint64_t whole = section_bytes + positions_bytes;
  tell_progress(b, 0, whole);
  auto *section = static_cast<uint8_t *>(alloc_or_exit(static_cast<size_t>(size)));
  uint8_t *p = section;
  auto put_u32 = [&p](uint32_t v) {
    store_u32(p, v);
    p += 4;
  };
  memcpy(p, token_signature, sizeof token_signature);
  p += sizeof token_signature;
  put_u32(v2 ? 2 : 1);
  put_u32(header_bytes(b));
  put_u32(static_cast<uint32_t>(b->member_settings.count));
  put_u32(static_cast<uint32_t>(b->setting_ends.count));
  put_u32(tokens);
  put_u32(static_cast<uint32_t>(b->settings.length));
  put_u32(static_cast<uint32_t>(texts_bytes));
  put_u32(static_cast<uint32_t>(lists));
  put_u32(0);  // reserved
  put_u32(0);
  const bool positions = writes_positions(b);
  if (v2) {
    put_u32(static_cast<uint32_t>(b->build_record.count));
    // The positions section's offset in the file, right after this one.
    const uint64_t at = positions ? b->section_offset + section_bytes : 0;
    put_u32(static_cast<uint32_t>(at));
    put_u32(static_cast<uint32_t>(at >> 32));
    put_u32(0);  // reserved
  }
  if (b->settings.length) memcpy(p, b->settings.data, b->settings.length);
  p += b->settings.length;
  for (size_t m = 0; m < b->member_settings.count; m++) put_u32(b->member_settings[m]);

  if (b->merged) {
    // The blocks are whole already: they go out from where they are, the
    // offsets in the file's byte order.
    uint64_t done = 0;
    // A large block goes out in pieces, each told: a slow disk shows.
    auto put = [&](const void *data, size_t n) {
      const auto *q = static_cast<const uint8_t *>(data);
      constexpr size_t piece = size_t{8} << 20;
      for (size_t at = 0; at < n; at += piece) {
        size_t now = n - at < piece ? n - at : piece;
        fwrite(q + at, 1, now, out);
        done += now;
        tell_progress(b, done, whole);
      }
    };
    put(section, static_cast<size_t>(p - section));
    auto put_offsets = [out, &done, b, whole](const grow_array<uint32_t> &offsets) {
      uint8_t chunk[4096];
      size_t used = 0;
      for (size_t i = 0; i < offsets.count; i++) {
        store_u32(chunk + used, offsets[i]);
        used += 4;
        if (used == sizeof chunk) {
          fwrite(chunk, 1, used, out);
          used = 0;
        }
      }
      fwrite(chunk, 1, used, out);
      done += 4 * uint64_t{offsets.count};
      tell_progress(b, done, whole);
    };
    put_offsets(b->merged_text_offsets);
    put(b->merged_texts.items, static_cast<size_t>(texts_bytes));
    put_offsets(b->merged_list_offsets);
    put(b->merged_lists.items, static_cast<size_t>(lists));
    write_tail(b, out);
    if (positions) {
      if (b->merged_use_offsets.count != size_t{tokens} + 1) abort();
      write_positions_head(b, tokens, static_cast<uint32_t>(b->merged_uses.count), out);
      put_offsets(b->merged_use_offsets);
      put(b->merged_uses.items, b->merged_uses.count);
    }
    tell_progress(b, whole, whole);
    free(section);
    return;
  }
  write_ranged_blocks(b, out, section, static_cast<size_t>(p - section), tokens, whole,
                      positions);
  free(section);
  tell_progress(b, whole, whole);
}
