/* Defines a global int, zero at startup, ahead of an include line. */
int before;
#include <never_closed
