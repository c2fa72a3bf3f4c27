#include "core/support/alloc.h"

#include <cstdlib>

#include "core/support/error.h"

void memory_exhausted() {
  fatal_error(0, "Memory exhausted");
}

void *alloc_or_exit(size_t size) {
  void *p = malloc(size);
  // Some allocators answer a request for 0 bytes with null; that is not a
  // failure, so ask for one byte instead.
  if (p == nullptr && size == 0) p = malloc(1);
  if (p == nullptr) memory_exhausted();
  return p;
}

void *realloc_or_exit(void *pointer, size_t size) {
  if (pointer == nullptr) return alloc_or_exit(size);
  // realloc to 0 bytes may free the block and answer null; a retry would
  // then free it twice.  Ask for the 1 byte the retry would have asked for.
  void *p = realloc(pointer, size == 0 ? 1 : size);
  if (p == nullptr) memory_exhausted();
  return p;
}

size_t checked_size(size_t count, size_t size) {
  size_t product;
  if (__builtin_mul_overflow(count, size, &product)) memory_exhausted();
  return product;
}

size_t checked_add(size_t a, size_t b) {
  size_t sum;
  if (__builtin_add_overflow(a, b, &sum)) memory_exhausted();
  return sum;
}
