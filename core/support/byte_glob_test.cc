// Matching by bytes must say what fnmatch says, for every pattern it
// takes on, in the C locale and in UTF-8, with and without escapes; the
// others it must leave to fnmatch.
#include "core/support/byte_glob.h"

#include <gtest/gtest.h>

#include <fnmatch.h>
#include <locale.h>

#include <string>
#include <vector>

namespace {

using strings = std::vector<std::string>;

const strings names = {
    "",           "a",          "a.c",        "a.c.c",          "main.c",     "Makefile",
    "x.h",        ".h",         "h",          "a\\b",           "a\\",        "\\",
    "a*b",        "/usr/src/linux/drivers/net/tun.c",            "/usr/src/linux/Kconfig",
    "/a/b/c",     "\xC3\xA9t\xC3\xA9.c", "\xFF.c", "a\xFF",       "abab.abab",  "aaa",
};

const strings patterns = {
    "*",        "**",        "*.c",       "*.c.c",     "a*",        "*a*",       "a*c",
    "Makefile", "*.h",       "x*h",       "a\\*b",     "*\\*",      "a\\",       "\\",
    "*/drivers/*",           "/usr/src/*.c",          "/usr/*/*",  "*\xC3\xA9*", "*\xA9*",
    "\xFF*",    "*\xFF",     "ab*ab",     "aba*bab",   "*aaa*",     "a*a*a",     "?.c",
    "[am]*",    "*[",        "*\\",       "a\\\\b",    "*t\xC3\xA9.c",
};

TEST(byte_glob, says_what_fnmatch_says) {
  const std::string was = setlocale(LC_ALL, nullptr);
  for (const char *locale : {"C", "C.UTF-8"}) {
    if (setlocale(LC_ALL, locale) == nullptr) continue;
    for (bool no_escape : {false, true}) {
      for (const auto &p : patterns) {
        std::vector<uint8_t> room(byte_glob_room(p.c_str()));
        byte_glob g;
        byte_glob_plan(p.c_str(), no_escape, room.data(), &g);
        const bool plain = p.find_first_of("?[") == std::string::npos &&
                           (no_escape || p.back() != '\\');
        EXPECT_EQ(g.by_bytes, plain) << p;
        if (!g.by_bytes) continue;
        for (const auto &n : names)
          EXPECT_EQ(byte_glob_match(g, reinterpret_cast<const uint8_t *>(n.data()), n.size()),
                    fnmatch(p.c_str(), n.c_str(), no_escape ? FNM_NOESCAPE : 0) == 0)
              << "pattern " << p << " name " << n << (no_escape ? " without escapes" : "")
              << " in " << locale;
      }
    }
  }
  setlocale(LC_ALL, was.c_str());
}

// What the pieces say of where matches lie: the literal start, and the
// longest piece, unescaped.
TEST(byte_glob, pieces_prefix_and_needle) {
  const struct {
    const char *pattern;
    bool no_escape;
    const char *prefix, *needle;
  } cases[] = {
      {"kmalloc*", false, "kmalloc", "kmalloc"},
      {"*_irqsave", false, "", "_irqsave"},
      {"a*bcd*ef", false, "a", "bcd"},
      {"\\*xy*", false, "*xy", "*xy"},
      {"\\*xy*", true, "\\", "xy"},
      {"ab?cdef", false, "ab", "cdef"},
      {"abc[xy]defgh", false, "abc", "defgh"},
      {"[!]x]wxyz*", false, "", "wxyz"},
      {"abc[[:alpha:]]defgh", false, "abc", "abc"},  // nothing is read past a class
      {"abc[x\\]]defgh", false, "abc", "abc"},     // nor past an escape in a bracket
      {"ab[cdefgh", false, "ab", "ab"},              // an unclosed "[" is fnmatch's
      {"?", false, "", ""},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> room(byte_glob_room(c.pattern));
    byte_glob g;
    byte_glob_plan(c.pattern, c.no_escape, room.data(), &g);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(g.pieces), g.prefix_length), c.prefix)
        << c.pattern;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(g.pieces) + g.needle, g.needle_length),
              c.needle)
        << c.pattern;
  }
}

}  // namespace
