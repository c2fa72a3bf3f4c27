/*
 * Gathers the command line's arguments into a list and tells by the exit status whether there were
 * any.
 */
#include "list.h"

int main(int argc, char **argv) {
  /* Zeroing makes an empty list with null items, the state the first push starts from. */
  struct list args = {0};
  for (int i = 1; i < argc; i++)
    list_push(&args, argv[i]);
  /* With argc 1 the loop does not run, count stays 0 and the status is 1. */
  return args.count == 0;
}
