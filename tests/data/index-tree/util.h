/*
 * Supplies a multiplier as a macro and the prototype of twice.
 */
#ifndef UTIL_H
#define UTIL_H
#define TWICE_FACTOR 2
int twice(int x);
#include ""
#endif
