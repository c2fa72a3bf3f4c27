// The separator style words and the pattern lists of the query programs:
// each pattern, compiled, must match a name exactly when fnmatch does, in
// the C locale and in UTF-8, with the name in its two pieces split
// anywhere.
//
// Input: a flags byte (0x80 UTF-8, 0x40 anchored, 0x03 the count of
// patterns), then NUL-parted words: the style word, the pattern
// arguments (as many as the flags say), then the names.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <string>
#include <vector>

#include "core/names/styles.h"
#include "core/support/buffer.h"
#include "fuzz/host.h"
#include "ozfiles/query.h"

namespace {

// The style that WORD names, as the options take it: any beginning of a
// style word, checked in the order braces, space, newline.
int expected_style(const std::string &word) {
  static const char *const words[] = {"braces", "space", "newline"};
  for (int i = 0; i < 3; i++)
    if (strncmp(words[i], word.c_str(), word.size()) == 0) return style_braces + i;
  return 0;
}

void check_style(const std::string &word) {
  separator_style style = style_unset;
  bool taken = fuzz::guarded_run([&] { style = parse_separator_style(word.c_str()); }, [] {});
  int expected = expected_style(word);
  fuzz::check(taken == (expected != 0), "a style word taken or refused wrongly");
  fuzz::check(!taken || style == expected, "a style word gave another style");
}

// The companions that build_patterns made are its own; the rest are the
// arguments (or its "*"), or point into them.
void free_list(char **list, const std::vector<char *> &args) {
  for (char **p = list; *p != nullptr; p++) {
    bool given = false;
    for (const char *a : args)
      for (const char *q = a; !given; q++) {
        given = *p == q;
        if (*q == '\0') break;
      }
    if (!given && strcmp(*p, "*") != 0) free(*p);
  }
  free(list);
}

// An anchored pattern is its argument from past the leading "./" and the
// "/" that follow each, to the end.
const char *anchored_form(const char *a) {
  for (;;) {
    if (a[0] != '.' || a[1] != '/') return a;
    a++;
    while (*a == '/') a++;
  }
}

void check_anchored_list(char **list, const std::vector<char *> &args) {
  size_t n = 0;
  for (char *a : args) {
    fuzz::check(list[n] == anchored_form(a), "an anchored pattern out of its place");
    fuzz::check(strncmp(list[n], "./", 2) != 0, "an anchored pattern that keeps its `./'");
    n++;
  }
  fuzz::check(list[n] == nullptr, "a pattern list that runs on");
}

void check_list(char **list, const std::vector<char *> &args, bool anchored) {
  size_t n = 0;
  if (args.empty()) {
    fuzz::check(list[0] != nullptr && strcmp(list[0], "*") == 0 && list[1] == nullptr,
                "no pattern is not `*' alone");
    return;
  }
  if (anchored) return check_anchored_list(list, args);
  for (char *a : args) {
    fuzz::check(list[n++] == a, "a pattern out of its place");
    bool alone = a[0] == '*' || a[0] == '/' || (a[0] != '\0' && a[1] == ':');
    if (alone) continue;
    fuzz::check(list[n] != nullptr && strncmp(list[n], "*/", 2) == 0 &&
                    strcmp(list[n] + 2, a) == 0,
                "a companion missing or wrong");
    n++;
  }
  fuzz::check(list[n] == nullptr, "a pattern list that runs on");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::input_reader in{data, data + size};
  uint8_t flags = in.byte();
  std::vector<std::string> words;
  std::string rest(reinterpret_cast<const char *>(in.p), in.left());
  for (size_t at = 0; at <= rest.size();) {
    size_t nul = rest.find('\0', at);
    if (nul == std::string::npos) nul = rest.size();
    words.push_back(rest.substr(at, nul - at));
    at = nul + 1;
  }
  check_style(words[0]);

  setlocale(LC_ALL, flags & 0x80 ? "C.UTF-8" : "C");
  size_t pattern_count = flags & 3;
  std::vector<char *> args;
  size_t w = 1;
  for (; w < words.size() && args.size() < pattern_count; w++)
    args.push_back(strdup(words[w].c_str()));
  bool anchored = flags & 0x40;
  char **list = build_patterns(args.data(), static_cast<int>(args.size()), anchored);
  check_list(list, args, anchored);

  bool direct = locale_compares_bytes();
  text_buffer scratch;
  for (char **p = list; *p != nullptr; p++) {
    name_pattern compiled;
    compile_pattern(*p, direct, &compiled);
    for (size_t k = w; k < words.size(); k++) {
      const std::string &name = words[k];
      // The split: a byte of the name itself picks it, so that it moves
      // with the name.
      size_t split = name.empty() ? 0 : static_cast<uint8_t>(name[0]) % (name.size() + 1);
      name_text t = {name.data(), split, name.data() + split, name.size() - split};
      bool joined = false;
      bool got = pattern_matches(compiled, t, &scratch, &joined);
      bool want = fnmatch(*p, name.c_str(), 0) == 0;
      fuzz::check(got == want, "a compiled pattern and fnmatch disagree");
    }
    free_pattern(&compiled);
  }
  free_list(list, args);
  for (char *a : args) free(a);
  setlocale(LC_ALL, "C");
  return 0;
}
