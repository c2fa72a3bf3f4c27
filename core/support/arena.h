// A chunked bump allocator.  One object at a time is built at the top of the
// arena; it is then finished (kept) or released.  Releasing an object also
// releases every object allocated after it, so the common "build a key, probe
// a table, keep it or give it back" costs no heap traffic at all.
//
// Chunks come from alloc_or_exit and go back with free; nothing else owns them.
#pragma once
#include <cstddef>

struct arena_chunk;

struct arena {
  size_t chunk_size;         // bytes per chunk, its header included
  size_t alignment;          // power of two; finished objects start on it
  arena_chunk *chunk;        // current (newest) chunk, or null when empty
  char *object_base;         // start of the object being built
  char *next_free;           // end of the object being built
  char *chunk_limit;         // end of the current chunk
  bool maybe_empty_object;   // a 0-byte object may start a chunk: keep it
};

// 4072 bytes leaves room for the allocator's own header inside one 4 KB page.
// The small-sizes test build makes chunks tiny so that every path that moves
// an object to a new chunk runs all the time.
#ifdef OZKIT_SMALL_SIZES
constexpr size_t arena_default_chunk_size = 96;
#else
constexpr size_t arena_default_chunk_size = 4072;
#endif

// Four bytes, or a pointer's alignment where that is larger: records in the
// arenas hold pointers, and on a 64-bit build a pointer on a 4-byte boundary
// would be a misaligned access.
constexpr size_t arena_default_alignment =
    alignof(void *) > 4 ? alignof(void *) : 4;

// A CHUNK_SIZE or ALIGNMENT of 0 takes the default.
void arena_begin(arena *a, size_t chunk_size = 0, size_t alignment = 0);

inline char *arena_object_base(const arena *a) { return a->object_base; }
inline size_t arena_object_size(const arena *a) {
  return static_cast<size_t>(a->next_free - a->object_base);
}
// Bytes that the object being built can still grow by without moving.
inline size_t arena_room(const arena *a) {
  return static_cast<size_t>(a->chunk_limit - a->next_free);
}

// Makes room for N more bytes; the object being built may move to a new chunk.
void arena_make_room(arena *a, size_t n);

// Grows the object being built by N uninitialised bytes.
inline void arena_blank(arena *a, size_t n) {
  if (arena_room(a) < n) arena_make_room(a, n);
  a->next_free += n;
}
void arena_grow(arena *a, const void *data, size_t n);
inline void arena_grow_byte(arena *a, char c) {
  if (a->next_free == a->chunk_limit) arena_make_room(a, 1);
  *a->next_free++ = c;
}
// Appends a byte when the caller has already made room for it.
inline void arena_grow_byte_fast(arena *a, char c) { *a->next_free++ = c; }

// Ends the object being built and returns it; the next object starts after it.
void *arena_finish(arena *a);

// An N-byte object, built and finished at once.
void *arena_alloc(arena *a, size_t n);

// Releases OBJECT, which must be in the arena (finished, or the one being
// built), and everything allocated after it.  Null releases everything.
void arena_release(arena *a, void *object);

// True when P lies in one of the arena's chunks (tests and assertions).
bool arena_contains(const arena *a, const void *p);
