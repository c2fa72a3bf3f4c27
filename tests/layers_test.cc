// The include check of the test command: it must pass on this tree as it
// stands, and it must fail, naming the file and line, on each kind of
// include that the layer table of HACKING.md does not allow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

const std::string source_dir = OZKIT_SOURCE_DIR;
const std::string check = source_dir + "/.ci/check-layers";
const std::string bash = find_on_path("bash");

// A small table with a tie to one header, in the shape of the real one.
const char *const table =
    "# Working on it\n"
    "\n"
    "```layers\n"
    "core/support:\n"
    "core/names:     core/support core/database/index_ctx.h\n"
    "core/database:  core/support core/names\n"
    "prog:           core\n"
    "tests:          *\n"
    "```\n";

TEST(layers, the_tree_as_it_stands_keeps_to_its_table) {
  run_result r = run_program({bash, check, source_dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(layers, each_include_the_table_does_not_allow_is_named) {
  struct include_case {
    const char *file;
    const char *text;
    const char *message;  // empty: allowed
  } cases[] = {
      {"core/support/a.cc", "#include \"core/support/b.h\"\n", ""},
      {"core/support/a.cc", "#include \"core/names/names.h\"\n",
       "core/support/a.cc:1: includes core/names/names.h, which core/support may not include"},
      {"core/names/n.cc", "#include \"core/database/index_ctx.h\"\n", ""},
      {"core/names/n.cc", "#include <cstdio>\n#include \"core/database/reader.h\"\n",
       "core/names/n.cc:2: includes core/database/reader.h, which core/names may not include"},
      {"core/database/d.cc", "#include \"core/names/walker.h\"\n", ""},
      {"prog/main.cc", "#include \"core/database/reader.h\"\n", ""},
      {"prog/main.cc", "#include \"other/x.h\"\n",
       "prog/main.cc:1: includes other/x.h, which prog may not include"},
      // A test beside its code is in the tests row, whatever its folder.
      {"core/support/a_test.cc", "#include \"prog/main.h\"\n", ""},
      {"odd/x.cc", "#include \"core/support/a.h\"\n", "odd/x.cc: in no layer of HACKING.md"},
      // Only includes of ours count; a header beside the file is its own.
      {"core/support/a.cc", "#include <core/names/names.h>\n#include \"b.h\"\n", ""},
  };
  for (const include_case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.text);
    temp_dir tree;
    tree.file("HACKING.md", table);
    tree.file(c.file, c.text);
    run_result r = run_program({bash, check, tree.path()});
    if (*c.message == '\0') {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
}

TEST(layers, a_tree_without_its_table_is_refused) {
  temp_dir tree;
  tree.file("core/support/a.cc", "#include \"core/names/names.h\"\n");
  EXPECT_EQ(run_program({bash, check, tree.path()}).status, 2);
  tree.file("HACKING.md", "# No table here\n");
  run_result r = run_program({bash, check, tree.path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("no ```layers table"), std::string::npos) << r.err;
}

}  // namespace
