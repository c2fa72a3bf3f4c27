#include "core/support/file_window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tests/support/process.h"

namespace {

// A file of N bytes, each telling its place.
std::string numbered(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += static_cast<char>('a' + i % 23);
  return s;
}

struct windows : testing::Test {
  temp_dir dir;
  file_window w;
  // What left the window, as its passing hook was told.
  struct passed {
    std::string bytes;
    uint64_t next = 0;
    bool in_order = true;
  } passing;

  // Opens a file holding TEXT, taken to be SIZE bytes long.
  void open_on(const std::string &text, uint64_t size, size_t piece) {
    std::string path = dir.file("f", text);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    w.piece = piece;
    window_open(&w, fd, size);
  }
  std::string in_window() const { return std::string(w.bytes.data, w.bytes.length); }
};

const size_t pieces[] = {1, 3, 7, 64, 1 << 20};

// Whatever the piece, the file comes whole and in order: kept bytes stay at
// the front, the rest follows them, and a window that keeps everything
// grows to the whole file.
TEST_F(windows, read_the_file_in_order_keeping_what_is_asked) {
  const std::string text = numbered(1000);
  for (size_t piece : pieces) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    open_on(text, text.size(), piece);
    // A reader keeps its character in hand: the last byte.
    std::string seen;
    size_t keep = 0;
    while (window_more(&w, &keep)) {
      const size_t fresh = seen.empty() ? 0 : 1;
      if (fresh != 0) {
        EXPECT_EQ(keep, 0u);
        EXPECT_EQ(w.bytes.data[0], seen.back()) << "the kept byte is not at the front";
      }
      EXPECT_LE(w.bytes.length - fresh, piece);
      seen.append(w.bytes.data + fresh, w.bytes.length - fresh);
      EXPECT_EQ(w.offset + w.bytes.length, seen.size());
      keep = w.bytes.length - 1;
    }
    EXPECT_EQ(seen, text);
    EXPECT_EQ(w.failure, 0);
    EXPECT_EQ(keep, w.bytes.length - 1) << "the end moved the kept byte";
    window_close(&w);

    open_on(text, text.size(), piece);
    keep = 0;
    while (window_more(&w, &keep)) ASSERT_EQ(keep, 0u);
    EXPECT_EQ(in_window(), text);
    EXPECT_EQ(w.offset, 0u);
    EXPECT_GE(w.bytes.capacity, w.bytes.length + window_room);
    window_close(&w);
  }
}

// The size the file had at its opening bounds the read: more is not read,
// less is a file cut short.
TEST_F(windows, read_up_to_the_size_the_file_had) {
  const std::string text = numbered(100);
  for (size_t piece : pieces) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    open_on(text, 60, piece);
    size_t keep = 0;
    while (window_more(&w, &keep)) {
    }
    EXPECT_EQ(in_window(), text.substr(0, 60));
    EXPECT_EQ(w.failure, 0);
    window_close(&w);

    open_on(text, 150, piece);
    keep = 0;
    while (window_more(&w, &keep)) {
    }
    EXPECT_EQ(in_window(), text) << "what came before the end is kept";
    EXPECT_EQ(w.failure, window_cut_short);
    EXPECT_FALSE(window_more(&w, &keep)) << "a failure stays";
    window_close(&w);
  }
  open_on("", 0, 7);
  size_t keep = 0;
  EXPECT_FALSE(window_more(&w, &keep));
  EXPECT_EQ(w.failure, 0);
  window_close(&w);
}

// Every byte leaves the window once, in order, at its place; and any range
// of the file can be had, whether it lies before the window, in it or past
// it.
TEST_F(windows, tell_what_leaves_and_copy_any_range) {
  const std::string text = numbered(500);
  passed &p = passing;
  w.passing = [](void *context, const char *bytes, size_t n, uint64_t offset) {
    auto *q = static_cast<windows::passed *>(context);
    q->in_order = q->in_order && offset == q->next;
    q->bytes.append(bytes, n);
    q->next = offset + n;
  };
  w.passing_context = &p;
  for (size_t piece : {size_t{1}, size_t{7}, size_t{64}}) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    p = {};
    open_on(text, text.size(), piece);
    size_t keep = 0;
    bool copied = false;
    while (window_more(&w, &keep)) {
      if (w.offset >= 200 && !copied) {
        copied = true;
        text_buffer out;
        out.clear();
        ASSERT_TRUE(window_copy(&w, 10, 480, &out));
        EXPECT_EQ(std::string(out.data, out.length), text.substr(10, 480));
        EXPECT_EQ(w.failure, 0);
      }
      keep = w.bytes.length;
    }
    EXPECT_TRUE(copied);
    EXPECT_TRUE(p.in_order);
    EXPECT_EQ(p.bytes + in_window(), text);
    window_close(&w);
  }
}

TEST_F(windows, a_file_cut_short_is_said_to_be) {
  struct {
    int failure;
    const char *message;
  } cases[] = {
      {0, ""},
      {window_cut_short, "ozkit_tests: can't read `m.c': it was cut short while it was read\n"},
      {EIO, "ozkit_tests: can't read `m.c': Input/output error\n"},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    report_read_failure(c.failure, "m.c");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
}

}  // namespace
