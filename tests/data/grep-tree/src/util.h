/*
 * Declares one function from int to int, behind a guard that makes a second inclusion empty.
 */
#ifndef UTIL_H
#define UTIL_H 1
int twice(int);
#endif
