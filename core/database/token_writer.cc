#include "core/database/token_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/database/token_section.h"
#include "core/support/alloc.h"
#include "core/support/error.h"
#include "core/support/varint.h"

struct token_entry {
  uint32_t length;
  uint32_t last_member;  // one more than the member added last; 0 for none
  uint32_t count;        // members in the list
  uint32_t list_bytes;   // bytes of the list, its count not included
  char text[];           // LENGTH bytes, then a NUL
};

#ifdef OZKIT_SMALL_SIZES
constexpr uint32_t token_table_size = 4;
#else
constexpr uint32_t token_table_size = 16384;
#endif

static token_slot *fresh_slots(size_t count) {
  auto *slots = static_cast<token_slot *>(alloc_or_exit(checked_size(count, sizeof(token_slot))));
  memset(slots, 0, count * sizeof(token_slot));
  return slots;
}

// Doubles the table; the hashes in the slots place every record again
// without reading one.
static void grow_slots(token_index_builder *b) {
  size_t size = checked_size(size_t{b->slot_mask} + 1, 2);
  if (size > (size_t{1} << 32))
    fatal_error(0, "more distinct tokens than the index can hold");
  token_slot *old = b->slots;
  size_t old_size = size_t{b->slot_mask} + 1;
  b->slots = fresh_slots(size);
  b->slot_mask = static_cast<uint32_t>(size - 1);
  for (size_t i = 0; i < old_size; i++) {
    if (old[i].entry == 0) continue;
    size_t at = old[i].hash & b->slot_mask;
    while (b->slots[at].entry != 0) at = (at + 1) & b->slot_mask;
    b->slots[at] = old[i];
  }
  free(old);
}

void token_builder_begin(token_index_builder *b) {
  b->slots = fresh_slots(token_table_size);
  b->slot_mask = token_table_size - 1;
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
}

void token_builder_end(token_index_builder *b) {
  free(b->slots);
  b->slots = nullptr;
  b->slot_mask = 0;
  b->entries.clear();
  b->held.clear();
  b->members.clear();
  b->held_starts.clear();
  arena_release(&b->entry_arena, nullptr);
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
}

void token_builder_add(token_index_builder *b, const char *text, size_t length, uint32_t hash) {
  if (length > UINT32_MAX - 1)
    fatal_error(0, "a token of %zu bytes is longer than the index can hold", length);
  if (b->slots == nullptr) fatal_error(0, "a token added to a sealed index");
  size_t at = hash & b->slot_mask;
  token_entry *e = nullptr;
  uint32_t number = 0;
  for (; b->slots[at].entry != 0; at = (at + 1) & b->slot_mask) {
    if (b->slots[at].hash != hash) continue;
    token_entry *known = b->entries[b->slots[at].entry - 1];
    if (known->length == length && memcmp(known->text, text, length) == 0) {
      e = known;
      number = b->slots[at].entry - 1;
      break;
    }
  }
  if (e == nullptr) {
    if (b->entries.count >= UINT32_MAX - 1)
      fatal_error(0, "more distinct tokens than the index can hold");
    e = static_cast<token_entry *>(
        arena_alloc(&b->entry_arena, offsetof(token_entry, text) + length + 1));
    e->length = static_cast<uint32_t>(length);
    e->last_member = 0;
    e->count = 0;
    e->list_bytes = 0;
    memcpy(e->text, text, length);
    e->text[length] = '\0';
    number = static_cast<uint32_t>(b->entries.count);
    b->entries.push(e);
    b->slots[at] = {hash, static_cast<uint32_t>(b->entries.count)};
    b->texts_length += length + 1;  // each text is followed by its NUL
    if (b->entries.count * 2 > size_t{b->slot_mask} + 1) grow_slots(b);
  }
  if (e->last_member == b->member + 1) return;
  // The first member as it is, every later one as its gap from the one
  // before, less one: members only grow, so no gap is 0.
  uint32_t value = e->count == 0 ? b->member : b->member - e->last_member;
  e->list_bytes += static_cast<uint32_t>(varint_length(value));
  b->held.push(number);
  e->last_member = b->member + 1;
  e->count++;
}

void token_builder_seal(token_index_builder *b) {
  free(b->slots);
  b->slots = nullptr;
  b->slot_mask = 0;
}

static uint64_t list_length(const token_entry *e) {
  return varint_length(e->count) + uint64_t{e->list_bytes};
}

static uint64_t postings_length(const token_index_builder *b) {
  uint64_t n = 0;
  for (size_t i = 0; i < b->entries.count; i++) n += list_length(b->entries[i]);
  return n;
}

bool token_section_size(token_index_builder *b, uint64_t *size, const char **problem) {
  uint64_t tokens = b->entries.count;
  uint64_t lists = postings_length(b);
  if (b->texts_length > UINT32_MAX) {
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
  *size = token_header_bytes + b->settings.length + 4 * uint64_t{b->member_settings.count} +
          8 * (tokens + 1) + b->texts_length + lists;
  return true;
}

// The records' numbers in the byte order of their texts.  Each is sorted by
// its first eight bytes as one number, so most comparisons read no record.
static uint32_t *sorted_entries(const token_index_builder *b) {
  struct keyed {
    uint64_t key;
    uint32_t number;
  };
  size_t n = b->entries.count;
  auto *keys = static_cast<keyed *>(alloc_or_exit(checked_size(n ? n : 1, sizeof(keyed))));
  for (size_t i = 0; i < n; i++) {
    const token_entry *e = b->entries[i];
    uint64_t key = 0;
    for (uint32_t k = 0; k < 8; k++)
      key = key << 8 | (k < e->length ? static_cast<unsigned char>(e->text[k]) : 0u);
    keys[i] = {key, static_cast<uint32_t>(i)};
  }
  token_entry *const *entries = b->entries.items;
  std::sort(keys, keys + n, [entries](const keyed &x, const keyed &y) {
    if (x.key != y.key) return x.key < y.key;
    const token_entry *l = entries[x.number], *r = entries[y.number];
    return compare_token_texts(reinterpret_cast<const uint8_t *>(l->text), l->length,
                               reinterpret_cast<const uint8_t *>(r->text), r->length) < 0;
  });
  auto *sorted = static_cast<uint32_t *>(alloc_or_exit(checked_size(n ? n : 1, sizeof(uint32_t))));
  for (size_t i = 0; i < n; i++) sorted[i] = keys[i].number;
  free(keys);
  return sorted;
}

// Every text's members, in increasing order, list after list in the order
// SORTED gives the texts; *STARTS (one more than the texts) says where each
// list begins.  The members are met in turn, so each list comes out sorted.
static uint32_t *member_lists(const token_index_builder *b, const uint32_t *sorted,
                              uint64_t **starts) {
  size_t n = b->entries.count;
  auto *place = static_cast<uint64_t *>(alloc_or_exit(checked_size(n + 1, sizeof(uint64_t))));
  uint64_t at = 0;
  // PLACE is indexed by record number while the lists are filled, and
  // gives each list's start by rank at the end.
  for (size_t r = 0; r < n; r++) {
    place[sorted[r]] = at;
    at += b->entries[sorted[r]]->count;
  }
  auto *lists = static_cast<uint32_t *>(
      alloc_or_exit(checked_size(at ? static_cast<size_t>(at) : 1, sizeof(uint32_t))));
  for (size_t k = 0; k < b->members.count; k++) {
    size_t end = k + 1 < b->held_starts.count ? b->held_starts[k + 1] : b->held.count;
    for (size_t h = b->held_starts[k]; h < end; h++) lists[place[b->held[h]]++] = b->members[k];
  }
  // Each PLACE now stands at its list's end; by rank, an end is the next
  // list's start.
  auto *by_rank = static_cast<uint64_t *>(alloc_or_exit(checked_size(n + 1, sizeof(uint64_t))));
  by_rank[0] = 0;
  for (size_t r = 0; r < n; r++) by_rank[r + 1] = place[sorted[r]];
  free(place);
  *starts = by_rank;
  return lists;
}

void write_token_section(token_index_builder *b, FILE *out) {
  uint32_t *sorted = sorted_entries(b);
  auto tokens = static_cast<uint32_t>(b->entries.count);
  uint64_t lists = postings_length(b);
  uint64_t *starts;
  uint32_t *members = member_lists(b, sorted, &starts);

  // The section is put together in memory, each block at its place, in one
  // pass over the texts in order, and written at once.
  const uint64_t offsets_bytes = 4 * (uint64_t{tokens} + 1);
  const uint64_t size = token_header_bytes + b->settings.length +
                        4 * uint64_t{b->member_settings.count} + 2 * offsets_bytes +
                        b->texts_length + lists;
  auto *section = static_cast<uint8_t *>(alloc_or_exit(static_cast<size_t>(size)));
  uint8_t *p = section;
  auto put_u32 = [&p](uint32_t v) {
    store_u32(p, v);
    p += 4;
  };
  memcpy(p, token_signature, sizeof token_signature);
  p += sizeof token_signature;
  put_u32(token_section_version);
  put_u32(token_header_bytes);
  put_u32(static_cast<uint32_t>(b->member_settings.count));
  put_u32(static_cast<uint32_t>(b->setting_ends.count));
  put_u32(tokens);
  put_u32(static_cast<uint32_t>(b->settings.length));
  put_u32(static_cast<uint32_t>(b->texts_length));
  put_u32(static_cast<uint32_t>(lists));
  put_u32(0);  // reserved
  put_u32(0);
  if (b->settings.length) memcpy(p, b->settings.data, b->settings.length);
  p += b->settings.length;
  for (size_t m = 0; m < b->member_settings.count; m++) put_u32(b->member_settings[m]);

  uint8_t *text_offsets = p;
  uint8_t *texts = text_offsets + offsets_bytes;
  uint8_t *list_offsets = texts + b->texts_length;
  uint8_t *list_bytes = list_offsets + offsets_bytes;
  uint32_t text_at = 0, list_at = 0;
  for (uint32_t i = 0; i < tokens; i++) {
    const token_entry *e = b->entries[sorted[i]];
    store_u32(text_offsets + 4 * size_t{i}, text_at);
    memcpy(texts + text_at, e->text, e->length + 1);  // the record keeps the NUL after the text
    text_at += e->length + 1;

    store_u32(list_offsets + 4 * size_t{i}, list_at);
    uint8_t *q = list_bytes + list_at;
    q += varint_put(q, e->count);
    // The first member as it is, every later one as its gap from the one
    // before, less one: members only grow, so no gap is 0.
    for (uint64_t k = starts[i]; k < starts[i + 1]; k++)
      q += varint_put(q, k == starts[i] ? members[k] : members[k] - members[k - 1] - 1);
    list_at += static_cast<uint32_t>(list_length(e));
    // The lengths counted while the tokens came in place every list; a list
    // that came out otherwise would overwrite the next.
    if (q != list_bytes + list_at) abort();
  }
  store_u32(text_offsets + 4 * size_t{tokens}, text_at);
  store_u32(list_offsets + 4 * size_t{tokens}, list_at);
  fwrite(section, 1, static_cast<size_t>(size), out);
  free(section);
  free(members);
  free(starts);
  free(sorted);
}
