// The language map parser with its includes.  The input is up to four map
// files, parted by a line "%%%": m0, the map that is loaded, and m1 to m3,
// which it may include by those names ("*** m1"), as may they each other
// or themselves.  "***" alone includes the build's default map.  Then a
// few names are looked up in the map that was loaded.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/database/index_ctx.h"
#include "core/names/names.h"
#include "core/scanners/lang_map.h"
#include "core/scanners/scanners.h"
#include "core/support/start_dir.h"
#include "fuzz/host.h"

namespace {

constexpr int file_count = 4;
char map_dir[] = "/tmp/ozkit-fuzz-map.XXXXXX";

void remove_maps() {
  for (int i = 0; i < file_count; i++) {
    std::string name = std::string(map_dir) + "/m" + std::to_string(i);
    unlink(name.c_str());
  }
  rmdir(map_dir);
}

void write_map(int i, const char *text, size_t length) {
  std::string name = std::string(map_dir) + "/m" + std::to_string(i);
  FILE *f = fopen(name.c_str(), "wb");
  if (f == nullptr || fwrite(text, 1, length, f) != length || fclose(f) != 0)
    fuzz::fail("can't write a map file");
}

// Names of each kind the map may bind, absolute and bare patterns alike.
const char *const names[][3] = {
    {"src", "main.c", nullptr}, {"arch", "boot.S", nullptr}, {"docs", "README", nullptr},
    {"a b", ".hidden.txt", nullptr}, {"x", "y", "z.hh"}};

void look_up_names() {
  init_arenas(&the_index);
  init_tables(&the_index);
  name_node *root = intern_name("/", nullptr);
  for (const auto &path : names) {
    name_node *n = root;
    for (const char *component : path)
      if (component != nullptr) n = intern_name(component, n);
    lang_binding *b = language_map_lookup(n);
    fuzz::check(b == nullptr || b->scanner != nullptr, "a lookup gave a binding without a scanner");
  }
  reset_index_ctx(&the_index);
}

void check_bindings() {
  int32_t last = -1;
  for (lang_binding *b = map_bindings; b != nullptr; b = b->next) {
    fuzz::check(b->pattern != nullptr && b->pattern[0] != '\0', "a binding without a pattern");
    fuzz::check(b->sequence > last, "bindings out of map order");
    fuzz::check((b->scanner == nullptr) == (b->options == nullptr),
                "a binding's options without its scanner, or the reverse");
    last = b->sequence;
  }
  if (default_binding != nullptr)
    fuzz::check(strcmp(default_binding->pattern, "**") == 0, "a default binding not `**'");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (mkdtemp(map_dir) == nullptr) fuzz::fail("can't make a directory for the maps");
  atexit(remove_maps);
  // The maps' names are taken from the start directory, as a user's are.
  the_start_dir.fd = open(map_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (the_start_dir.fd < 0) fuzz::fail("can't open the maps' directory");
  // Worked out once for the process and kept by the resets: made here, it
  // is no run's block.
  default_map_file();
  // A refused scanner argument is one more input, not a line on the screen.
  opterr = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string input(reinterpret_cast<const char *>(data), size);
  size_t at = 0;
  for (int i = 0; i < file_count; i++) {
    std::string name = std::string(map_dir) + "/m" + std::to_string(i);
    if (at > input.size()) {
      unlink(name.c_str());
      continue;
    }
    size_t cut = input.find("\n%%%\n", at);
    if (cut == std::string::npos || i == file_count - 1) cut = input.size();
    write_map(i, input.data() + at, cut - at);
    at = cut + 5;
  }

  fuzz::guarded_run(
      [] {
        language_map_load("m0");
        check_bindings();
        look_up_names();
      },
      [] {
        reset_index_ctx(&the_index);
        reset_language_map();
        reset_scanners();
      });
  return 0;
}
