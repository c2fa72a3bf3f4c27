/*
 * Declares a function whose result callers are warned not to drop, and defines a string pointer.
 */
#ifndef THING_HH
#define THING_HH
[[nodiscard]] int __attribute__((unused)) f(void);
auto s = "__dunder";
#endif
