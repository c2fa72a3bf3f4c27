// Scans the files named on standard input, one a line, with the assembly
// scanner through a file window as the index's worker reads a member, and
// with --definitions runs the definition recogniser beside it on the bytes
// as they leave the window.  The two runs timed against each other give
// what the recogniser adds to a scan.  It prints the tokens and definitions
// it counted, so that the work cannot be left out.
//
//   find TREE -name '*.S' | asm_definitions_scan [--definitions]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/scanners/asm_definitions.h"
#include "core/scanners/member_scan.h"
#include "core/scanners/scanner_args.h"
#include "core/scanners/scanners.h"
#include "core/support/error.h"
#include "core/support/file_window.h"

const char *program_name = "asm_definitions_scan";

// Nothing here parses options.
void usage_error() { fatal_error(0, "no options but --definitions"); }

namespace {

// Feeds the recogniser each byte once, in order: the bytes that leave the
// window, then at the end those still in it.
struct feeder {
  asm_definitions recogniser;
  uint64_t fed = 0;  // the file's bytes before this one are fed
  size_t found = 0;
};

void feed_from(feeder *f, const char *bytes, size_t n, uint64_t offset) {
  if (offset + n <= f->fed) return;
  const size_t skip = f->fed > offset ? static_cast<size_t>(f->fed - offset) : 0;
  asm_definitions_feed(&f->recogniser, bytes + skip, n - skip);
  f->fed = offset + n;
}

void passing(void *context, const char *bytes, size_t n, uint64_t offset) {
  feed_from(static_cast<feeder *>(context), bytes, n, offset);
}

void found(void *context, const asm_definition &) { static_cast<feeder *>(context)->found++; }

}  // namespace

int main(int argc, char **argv) {
  const bool definitions = argc > 1 && strcmp(argv[1], "--definitions") == 0;
  size_t tokens = 0;
  size_t found_total = 0;
  char path[4096];
  while (fgets(path, sizeof path, stdin) != nullptr) {
    path[strcspn(path, "\n")] = '\0';
    const int fd = open(path, O_RDONLY);
    if (fd < 0) continue;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      close(fd);
      continue;
    }
    file_window w;
    window_open(&w, fd, static_cast<uint64_t>(st.st_size));
    feeder f;
    if (definitions) {
      asm_definitions_begin(&f.recogniser, &asm_default_args, found, &f);
      w.passing = passing;
      w.passing_context = &f;
    }
    window_scan scan;
    scan_input input = scan_input_over_window(&scan, &w);
    token_rec token{};
    uint32_t flags = 0;
    while (asm_get_token(&input, &asm_default_args, &token, &flags)) tokens++;
    if (definitions) {
      feed_from(&f, w.bytes.data, w.bytes.length, w.offset);
      asm_definitions_end(&f.recogniser);
      w.passing = nullptr;
      found_total += f.found;
    }
  }
  printf("%zu tokens, %zu definitions\n", tokens, found_total);
  return 0;
}
