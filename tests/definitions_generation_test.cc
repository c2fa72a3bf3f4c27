// The definition recognisers' generation, which every index with
// definitions records, against what the recognisers find in the test
// fixtures: every file of the trees that the scanners' generation is tied
// to, read as C and as assembly, each definition folded into one digest.  An update keeps the kinds of the
// members that did not change; only a different generation tells it that
// today's recognisers would mark them otherwise.  So a change of what they
// find here must come with a new generation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "core/scanners/member_definitions.h"
#include "core/scanners/scanner_args.h"
#include "core/support/version.h"
#include "tests/support/digest.h"
#include "tests/support/process.h"

namespace {

// Every generation, oldest first, with the digest of its recognisers'
// findings.  When the test fails, raise definitions_generation in
// core/support/version.h and add a line for it here with the digest that
// the failure names.
const struct {
  uint32_t generation;
  uint64_t digest;
} generations[] = {
    {1, 0xade4ec7364ff6487},
};

TEST(definitions_generation, is_raised_whenever_the_recognisers_findings_change) {
  const std::string data = std::string(OZKIT_SOURCE_DIR) + "/tests/data";
  std::vector<std::string> files;
  for (const char *tree : {"/golden", "/index-tree", "/grep-tree"})
    for (const auto &e : std::filesystem::recursive_directory_iterator(data + tree))
      if (e.is_regular_file() && !e.is_symlink())
        files.push_back(e.path().string().substr(data.size()));
  // The sources only: the golden outputs change with every help text.
  std::erase_if(files, [](const std::string &f) { return f.rfind("/golden/expected/", 0) == 0; });
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  uint64_t digest = fnv1a_start;
  definition_reader reader;
  size_t found = 0;
  for (const std::string &name : files) {
    const std::string bytes = read_file(data + name);
    for (get_token_fn scanner : {c_get_token, asm_get_token}) {
      void *options = scanner == c_get_token ? c_parse_args(nullptr, 0) : asm_parse_args(nullptr, 0);
      ASSERT_TRUE(reader.begin(scanner, options));
      reader.feed(bytes.data(), bytes.size(), 0);
      reader.finish();
      std::string shown = name + (scanner == c_get_token ? " C\n" : " asm\n");
      for (size_t k = 0; k < reader.found.count; k++) {
        const member_definition &d = reader.found[k];
        shown += std::to_string(d.line) + ":" +
                 std::string(reader.names.items + d.name_at, d.name_length) + ":" +
                 std::to_string(d.kind) + "\n";
      }
      found += reader.found.count;
      digest = fnv1a(digest, shown);
    }
  }
  EXPECT_GT(found, 0u);

  const auto &latest = generations[std::size(generations) - 1];
  ASSERT_EQ(latest.generation, definitions_generation)
      << "the last line of the table in " << __FILE__ << " is not the present generation";
  for (size_t i = 1; i < std::size(generations); i++)
    EXPECT_GT(generations[i].generation, generations[i - 1].generation) << "the table's order";
  std::ostringstream shown;
  shown << "0x" << std::hex << std::setw(16) << std::setfill('0') << digest;
  EXPECT_EQ(digest, latest.digest)
      << "the recognisers' findings over the test fixtures are not those of generation "
      << definitions_generation << ": raise definitions_generation in core/support/version.h to "
      << definitions_generation + 1 << " and add {" << definitions_generation + 1 << ", "
      << shown.str() << "} to the table in " << __FILE__
      << ", so that no index whose kinds the earlier recognisers marked is updated as if current";
}

}  // namespace
