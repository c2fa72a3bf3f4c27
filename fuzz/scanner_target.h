// The body of the three scanner targets.  The first bytes choose the
// options, drawn from the scanner's own option letters so that every word
// is one its parser accepts, given either as a map entry's argument text or
// as -l words; the rest is the file the scanner reads, to its end, once
// whole and once through a window of a size the first byte also chooses.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "core/scanners/member_scan.h"
#include "core/scanners/scanner_args.h"
#include "core/scanners/scanners.h"
#include "core/support/file_window.h"
#include "fuzz/host.h"

namespace fuzz {

struct scanner_option {
  char letter;  // '\0' for an option with a long name only
  const char *long_name;
  bool takes_value;
};

struct scanner_target {
  const char *language;  // its -l name
  parse_args_fn parse_args;
  get_token_fn get_token;
  const scanner_option *options;
  size_t option_count;
  void *default_object;
  // The class table that an options object points at.
  const void *(*classes_of)(void *object);
  const void *built_in_classes;
};

// One option word made from the input: the letter, short or long, and its
// value glued on (never a word of its own, so that no value can be taken
// for an option), with no blank in it: blanks part the words.
inline std::string option_word(const scanner_target &t, input_reader &in) {
  const scanner_option &o = t.options[in.byte() % t.option_count];
  bool long_form = (in.byte() & 1) || o.letter == '\0';
  std::string word = long_form ? std::string("--") + o.long_name : std::string("-") + o.letter;
  if (!o.takes_value) return word;
  if (long_form) word += '=';
  size_t length = in.byte() % 6 + 1;
  for (size_t i = 0; i < length; i++) {
    char c = static_cast<char>(in.byte());
    if (c == '\0' || c == ' ' || c == '\t') c = '_';
    word += c;
  }
  return word;
}

struct read_token {
  std::string text;
  uint32_t flags;
  bool operator==(const read_token &o) const { return text == o.text && flags == o.flags; }
};

// Reads BYTES to the end, checking what every reader owes its caller.
inline std::vector<read_token> read_all(const scanner_target &t, void *object,
                                        const uint8_t *bytes, size_t size) {
  scan_input input = scan_input_over(bytes, size);
  auto begin = reinterpret_cast<uintptr_t>(bytes);
  auto end = begin + size;
  std::vector<read_token> tokens;
  for (;;) {
    uint32_t flags = 0xdeadbeef;
    token_rec token = {nullptr, 0xbad};
    if (!t.get_token(&input, object, &token, &flags)) {
      check(flags == 0xdeadbeef && token.text == nullptr && token.length == 0xbad,
            "the end stored a token or flags");
      check(input.c_at_line_start && input.asm_at_line_start,
            "the end left a line-start flag unset");
      check(!t.get_token(&input, object, &token, &flags), "the end did not stay");
      return tokens;
    }
    auto text = reinterpret_cast<uintptr_t>(token.text);
    check(text >= begin && text <= end && token.length <= end - text,
          "a token outside the bytes");
    check(memchr(token.text, 0, token.length) == nullptr, "a NUL in a token");
    tokens.push_back({std::string(token.text, token.length), flags});
    check(tokens.size() <= size + 1, "the reader does not stop");
  }
}

// Reads BYTES again, from a file through a window that takes PIECE bytes
// at a time, as the workers read members: the tokens must be the same.
inline void read_through_window(const scanner_target &t, void *object, const uint8_t *bytes,
                                size_t size, size_t piece, const std::vector<read_token> &whole) {
  int fd = memfd_create("scanned", MFD_CLOEXEC);
  check(fd >= 0 && write(fd, bytes, size) == static_cast<ssize_t>(size) &&
            lseek(fd, 0, SEEK_SET) == 0,
        "no file to read through a window");
  file_window w;
  w.piece = piece;
  window_open(&w, fd, size);
  window_scan source;
  scan_input input = scan_input_over_window(&source, &w);
  size_t k = 0;
  token_rec token;
  uint32_t flags;
  while (t.get_token(&input, object, &token, &flags)) {
    check(k < whole.size() && whole[k] == read_token{std::string(token.text, token.length), flags},
          "a window gave other tokens than the whole file");
    k++;
  }
  check(k == whole.size(), "a window gave fewer tokens than the whole file");
  check(input.c_at_line_start && input.asm_at_line_start, "the end left a line-start flag unset");
  window_close(&w);
}

inline int run_scanner(const scanner_target &t, const uint8_t *data, size_t size) {
  input_reader in{data, data + size};
  uint8_t mode = in.byte();
  size_t words = mode % 4;
  bool as_l_words = mode & 4;
  std::string made[4];
  for (size_t i = 0; i < words; i++) made[i] = option_word(t, in);

  reset_scanners();
  void *object = nullptr;
  bool own_object = false;
  // -l words stay where add_language_option cut them until applied.
  std::string l_args[4];
  bool parsed = guarded_run([&] {
    if (as_l_words) {
      for (size_t i = 0; i < words; i++) {
        l_args[i] = std::string(t.language) + ":" + made[i];
        add_language_option(l_args[i].data());
      }
      apply_language_options();
      object = t.default_object;
    } else {
      std::string text;
      for (size_t i = 0; i < words; i++) text += (i ? " " : "") + made[i];
      char *argument = words ? strdup(text.c_str()) : nullptr;
      object = t.parse_args(&argument, 0);
      free(argument);
      own_object = object != t.default_object;
    }
  }, [] {});
  check(parsed, "an option word the parser should take was refused");
  check(words == 0 || as_l_words || own_object, "an argument text gave no object of its own");

  std::vector<read_token> whole = read_all(t, object, in.p, in.left());
  read_through_window(t, object, in.p, in.left(), 1 + (mode >> 3) % 16, whole);

  if (own_object) {
    const void *classes = t.classes_of(object);
    if (classes != t.built_in_classes) free(const_cast<void *>(classes));
    free(object);
  }
  reset_scanners();
  return 0;
}

}  // namespace fuzz
