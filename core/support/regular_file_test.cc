#include "core/support/regular_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "tests/support/process.h"

namespace {

struct open_file {
  int fd;
  explicit open_file(const std::string &path, int flags = O_RDONLY) : fd(open(path.c_str(), flags)) {}
  ~open_file() {
    if (fd >= 0) close(fd);
  }
};

std::string numbered_bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

TEST(read_exactly, reads_the_range_asked_for_or_says_the_file_ended_first) {
  temp_dir dir;
  const std::string bytes = numbered_bytes(10000);
  const std::string path = dir.file("f", bytes);
  open_file f(path);
  ASSERT_GE(f.fd, 0);
  struct {
    uint64_t offset;
    size_t n;
    bool whole;  // all N bytes are there
  } cases[] = {
      {0, 10000, true},    // the whole file
      {1234, 1, true},     // one byte inside it
      {9990, 10, true},    // up to its last byte
      {10000, 0, true},    // nothing, at its end
      {9990, 11, false},   // one byte past its end
      {10000, 1, false},   // at its end
      {50000, 1, false},   // well past it
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " bytes at " << c.offset);
    std::string got(c.n, '\x55');
    errno = 12345;
    bool whole = read_exactly(f.fd, got.data(), c.n, c.offset);
    EXPECT_EQ(whole, c.whole);
    if (whole)
      EXPECT_EQ(got, bytes.substr(c.offset, c.n));
    else
      EXPECT_EQ(errno, 0) << "a file that ends early is not an error";
  }
}

// The file measured, then cut before it is read: the form that a database
// cut while an update reads it takes.
TEST(read_exactly, a_file_cut_after_it_was_measured_comes_up_short) {
  temp_dir dir;
  const std::string path = dir.file("f", numbered_bytes(1 << 20));
  open_file f(path);
  struct stat st;
  ASSERT_EQ(fstat(f.fd, &st), 0);
  ASSERT_EQ(truncate(path.c_str(), 300000), 0);
  std::string got(static_cast<size_t>(st.st_size), '\0');
  EXPECT_FALSE(read_exactly(f.fd, got.data(), got.size(), 0));
  EXPECT_EQ(errno, 0);
  // What is still there reads as before.
  EXPECT_TRUE(read_exactly(f.fd, got.data(), 300000, 0));
  EXPECT_EQ(got.substr(0, 300000), numbered_bytes(1 << 20).substr(0, 300000));
  EXPECT_TRUE(ends_at(f.fd, 300000));
  EXPECT_FALSE(ends_at(f.fd, 299999));
}

TEST(read_exactly, a_file_grown_after_it_was_measured_does_not_end_there) {
  temp_dir dir;
  const std::string path = dir.file("f", "0123456789");
  open_file f(path);
  EXPECT_TRUE(ends_at(f.fd, 10));
  {
    open_file writer(path, O_WRONLY | O_APPEND);
    ASSERT_EQ(write(writer.fd, "x", 1), 1);
  }
  EXPECT_FALSE(ends_at(f.fd, 10));
  EXPECT_EQ(errno, 0);
  EXPECT_TRUE(ends_at(f.fd, 11));
}

TEST(read_exactly, errors_are_told_from_the_end_of_the_file) {
  temp_dir dir;
  char b[4];
  {
    open_file d(dir.path(), O_RDONLY | O_DIRECTORY);
    EXPECT_FALSE(read_exactly(d.fd, b, sizeof b, 0));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(ends_at(d.fd, 0)) << "an error is not the end of the file";
  }
  open_file f(dir.file("f", "abcd"));
  // An offset past what the system's offsets hold.
  EXPECT_FALSE(read_exactly(f.fd, b, sizeof b, UINT64_MAX - 1));
  EXPECT_EQ(errno, EOVERFLOW);
  EXPECT_FALSE(read_exactly(-1, b, sizeof b, 0));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
