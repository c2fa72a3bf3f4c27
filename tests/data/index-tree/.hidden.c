/*
 * Defines twice, whose result depends on TWICE_FACTOR, a macro that must be defined before the
 * function's body.
 */
#include "a[1].h"
static int hidden_counter = 7;
int twice(int x) { return x * TWICE_FACTOR; }
