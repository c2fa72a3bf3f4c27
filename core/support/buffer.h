// Growable buffers for the places where a fixed-size array used to set a
// silent limit: names, chains of nodes.  They grow through realloc_or_exit
// and are reused between calls, so the common case allocates nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/support/alloc.h"

// How every growable array of ours grows: ITEMS (of SIZE bytes each), with
// room for *CAPACITY, given room for NEED by doubling (from FIRST when there
// is none yet), but never past MOST, which the caller keeps at least NEED.
// Doubling keeps the copying at a few times the final size, however the
// items come.  Out of line: it runs once in a long while, and inlined it
// weighs on the token loops that may call it.
//
// try_grow_room is the same for the code that reports a lack of memory
// instead of ending the program (the query library, read_to_end): null
// when the room cannot be had, ITEMS and *CAPACITY then as they were.
[[gnu::noinline]] inline void *try_grow_room(void *items, size_t *capacity, size_t need,
                                             size_t first, size_t most, size_t size) {
  size_t cap = *capacity ? *capacity : first;
  while (cap < need)
    if (__builtin_mul_overflow(cap, 2, &cap)) return nullptr;
  if (cap > most) cap = most;
  size_t bytes;
  if (__builtin_mul_overflow(cap, size, &bytes)) return nullptr;
  // realloc of 0 bytes may free the block and answer null.
  void *grown = realloc(items, bytes == 0 ? 1 : bytes);
  if (grown == nullptr) return nullptr;
  *capacity = cap;
  return grown;
}
[[gnu::noinline]] inline void *grow_room(void *items, size_t *capacity, size_t need,
                                         size_t first, size_t most, size_t size) {
  void *grown = try_grow_room(items, capacity, need, first, most, size);
  if (grown == nullptr) memory_exhausted();
  return grown;
}
template <typename T>
T *grow_room(T *items, size_t *capacity, size_t need, size_t first) {
  return static_cast<T *>(grow_room(items, capacity, need, first, SIZE_MAX, sizeof(T)));
}

// The growable array.  The texts and bytes below grow the same way; they
// keep names of their own (data, length) that their many callers read.
template <typename T>
struct grow_array {
  T *items = nullptr;
  size_t count = 0;
  size_t capacity = 0;

  grow_array() = default;
  grow_array(const grow_array &) = delete;
  grow_array &operator=(const grow_array &) = delete;
  ~grow_array() { free(items); }

  void reserve(size_t n) {
    if (n > capacity) items = grow_room(items, &capacity, n, 16);
  }
  void push(T v) {
    if (count == capacity) reserve(checked_add(count, 1));
    items[count++] = v;
  }
  void clear() { count = 0; }
  // Gives the memory back; the array is empty and may grow again.
  void release() {
    free(items);
    items = nullptr;
    count = capacity = 0;
  }
  T &operator[](size_t i) { return items[i]; }
  const T &operator[](size_t i) const { return items[i]; }
};

// A NUL-terminated text that grows; starts with 512 bytes, enough for the
// names of ordinary trees.
struct text_buffer {
  char *data = nullptr;
  size_t length = 0;
  size_t capacity = 0;

  text_buffer() { reserve(512); }
  text_buffer(const text_buffer &) = delete;
  text_buffer &operator=(const text_buffer &) = delete;
  ~text_buffer() { free(data); }

  void reserve(size_t n) {  // room for N characters and the terminator
    if (checked_add(n, 1) > capacity) data = grow_room(data, &capacity, n + 1, 512);
  }
  void clear() { length = 0; data[0] = '\0'; }
  void append(const char *s, size_t n) {
    // Most appends are a few bytes into room that is there (the terminator's
    // too): the checks of a buffer that must grow only when it must.
    if (n >= capacity - length) reserve(checked_add(length, n));
    memcpy(data + length, s, n);
    length += n;
    data[length] = '\0';
  }
  void append(const char *s) { append(s, strlen(s)); }
  void append(char c) { append(&c, 1); }
  void truncate(size_t n) { length = n; data[n] = '\0'; }
  // Hands the text to the caller as an allocation trimmed to its size.
  char *release() {
    char *p = static_cast<char *>(realloc_or_exit(data, length + 1));
    data = nullptr;
    capacity = length = 0;
    return p;
  }
};

// Bytes that grow, for a file's contents or the output made of one.  Kept
// from file to file, but a buffer that one large file blew up is given
// back, so that a run holds at most a few ordinary files' worth per worker.
struct byte_buffer {
  char *data = nullptr;
  size_t length = 0;
  size_t capacity = 0;

  byte_buffer() = default;
  byte_buffer(const byte_buffer &) = delete;
  byte_buffer &operator=(const byte_buffer &) = delete;
  ~byte_buffer() { free(data); }

  void reserve(size_t n) {
    if (n > capacity) data = grow_room(data, &capacity, n, size_t{1} << 16);
  }
  void trim(size_t keep_at_most = 1u << 20) {
    length = 0;
    if (capacity > keep_at_most) {
      free(data);
      data = nullptr;
      capacity = 0;
    }
  }
};
