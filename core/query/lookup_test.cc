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

// The texts that PATTERN selects, in the order given; false on a refusal.
// Judged on one thread and on several, a selection must be the same.
bool selected(token_index_view view, const std::string &pattern, strings *out) {
  grow_array<uint32_t> found, side_by_side;
  token_index_view other = view;
  const bool ok = select_tokens(&view, pattern.c_str(), false, &found);
  EXPECT_EQ(select_tokens(&other, pattern.c_str(), false, &side_by_side, 4), ok) << pattern;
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
  table t;
  make_table(many, &t);
  in_each_locale([&](const char *) {
    for (const std::string p : {"*mark*", "*_mark", "mark*", "*791*", "name*_mark*", "*99*9*"}) {
      strings got;
      EXPECT_TRUE(selected(t.view, p, &got)) << p;
      EXPECT_EQ(got, matched(many, p)) << p;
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

}  // namespace
