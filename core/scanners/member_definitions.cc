#include "core/scanners/member_definitions.h"

#include <cstring>
#include <utility>

#include "core/scanners/definition_kinds.h"
#include "core/scanners/scanner_args.h"

namespace {

constexpr uint8_t language_c = 1, language_asm = 2;

uint8_t kind_of(asm_kind kind) {
  switch (kind) {
    case asm_kind::label: return DEF_LABEL;
    case asm_kind::macro: return DEF_MACRO;
    case asm_kind::define: return DEF_DEFINE;
  }
  return DEF_PLAIN;
}

void add(definition_reader *r, uint64_t line, const char *name, size_t length, uint8_t kind) {
  // A line past 32 bits has no place in the index, which then keeps no
  // lines for the member at all.
  if (kind == DEF_PLAIN || line > UINT32_MAX || length == 0 || length > UINT32_MAX ||
      r->names.count > UINT32_MAX - length)
    return;
  const auto at = static_cast<uint32_t>(r->names.count);
  r->names.reserve(checked_add(r->names.count, length));
  memcpy(r->names.items + r->names.count, name, length);
  r->names.count += length;
  r->found.push({static_cast<uint32_t>(line), at, static_cast<uint32_t>(length), kind});
}

void found_in_asm(void *context, const asm_definition &d) {
  add(static_cast<definition_reader *>(context), d.line, d.name, d.length, kind_of(d.kind));
}

template <typename T>
void trade(grow_array<T> *a, grow_array<T> *b) {
  std::swap(a->items, b->items);
  std::swap(a->count, b->count);
  std::swap(a->capacity, b->capacity);
}

// A worker keeps its arrays from member to member, but not the size that
// one member of many definitions gave them.
constexpr size_t keep_at_most = size_t{1} << 16;

template <typename T>
void give_back_if_large(grow_array<T> *a) {
  if (a->capacity > keep_at_most) a->release();
  a->clear();
}

}  // namespace

bool scanner_has_definitions(get_token_fn get_token) {
  return get_token == c_get_token || get_token == asm_get_token;
}

bool definition_reader::begin(get_token_fn get_token, void *options) {
  give_back_if_large(&found);
  give_back_if_large(&names);
  give_back_if_large(&c.found);
  give_back_if_large(&c.names);
  fed = 0;
  language = 0;
  if (get_token == c_get_token) {
    language = language_c;
    c.begin();
  } else if (get_token == asm_get_token) {
    language = language_asm;
    asm_definitions_begin(&assembly, static_cast<const asm_args *>(options), found_in_asm, this);
  }
  return language != 0;
}

void definition_reader::feed(const char *bytes, size_t n, uint64_t offset) {
  const uint64_t stop = offset + n;
  if (language == 0 || fed >= stop || fed < offset) return;
  const char *from = bytes + (fed - offset);
  const auto count = static_cast<size_t>(stop - fed);
  fed = stop;
  if (language == language_c)
    c.feed(from, count);
  else
    asm_definitions_feed(&assembly, from, count);
}

void definition_reader::finish() {
  if (language == language_c) {
    c.finish();
    // The recogniser's arrays become these; it takes these for the next
    // member, emptied as it begins.
    trade(&found, &c.found);
    trade(&names, &c.names);
  } else if (language == language_asm) {
    asm_definitions_end(&assembly);
  }
  language = 0;
}
