// The assembly definition recogniser over any bytes, with one of a few
// option texts chosen by the first byte and the size of the pieces it is
// fed by the second: it must find the same whatever the pieces, and only
// names that the scanner returns on the lines it names.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/scanners/asm_definitions.h"
#include "core/scanners/scanner_args.h"
#include "core/scanners/scanners.h"
#include "fuzz/host.h"

namespace {

struct found_def {
  uint64_t line;
  std::string name;
  asm_kind kind;
  bool operator==(const found_def &o) const {
    return line == o.line && name == o.name && kind == o.kind;
  }
};

// The context is the vector that recognise passes to asm_definitions_begin. The name comes as a
// pointer and a length, and is copied so that results of two runs can be compared later.
void collect(void *context, const asm_definition &d) {
  static_cast<std::vector<found_def> *>(context)->push_back(
      {d.line, std::string(d.name, d.length), d.kind});
}

// The piece size must not be 0, or the loop would never advance. The last piece is cut to what
// remains.
std::vector<found_def> recognise(const asm_args *args, const uint8_t *bytes, size_t size,
                                 size_t piece) {
  std::vector<found_def> out;
  asm_definitions r;
  asm_definitions_begin(&r, args, collect, &out);
  for (size_t at = 0; at < size; at += piece)
    asm_definitions_feed(&r, reinterpret_cast<const char *>(bytes) + at,
                         piece < size - at ? piece : size - at);
  asm_definitions_end(&r);
  return out;
}

const char *const option_texts[] = {nullptr, "-c@", "-c#", "-u", "-n", "-k$", "-i@", "-c; -u -n"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::input_reader in{data, data + size};
  const uint8_t choice = in.byte();
  // Gives 1 to 32, never 0: a byte of 33 makes pieces of 2.
  const size_t piece = 1 + in.byte() % 32;
  const uint8_t *bytes = in.p;
  const size_t length = in.left();

  reset_scanners();
  // The remainder keeps any byte inside the table: 10 % 8 picks "-c#". The null entry runs with no
  // option text.
  const char *text = option_texts[choice % (sizeof option_texts / sizeof option_texts[0])];
  char *argument = text != nullptr ? strdup(text) : nullptr;
  void *object = asm_parse_args(&argument, 0);
  free(argument);
  const auto *args = static_cast<const asm_args *>(object);

  std::set<std::pair<uint64_t, std::string>> names;
  scan_input input = scan_input_over(bytes, length);
  token_rec token{};
  uint32_t flags = 0;
  uint64_t line = 1;
  const char *counted = reinterpret_cast<const char *>(bytes);
  while (asm_get_token(&input, object, &token, &flags)) {
    // Counts newlines up to the token's start, going only forward, so each newline is counted once
    // and the line is that of the token's first character.
    for (; counted < token.text; counted++) line += *counted == '\n';
    if (flags & TOKEN_NAME) names.insert({line, std::string(token.text, token.length)});
  }

  // An empty input would otherwise give a piece size of 0.
  const std::vector<found_def> whole = recognise(args, bytes, length, length == 0 ? 1 : length);
  // Compares order and repeats too, not just which definitions were found.
  fuzz::check(recognise(args, bytes, length, piece) == whole,
              "pieces gave other definitions than the whole file");
  for (const found_def &d : whole)
    fuzz::check(names.count({d.line, d.name}) == 1, "a definition of a name not scanned there");

  // The default arguments are a shared object and must not be freed. Otherwise the class table is
  // freed first, unless it is the built-in one, because its pointer lies inside the object.
  if (object != &asm_default_args) {
    if (args->classes != asm_builtin_classes.data()) free(const_cast<uint8_t *>(args->classes));
    free(object);
  }
  reset_scanners();
  return 0;
}
