// The scanners' generation, which every index records, against what the
// scanners make of the test fixtures: the tokens that oztokens prints over
// the golden tree with each way of giving options, and over the other
// trees under tests/data, folded into one digest.  An index holds the
// tokens of the scanners that wrote it, and an update keeps them for the
// files that did not change; only a different generation tells it that
// they would come out otherwise now.  So a change of any token here must
// come with a new generation, or updates would mix the tokens of two
// scanners in one index.
#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "core/support/version.h"
#include "tests/support/digest.h"
#include "tests/support/golden.h"
#include "tests/support/process.h"

namespace {

// Every generation, oldest first, with the digest of its scanners' output.
// When the test fails, raise scanner_generation in core/support/version.h
// and add a line for it here with the digest that the failure names.
const struct {
  uint32_t generation;
  uint64_t digest;
} generations[] = {
    {1, 0x3063267db43a02b8},
};

struct token_run {
  std::string name;
  std::vector<std::string> args;
  std::string start;  // below tests/data/golden
};

// The golden cases, and the other fixture trees with every language bound.
std::vector<token_run> token_runs() {
  std::vector<token_run> runs;
  for (const token_case &c : token_cases()) runs.push_back({c.name, c.args, c.start});
  for (const char *tree : {"index-tree", "grep-tree"})
    runs.push_back({tree, {"-m", "maps/golden.map", std::string("../") + tree}, "."});
  return runs;
}

TEST(scanner_generation, is_raised_whenever_the_scanners_output_changes) {
  uint64_t digest = fnv1a_start;
  for (const token_run &t : token_runs()) {
    SCOPED_TRACE("oztokens run " + t.name);
    run_options o;
    o.cwd = golden_dir() + "/" + t.start;
    o.env["LC_ALL"] = "C";
    std::vector<std::string> argv{OZTOKENS_PATH};
    argv.insert(argv.end(), t.args.begin(), t.args.end());
    run_result r = run_program(argv, o);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    digest = fnv1a(digest, t.name + '\n');
    digest = fnv1a(digest, r.out);
    digest = fnv1a(digest, std::string(1, '\0'));
  }

  const auto &latest = generations[std::size(generations) - 1];
  ASSERT_EQ(latest.generation, scanner_generation)
      << "the last line of the table in " << __FILE__ << " is not the present generation";
  for (size_t i = 1; i < std::size(generations); i++)
    EXPECT_GT(generations[i].generation, generations[i - 1].generation) << "the table's order";
  std::ostringstream shown;
  shown << "0x" << std::hex << std::setw(16) << std::setfill('0') << digest;
  EXPECT_EQ(digest, latest.digest)
      << "the scanners' tokens over the test fixtures are not those of generation "
      << scanner_generation << ": raise scanner_generation in core/support/version.h to "
      << scanner_generation + 1 << " and add {" << scanner_generation + 1 << ", " << shown.str()
      << "} to the table in " << __FILE__
      << ", so that no index written by the earlier scanners is updated as if current";
}

}  // namespace
