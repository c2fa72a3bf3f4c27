#include <stdio.h>
#include "util.h"
#include "lib/list.h"
#include <sys\types	tab.h>
/* a comment with words_in_comment */
int main(int argc, char **argv) {
  const char *name = "config.h";  // kept: -l gives C the dot
  const char *word = "hello";
  char c = 'x';
  int n = 0x1F + 123L + 1e10;
  printf("%d items\n", n);
  return list_count(argc) + twice(n) + twice(42);
}
