/*
 * Grows an array of pointers by doubling, reallocating only when count meets capacity. A trim cuts
 * capacity to count, so the next push reallocates again.
 */
#include "core/containers/ptr_vector.h"

#include <cstdlib>

#include "core/support/alloc.h"
#include "core/support/error.h"

ptr_vector *ptr_vector_new(uint32_t capacity) {
  auto *v = static_cast<ptr_vector *>(alloc_or_exit(sizeof(ptr_vector)));
  v->items = static_cast<void **>(
      alloc_or_exit(checked_size(capacity, sizeof(void *))));
  v->capacity = capacity;
  v->count = 0;
  return v;
}

void *ptr_vector_push(ptr_vector *v, void *item) {
  if (v->count == v->capacity) {
    // Doubling 0 would stay 0 after a trim of an empty vector; start at 1.
    uint32_t capacity = v->count == 0 ? 1 : v->count * 2;
    // From 2^31 items on the doubling wraps in 32 bits: 2147483648 * 2 gives 0, which is below
    // count and so ends the run here.
    if (capacity < v->count) fatal_error(0, "Memory exhausted");
    // The array may move, so a pointer into items does not outlive a push.
    v->items = static_cast<void **>(
        realloc_or_exit(v->items, checked_size(capacity, sizeof(void *))));
    v->capacity = capacity;
  }
  v->items[v->count++] = item;
  return item;
}

void ptr_vector_trim(ptr_vector *v) {
  if (v->count == v->capacity) return;
  v->capacity = v->count;
  v->items = static_cast<void **>(
      realloc_or_exit(v->items, checked_size(v->count, sizeof(void *))));
}

void ptr_vector_free(ptr_vector *v) {
  free(v->items);
  free(v);
}
