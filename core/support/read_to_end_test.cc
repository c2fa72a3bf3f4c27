/*
 * Runs read_to_end over files, a pipe and a memory stream and checks the bytes, the status and
 * errno. The tests go through read_whole, which copies the result, writes to the room kept behind
 * it and frees the block, so each test only sets up a source and its limits.
 */
#include "core/support/read_to_end.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/process.h"

namespace {

// Bytes that tell their places apart, and none of them a NUL.
std::string numbered_bytes(size_t n) {
  // The values run from 1 to 251. That period shares no factor with a power of two, so a piece
  // misplaced by a doubled size would not match.
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(1 + i % 251);
  return s;
}

// What read_to_end gave, its room written to (the address checker sees a
// room that is not there).
struct read_result {
  read_status status;
  std::string bytes;
  int errnum;
};
read_result read_whole(read_source read, void *source, const read_limits &limits) {
  uint8_t *data;
  size_t length;
  // A braced list is evaluated left to right, so errno is read after the call has set it.
  read_result r{read_to_end(read, source, limits, &data, &length), {}, errno};
  if (r.status == read_status::done) {
    r.bytes.assign(reinterpret_cast<char *>(data), length);
    memset(data + length, '#', limits.room);
  } else {
    EXPECT_EQ(data, nullptr);
  }
  free(data);
  return r;
}

TEST(read_to_end, a_file_whole_or_to_its_limits) {
  temp_dir dir;
  const std::string big = numbered_bytes(300000);  // several doublings of the room
  std::string zeros_after = "map text";
  zeros_after += std::string(100000, '\0');
  auto limits = [](size_t first, size_t most, size_t room, bool stop_at_nul) {
    read_limits l;
    l.first = first;
    l.most = most;
    l.room = room;
    l.stop_at_nul = stop_at_nul;
    return l;
  };
  struct {
    const char *what;
    std::string content;
    read_limits limits;
    // For the NUL case, the first read fills the room of 16 with "map text" and 8 zeros, and all
    // 16 bytes count.
    size_t expected;  // bytes read
  } cases[] = {
      {"empty", "", {}, 0},
      {"larger than the first room", big, limits(16, SIZE_MAX, 0, false), big.size()},
      {"room kept behind", big, limits(16, SIZE_MAX, 2, false), big.size()},
      {"a first room of nothing", "abc", limits(0, SIZE_MAX, 2, false), 3},
      {"cut at the most", big, limits(1000, 4097, 0, false), 4097},
      {"the most above the size", "abc", limits(1000, 4, 0, false), 3},
      // The read that brings the first NUL is the last: 16 bytes of it.
      {"a NUL ends it", zeros_after, limits(16, SIZE_MAX, 0, true), 16},
      {"a NUL past the most", big, limits(64, 100, 0, true), 100},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int fd = open(dir.file("f", c.content).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    read_result r = read_whole(read_from_fd, &fd, c.limits);
    close(fd);
    ASSERT_EQ(r.status, read_status::done);
    EXPECT_EQ(r.bytes, c.content.substr(0, c.expected));
  }
}

TEST(read_to_end, a_pipe_that_gives_its_bytes_in_pieces) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string bytes = numbered_bytes(200000);
  // A thread of its own, because 200,000 bytes are more than a pipe holds by default: writing them
  // all before reading would block.
  std::thread writer([&] {
    for (size_t at = 0; at < bytes.size(); at += 777) {
      size_t n = std::min<size_t>(777, bytes.size() - at);
      ASSERT_EQ(write(fds[1], bytes.data() + at, n), static_cast<ssize_t>(n));
    }
    // The reader sees the end only once the write end is closed.
    close(fds[1]);
  });
  read_result r = read_whole(read_from_fd, &fds[0], {});
  // Joined before the read end closes, or a late write could raise SIGPIPE.
  writer.join();
  close(fds[0]);
  ASSERT_EQ(r.status, read_status::done);
  EXPECT_EQ(r.bytes, bytes);
}

TEST(read_to_end, a_stream_from_where_it_stands) {
  std::string bytes = numbered_bytes(100000);
  FILE *f = fmemopen(bytes.data(), bytes.size(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(fseek(f, 42, SEEK_SET), 0);
  read_result r = read_whole(read_from_stream, f, {});
  fclose(f);
  ASSERT_EQ(r.status, read_status::done);
  EXPECT_EQ(r.bytes, bytes.substr(42));
}

TEST(read_to_end, a_read_that_fails_says_why) {
  temp_dir dir;
  // Opening a directory for reading works; it is the read that fails, with EISDIR.
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  read_result r = read_whole(read_from_fd, &fd, {});
  close(fd);
  EXPECT_EQ(r.status, read_status::failed);
  EXPECT_EQ(r.errnum, EISDIR);
  // A room that no allocation can have is said as such, not attempted.
  read_limits all;
  all.room = SIZE_MAX;
  // The room is refused before any read; an attempted read of descriptor -1 would give failed
  // instead.
  fd = -1;
  EXPECT_EQ(read_whole(read_from_fd, &fd, all).status, read_status::no_memory);
}

}  // namespace
