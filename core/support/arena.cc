/*
 * Chunks form a list from newest to oldest, and the open object sits at the top of the newest.
 * Growth that does not fit goes through arena_make_room, which copies the open object to a fresh
 * chunk; finished objects never move, so pointers to them hold until a release. arena_finish only
 * advances the base past the object, while arena_release walks back through the list, freeing
 * newer chunks until it meets the one that holds the object.
 */
#include "core/support/arena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/support/alloc.h"

struct arena_chunk {
  arena_chunk *prev;
  char *limit;
};

static char *align_up(char *p, size_t alignment) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  // Clearing the low bits rounds up only for a power of two: with alignment 8, 13 becomes 20 and
  // then 16.
  v = (v + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
  return reinterpret_cast<char *>(v);
}

static char *chunk_contents(arena_chunk *c, size_t alignment) {
  return align_up(reinterpret_cast<char *>(c + 1), alignment);
}

void arena_begin(arena *a, size_t chunk_size, size_t alignment) {
  if (alignment == 0) alignment = arena_default_alignment;
  if (chunk_size == 0) chunk_size = arena_default_chunk_size;
  a->chunk_size = chunk_size;
  a->alignment = alignment;
  a->chunk = nullptr;
  a->object_base = a->next_free = a->chunk_limit = nullptr;
  a->maybe_empty_object = false;
  arena_make_room(a, 0);
}

void arena_make_room(arena *a, size_t n) {
  if (a->chunk != nullptr && arena_room(a) >= n) return;
  size_t object_size = arena_object_size(a);
  // Leave slack beyond the request so that an object that keeps growing byte
  // by byte does not move at every step.
  size_t needed = checked_add(object_size, n);
  size_t size = checked_add(sizeof(arena_chunk), needed);
  size = checked_add(size, needed / 8 + a->alignment + 100);
  if (size < a->chunk_size) size = a->chunk_size;

  auto *chunk = static_cast<arena_chunk *>(alloc_or_exit(size));
  chunk->prev = a->chunk;
  chunk->limit = reinterpret_cast<char *>(chunk) + size;
  char *contents = chunk_contents(chunk, a->alignment);
  if (object_size != 0) memcpy(contents, a->object_base, object_size);

  // The old chunk held nothing but the object that just moved out of it.
  arena_chunk *old = a->chunk;
  // A finished empty object has the same address as the object after it, so an equal base alone
  // does not prove the chunk unused.
  if (old != nullptr && !a->maybe_empty_object &&
      a->object_base == chunk_contents(old, a->alignment)) {
    chunk->prev = old->prev;
    free(old);
  }
  a->chunk = chunk;
  a->chunk_limit = chunk->limit;
  a->object_base = contents;
  a->next_free = contents + object_size;
  a->maybe_empty_object = false;
}

void arena_grow(arena *a, const void *data, size_t n) {
  if (arena_room(a) < n) arena_make_room(a, n);
  if (n != 0) memcpy(a->next_free, data, n);
  a->next_free += n;
}

void *arena_finish(arena *a) {
  char *object = a->object_base;
  if (a->next_free == object) a->maybe_empty_object = true;
  char *next = align_up(a->next_free, a->alignment);
  // Padding can pass the chunk's end; without the clamp arena_room would wrap to a huge size.
  if (next > a->chunk_limit) next = a->chunk_limit;
  a->object_base = a->next_free = next;
  return object;
}

void *arena_alloc(arena *a, size_t n) {
  arena_blank(a, n);
  return arena_finish(a);
}

static bool chunk_holds(arena_chunk *c, const void *p) {
  auto *q = static_cast<const char *>(p);
  // The limit counts because an empty object can sit there; the chunk's own address does not, as
  // it may be a neighbour's limit.
  return q > reinterpret_cast<const char *>(c) && q <= c->limit;
}

void arena_release(arena *a, void *object) {
  arena_chunk *c = a->chunk;
  while (c != nullptr && (object == nullptr || !chunk_holds(c, object))) {
    arena_chunk *prev = c->prev;
    free(c);
    c = prev;
    // The flag is not kept per chunk, so the older chunk is assumed to start with an empty object.
    a->maybe_empty_object = true;
  }
  a->chunk = c;
  if (c == nullptr) {
    // Releasing something the arena never held is a caller's bug that would
    // otherwise corrupt memory silently.
    if (object != nullptr) abort();
    a->object_base = a->next_free = a->chunk_limit = nullptr;
    return;
  }
  a->object_base = a->next_free = static_cast<char *>(object);
  a->chunk_limit = c->limit;
}

bool arena_contains(const arena *a, const void *p) {
  for (arena_chunk *c = a->chunk; c != nullptr; c = c->prev)
    if (chunk_holds(c, p)) return true;
  return false;
}
