// Allocation that either succeeds or ends the program with "Memory exhausted".
#pragma once
#include <cstddef>

void *alloc_or_exit(size_t size);
// Ends the program as those do, for a caller whose own allocation failed.
[[noreturn]] void memory_exhausted();
void *realloc_or_exit(void *pointer, size_t size);

// COUNT * SIZE, ending the program as out of memory when the product does not
// fit a size_t: sizes derived from file contents must never wrap.
size_t checked_size(size_t count, size_t size);
size_t checked_add(size_t a, size_t b);
