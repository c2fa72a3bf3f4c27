// The shapes that ozfiles compares byte by byte, against fnmatch itself:
// the text split anywhere between its two parts, each shape at its edges.
#include <gtest/gtest.h>

#include <clocale>
#include <fnmatch.h>
#include <string>

#include "ozfiles/query.h"

namespace {

TEST(pattern_shapes, compare_as_fnmatch_wherever_the_name_is_split) {
  struct row {
    const char *pattern;
    pattern_shape shape;
  };
  // In the patterns a backslash makes the next character plain: "src\*" is the literal "src*", and
  // "a\*b*" is the prefix "a*b". A star left in the middle, a bracket or a lone final backslash
  // makes match_wildcard.
  const row rows[] = {
      {"src/*", match_prefix},       {"src/**", match_prefix},     {"*/src/*", match_infix},
      {"**lib**", match_infix},      {"*.c", match_suffix},        {"main.c", match_literal},
      {"a\\*b*", match_prefix},      {"*a\\?*", match_infix},      {"*", match_anything},
      {"src\\*", match_literal},     {"a*b*", match_wildcard},     {"a*\\", match_wildcard},
      {"*[ab]*", match_wildcard},
  };
  const char *names[] = {"src/a.c", "src/", "src",   "lib/src/x", "x/lib",  "libsrc/a",
                         "main.c",  "a*bc", "a*b",   "xa?y",      "a?",     "",
                         "src*",    "ab",   "a/b/c", "srcsrc/"};
  text_buffer scratch;
  for (const row &r : rows) {
    name_pattern p;
    compile_pattern(r.pattern, true, &p);
    EXPECT_EQ(p.shape, r.shape) << r.pattern;
    for (const char *name : names) {
      const std::string n = name;
      // Both ends count, so either part may be empty; "src" is tried at 0, 1, 2 and 3, and the
      // empty name once.
      for (size_t split = 0; split <= n.size(); split++) {
        name_text t = {n.data(), split, n.data() + split, n.size() - split};
        bool joined = false;
        EXPECT_EQ(pattern_matches(p, t, &scratch, &joined), fnmatch(r.pattern, name, 0) == 0)
            << r.pattern << " over " << name << " split at " << split;
      }
    }
    free_pattern(&p);
  }
}

}  // namespace
