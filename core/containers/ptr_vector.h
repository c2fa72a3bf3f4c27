// A growable array of pointers; the pointed-to objects are not owned.
#pragma once
#include <cstdint>

struct ptr_vector {
  void **items;
  uint32_t capacity;
  uint32_t count;
};

ptr_vector *ptr_vector_new(uint32_t capacity);
void *ptr_vector_push(ptr_vector *v, void *item);
void ptr_vector_trim(ptr_vector *v);
void ptr_vector_free(ptr_vector *v);
