// The C scanner over headers as libraries write them.  Headers of our own
// making, in the styles that system headers use (include guards, macros
// with bodies, typedefs, attributes, comments, conditional blocks), have
// their token streams stated in full; they are checked in, so the lists
// hold on any machine.  The system's own headers, which nobody here wrote,
// must scan without a message (and, in the sanitized build, without a
// report), whatever they hold.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

const std::string program = OZTOKENS_PATH;
const std::string headers = std::string(OZKIT_SOURCE_DIR) + "/tests/data/golden/headers";

std::string lines(const strings &words) {
  std::string out;
  for (const auto &w : words) out += w + "\n";
  return out;
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

struct system_headers : ::testing::Test {
  temp_dir maps;
  std::string map = maps.file("c.map", "*.h C\n");
  run_result scan(const std::string &operand) {
    return run_program({program, "-m", map, operand});
  }
};

TEST_F(system_headers, headers_in_library_style_give_the_tokens_stated) {
  struct {
    const char *file;
    strings tokens;
  } samples[] = {
      // A guard, an include of a partial header, declarations wrapped in
      // macros, and a macro defined only for one compiler.
      {"guard_decls.h",
       {"_OZ_GUARD_DECLS_H", "_OZ_GUARD_DECLS_H", "1", "features.h", "__need_size_t", "stddef.h",
        "__BEGIN_DECLS", "extern", "void", "oz_stack_alloc", "size_t", "__size", "__THROW",
        "__GNUC__", "oz_stack_alloc", "size", "__builtin_alloca", "size", "__END_DECLS"}},
      // Limits with trailing comments; number suffixes, a float; the lines
      // of error, else, pragma and endif give nothing.
      {"limits_table.h",
       {"_OZ_LIMITS_TABLE_H", "_OZ_LIMITS_TABLE_H", "OZ_NAME_MAX", "255", "OZ_PATH_MAX", "4096",
        "OZ_LIST_MAX", "65536", "OZ_MASK", "0x7fffffff", "UL", "OZ_SCALE", "1", "5e3f",
        "OZ_SHIFT", "1", "12", "OZ_NAME_MAX", "0xff", "defined", "OZ_SMALL", "OZ_LIST_MAX"}},
      // Typedefs, a packed struct, character literals, attributes of both
      // kinds, a macro continued over a line, and strings: one-word ones
      // are tokens, the others not.
      {"types_attrs.h",
       {"__cplusplus", "extern", "C", "typedef", "unsigned", "long", "long", "oz_u64", "typedef",
        "struct", "oz_pair", "int", "key", "const", "char", "name", "__attribute__",
        "__packed__", "__aligned__", "8", "oz_pair_t", "enum", "oz_kind", "OZ_KIND_NONE", "0",
        "OZ_KIND_FILE", "OZ_KIND_DIR", "deprecated", "int", "oz_find", "const", "oz_pair_t", "p",
        "oz_u64", "n", "__attribute__", "__nonnull__", "1", "OZ_SWAP", "a", "b", "do", "oz_u64",
        "t_", "a", "a", "b", "b", "t_", "while", "0", "static", "const", "char", "oz_banner",
        "ozkit", "headers", "__cplusplus"}},
  };
  for (const auto &s : samples) {
    run_result r = scan(headers + "/" + s.file);
    EXPECT_EQ(r.out, lines(s.tokens)) << s.file;
    EXPECT_EQ(r.err, "") << s.file;
    EXPECT_EQ(r.status, 0) << s.file;
  }
}

TEST_F(system_headers, a_whole_directory_scans_cleanly) {
  const std::string dir = "/usr/include/linux";
  if (!exists(dir + "/limits.h")) GTEST_SKIP() << "no " << dir;
  run_result r = scan(dir);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // One file's tokens come out together, wherever the file stands.
  run_result one = scan(dir + "/limits.h");
  EXPECT_NE(r.out.find(one.out), std::string::npos);
  EXPECT_GT(r.out.size(), 100000u);
}

}  // namespace
