// Wildcard selection over a token table: whatever way it narrows the
// table (a literal start's range, a search for a literal piece, bytes
// compared in place of characters), it must select exactly the texts that
// fnmatch matches, in the C locale and in UTF-8, and over a damaged table
// refuse rather than select a text that is not there.
#include "core/query/lookup.h"

#include <gtest/gtest.h>

#include <fnmatch.h>
#include <locale.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/query/token_regexp.h"
#include "tests/support/token_section_builder.h"

namespace {

using strings = std::vector<std::string>;

// Names, names that begin or end others, a piece repeated, the wildcard
// characters and the backslash as text, UTF-8 and bytes that are none.
const strings texts = {
    "",          "a",           "ab",           "aba",           "abab",
    "ababab",    "abc",         "aaa",          "aaaa",          "kmalloc",
    "kmalloc_array", "kmalloc_node", "kmallocx", "kmem",         "kzalloc",
    "spin_lock", "spin_lock_irqsave", "raw_spin_lock_irqsave", "_irqsave", "irqsave_",
    "x*y",       "a?b",         "back\\slash",  "[br]",          "0x10",
    "Z",         "ZZZ_ZZZ",     "\xC3\xA9",     "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9x",
    "na\xC3\xAFve", "\xFF",     "a\xFF",        "\xFFz",         "q\xE2\x82\xACq",
};

// Literal starts, pieces of every length in any place, stars next to each
// other, "?" over one and two bytes of a character, brackets, escapes, a
// trailing backslash, and patterns that hold bytes that are no character.
const strings patterns = {
    "*",          "**",         "k*",          "kmalloc*",      "kmalloc*_*",
    "*alloc",     "*alloc*",    "k*alloc",     "k*a*c",         "*_irqsave",
    "*irqsave*",  "*_lock*",    "spin_*save",  "a*",            "*a",
    "?",          "??",         "?b*",         "a?b",           "[a-c]*",
    "[!a]*",      "\\**",       "x\\*y",       "a\\?b",         "*\\\\*",
    "back\\",     "back\\\\*",  "*[",          "[",             "\xC3\xA9*",
    "*\xC3\xA9",  "?t?",        "*\xFF",       "\xFF*",         "a\xFF*",
    "*\xA9*",     "ab*ab",      "aba*bab",     "*aaa*",         "a*a*a",
    "Z*Z",        "*ZZ*",       "0*",          "*abab*",        "*ab*ab*",
    "*\xE2\x82\xAC*", "q?q",    "q???q",       "*_*_*",         "[[:alpha:]]*",
    "*[_]irqsave", "k[m]alloc*", "[!x]*_lock*", "*[a-z]_irqsave", "[]a]*", "a[!]]*",
    "[k]malloc*", "*[_]irqsave", "[!x]*alloc", "[]x]*",        "[a-c]?a*ab",
    "[\\]]*",      "?[ab]ab*",   "[[]br]",      "[!]*",          "k[a-z]alloc*",
};

struct table {
  std::string section;
  token_index_view view{};
};

// A section of one member that holds every text of TEXTS.
void make_table(const strings &all, table *t) {
  token_section_builder b;
  b.member(0, b.setting("C", {}));
  for (const auto &x : all) b.add(x);
  t->section = std::string(16, 'Z') + b.write();
  ASSERT_EQ(open_token_index(reinterpret_cast<const uint8_t *>(t->section.data()),
                             t->section.size(), 16, 1, &t->view),
            token_index_status::ok);
}

// The texts that PATTERN selects as HOW says, in the order given; false
// on a refusal.  Judged on one thread and on several, a selection must be
// the same.
bool selected(token_index_view view, const std::string &pattern, strings *out,
              select_options how = {}) {
  grow_array<uint32_t> found, side_by_side;
  token_index_view other = view;
  how.jobs = 1;
  const bool ok = select_tokens(&view, pattern.c_str(), how, &found);
  how.jobs = 4;
  EXPECT_EQ(select_tokens(&other, pattern.c_str(), how, &side_by_side), ok) << pattern;
  EXPECT_EQ(std::vector<uint32_t>(side_by_side.items, side_by_side.items + side_by_side.count),
            std::vector<uint32_t>(found.items, found.items + found.count))
      << pattern;
  EXPECT_EQ(other.fault, view.fault) << pattern;
  out->clear();
  for (size_t k = 0; k < found.count; k++) {
    const uint8_t *t;
    uint32_t n;
    if (!token_text(&view, found[k], &t, &n)) return false;
    out->emplace_back(reinterpret_cast<const char *>(t), n);
  }
  return ok;
}

// What fnmatch says of every text, in byte order.
strings matched(const strings &all, const std::string &pattern) {
  std::set<std::string> sorted(all.begin(), all.end());
  strings out;
  for (const auto &x : sorted)
    if (fnmatch(pattern.c_str(), x.c_str(), 0) == 0) out.push_back(x);
  return out;
}

// Runs BODY under each locale this machine has of C and UTF-8.
template <typename F>
void in_each_locale(F body) {
  const std::string was = setlocale(LC_ALL, nullptr);
  for (const char *name : {"C", "C.UTF-8"}) {
    if (setlocale(LC_ALL, name) == nullptr) continue;
    body(name);
  }
  setlocale(LC_ALL, was.c_str());
}

TEST(wildcards, select_what_fnmatch_matches) {
  table t;
  make_table(texts, &t);
  in_each_locale([&](const char *locale) {
    for (const auto &p : patterns) {
      strings got;
      EXPECT_TRUE(selected(t.view, p, &got)) << p;
      EXPECT_EQ(got, matched(texts, p)) << "pattern " << p << " in " << locale;
    }
  });
}

std::string folded(const std::string &x);

// Many texts, so that the search for a piece runs over a block of some
// size, with matches at its first and last text and next to each other.
TEST(wildcards, a_piece_searched_for_over_many_texts) {
  strings many;
  for (int i = 0; i < 3000; i++) many.push_back("name" + std::to_string(i * 7919 % 10007));
  many.push_back("aaaa_mark");
  many.push_back("zzzz_mark");
  many.push_back("mark_a");
  many.push_back("mark_b");
  many.push_back("name_mark_name");
  // Under -i, one case of a letter far rarer than the other: its run must
  // not be made again from each match of the other.
  many.push_back("Name_MARK");
  many.push_back("zz_Mark_Name");
  table t;
  make_table(many, &t);
  auto folded_match = [&](const std::string &p) {
    std::set<std::string> sorted(many.begin(), many.end());
    strings out;
    for (const auto &x : sorted)
      if (fnmatch(folded(p).c_str(), folded(x).c_str(), 0) == 0) out.push_back(x);
    return out;
  };
  in_each_locale([&](const char *) {
    for (const std::string p : {"*mark*", "*_mark", "mark*", "*791*", "name*_mark*", "*99*9*",
                                "*MARK*", "NAME*", "*_Mark_*", "*n*M*"}) {
      strings got;
      EXPECT_TRUE(selected(t.view, p, &got)) << p;
      EXPECT_EQ(got, matched(many, p)) << p;
      select_options how;
      how.ignore_case = true;
      EXPECT_TRUE(selected(t.view, p, &got, how)) << p;
      EXPECT_EQ(got, folded_match(p)) << p << " with -i";
    }
  });
}

// Damage: two texts swapped, a NUL inside a text, an offset moved.  Each
// selection is refused, or selects only texts that are sound and that the
// sound table's selection holds.
TEST(wildcards, over_a_damaged_table_refuse_or_select_only_what_is_there) {
  const strings few = {"alpha", "alphabet", "beta", "betamax", "gamma", "kappa", "omega"};
  const strings probes = {"*", "a*", "alpha*", "b*", "*ta*", "*mma", "*eta*", "*pp*", "o*a",
                          "*zz*", "?eta*"};
  table sound;
  make_table(few, &sound);
  auto check_all = [&](const std::string &section, const std::string &what) {
    token_index_view v;
    ASSERT_EQ(open_token_index(reinterpret_cast<const uint8_t *>(section.data()), section.size(),
                               16, 1, &v),
              token_index_status::ok)
        << what;
    for (const auto &p : probes) {
      strings got;
      if (!selected(v, p, &got)) continue;
      const strings right = matched(few, p);
      std::sort(got.begin(), got.end());
      EXPECT_TRUE(std::includes(right.begin(), right.end(), got.begin(), got.end()))
          << what << ", pattern " << p;
    }
  };
  // The texts lie back to back after the offsets: find them in the bytes.
  const size_t first = sound.section.find(std::string("alpha\0alphabet", 14));
  ASSERT_NE(first, std::string::npos);
  std::vector<size_t> at;
  for (size_t k = 0, p = first; k < few.size(); k++, p += few[k - 1].size() + 1) at.push_back(p);
  for (size_t i = 0; i < few.size(); i++)
    for (size_t j = i + 1; j < few.size(); j++) {
      if (few[i].size() != few[j].size()) continue;
      std::string s = sound.section;
      s.replace(at[i], few[i].size(), few[j]);
      s.replace(at[j], few[j].size(), few[i]);
      check_all(s, few[i] + " and " + few[j] + " swapped");
    }
  for (size_t i = 0; i < few.size(); i++)
    for (size_t k = 1; k < few[i].size(); k++) {
      std::string s = sound.section;
      s[at[i] + k] = '\0';
      check_all(s, "a NUL in " + few[i]);
    }
  // With a NUL in "betamax", a search for "eta" meets it there.
  std::string s = sound.section;
  s[at[3] + 2] = '\0';
  token_index_view v;
  ASSERT_EQ(open_token_index(reinterpret_cast<const uint8_t *>(s.data()), s.size(), 16, 1, &v),
            token_index_status::ok);
  grow_array<uint32_t> found;
  EXPECT_FALSE(select_tokens(&v, "*max*", false, &found));
  EXPECT_EQ(v.fault, token_fault::text_offsets);
}

// ---- Case and regular expressions ---------------------------------------

// The same names in other cases, and letters that a Unicode case folding
// puts beside ASCII ones (the Kelvin sign by "k", the long s by "s").
const strings cased = {
    "KMALLOC",        "Kmalloc",         "kMalloc_Node",   "SPIN_LOCK_IRQSAVE", "Spin_Lock",
    "\xE2\x84\xAAmalloc", "\xC5\xBFpin_lock", "\xC3\x89T\xC3\x89", "ABA",          "aBaB",
    "X*Y",            "BACK\\SLASH",    "_IRQSAVE",       "KMEM",              "zz_Z",
};

strings with_cases() {
  strings all = texts;
  all.insert(all.end(), cased.begin(), cased.end());
  return all;
}

std::string folded(const std::string &x) {
  std::string out = x;
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  return out;
}

// A TOKEN and a wildcard under -i select what they select with every ASCII
// letter, in the pattern and in the text, folded to lower case: whatever
// narrows the table (a search for a piece in either case, the bytes of a
// start before its first letter, a full pass), in either locale.
TEST(ignore_case, selects_what_folded_fnmatch_and_folded_texts_match) {
  const strings all = with_cases();
  table t;
  make_table(all, &t);
  std::set<std::string> sorted(all.begin(), all.end());
  strings literals = {"kmalloc", "KMALLOC", "Kmalloc_node", "aba", "ab", "a", "spin_lock",
                      "x*y", "back\\slash", "\xC3\xA9t\xC3\xA9", "ETE", "nothing", "0X10",
                      "zz_z", "_irqsave", ""};
  in_each_locale([&](const char *locale) {
    select_options how;
    how.ignore_case = true;
    for (const auto &p : patterns) {
      strings right;
      for (const auto &x : sorted)
        if (fnmatch(folded(p).c_str(), folded(x).c_str(), 0) == 0) right.push_back(x);
      strings got;
      EXPECT_TRUE(selected(t.view, p, &got, how)) << p;
      EXPECT_EQ(got, right) << "pattern " << p << " in " << locale;
    }
    // A text, and a wildcard under -F, is compared whole.
    how.fixed = true;
    for (const auto &p : literals) {
      strings right;
      for (const auto &x : sorted)
        if (folded(x) == folded(p)) right.push_back(x);
      strings got;
      EXPECT_TRUE(selected(t.view, p, &got, how)) << p;
      EXPECT_EQ(got, right) << "text " << p << " in " << locale;
    }
  });
}

// Expressions with and without literals of every length, anchored and not,
// literals that a quantifier may leave out, groups, alternations, flag
// groups, escapes of punctuation and of classes, characters by number,
// brackets that hold "]" and "(", and expressions that hold what is no
// character of the locale.
const strings expressions = {
    "",              "malloc",         "^kmalloc",       "^kmalloc$",      "alloc$",
    "^k.*c$",        "irqsave",        "^_irqsave",      "^spin_lock_irq", "lock_irq",
    "ab*ab",         "ab+a",           "aba?b",          "ab{2}",          "(ab)+",
    "^(ab)*$",       "k(mem|zalloc)",  "kmem|spin",      "^a|b$",          "(?i)KMALLOC",
    "(?i:kmal)loc",  "(?:ab)c",        "x\\*y",          "a\\?b",          "back\\\\s",
    "\\[br\\]",      "[]x]",           "[(]",            "[^a-z]",         "\\x4b",
    "\\x{6b}malloc",  "\\pL",           "\\d\\d",         "^\\w+$",         "\\bspin",
    "\\Qx*y\\E",       ".",              "^.$",            "^..$",           "\xC3\xA9",
    "^\xC3\xA9t",       "\xFF",           "q.q",            "^[[:upper:]]+$", "mallo[c]",
    "_[a-z]+_",      "kmalloc_(array|node)", "malloc.{1,3}$", "^kma?l+oc",  "^$",
    "\\.",            "0x1",            "spin_lock_irqsave", "^Z+_",        "^[kK]",
    "^kmallocx*_node", "spin_lockx?_irq", "kmallo(c)?_a",  "kmallocx{0}_",   "ab+ab",
    "a{2,3}b",       "a{1,3}b",        "^a{2}b$",        "[0-9]{100}",     "_{1,10}",
};

// Each expression selects exactly the texts that RE2, with the same
// options, matches anywhere: the prefilter of its literals and the range
// of its anchored start lose nothing, with and without -i, in either
// locale.  Under -i a literal "k" or "s" must find the Kelvin sign and the
// long s in UTF-8, where RE2 folds them together.
TEST(regular_expressions, select_what_re2_matches_on_every_text) {
  const strings all = with_cases();
  table t;
  make_table(all, &t);
  std::set<std::string> sorted(all.begin(), all.end());
  in_each_locale([&](const char *locale) {
    for (const bool ignore_case : {false, true})
      for (const auto &e : expressions) {
        text_buffer why;
        token_regexp *re = compile_token_regexp(e.c_str(), ignore_case, &why);
        if (re == nullptr) {
          // Only what is no character of a UTF-8 locale may be refused.
          EXPECT_TRUE(strcmp(locale, "C.UTF-8") == 0 && e.find('\xFF') != std::string::npos)
              << e << ": " << why.data;
          continue;
        }
        strings right;
        for (const auto &x : sorted)
          if (token_regexp_matches(re, reinterpret_cast<const uint8_t *>(x.data()),
                                   static_cast<uint32_t>(x.size())))
            right.push_back(x);
        select_options how;
        how.regexp = re;
        strings got;
        EXPECT_TRUE(selected(t.view, "", &got, how)) << e;
        EXPECT_EQ(got, right) << "expression " << e << (ignore_case ? " with -i" : "") << " in "
                              << locale;
        free_token_regexp(re);
      }
  });
}

// What the matches mean: anywhere in a text unless anchored, and -i folding
// as RE2 folds (in UTF-8 beyond ASCII too).
TEST(regular_expressions, match_anywhere_unless_anchored) {
  in_each_locale([&](const char *locale) {
    struct row {
      const char *re;
      bool ignore_case;
      const char *text;
      bool utf8_only;  // holds only where the locale's characters are UTF-8
      bool matches;
    };
    const row rows[] = {
        {"mall", false, "kmalloc", false, true},
        {"^mall", false, "kmalloc", false, false},
        {"^kmalloc$", false, "kmalloc_node", false, false},
        {"KMALLOC", false, "kmalloc", false, false},
        {"KMALLOC", true, "kmalloc", false, true},
        {"kmalloc", true, "\xE2\x84\xAAmalloc", true, true},
        {"^.$", false, "\xC3\xA9", true, true},
        {"^..$", false, "\xC3\xA9", false, strcmp(locale, "C") == 0},
    };
    for (const row &r : rows) {
      if (r.utf8_only && strcmp(locale, "C.UTF-8") != 0) continue;
      text_buffer why;
      token_regexp *re = compile_token_regexp(r.re, r.ignore_case, &why);
      ASSERT_NE(re, nullptr) << r.re << ": " << why.data;
      EXPECT_EQ(token_regexp_matches(re, reinterpret_cast<const uint8_t *>(r.text),
                                     static_cast<uint32_t>(strlen(r.text))),
                r.matches)
          << r.re << " on " << r.text << " in " << locale;
      free_token_regexp(re);
    }
  });
}

// The literals that narrow a search: only runs that every match holds, the
// longest of them, and the start after "^" when case matters.
TEST(regular_expressions, literals_are_only_what_every_match_holds) {
  struct row {
    const char *re;
    bool ignore_case;
    const char *needle, *prefix;
  };
  const row rows[] = {
      {"kmalloc", false, "kmalloc", ""},
      {"^kmalloc_node", false, "kmalloc_node", "kmalloc_node"},
      {"^km.*_irqsave$", false, "_irqsave", "km"},
      {"ab*cd", false, "cd", ""},      // the b may be absent
      {"^ab+cd", false, "ab", "ab"},   // one b at least
      {"abc?de", false, "ab", ""},
      {"x{2}yz", false, "yz", ""},
      {"x{10}", false, "", ""},  // a count's digits are no text
      {"a{2,3}bc", false, "bc", ""},
      {"^[a-z]{100}", false, "", ""},
      {"_{1,}ab", false, "ab", ""},
      {"a{,3}bcd", false, "bcd", ""},  // no count: what follows the "{" is text
      {"(abcdef)?gh", false, "gh", ""},
      {"a|bcdef", false, "", ""},
      {"(a|b)cdef", false, "cdef", ""},
      {"(?i)abcdef", false, "", ""},
      {"\\Qabc\\E", false, "", ""},
      {"a\\.b\\*c", false, "a.b*c", ""},  // escaped, punctuation is text
      {"\\x41bc", false, "bc", ""},
      {"\\pLabc", false, "abc", ""},
      {"[abc]def", false, "def", ""},
      {"[]abc]de", false, "de", ""},
      {"^kmalloc", true, "malloc", ""},     // k folds with the Kelvin sign; no range
      {"spin_lock", true, "pin_loc", ""},  // s with the long s, k again
      {"\xC3\xA9tude", false, "tude", ""},
  };
  for (const row &r : rows) {
    literal_runs runs;
    find_regexp_literals(r.re, r.ignore_case, true, &runs);
    EXPECT_STREQ(runs.needle.data, r.needle) << r.re;
    EXPECT_STREQ(runs.prefix.data, r.prefix) << r.re;
  }
  // Where characters are bytes, RE2 folds no ASCII letter with another.
  literal_runs runs;
  find_regexp_literals("kmalloc", true, false, &runs);
  EXPECT_STREQ(runs.needle.data, "kmalloc");
}

// RE2's refusals, and an expression beyond its memory budget, are a
// reason, not a crash.
TEST(regular_expressions, refusals_give_re2s_reason) {
  for (const char *bad : {"(", "a**", "[z-a]", "x{1001}", "\\8", "((((((((((a{100}){100}){100}){100}))))))"}) {
    text_buffer why;
    EXPECT_EQ(compile_token_regexp(bad, false, &why), nullptr) << bad;
    EXPECT_GT(why.length, 0u) << bad;
  }
}

}  // namespace
