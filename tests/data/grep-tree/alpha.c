/* A small C file */
#include <stdio.h>
int main(void) {
  long mask = 0x7fL + 012;
  printf("%ld\n", mask);
  return 0;
}
