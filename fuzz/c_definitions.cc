// The C definition reader over any bytes, fed in pieces of a size the
// first byte chooses: it must find the same whatever the pieces, and only
// names that the scanner returns on the lines it names.
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/scanners/c_definitions.h"
#include "core/scanners/scanners.h"
#include "fuzz/host.h"

namespace {

struct found_def {
  uint32_t line;
  std::string name;
  uint8_t kind;
  bool operator==(const found_def &o) const {
    return line == o.line && name == o.name && kind == o.kind;
  }
};

std::vector<found_def> recognise(c_definitions &r, const uint8_t *bytes, size_t size, size_t piece) {
  r.begin();
  for (size_t at = 0; at < size; at += piece)
    r.feed(reinterpret_cast<const char *>(bytes) + at, piece < size - at ? piece : size - at);
  r.finish();
  std::vector<found_def> out;
  for (size_t k = 0; k < r.found.count; k++) {
    const c_definition &d = r.found[k];
    fuzz::check(d.name_at <= r.names.count && d.name_length <= r.names.count - d.name_at,
                "a definition's name outside the names");
    fuzz::check(c_definition_kind_name(d.kind) != nullptr, "a definition of no kind");
    out.push_back({d.line, std::string(r.names.items + d.name_at, d.name_length), d.kind});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::input_reader in{data, data + size};
  const size_t piece = 1 + in.byte() % 32;
  const uint8_t *bytes = in.p;
  const size_t length = in.left();

  reset_scanners();
  void *options = c_parse_args(nullptr, 0);
  std::set<std::pair<uint32_t, std::string>> names;
  scan_input input = scan_input_over(bytes, length);
  token_rec token{};
  uint32_t flags = 0;
  uint32_t line = 1;
  const char *counted = reinterpret_cast<const char *>(bytes);
  while (c_get_token(&input, options, &token, &flags)) {
    for (; counted < token.text; counted++) line += *counted == '\n';
    if (flags & TOKEN_NAME) names.insert({line, std::string(token.text, token.length)});
  }

  // One reader for both runs: what a member leaves must not reach the next.
  static c_definitions reader;
  const std::vector<found_def> whole = recognise(reader, bytes, length, length == 0 ? 1 : length);
  fuzz::check(recognise(reader, bytes, length, piece) == whole,
              "pieces gave other definitions than the whole file");
  for (const found_def &d : whole)
    fuzz::check(names.count({d.line, d.name}) == 1, "a definition of a name not scanned there");
  std::set<std::tuple<uint32_t, std::string, uint8_t>> given;
  for (size_t k = 0; k < whole.size(); k++) {
    fuzz::check(k == 0 || whole[k - 1].line <= whole[k].line, "definitions out of file order");
    fuzz::check(given.insert({whole[k].line, whole[k].name, whole[k].kind}).second,
                "a name defined twice on a line as one kind");
  }
  reset_scanners();
  return 0;
}
