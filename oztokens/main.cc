// Placeholder until the token lister lands.
#include <cstdio>
const char *program_name;
[[noreturn]] void usage_error() { fprintf(stderr, "Try `%s --help' for more information.\n", program_name); __builtin_exit(1); }
int main(int, char **argv) { program_name = argv[0]; return 0; }
