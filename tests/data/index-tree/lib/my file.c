/*
 * Defines two global ints with constant values, set before any code runs.
 */
#include "my file.h"
int spaced_name_token = 1;
int value = 42;
