// The cost of reading definitions beside the C scanner: scans each file
// named on standard input (one a line) with the C scanner, and with -d
// also feeds its bytes, in pieces of a window's size, to the definition
// reader.  Prints the tokens and definitions counted, so that the work is
// not optimised away; -p prints each definition as FILE:LINE:KIND:NAME, to
// read or to compare.  Time it with and without -d, as whole processes:
//
//   g++ -std=c++20 -O2 -I. bench/c_definitions_scan.cc build/libozcore.a -lutf8proc -o c_definitions_scan
//   find /usr/include -name '*.h' | ./c_definitions_scan -d
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/scanners/c_definitions.h"
#include "core/scanners/scanners.h"

const char *program_name = "c_definitions_scan";
void usage_error() { exit(2); }

int main(int argc, char **argv) {
  const bool print = argc > 1 && strcmp(argv[1], "-p") == 0;
  const bool definitions = print || (argc > 1 && strcmp(argv[1], "-d") == 0);
  void *options = c_parse_args(nullptr, 0);
  c_definitions reader;
  std::vector<char> bytes;
  char name[4096];
  unsigned long tokens = 0, found = 0;
  while (fgets(name, sizeof name, stdin) != nullptr) {
    name[strcspn(name, "\n")] = '\0';
    int fd = open(name, O_RDONLY);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      continue;
    }
    bytes.resize(static_cast<size_t>(st.st_size) + 1);
    ssize_t n = read(fd, bytes.data(), static_cast<size_t>(st.st_size));
    close(fd);
    if (n < 0) continue;
    scan_input input = scan_input_over(bytes.data(), static_cast<size_t>(n));
    token_rec token;
    uint32_t flags;
    while (c_get_token(&input, options, &token, &flags)) tokens++;
    if (definitions) {
      reader.begin();
      constexpr size_t piece = 1u << 16;
      for (size_t at = 0; at < static_cast<size_t>(n); at += piece)
        reader.feed(bytes.data() + at, static_cast<size_t>(n) - at < piece ? static_cast<size_t>(n) - at : piece);
      reader.finish();
      found += reader.found.count;
      for (size_t k = 0; print && k < reader.found.count; k++) {
        const c_definition &d = reader.found[k];
        printf("%s:%u:%s:%.*s\n", name, d.line, c_definition_kind_name(d.kind),
               static_cast<int>(d.name_length), reader.names.items + d.name_at);
      }
    }
  }
  printf("%lu tokens, %lu definitions\n", tokens, found);
  return 0;
}
