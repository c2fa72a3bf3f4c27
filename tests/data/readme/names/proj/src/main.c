/*
 * Defines twice, which doubles its argument; the product must fit in an int, as signed overflow is
 * undefined.
 */
#include "util.h"
int twice(int x) { return x * 2; }  // 2x
