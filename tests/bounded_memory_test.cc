// Members are read through a window, never whole: a tree of files each as
// large as all the memory the programs may have is indexed, listed and
// searched in it.  The files are sparse, so they cost no disk, and reading
// their zeros takes the system a fraction of a second per gigabyte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sanitizers.h"

namespace {

using strings = std::vector<std::string>;

constexpr uint64_t gib = uint64_t{1} << 30;
constexpr long long address_space = 1LL << 30;  // ulimit -v 1048576
constexpr long most_resident_kib = 512 * 1024;

// A sparse file of SIZE bytes at PATH: HEAD at its start, TAIL at its end
// and zeros between.  False when the file system does not keep it sparse.
bool sparse_file(const std::string &path, uint64_t size, const std::string &head,
                 const std::string &tail) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
            pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
            pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size())) ==
                static_cast<ssize_t>(tail.size());
  struct stat st;
  ok = ok && fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_blocks) * 512 < size / 16;
  close(fd);
  return ok;
}

struct bounded_memory : testing::Test {
  temp_dir top;

  void SetUp() override {
    // The sanitizers reserve far more address space than the limit allows.
    if (under_address_sanitizer() || under_thread_sanitizer())
      GTEST_SKIP() << "the sanitizers' own address space exceeds the limit";
    top.file("tree/small.c", "int small_marker;\n");
    for (const char *name : {"tree/big0.c", "tree/big1.c", "tree/big2.c"})
      if (!sparse_file(top / name, gib, "", "")) GTEST_SKIP() << "no sparse files here";
    // Its lines: "int big_marker;", then a line of zeros, then "big_marker".
    if (!sparse_file(top / "tree/big3.c", gib, "int big_marker;\n", "\nbig_marker\n"))
      GTEST_SKIP() << "no sparse files here";
  }

  run_result run(const std::string &program, const strings &args) const {
    strings argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    run_options o;
    o.cwd = top.path();
    o.unset_env = {"OZPATH"};
    o.address_space_limit = address_space;
    o.time_limit = 240;
    return run_program(argv, o);
  }
};

// Four members of a gigabyte each, read by four workers side by side.
TEST_F(bounded_memory, members_larger_than_the_memory_allowed_are_read_in_it) {
  run_result index = run(OZINDEX_PATH, {"-j", "4", "-o", "OZ", "tree"});
  EXPECT_EQ(index.status, 0) << index.err;
  EXPECT_EQ(index.err, "");
  EXPECT_LE(index.peak_resident_kib, most_resident_kib);

  run_result found = run(OZWHERE_PATH, {"-f", "OZ", "small_marker"});
  EXPECT_EQ(found.out, "tree/small.c\n") << found.err;
  found = run(OZWHERE_PATH, {"-f", "OZ", "big_marker"});
  EXPECT_EQ(found.out, "tree/big3.c\n") << found.err;

  // The line of zeros holds no token, so nothing of it waits to be shown.
  run_result lines = run(OZWHERE_PATH, {"-f", "OZ", "-n", "big_marker"});
  EXPECT_EQ(lines.status, 0) << lines.err;
  EXPECT_EQ(lines.out, "tree/big3.c:1:int big_marker;\ntree/big3.c:3:big_marker\n");
  EXPECT_EQ(lines.err, "");
  EXPECT_LE(lines.peak_resident_kib, most_resident_kib);

  run_result listed = run(OZTOKENS_PATH, {"-j", "4", "tree"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "int\nbig_marker\nbig_marker\nint\nsmall_marker\n");
  EXPECT_EQ(listed.err, "");
  EXPECT_LE(listed.peak_resident_kib, most_resident_kib);
}

}  // namespace
