/*
 * Interface to a lookup over items that pair an int key with a text.
 */
#ifndef LIB_H
#define LIB_H 1
/* The library's interface. */
typedef unsigned long lib_size;
struct lib_item { int key; const char *text; };
/* The pure attribute lets the compiler merge repeated calls, so an implementation must have no
   side effects. */
extern int lib_find(const struct lib_item *, lib_size) __attribute__((__pure__));
#define LIB_MAX(a, b) ((a) > (b) ? (a) : (b))
#endif /* LIB_H */
