// The test binary hosts the library the way a program does.
#include <cstdio>
#include <cstdlib>

#include "core/support/error.h"

const char *program_name = "ozkit_tests";

void usage_error() {
  fprintf(stderr, "Try `%s --help' for more information.\n", program_name);
  exit(1);
}
