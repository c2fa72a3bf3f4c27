// Scans the files named on standard input, one a line, with the assembly
// scanner through a file window as the index's worker reads a member, and
// with --definitions runs the definition recogniser beside it on the bytes
// as they leave the window.  The two runs timed against each other give
// what the recogniser adds to a scan.  It prints the tokens and definitions
// it counted, so that the work cannot be left out; -p prints each
// definition as FILE:LINE:KIND:NAME, to read or to compare.
//
//   find TREE -name '*.S' | asm_definitions_scan [--definitions | -p]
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
void usage_error() { fatal_error(0, "no options but --definitions and -p"); }

namespace {

// Feeds the recogniser each byte once, in order: the bytes that leave the
// window, then at the end those still in it.
struct feeder {
  asm_definitions recogniser;
  uint64_t fed = 0;  // the file's bytes before this one are fed
  size_t found = 0;
  const char *path = nullptr;  // printed with each definition, when set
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

void found(void *context, const asm_definition &d) {
  auto *f = static_cast<feeder *>(context);
  f->found++;
  if (f->path != nullptr)
    printf("%s:%llu:%s:%.*s\n", f->path, static_cast<unsigned long long>(d.line),
           asm_kind_name(d.kind), static_cast<int>(d.length), d.name);
}

}  // namespace

int main(int argc, char **argv) {
  const bool print = argc > 1 && strcmp(argv[1], "-p") == 0;
  const bool definitions = print || (argc > 1 && strcmp(argv[1], "--definitions") == 0);
  if (argc > 1 && !definitions) usage_error();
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
    if (print) f.path = path;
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
