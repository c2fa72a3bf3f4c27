// The C scanner over headers that nobody here wrote: the system's own.  A
// sample of small, long-stable headers has its token stream stated in full;
// a whole directory of them must scan without a message (and, in the
// sanitized build, without a report).
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

const std::string program = OZTOKENS_PATH;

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

TEST_F(system_headers, a_sample_gives_the_tokens_stated) {
  struct {
    const char *file;
    strings tokens;
  } samples[] = {
      {"/usr/include/alloca.h",
       {"_ALLOCA_H", "_ALLOCA_H", "1", "features.h", "__need_size_t", "stddef.h", "__BEGIN_DECLS",
        "alloca", "extern", "void", "alloca", "size_t", "__size", "__THROW", "__GNUC__", "alloca",
        "size", "__builtin_alloca", "size", "__END_DECLS"}},
      {"/usr/include/linux/limits.h",
       {"_LINUX_LIMITS_H", "_LINUX_LIMITS_H", "NR_OPEN", "1024", "NGROUPS_MAX", "65536", "ARG_MAX",
        "131072", "LINK_MAX", "127", "MAX_CANON", "255", "MAX_INPUT", "255", "NAME_MAX", "255",
        "PATH_MAX", "4096", "PIPE_BUF", "4096", "XATTR_NAME_MAX", "255", "XATTR_SIZE_MAX",
        "65536", "XATTR_LIST_MAX", "65536", "RTSIG_MAX", "32"}},
  };
  int scanned = 0;
  for (const auto &s : samples) {
    if (!exists(s.file)) continue;
    run_result r = scan(s.file);
    EXPECT_EQ(r.out, lines(s.tokens)) << s.file;
    EXPECT_EQ(r.err, "") << s.file;
    EXPECT_EQ(r.status, 0) << s.file;
    scanned++;
  }
  if (scanned == 0) GTEST_SKIP() << "no system headers on this machine";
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
