// What the scanner tests share: feeding a text to a reader the way the
// lister does, and a fixture that gives every test fresh process state.
#pragma once
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/scanners/member_scan.h"
#include "core/scanners/scanner_args.h"
#include "core/scanners/scanners.h"
#include "core/support/file_window.h"

struct scanned {
  std::string text;
  uint32_t flags;
  bool operator==(const scanned &o) const { return text == o.text && flags == o.flags; }
};

inline void PrintTo(const scanned &t, std::ostream *os) {
  char hex[8];
  snprintf(hex, sizeof hex, "%#04x", t.flags);
  *os << '"' << t.text << "\" " << hex;
}

constexpr uint32_t flags_unset = 0xdeadbeef;

// Reads INPUT to its end with GET_TOKEN and OPTIONS, the way the lister
// does; INSIDE tells whether a token lies in the bytes the reader was given,
// and SIZE is the file's.  Checks what every reader owes its caller: a token
// is a view inside the bytes and holds no NUL; the end stores neither a
// token nor flags, leaves both line-start flags set (whatever the next file
// is, it begins afresh) and stays the end when asked again; and the reader
// stops (n bytes cannot hold more than n + 1 tokens).
template <typename Inside>
std::vector<scanned> read_tokens(get_token_fn get_token, void *options, scan_input *input,
                                 size_t size, Inside inside) {
  std::vector<scanned> out;
  for (;;) {
    uint32_t flags = flags_unset;
    token_rec token = {nullptr, 0xbad};
    if (!get_token(input, options, &token, &flags)) {
      EXPECT_EQ(flags, flags_unset) << "flags stored at the end";
      EXPECT_EQ(token.text, nullptr) << "token stored at the end";
      EXPECT_EQ(token.length, 0xbadu) << "token stored at the end";
      EXPECT_TRUE(input->c_at_line_start) << "the end left the C line start unset";
      EXPECT_TRUE(input->asm_at_line_start) << "the end left the asm line start unset";
      EXPECT_FALSE(get_token(input, options, &token, &flags)) << "the end did not stay";
      EXPECT_EQ(flags, flags_unset) << "flags stored at the end, asked again";
      break;
    }
    if (!inside(token)) {
      ADD_FAILURE() << "token outside the bytes";
      break;
    }
    std::string got(token.text, token.length);
    EXPECT_EQ(got.find('\0'), std::string::npos) << "a NUL in a token";
    out.push_back({got, flags});
    if (out.size() > size + 1) {
      ADD_FAILURE() << "reader does not stop";
      break;
    }
  }
  return out;
}

// Reads INPUT, a view of BYTES, to its end (see read_tokens).
inline std::vector<scanned> scan_input_tokens(get_token_fn get_token, void *options,
                                              scan_input *input,
                                              const std::vector<unsigned char> &bytes) {
  auto begin = reinterpret_cast<uintptr_t>(bytes.data());
  auto end = begin + bytes.size();
  return read_tokens(get_token, options, input, bytes.size(), [&](const token_rec &t) {
    auto text = reinterpret_cast<uintptr_t>(t.text);
    return text >= begin && text <= end && t.length <= end - text;
  });
}

// The bytes of TEXT in a block of their own size, so that the address
// checker sees a read past the last byte.
inline std::vector<unsigned char> bytes_of(const std::string &text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

// Reads TEXT, a file, through a window that takes in at most PIECE bytes at
// a time, as the workers read members (see read_tokens).
inline std::vector<scanned> scan_through_window(get_token_fn get_token, void *options,
                                                const std::string &text, size_t piece) {
  int fd = memfd_create("scanned", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    ADD_FAILURE() << "no file to read through a window";
    if (fd >= 0) close(fd);
    return {};
  }
  file_window w;
  w.piece = piece;
  window_open(&w, fd, text.size());
  window_scan source;
  scan_input input = scan_input_over_window(&source, &w);
  std::vector<scanned> tokens =
      read_tokens(get_token, options, &input, text.size(), [&](const token_rec &t) {
        auto begin = reinterpret_cast<uintptr_t>(w.bytes.data);
        auto end = begin + w.bytes.length;
        auto at = reinterpret_cast<uintptr_t>(t.text);
        return at >= begin && at <= end && t.length <= end - at;
      });
  EXPECT_EQ(w.failure, 0) << "the window's read failed";
  window_close(&w);
  return tokens;
}

// The windows that every text is also read through: a byte at a time, and
// sizes that put the window's ends at every other place in a short text.
constexpr size_t window_pieces[] = {1, 2, 3, 5, 8, 13, 64};

// Reads TEXT, a whole file, to its end (see read_tokens), and checks that
// every window it could be read through gives the same tokens.
inline std::vector<scanned> scan_text(get_token_fn get_token, void *options,
                                      const std::string &text) {
  std::vector<unsigned char> bytes = bytes_of(text);
  scan_input input = scan_input_over(bytes.data(), bytes.size());
  std::vector<scanned> whole = scan_input_tokens(get_token, options, &input, bytes);
  for (size_t piece : window_pieces)
    EXPECT_EQ(scan_through_window(get_token, options, text, piece), whole)
        << "read through a window of " << piece << " bytes";
  return whole;
}

// Reads BEFORE to its end, then TEXT with the line-start flags that BEFORE
// left, as a caller that carried them from file to file would: returns the
// tokens of TEXT.
inline std::vector<scanned> scan_after(get_token_fn get_token, void *options,
                                       const std::string &before, const std::string &text) {
  std::vector<unsigned char> first = bytes_of(before);
  scan_input input = scan_input_over(first.data(), first.size());
  scan_input_tokens(get_token, options, &input, first);
  std::vector<unsigned char> second = bytes_of(text);
  scan_input next = scan_input_over(second.data(), second.size());
  next.c_at_line_start = input.c_at_line_start;
  next.asm_at_line_start = input.asm_at_line_start;
  return scan_input_tokens(get_token, options, &next, second);
}

// The scanners never free an options object or a table copy: in a program
// they live as long as the bindings that point at them.  A test gives them
// back when it ends, so that the leak checker keeps its eyes on real leaks.
struct made_object {
  parse_args_fn parse_args;
  void *object;
};
inline std::vector<made_object> made_objects;

inline const void *classes_of(parse_args_fn parse_args, void *object) {
  if (parse_args == c_parse_args) return static_cast<c_args *>(object)->classes;
  if (parse_args == asm_parse_args) return static_cast<asm_args *>(object)->classes;
  return static_cast<text_args *>(object)->classes;
}

inline bool is_built_in(const void *classes) {
  return classes == c_builtin_classes.data() || classes == asm_builtin_classes.data() ||
         classes == text_builtin_classes.data();
}

inline void free_table_copy(const void *classes) {
  if (!is_built_in(classes)) free(const_cast<void *>(classes));
}

// The options object of a map entry with ARGS (null: none), as the map
// loader asks for it.
inline void *map_entry_options(parse_args_fn parse_args, const char *args) {
  char *text = args ? strdup(args) : nullptr;
  void *object = parse_args(&text, 0);
  free(text);
  if (object != &c_default_args && object != &asm_default_args &&
      object != &text_default_args)
    made_objects.push_back({parse_args, object});
  return object;
}

// Every test starts with the scanners' default options at their built-in
// values and no -l words collected.
struct scanner_test : ::testing::Test {
  void SetUp() override { reset_scanners(); }
  void TearDown() override {
    for (made_object &m : made_objects) {
      free_table_copy(classes_of(m.parse_args, m.object));
      free(m.object);
    }
    made_objects.clear();
    reset_scanners();
  }
};
