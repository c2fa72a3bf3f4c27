#include "core/database/token_writer.h"

#include <cstdlib>
#include <cstring>

#include "core/database/token_section.h"
#include "core/support/alloc.h"
#include "core/support/error.h"
#include "core/support/varint.h"

// A piece of one member list's bytes; a list starts small and each new
// piece doubles, so a token held by one file costs a few bytes and a token
// held by every file costs few pieces.
struct posting_chunk {
  posting_chunk *next;
  uint32_t used;
  uint32_t capacity;
  uint8_t bytes[];
};

struct token_entry {
  uint32_t hash;
  uint32_t length;
  uint32_t last_member;  // one more than the member added last; 0 for none
  uint32_t count;        // members in the list
  posting_chunk *first;
  posting_chunk *last;
  char text[];           // LENGTH bytes, then a NUL
};

#ifdef OZKIT_SMALL_SIZES
constexpr uint32_t token_table_size = 4;
constexpr uint32_t first_chunk_bytes = 5;
#else
constexpr uint32_t token_table_size = 16384;
constexpr uint32_t first_chunk_bytes = 8;
#endif
constexpr uint32_t largest_chunk_bytes = 4096;

static uint32_t text_hash(const char *text, size_t length) {
  // FNV-1a: cheap, and good enough on identifiers for a doubling table.
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < length; i++) {
    h ^= static_cast<unsigned char>(text[i]);
    h *= 16777619u;
  }
  return h;
}

static uint32_t entry_primary_hash(const void *item) {
  return static_cast<const token_entry *>(item)->hash;
}

static uint32_t entry_step_hash(const void *item) {
  uint32_t h = static_cast<const token_entry *>(item)->hash;
  return (h >> 16 | h << 16) * 0x9E3779B1u;
}

static int entry_compare(const void *key, const void *stored) {
  auto *a = static_cast<const token_entry *>(key);
  auto *b = static_cast<const token_entry *>(stored);
  if (a->hash != b->hash) return a->hash < b->hash ? -1 : 1;
  return compare_token_texts(reinterpret_cast<const uint8_t *>(a->text), a->length,
                             reinterpret_cast<const uint8_t *>(b->text), b->length);
}

// qsort order of entry pointers: the byte order of their texts.
static int entry_text_order(const void *left, const void *right) {
  auto *a = *static_cast<token_entry *const *>(left);
  auto *b = *static_cast<token_entry *const *>(right);
  return compare_token_texts(reinterpret_cast<const uint8_t *>(a->text), a->length,
                             reinterpret_cast<const uint8_t *>(b->text), b->length);
}

void token_builder_begin(token_index_builder *b) {
  hash_table_init(&b->tokens, token_table_size, entry_primary_hash, entry_step_hash,
                  entry_compare);
  arena_begin(&b->entry_arena);
  arena_begin(&b->chunk_arena);
  b->member = 0;
  b->texts_length = 0;
  b->member_settings.clear();
  b->settings.clear();
  b->setting_ends.clear();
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
}

static void append_posting(token_index_builder *b, token_entry *e, uint32_t value) {
  uint8_t bytes[varint_max_bytes];
  size_t n = varint_put(bytes, value);
  posting_chunk *c = e->last;
  if (c == nullptr || c->capacity - c->used < n) {
    uint32_t capacity = c == nullptr ? first_chunk_bytes : c->capacity * 2;
    if (capacity > largest_chunk_bytes) capacity = largest_chunk_bytes;
    if (capacity < varint_max_bytes) capacity = varint_max_bytes;
    auto *fresh = static_cast<posting_chunk *>(
        arena_alloc(&b->chunk_arena, sizeof(posting_chunk) + capacity));
    fresh->next = nullptr;
    fresh->used = 0;
    fresh->capacity = capacity;
    if (c == nullptr)
      e->first = fresh;
    else
      c->next = fresh;
    e->last = c = fresh;
  }
  memcpy(c->bytes + c->used, bytes, n);
  c->used += static_cast<uint32_t>(n);
}

void token_builder_add(token_index_builder *b, const char *text, size_t length) {
  if (length > UINT32_MAX - 1)
    fatal_error(0, "a token of %zu bytes is longer than the index can hold", length);
  arena *a = &b->entry_arena;
  arena_blank(a, offsetof(token_entry, text));
  arena_grow(a, text, length);
  arena_grow_byte(a, '\0');
  auto *candidate = static_cast<token_entry *>(static_cast<void *>(arena_object_base(a)));
  candidate->hash = text_hash(text, length);
  candidate->length = static_cast<uint32_t>(length);
  void **slot = hash_table_probe(&b->tokens, candidate);
  token_entry *e;
  if (!slot_vacant(slot)) {
    arena_release(a, candidate);
    e = static_cast<token_entry *>(*slot);
  } else {
    arena_finish(a);
    e = candidate;
    e->last_member = 0;
    e->count = 0;
    e->first = e->last = nullptr;
    b->texts_length += length + 1;  // each text is followed by its NUL
    hash_table_place(&b->tokens, e, slot);
  }
  if (e->last_member == b->member + 1) return;
  // The first member as it is, every later one as its gap from the one
  // before, less one: members only grow, so no gap is 0.
  uint32_t value = e->count == 0 ? b->member : b->member - e->last_member;
  append_posting(b, e, value);
  e->last_member = b->member + 1;
  e->count++;
}

static uint64_t list_length(const token_entry *e) {
  uint64_t n = varint_length(e->count);
  for (const posting_chunk *c = e->first; c != nullptr; c = c->next) n += c->used;
  return n;
}

static uint64_t postings_length(const token_index_builder *b) {
  uint64_t n = 0;
  for (uint32_t i = 0; i < b->tokens.slot_count; i++)
    if (!slot_vacant(&b->tokens.slots[i]))
      n += list_length(static_cast<const token_entry *>(b->tokens.slots[i]));
  return n;
}

bool token_section_size(token_index_builder *b, uint64_t *size, const char **problem) {
  uint64_t tokens = b->tokens.live_count;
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

// Output in pieces of a fixed buffer: the offset tables are written as they
// are computed, without an array of them in memory.
struct section_out {
  FILE *out = nullptr;
  uint8_t buffer[4096];
  size_t used = 0;
  void put(const void *data, size_t n) {
    if (n > sizeof buffer - used) flush();
    if (n > sizeof buffer) {
      fwrite(data, 1, n, out);
      return;
    }
    memcpy(buffer + used, data, n);
    used += n;
  }
  void put_u32(uint32_t v) {
    uint8_t bytes[4];
    store_u32(bytes, v);
    put(bytes, 4);
  }
  void flush() {
    if (used) fwrite(buffer, 1, used, out);
    used = 0;
  }
};

void write_token_section(token_index_builder *b, FILE *out) {
  void **sorted = hash_table_to_array(&b->tokens, nullptr, entry_text_order);
  uint32_t tokens = b->tokens.live_count;
  uint64_t lists = postings_length(b);

  section_out s;
  s.out = out;
  s.put(token_signature, sizeof token_signature);
  s.put_u32(token_section_version);
  s.put_u32(token_header_bytes);
  s.put_u32(static_cast<uint32_t>(b->member_settings.count));
  s.put_u32(static_cast<uint32_t>(b->setting_ends.count));
  s.put_u32(tokens);
  s.put_u32(static_cast<uint32_t>(b->settings.length));
  s.put_u32(static_cast<uint32_t>(b->texts_length));
  s.put_u32(static_cast<uint32_t>(lists));
  s.put_u32(0);  // reserved
  s.put_u32(0);

  s.put(b->settings.data, b->settings.length);
  for (size_t m = 0; m < b->member_settings.count; m++) s.put_u32(b->member_settings[m]);

  uint32_t at = 0;
  for (uint32_t i = 0; i < tokens; i++) {
    s.put_u32(at);
    at += static_cast<token_entry *>(sorted[i])->length + 1;
  }
  s.put_u32(at);
  for (uint32_t i = 0; i < tokens; i++) {
    auto *e = static_cast<token_entry *>(sorted[i]);
    s.put(e->text, e->length + 1);  // the record keeps the NUL after the text
  }

  at = 0;
  for (uint32_t i = 0; i < tokens; i++) {
    s.put_u32(at);
    at += static_cast<uint32_t>(list_length(static_cast<token_entry *>(sorted[i])));
  }
  s.put_u32(at);
  for (uint32_t i = 0; i < tokens; i++) {
    auto *e = static_cast<token_entry *>(sorted[i]);
    uint8_t count[varint_max_bytes];
    s.put(count, varint_put(count, e->count));
    for (const posting_chunk *c = e->first; c != nullptr; c = c->next) s.put(c->bytes, c->used);
  }
  s.flush();
  free(sorted);
}
