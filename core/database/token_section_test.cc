// The token section through its own writer and reader, on bytes in memory:
// what the builder is given comes back from the reader exactly, and a
// section damaged in any of the ways a file can be damaged is refused, or
// read with the right answers, but never read out of bounds or guessed at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/database/token_section.h"
#include "core/containers/text_hash.h"
#include "core/database/token_writer.h"
#include "core/database/positions.h"
#include "core/support/line_positions.h"
#include "core/support/varint.h"
#include "tests/support/token_section_builder.h"

// Faults and statuses by name in failure messages.
static void PrintTo(token_fault fault, std::ostream *out) { *out << token_fault_text(fault); }
static void PrintTo(token_index_status status, std::ostream *out) {
  const char *names[] = {"ok", "absent", "damaged", "unknown_version"};
  *out << names[static_cast<int>(status)];
}

namespace {

using strings = std::vector<std::string>;
using members = std::vector<uint32_t>;

void put_u32(std::string &s, uint32_t v) {
  uint8_t b[4];
  store_u32(b, v);
  s.append(reinterpret_cast<const char *>(b), 4);
}
uint32_t get_u32(const std::string &s, size_t at) {
  return load_u32(reinterpret_cast<const uint8_t *>(s.data()) + at);
}
void set_u32(std::string &s, size_t at, uint32_t v) {
  store_u32(reinterpret_cast<uint8_t *>(&s[at]), v);
}
std::string varint(uint32_t v) {
  uint8_t b[varint_max_bytes];
  return std::string(reinterpret_cast<const char *>(b), varint_put(b, v));
}
const uint8_t *bytes_of(const std::string &s) {
  return reinterpret_cast<const uint8_t *>(s.data());
}

// The builder for one test, its memory given back at the end.
using builder = token_section_builder;

// What a section should say: each token's members, each member's settings.
struct setting_words {
  std::string language;
  strings words;
  bool operator==(const setting_words &) const = default;
};
struct index_truth {
  std::map<std::string, members> tokens;  // std::string orders bytes as unsigned
  std::vector<setting_words> member_settings;
};

struct member_fixture {
  setting_words setting;
  strings tokens;
};

// Builds the section of MEMBERS, numbered from 0, and what it should say.
std::string build(const std::vector<member_fixture> &fixtures, index_truth *truth) {
  builder b;
  *truth = {};
  for (size_t m = 0; m < fixtures.size(); m++) {
    b.member(static_cast<uint32_t>(m), b.setting(fixtures[m].setting.language, fixtures[m].setting.words));
    truth->member_settings.push_back(fixtures[m].setting);
    for (const auto &t : fixtures[m].tokens) {
      b.add(t);
      members &list = truth->tokens[t];
      if (list.empty() || list.back() != m) list.push_back(static_cast<uint32_t>(m));
    }
  }
  return b.write();
}

const setting_words c_plain = {"C", {}};
const setting_words text_underscore = {"text", {"-i", "_"}};
const setting_words asm_hash = {"asm", {"-c", "#", "-n"}};

// Members with tokens met twice, tokens shared by many members, one member
// without tokens, the empty text and bytes above 0x7F.
const std::vector<member_fixture> sample = {
    {c_plain, {"main", "int", "argc", "argv", "return", "0", "int"}},
    {c_plain, {"int", "helper", "x", "0x10", "int", "int"}},
    {text_underscore, {"hello", "world", "main", "\xC3\xA9t\xC3\xA9"}},
    {asm_hash, {"mov", "eax", "0", "ret", "mov"}},
    {c_plain, {"", "x", "xy", "xyz", ""}},
    {text_underscore, {"hello", "\xFF"}},
    {c_plain, {}},
    {asm_hash, {"mov", "ret", "int"}},
};
constexpr uint32_t sample_members = 8;

// A section inside a larger file: BEFORE bytes of something else ahead of
// it (an odd number, so nothing is aligned), AFTER behind it.  The bytes are
// a heap block of exactly the file's size, so any read past the end trips
// the address sanitizer.
struct placed_file {
  std::vector<uint8_t> bytes;
  uint32_t offset;
};
placed_file place(const std::string &section, size_t before = 61,
                  const std::string &after = "") {
  std::string file(before, 'Z');
  file += section;
  file += after;
  return {std::vector<uint8_t>(file.begin(), file.end()), static_cast<uint32_t>(before)};
}

token_index_status open(const placed_file &f, uint32_t member_count, token_index_view *v) {
  return open_token_index(f.bytes.data(), f.bytes.size(), f.offset, member_count, v);
}

std::string text_of(const uint8_t *t, uint32_t n) {
  return std::string(reinterpret_cast<const char *>(t), n);
}

void collect(void *context, uint32_t member) {
  static_cast<members *>(context)->push_back(member);
}
bool members_of(token_index_view *v, uint32_t i, members *out) {
  out->clear();
  uint32_t count = 0;
  if (!token_members(v, i, collect, out, &count)) return false;
  EXPECT_EQ(count, out->size());
  return true;
}

setting_words words_of(const token_setting &s) {
  setting_words w{s.language, {}};
  const char *p = s.words;
  for (uint32_t k = 0; k < s.word_count; k++) {
    w.words.push_back(p);
    p += w.words.back().size() + 1;
  }
  return w;
}

// Everything that a walk over the whole section reads, false at the first
// fault, as a listing of every token does.
bool read_everything(token_index_view *v, index_truth *out) {
  *out = {};
  token_setting_starts starts;
  if (!check_token_texts(v) || !check_token_settings(v, &starts)) return false;
  for (uint32_t i = 0; i < v->token_count; i++) {
    const uint8_t *t;
    uint32_t n;
    members list;
    if (!token_text(v, i, &t, &n) || !members_of(v, i, &list)) return false;
    out->tokens[text_of(t, n)] = list;
  }
  for (uint32_t m = 0; m < v->member_count; m++) {
    token_setting s;
    if (!member_token_setting(v, &starts, m, &s)) return false;
    out->member_settings.push_back(words_of(s));
  }
  return true;
}

// The sorted texts and their lists, as the table holds them (and in the
// order it holds them), for a sound section.
std::vector<std::pair<std::string, members>> table_of(token_index_view *v) {
  std::vector<std::pair<std::string, members>> out;
  EXPECT_TRUE(check_token_texts(v));
  for (uint32_t i = 0; i < v->token_count; i++) {
    const uint8_t *t;
    uint32_t n;
    members list;
    EXPECT_TRUE(token_text(v, i, &t, &n));
    EXPECT_TRUE(members_of(v, i, &list));
    out.push_back({text_of(t, n), list});
  }
  return out;
}

std::vector<std::pair<std::string, members>> table_of(const index_truth &t) {
  return {t.tokens.begin(), t.tokens.end()};
}

// Keys next to every true text: the text with a byte more or less, a byte
// changed, and a few that sort before or after everything.
strings probe_keys(const index_truth &t) {
  strings keys = {"", "\x01", "/", "zzzz", "\x7F", "\x80", "\xFF\xFF", "\xFF\xFF\xFF\xFF"};
  for (const auto &[text, list] : t.tokens) {
    keys.push_back(text);
    keys.push_back(text + '\x01');
    keys.push_back(text + "\xFF");
    if (!text.empty()) {
      keys.push_back(text.substr(0, text.size() - 1));
      std::string up = text;
      up.back() = static_cast<char>(static_cast<uint8_t>(up.back()) + 1);
      keys.push_back(up);
    }
  }
  return keys;
}

// One lookup in a section that may be damaged: a refusal (with the fault
// said), or the right answer, never a wrong token or a silent miss.
void expect_lookup_sound(token_index_view v, const index_truth &t, const std::string &key,
                         const std::string &what) {
  uint32_t found = 12345;
  auto truth = t.tokens.find(key);
  if (!find_token(&v, bytes_of(key), static_cast<uint32_t>(key.size()), &found)) {
    EXPECT_NE(v.fault, token_fault::none) << what;
    return;
  }
  if (found == UINT32_MAX) {
    EXPECT_TRUE(truth == t.tokens.end())
        << what << ": `" << key << "' is in the index but was not found";
    return;
  }
  ASSERT_TRUE(truth != t.tokens.end()) << what << ": found `" << key << "', not in the index";
  const uint8_t *text;
  uint32_t n;
  ASSERT_TRUE(token_text(&v, found, &text, &n)) << what;
  EXPECT_EQ(text_of(text, n), key) << what;
  members list;
  if (members_of(&v, found, &list)) {
    EXPECT_EQ(list, truth->second) << what << ": the members of `" << key << "'";
  } else {
    EXPECT_NE(v.fault, token_fault::none) << what;
  }
}

// What a damaged section must get: refused with a fault, or read, and
// then every answer it gives is the right one.
void expect_sound_or_refused(const placed_file &f, const index_truth &t, const std::string &what) {
  token_index_view v;
  token_index_status s = open(f, static_cast<uint32_t>(t.member_settings.size()), &v);
  if (s == token_index_status::damaged) {
    EXPECT_NE(v.fault, token_fault::none) << what;
    return;
  }
  ASSERT_EQ(s, token_index_status::ok) << what;
  token_index_view walk = v;
  index_truth read;
  if (read_everything(&walk, &read)) {
    EXPECT_EQ(read.tokens, t.tokens) << what;
    EXPECT_EQ(read.member_settings, t.member_settings) << what;
  } else {
    EXPECT_NE(walk.fault, token_fault::none) << what;
  }
  for (const auto &key : probe_keys(t)) expect_lookup_sound(v, t, key, what);
}

// A sound section taken apart into its blocks, and put together again with
// the lengths and offsets that follow from them: the way to write sections
// whose lists or records are wrong in one place only.
struct section_parts {
  uint32_t version = token_section_version;
  uint32_t member_count = 0;
  uint32_t setting_count = 0;
  std::string reserved = std::string(8, '\0');
  std::string header_extra;  // bytes of a longer header than this reader's
  std::string settings;
  std::vector<uint32_t> member_settings;
  strings texts;
  strings lists;

  std::string encode() const {
    std::string s(reinterpret_cast<const char *>(token_signature), sizeof token_signature);
    put_u32(s, version);
    put_u32(s, static_cast<uint32_t>(token_header_bytes + header_extra.size()));
    put_u32(s, member_count);
    put_u32(s, setting_count);
    put_u32(s, static_cast<uint32_t>(texts.size()));
    put_u32(s, static_cast<uint32_t>(settings.size()));
    std::string text_block, list_block;
    for (const auto &t : texts) text_block += t;
    for (const auto &l : lists) list_block += l;
    put_u32(s, static_cast<uint32_t>(text_block.size()));
    put_u32(s, static_cast<uint32_t>(list_block.size()));
    s += reserved;
    s += header_extra;
    s += settings;
    for (uint32_t m : member_settings) put_u32(s, m);
    uint32_t at = 0;
    for (const auto &t : texts) put_u32(s, at), at += static_cast<uint32_t>(t.size());
    put_u32(s, at);
    s += text_block;
    at = 0;
    for (const auto &l : lists) put_u32(s, at), at += static_cast<uint32_t>(l.size());
    put_u32(s, at);
    s += list_block;
    return s;
  }
};

section_parts parts_of(const std::string &s) {
  section_parts p;
  p.version = get_u32(s, 8);
  size_t at = get_u32(s, 12);
  p.member_count = get_u32(s, 16);
  p.setting_count = get_u32(s, 20);
  uint32_t tokens = get_u32(s, 24);
  p.reserved = s.substr(40, 8);
  p.header_extra = s.substr(48, at - 48);
  p.settings = s.substr(at, get_u32(s, 28));
  at += p.settings.size();
  for (uint32_t m = 0; m < p.member_count; m++, at += 4) p.member_settings.push_back(get_u32(s, at));
  size_t texts = at + 4 * (tokens + 1);
  for (uint32_t i = 0; i < tokens; i++, at += 4)
    p.texts.push_back(s.substr(texts + get_u32(s, at), get_u32(s, at + 4) - get_u32(s, at)));
  at = texts + get_u32(s, 32);
  size_t lists = at + 4 * (tokens + 1);
  for (uint32_t i = 0; i < tokens; i++, at += 4)
    p.lists.push_back(s.substr(lists + get_u32(s, at), get_u32(s, at + 4) - get_u32(s, at)));
  return p;
}

// ---- Writing and reading back -----------------------------------------

TEST(token_section, the_sample_reads_back_as_built) {
  index_truth truth;
  std::string section = build(sample, &truth);
  placed_file f = place(section, 61, "trailing bytes of something else");
  token_index_view v;
  ASSERT_EQ(open(f, sample_members, &v), token_index_status::ok);
  EXPECT_EQ(v.version, 1u);
  EXPECT_EQ(v.member_count, sample_members);
  EXPECT_EQ(v.setting_count, 3u);  // C, text and asm, each once
  EXPECT_EQ(v.token_count, 19u);
  EXPECT_EQ(table_of(&v), table_of(truth));
  index_truth read;
  ASSERT_TRUE(read_everything(&v, &read));
  EXPECT_EQ(read.member_settings, truth.member_settings);
  EXPECT_EQ(v.fault, token_fault::none);
  // The blocks are laid out as the format says, so a test can take them
  // apart and put them together again byte for byte.
  EXPECT_EQ(parts_of(section).encode(), section);
}

// Version 2: the same blocks, then the build record and every member's
// status, read back as given; a section cut anywhere in them is refused.
TEST(token_section, version_2_carries_the_build_record_and_the_statuses) {
  builder b;
  index_truth truth;
  for (size_t m = 0; m < sample.size(); m++) {
    b.member(static_cast<uint32_t>(m), b.setting(sample[m].setting.language, sample[m].setting.words));
    for (const auto &t : sample[m].tokens) b.add(t);
  }
  const std::string record("settings\0of the build", 21);
  for (char c : record) b.b.build_record.push(static_cast<uint8_t>(c));
  std::vector<member_status> statuses;
  for (uint32_t m = 0; m < sample_members; m++) {
    // Values that fill every byte of their fields, and times before 1970.
    member_status st = {0x0102030405060708u + m, UINT64_MAX - m, uint64_t{1} << (m * 7),
                        -int64_t{m} * 1000000007, INT64_MAX - m, m % 2 ? MEMBER_READ_FAILED : 0u};
    statuses.push_back(st);
    b.b.statuses.push(st);
  }
  std::string section = b.write();
  std::string v1 = build(sample, &truth);
  // The first blocks are version 1's, behind a longer header.
  ASSERT_EQ(section.size(), v1.size() + 16 + record.size() + member_status_bytes * sample_members);
  EXPECT_EQ(section.substr(64, v1.size() - 48), v1.substr(48));

  placed_file f = place(section, 61, "after");
  token_index_view v;
  ASSERT_EQ(open(f, sample_members, &v), token_index_status::ok);
  EXPECT_EQ(v.version, 2u);
  EXPECT_EQ(table_of(&v), table_of(truth));
  ASSERT_EQ(v.build_record_length, record.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(v.build_record), record.size()), record);
  for (uint32_t m = 0; m < sample_members; m++) {
    member_status st;
    ASSERT_TRUE(read_member_status(&v, m, &st));
    EXPECT_TRUE(st == statuses[m]) << m;
  }
  member_status st;
  EXPECT_FALSE(read_member_status(&v, sample_members, &st));
  EXPECT_EQ(v.fault, token_fault::none) << "a status past the members is no damage";

  // Whether a member's tokens may be kept rests on its status's flags: a
  // bit that no writer sets, or the last four bytes not 0, is damage, not
  // a flag to pass over.
  const size_t status_block = section.size() - member_status_bytes * sample_members;
  struct {
    const char *what;
    size_t at;  // in the record
    uint32_t value;
  } odd_statuses[] = {
      {"the next flag bit", 40, MEMBER_READ_FAILED | 0x02},
      {"the top flag bit", 40, 0x80000000u},
      {"the last bytes", 44, 1},
  };
  for (const auto &c : odd_statuses) {
    for (uint32_t m : {0u, sample_members - 1}) {
      std::string odd = section;
      set_u32(odd, status_block + member_status_bytes * m + c.at, c.value);
      placed_file g = place(odd);
      token_index_view w;
      ASSERT_EQ(open(g, sample_members, &w), token_index_status::ok) << c.what;
      EXPECT_FALSE(read_member_status(&w, m, &st)) << c.what << ", member " << m;
      EXPECT_EQ(w.fault, token_fault::member_status) << c.what;
      // The others read as they were.
      uint32_t other = m == 0 ? 1 : 0;
      ASSERT_TRUE(read_member_status(&w, other, &st)) << c.what;
      EXPECT_TRUE(st == statuses[other]) << c.what;
    }
  }

  for (size_t length = 0; length < section.size(); length++) {
    placed_file cut = place(section.substr(0, length));
    token_index_view w;
    token_index_status status = open(cut, sample_members, &w);
    EXPECT_NE(status, token_index_status::ok) << length;
    if (length >= sizeof token_signature) {
      EXPECT_EQ(status, token_index_status::damaged) << length;
    }
  }
  // A header of version 1's length is too short for version 2.
  std::string short_header = section;
  set_u32(short_header, 12, token_header_bytes);
  EXPECT_EQ(open(place(short_header), sample_members, &v), token_index_status::damaged);
  EXPECT_EQ(v.fault, token_fault::header_length);
  // Read as version 1, the same section has no statuses.
  std::string as_v1 = section;
  set_u32(as_v1, 8, 1);
  placed_file g = place(as_v1);
  ASSERT_EQ(open(g, sample_members, &v), token_index_status::ok);
  EXPECT_EQ(table_of(&v), table_of(truth));
  EXPECT_FALSE(read_member_status(&v, 0, &st));
}

TEST(token_section, texts_come_out_in_byte_order) {
  // Given in no order, some to several members: bytes compare unsigned, the
  // empty text first, a text before the longer ones that begin with it.
  strings given = {"b", "\xFF", "a", "ab", "\x80", "", "Z", "abc", "a\x7F", "\xC3\xA9t\xC3\xA9",
                   "ab", "A", "a b", "\t", "aa"};
  strings expected = {"", "\t", "A", "Z", "a", "a b", "aa", "ab", "abc", "a\x7F", "b", "\x80",
                      "\xC3\xA9t\xC3\xA9", "\xFF"};
  builder b;
  uint32_t s = b.setting("text", {});
  for (uint32_t m = 0; m < 3; m++) {
    b.member(m, s);
    for (size_t k = m; k < given.size(); k += 2) b.add(given[k]);
  }
  placed_file f = place(b.write());
  token_index_view v;
  ASSERT_EQ(open(f, 3, &v), token_index_status::ok);
  strings texts;
  for (const auto &[text, list] : table_of(&v)) texts.push_back(text);
  EXPECT_EQ(texts, expected);
}

TEST(token_section, a_token_is_listed_once_per_member_in_member_order) {
  builder b;
  uint32_t s = b.setting("C", {});
  // A member that meets a token again and again, around other tokens.
  std::vector<strings> tokens = {{"x", "x", "y", "x", "x"}, {"x"}, {}, {"y", "y", "z", "y"},
                                 {"z", "x", "z", "x"}};
  for (uint32_t m = 0; m < tokens.size(); m++) {
    b.member(m, s);
    for (const auto &t : tokens[m]) b.add(t);
  }
  std::string section = b.write();
  placed_file f = place(section);
  token_index_view v;
  ASSERT_EQ(open(f, 5, &v), token_index_status::ok);
  std::vector<std::pair<std::string, members>> expected = {
      {"x", {0, 1, 4}}, {"y", {0, 3}}, {"z", {3, 4}}};
  EXPECT_EQ(table_of(&v), expected);
  // One varint for the count and one per member, nothing more.
  EXPECT_EQ(v.postings_length, 4u + 3 + 3);
}

// A member that repeats an earlier one (one file read once for several
// names) holds what that member holds, as if its texts had been given
// again: the section is byte for byte the one built so.  Members need not
// follow one another (an update gives only those it reads), a repeat may
// repeat a repeat, and a member may be given texts of its own after it.
TEST(token_section, a_repeated_member_holds_what_the_earlier_one_holds) {
  struct step {
    uint32_t member;
    int repeats;  // the earlier member, or -1
    strings texts;
  };
  const step steps[] = {
      {0, -1, {"x", "y", "x"}}, {3, -1, {"z", "x"}}, {4, -1, {}},     {5, 0, {}},
      {7, 5, {}},               {8, 4, {}},          {9, 3, {"w", "x"}},
  };
  const std::map<int, strings> texts_of = {{0, {"x", "y"}}, {3, {"z", "x"}}, {4, {}}};
  builder repeated, given;
  uint32_t s1 = repeated.setting("C", {}), s2 = given.setting("C", {});
  for (const step &st : steps) {
    repeated.member(st.member, s1);
    given.member(st.member, s2);
    if (st.repeats >= 0) {
      token_builder_repeat(&repeated.b, static_cast<uint32_t>(st.repeats));
      int from = st.repeats;
      while (!texts_of.count(from))  // a repeat of a repeat
        for (const step &e : steps)
          if (static_cast<int>(e.member) == from) from = e.repeats;
      for (const auto &t : texts_of.at(from)) given.add(t);
    }
    for (const auto &t : st.texts) {
      repeated.add(t);
      given.add(t);
    }
  }
  // Every member's settings, read or not, as the indexer gives them.
  for (builder *b : {&repeated, &given}) {
    b->b.member_settings.clear();
    for (int m = 0; m < 10; m++) b->b.member_settings.push(0);
  }
  std::string section = repeated.write();
  EXPECT_EQ(section, given.write());
  placed_file f = place(section);
  token_index_view v;
  ASSERT_EQ(open(f, 10, &v), token_index_status::ok);
  std::vector<std::pair<std::string, members>> expected = {
      {"w", {9}}, {"x", {0, 3, 5, 7, 9}}, {"y", {0, 5, 7}}, {"z", {3, 9}}};
  EXPECT_EQ(table_of(&v), expected);
}

// Members far apart, so that gaps take every varint length.  Each entry:
// the member, and the bytes its varint takes in the list.
struct spaced_member {
  uint32_t member;
  size_t bytes;
};

TEST(token_section, gaps_of_every_size_up_to_four_byte_varints) {
  // The gap less one: 0, 1, 127, 128, 2^14 - 1, 2^14, 2^21 - 1, 2^21.
  std::vector<spaced_member> spaced = {{0, 1}, {1, 1}, {3, 1}, {131, 1}, {260, 2},
                                       {260 + (1u << 14), 2}, {260 + (1u << 14) + (1u << 14) + 1, 3},
                                       {0, 3}, {0, 4}};
  spaced[7].member = spaced[6].member + (1u << 21);
  spaced[8].member = spaced[7].member + (1u << 21) + 1;
  const uint32_t count = spaced.back().member + 2;  // one member more, after the last

  builder b;
  uint32_t s = b.setting("C", {});
  size_t next = 0;
  for (uint32_t m = 0; m < count; m++) {
    b.member(m, s);
    if (m == 0) b.add("first");
    if (next < spaced.size() && spaced[next].member == m) {
      b.add("spaced");
      next++;
    }
    if (m == count - 1) b.add("last");
  }
  placed_file f = place(b.write());
  token_index_view v;
  ASSERT_EQ(open(f, count, &v), token_index_status::ok);
  members expected;
  size_t list_bytes = 1;  // the count
  for (const auto &x : spaced) expected.push_back(x.member), list_bytes += x.bytes;
  EXPECT_EQ(table_of(&v), (std::vector<std::pair<std::string, members>>{
                              {"first", {0}}, {"last", {count - 1}}, {"spaced", expected}}));
  // "first" 2 bytes, "last" a count and a 4-byte member.
  EXPECT_EQ(v.postings_length, 2 + (1 + 4) + list_bytes);
}

TEST(token_section, gaps_that_need_five_byte_varints) {
  // A quarter of a billion members would cost a gigabyte of member settings,
  // so the members here jump, and the view is then told the member count
  // that a file of that many members would give: the lists' bytes are the
  // same either way.
  members spaced = {0, 1u << 28, (1u << 28) + (1u << 28) + 1, UINT32_MAX - 2, UINT32_MAX - 1};
  builder b;
  uint32_t s = b.setting("C", {});
  for (uint32_t m : spaced) {
    b.member(m, s);
    b.add("far");
  }
  std::string section = b.write();
  placed_file f = place(section);
  token_index_view v;
  ASSERT_EQ(open(f, static_cast<uint32_t>(spaced.size()), &v), token_index_status::ok);
  // count, 0, then the gaps less one: 2^28 - 1 (4 bytes), 2^28 (5 bytes),
  // UINT32_MAX - 2^29 - 4 (5 bytes), 0.
  std::string list = section.substr(section.size() - v.postings_length);
  EXPECT_EQ(list, varint(5) + varint(0) + varint((1u << 28) - 1) + varint(1u << 28) +
                      varint(UINT32_MAX - 2 - ((1u << 28) + (1u << 28) + 1) - 1) + varint(0));
  v.member_count = UINT32_MAX;
  members read;
  ASSERT_TRUE(members_of(&v, 0, &read));
  EXPECT_EQ(read, spaced);
}

TEST(token_section, settings_are_kept_once_and_each_member_reads_its_own) {
  struct {
    setting_words setting;
    uint32_t number;  // the record it must get
  } members_in_order[] = {
      {{"C", {}}, 0},
      {{"C", {}}, 0},
      {{"C++", {}}, 1},
      {{"C", {"-k", "$"}}, 2},
      {{"C", {"-k$"}}, 3},         // the same bytes, split otherwise
      {{"C", {"-k", "$"}}, 2},
      {{"C", {""}}, 4},            // one empty word is not no word
      {{"text", {"-i", "_", "-x", "0-9"}}, 5},
      {{"C", {}}, 0},
      {{"asm", {"-c", "#", "-n"}}, 6},
      {{"text", {"-i", "_", "-x", "0-9"}}, 5},
  };
  builder b;
  index_truth truth;
  for (uint32_t m = 0; m < std::size(members_in_order); m++) {
    const auto &c = members_in_order[m];
    EXPECT_EQ(b.setting(c.setting.language, c.setting.words), c.number) << m;
    b.member(m, c.number);
    truth.member_settings.push_back(c.setting);
  }
  placed_file f = place(b.write());
  token_index_view v;
  ASSERT_EQ(open(f, std::size(members_in_order), &v), token_index_status::ok);
  EXPECT_EQ(v.setting_count, 7u);
  EXPECT_EQ(v.token_count, 0u);
  token_setting_starts starts;
  EXPECT_TRUE(check_token_settings(&v, &starts));
  for (uint32_t m = 0; m < std::size(members_in_order); m++) {
    token_setting s;
    ASSERT_TRUE(member_token_setting(&v, &starts, m, &s)) << m;
    EXPECT_EQ(words_of(s), truth.member_settings[m]) << m;
    EXPECT_EQ(s.number, members_in_order[m].number) << m;
  }
  token_setting s;
  EXPECT_FALSE(read_token_setting(&v, &starts, 7, &s));
  EXPECT_EQ(v.fault, token_fault::member_setting);
  v.fault = token_fault::none;
  EXPECT_FALSE(member_token_setting(&v, &starts, std::size(members_in_order), &s));
  EXPECT_EQ(v.fault, token_fault::member_setting);
}

// A map line with options of its own for every file gives every member a
// record: each is read at its own place, the last as the first, and damage
// in one of the last records is still found.
TEST(token_section, every_member_with_a_record_of_its_own) {
  constexpr uint32_t records = 3000;
  const char *languages[] = {"C", "C++", "text", "asm"};
  auto setting_of = [&](uint32_t r) {
    return setting_words{languages[r % 4], {"-k" + std::to_string(r)}};
  };
  builder b;
  for (uint32_t r = 0; r < records; r++) {
    setting_words w = setting_of(r);
    ASSERT_EQ(b.setting(w.language, w.words), r);
  }
  // Member M names the record from the other end, so that a record read
  // by the member's number instead of the record's shows.
  auto record_of = [&](uint32_t m) { return records - 1 - m; };
  for (uint32_t m = 0; m < records; m++) b.member(m, record_of(m));
  const std::string section = b.write();
  placed_file f = place(section);
  token_index_view v;
  ASSERT_EQ(open(f, records, &v), token_index_status::ok);
  ASSERT_EQ(v.setting_count, records);
  token_setting_starts starts;
  ASSERT_TRUE(check_token_settings(&v, &starts));
  EXPECT_EQ(starts.at.count, records);
  for (uint32_t m = 0; m < records; m++) {
    token_setting s;
    ASSERT_TRUE(member_token_setting(&v, &starts, m, &s)) << m;
    EXPECT_EQ(s.number, record_of(m)) << m;
    EXPECT_EQ(words_of(s), setting_of(record_of(m))) << m;
  }
  for (uint32_t r : {0u, records / 2, records - 1}) {
    token_setting s;
    ASSERT_TRUE(read_token_setting(&v, &starts, r, &s)) << r;
    EXPECT_EQ(words_of(s), setting_of(r)) << r;
  }

  // The word count of the last record but one made to reach past the
  // block: that record and the last are refused, every one before reads.
  section_parts damaged = parts_of(section);
  const uint32_t late = records - 2;
  size_t count_at = starts.at[late] + strlen(languages[late % 4]) + 1;
  ASSERT_EQ(damaged.settings[count_at], 1);
  damaged.settings[count_at] = 0x7F;
  placed_file g = place(damaged.encode());
  ASSERT_EQ(open(g, records, &v), token_index_status::ok);
  EXPECT_FALSE(check_token_settings(&v, &starts));
  EXPECT_EQ(v.fault, token_fault::settings);
  EXPECT_EQ(starts.at.count, late);
  for (uint32_t r : {0u, records / 2, late - 1, late, records - 1}) {
    token_index_view w = v;
    w.fault = token_fault::none;
    token_setting s;
    EXPECT_EQ(read_token_setting(&w, &starts, r, &s), r < late) << r;
    EXPECT_EQ(w.fault, r < late ? token_fault::none : token_fault::settings) << r;
  }
  token_setting s;
  EXPECT_FALSE(member_token_setting(&v, &starts, 0, &s));  // it names the last record
  EXPECT_TRUE(member_token_setting(&v, &starts, records - 1, &s));
  EXPECT_EQ(words_of(s), setting_of(0));
}

TEST(token_section, no_members_and_no_tokens) {
  builder b;
  std::string section = b.write();
  EXPECT_EQ(section.size(), token_header_bytes + 8);  // two offset tables of one entry
  placed_file f = place(section);
  token_index_view v;
  ASSERT_EQ(open(f, 0, &v), token_index_status::ok);
  EXPECT_TRUE(check_token_texts(&v));
  token_setting_starts starts;
  EXPECT_TRUE(check_token_settings(&v, &starts));
  EXPECT_EQ(starts.at.count, 0u);
  uint32_t found = 0;
  EXPECT_TRUE(find_token(&v, bytes_of("x"), 1, &found));
  EXPECT_EQ(found, UINT32_MAX);
  EXPECT_TRUE(find_token(&v, bytes_of(""), 0, &found));
  EXPECT_EQ(found, UINT32_MAX);
  const uint8_t *t;
  uint32_t n;
  EXPECT_FALSE(token_text(&v, 0, &t, &n));
  members list;
  EXPECT_FALSE(members_of(&v, 0, &list));
}

TEST(token_section, many_tokens_over_many_members) {
  // Enough texts that the builder's table grows many times, lists that run
  // over several pieces, and texts that share long beginnings.
  std::vector<member_fixture> fixtures(300, member_fixture{c_plain, {}});
  uint32_t r = 12345;
  for (size_t m = 0; m < fixtures.size(); m++) {
    for (int k = 0; k < 40; k++) {
      r = r * 1103515245 + 12345;
      uint32_t pick = (r >> 8) % (k % 4 == 0 ? 30 : 5000);
      fixtures[m].tokens.push_back("tok_" + std::to_string(pick) + std::string(pick % 7, '_'));
    }
    if (m % 3 == 0) fixtures[m].setting = text_underscore;
  }
  index_truth truth;
  placed_file f = place(build(fixtures, &truth));
  token_index_view v;
  ASSERT_EQ(open(f, 300, &v), token_index_status::ok);
  EXPECT_EQ(v.token_count, truth.tokens.size());
  index_truth read;
  ASSERT_TRUE(read_everything(&v, &read));
  EXPECT_EQ(read.tokens, truth.tokens);
  EXPECT_EQ(read.member_settings, truth.member_settings);
  for (const auto &key : probe_keys(truth)) expect_lookup_sound(v, truth, key, "many");
}

TEST(token_section, find_token_present_absent_and_at_either_end) {
  strings texts = {"beta", "delta", "gam", "gamma", "\x80x"};
  builder b;
  b.member(0, b.setting("C", {}));
  for (const auto &t : texts) b.add(t);
  placed_file f = place(b.write());
  token_index_view v;
  ASSERT_EQ(open(f, 1, &v), token_index_status::ok);
  struct {
    std::string key;
    uint32_t found;
  } cases[] = {
      {"", UINT32_MAX},        {"a", UINT32_MAX},      {"bet", UINT32_MAX},
      {"beta", 0},             {"betaa", UINT32_MAX},  {"c", UINT32_MAX},
      {"delta", 1},            {"gam", 2},             {"gamm", UINT32_MAX},
      {"gamma", 3},            {"gammaa", UINT32_MAX}, {"\x7F", UINT32_MAX},
      {"\x80", UINT32_MAX},    {"\x80x", 4},           {"\x80y", UINT32_MAX},
      {"\xFF", UINT32_MAX},    {std::string(1000, 'z'), UINT32_MAX},
  };
  for (const auto &c : cases) {
    uint32_t found = 12345;
    ASSERT_TRUE(find_token(&v, bytes_of(c.key), static_cast<uint32_t>(c.key.size()), &found))
        << c.key;
    EXPECT_EQ(found, c.found) << c.key;
  }
  EXPECT_EQ(v.fault, token_fault::none);
}

TEST(token_section, find_token_over_tables_of_every_size) {
  auto key = [](uint32_t n) {
    char text[8];
    snprintf(text, sizeof text, "k%03u", n);
    return std::string(text);
  };
  // Every size from 1 to 40: each text found where it stands, each key
  // between two texts (and before the first, after the last) not found.
  for (uint32_t size = 1; size <= 40; size++) {
    builder b;
    b.member(0, b.setting("C", {}));
    for (uint32_t i = size; i-- > 0;) b.add(key(100 + 2 * i));
    placed_file f = place(b.write());
    token_index_view v;
    ASSERT_EQ(open(f, 1, &v), token_index_status::ok);
    for (uint32_t i = 0; i <= size; i++) {
      uint32_t found = 12345;
      std::string present = key(100 + 2 * i);
      std::string between = key(99 + 2 * i);
      ASSERT_TRUE(find_token(&v, bytes_of(between), 4, &found));
      EXPECT_EQ(found, UINT32_MAX) << size << " " << between;
      if (i == size) break;
      ASSERT_TRUE(find_token(&v, bytes_of(present), 4, &found));
      EXPECT_EQ(found, i) << size << " " << present;
    }
  }
}

// ---- Where the section is, and whether it is one ----------------------

TEST(token_section, no_signature_or_no_offset_means_absent) {
  index_truth truth;
  std::string section = build(sample, &truth);
  struct {
    const char *what;
    placed_file f;
  } cases[] = {
      {"offset 0, even with a section there", place(section, 0)},
      {"offset at the end", {place(section).bytes, static_cast<uint32_t>(61 + section.size())}},
      {"offset past the end", {place(section).bytes, 0xFFFFFFFF}},
      {"offset into other bytes", {place(section).bytes, 30}},
      {"7 bytes of signature left", place(section.substr(0, 7))},
      {"no bytes left", place("")},
  };
  for (auto &c : cases) {
    token_index_view v;
    EXPECT_EQ(open(c.f, sample_members, &v), token_index_status::absent) << c.what;
    EXPECT_EQ(v.fault, token_fault::none) << c.what;
  }
  for (size_t i = 0; i < sizeof token_signature; i++) {
    std::string changed = section;
    changed[i] ^= 0x20;
    token_index_view v;
    EXPECT_EQ(open(place(changed), sample_members, &v), token_index_status::absent) << i;
  }
}

TEST(token_section, another_version_is_unknown_not_damaged) {
  index_truth truth;
  std::string section = build(sample, &truth);
  for (uint32_t version : {0u, 3u, 0x100u, UINT32_MAX}) {
    std::string changed = section;
    set_u32(changed, 8, version);
    // Whatever follows the version, even nothing, is the other version's.
    for (size_t length : {size_t{12}, size_t{30}, changed.size()}) {
      token_index_view v;
      EXPECT_EQ(open(place(changed.substr(0, length)), sample_members, &v),
                token_index_status::unknown_version)
          << version << " " << length;
      EXPECT_EQ(v.version, version);
    }
  }
}

TEST(token_section, a_longer_header_is_passed_over) {
  index_truth truth;
  section_parts p = parts_of(build(sample, &truth));
  p.header_extra = std::string(12, '\x77');
  p.reserved = "reserved";
  token_index_view v;
  placed_file f = place(p.encode());
  ASSERT_EQ(open(f, sample_members, &v), token_index_status::ok);
  index_truth read;
  ASSERT_TRUE(read_everything(&v, &read));
  EXPECT_EQ(read.tokens, truth.tokens);
  EXPECT_EQ(read.member_settings, truth.member_settings);
}

// ---- Damage -----------------------------------------------------------

struct damage : ::testing::Test {
  index_truth truth;
  std::string section;
  uint32_t tokens = 0;
  size_t text_offsets_at = 0, posting_offsets_at = 0;

  void SetUp() override {
    section = build(sample, &truth);
    tokens = get_u32(section, 24);
    text_offsets_at = token_header_bytes + get_u32(section, 28) + 4 * sample_members;
    posting_offsets_at = text_offsets_at + 4 * (tokens + 1) + get_u32(section, 32);
  }
  // The view reads the bytes in place: they stay until the next call.
  placed_file opened;
  token_index_status open_changed(const std::string &s, token_index_view *v) {
    opened = place(s);
    return open(opened, sample_members, v);
  }
};

TEST_F(damage, a_section_cut_at_every_length) {
  for (size_t length = 0; length <= section.size(); length++) {
    SCOPED_TRACE(length);
    placed_file f = place(section.substr(0, length));
    token_index_view v;
    token_index_status s = open(f, sample_members, &v);
    if (length < sizeof token_signature) {
      EXPECT_EQ(s, token_index_status::absent);
    } else if (length < token_header_bytes) {
      EXPECT_EQ(s, token_index_status::damaged);
      EXPECT_EQ(v.fault, token_fault::header_cut);
    } else if (length < section.size()) {
      // Every byte of the section belongs to a block the header counts.
      EXPECT_EQ(s, token_index_status::damaged);
      EXPECT_EQ(v.fault, token_fault::section_cut);
    } else {
      ASSERT_EQ(s, token_index_status::ok);
      expect_sound_or_refused(f, truth, "whole");
      index_truth read;
      EXPECT_TRUE(read_everything(&v, &read));
    }
  }
}

TEST_F(damage, header_counts_and_lengths_at_zero_and_at_their_maximum) {
  constexpr auto ok = token_index_status::ok, bad = token_index_status::damaged;
  struct {
    size_t at;
    uint32_t value;
    token_index_status status;
    token_fault fault;  // for a damaged one
  } cases[] = {
      {12, 0, bad, token_fault::header_length},
      {12, 47, bad, token_fault::header_length},
      {12, UINT32_MAX, bad, token_fault::section_cut},
      {16, 0, bad, token_fault::member_count},
      {16, sample_members + 1, bad, token_fault::member_count},
      {16, UINT32_MAX, bad, token_fault::member_count},
      {20, 0, ok, token_fault::none},           // members then name no record
      {20, UINT32_MAX, ok, token_fault::none},  // the records then run out
      {24, 0, bad, token_fault::text_offsets},
      {24, UINT32_MAX, bad, token_fault::section_cut},
      {28, UINT32_MAX, bad, token_fault::section_cut},
      {32, 0, bad, token_fault::text_offsets},
      {32, UINT32_MAX, bad, token_fault::section_cut},
      {36, 0, bad, token_fault::posting_offsets},
      {36, UINT32_MAX, bad, token_fault::section_cut},
      {40, UINT32_MAX, ok, token_fault::none},  // reserved
      {44, UINT32_MAX, ok, token_fault::none},
  };
  for (const auto &c : cases) {
    std::string what = "u32 at " + std::to_string(c.at) + " = " + std::to_string(c.value);
    std::string changed = section;
    set_u32(changed, c.at, c.value);
    token_index_view v;
    ASSERT_EQ(open_changed(changed, &v), c.status) << what;
    EXPECT_EQ(v.fault, c.fault) << what;
    expect_sound_or_refused(place(changed), truth, what);
  }

  // The setting count at either end: the tokens still read, the settings
  // are refused.
  for (uint32_t count : {0u, UINT32_MAX}) {
    std::string changed = section;
    set_u32(changed, 20, count);
    token_index_view v;
    ASSERT_EQ(open_changed(changed, &v), ok);
    EXPECT_EQ(table_of(&v), table_of(truth));
    token_setting_starts starts;
    EXPECT_FALSE(check_token_settings(&v, &starts)) << count;
    v.fault = token_fault::none;
    token_setting s;
    EXPECT_EQ(member_token_setting(&v, &starts, 0, &s), count != 0);
  }

  // A block length a little off moves every block after it, or leaves the
  // last one short; with bytes after the section the blocks may fit again.
  for (size_t at : {28, 32, 36}) {
    for (uint32_t value : {0u, 1u, get_u32(section, at) - 1, get_u32(section, at) + 1}) {
      std::string changed = section;
      set_u32(changed, at, value);
      std::string what = "u32 at " + std::to_string(at) + " = " + std::to_string(value);
      expect_sound_or_refused(place(changed), truth, what);
      expect_sound_or_refused(place(changed, 61, std::string(64, '\0')), truth, what + ", more");
    }
  }
}

// Each entry of an offset table set to 0, to UINT32_MAX, and swapped with
// the next one (so that the table goes backwards there).
struct offset_damage {
  std::string what;
  std::string section;
  uint32_t entry;
  bool at_an_end;  // the first or the last entry changed: open refuses it
};
std::vector<offset_damage> offset_damages(const std::string &section, size_t table,
                                          uint32_t tokens, const std::string &name) {
  std::vector<offset_damage> out;
  for (uint32_t k = 0; k <= tokens; k++) {
    size_t at = table + 4 * k;
    uint32_t old = get_u32(section, at);
    bool end = k == 0 || k == tokens;
    for (uint32_t value : {0u, UINT32_MAX}) {
      if (value == old) continue;
      std::string changed = section;
      set_u32(changed, at, value);
      out.push_back({name + " offset " + std::to_string(k) + " = " + std::to_string(value),
                     changed, k, end});
    }
    if (k < tokens && get_u32(section, at + 4) != old) {
      std::string changed = section;
      set_u32(changed, at, get_u32(section, at + 4));
      set_u32(changed, at + 4, old);
      out.push_back({name + " offsets " + std::to_string(k) + " and " + std::to_string(k + 1) +
                         " swapped",
                     changed, k, end || k + 1 == tokens});
    }
  }
  return out;
}

// Every lookup of the probe keys, and the texts and lists that they find,
// for the sanitizer's eyes: whatever the answers, nothing is read outside
// the file and a refusal says why.
void exercise_lookups(token_index_view v, const index_truth &t) {
  for (const auto &key : probe_keys(t)) {
    token_index_view w = v;
    uint32_t found;
    if (!find_token(&w, bytes_of(key), static_cast<uint32_t>(key.size()), &found)) {
      EXPECT_NE(w.fault, token_fault::none);
      continue;
    }
    if (found == UINT32_MAX) continue;
    const uint8_t *text;
    uint32_t n;
    members list;
    EXPECT_TRUE(token_text(&w, found, &text, &n));
    members_of(&w, found, &list);
  }
}

TEST_F(damage, offsets_at_zero_at_the_maximum_and_going_backwards) {
  for (bool texts : {true, false}) {
    for (const auto &d : offset_damages(section, texts ? text_offsets_at : posting_offsets_at,
                                        tokens, texts ? "text" : "list")) {
      token_index_view v;
      token_index_status s = open_changed(d.section, &v);
      // The first and last entries are checked at once; the others when a
      // text or list next to them is read.
      if (d.at_an_end) {
        EXPECT_EQ(s, token_index_status::damaged) << d.what;
        EXPECT_EQ(v.fault, texts ? token_fault::text_offsets : token_fault::posting_offsets)
            << d.what;
        continue;
      }
      ASSERT_EQ(s, token_index_status::ok) << d.what;
      index_truth read;
      token_index_view walk = v;
      EXPECT_FALSE(read_everything(&walk, &read)) << d.what;
      if (texts) {
        token_index_view w = v;
        EXPECT_FALSE(check_token_texts(&w)) << d.what;
        exercise_lookups(v, truth);
      } else {
        // The list before the entry, or the one after it, is refused.
        members list;
        token_index_view w = v;
        EXPECT_FALSE(members_of(&w, d.entry - 1, &list) && members_of(&w, d.entry, &list))
            << d.what;
        // Offsets that still go forwards give a list that runs into the next.
        EXPECT_TRUE(w.fault == token_fault::posting_offsets ||
                    w.fault == token_fault::posting_list)
            << d.what << ": " << token_fault_text(w.fault);
        // A lookup finds its text through the sound text offsets, and then
        // either refuses the list or reads the right one.
        expect_sound_or_refused(place(d.section), truth, d.what);
      }
    }
  }
}

// A binary search that meets a damaged text offset on its way refuses, or
// answers right: a text that the damage lengthened, shortened or duplicated
// would otherwise be compared as if it were sound and send the search the
// wrong way without a word.  Every text ends with a NUL that the offsets
// must land behind, so an offset moved onto another text's start or into a
// text is seen where it is read.
TEST_F(damage, lookups_over_damaged_text_offsets_refuse_or_answer_right) {
  for (const auto &d : offset_damages(section, text_offsets_at, tokens, "text"))
    expect_sound_or_refused(place(d.section), truth, d.what);
}

TEST_F(damage, two_texts_swapped) {
  section_parts sound = parts_of(section);
  for (uint32_t i = 0; i < tokens; i++) {
    for (uint32_t j = i + 1; j < tokens; j++) {
      section_parts p = sound;
      std::swap(p.texts[i], p.texts[j]);
      std::string what = "texts " + std::to_string(i) + " and " + std::to_string(j) + " swapped";
      placed_file f = place(p.encode());
      token_index_view v;
      ASSERT_EQ(open(f, sample_members, &v), token_index_status::ok) << what;
      token_index_view w = v;
      EXPECT_FALSE(check_token_texts(&w)) << what;
      EXPECT_EQ(w.fault, token_fault::text_order) << what;
      index_truth read;
      w = v;
      EXPECT_FALSE(read_everything(&w, &read)) << what;
      exercise_lookups(v, truth);
    }
  }
}

// Every key whose search meets a swapped text must be refused or answered
// right; the other keys' searches are the sound table's.  A probe that
// lands on a moved text would otherwise take it for the key (and return the
// other token's members: "x" and "\xFF" swapped, the lookup of "\xFF" would
// give the members of "x") or turn away from the key, which would then be
// missed without a fault.
TEST_F(damage, lookups_that_meet_swapped_texts_refuse_or_answer_right) {
  section_parts sound = parts_of(section);
  for (uint32_t i = 0; i < tokens; i++) {
    for (uint32_t j = i + 1; j < tokens; j++) {
      section_parts p = sound;
      std::swap(p.texts[i], p.texts[j]);
      expect_sound_or_refused(place(p.encode()), truth,
                              "texts " + std::to_string(i) + " and " + std::to_string(j) +
                                  " swapped");
    }
  }
}

TEST_F(damage, lists_out_of_range_empty_too_long_or_running_on) {
  section_parts sound = parts_of(section);
  std::string m = varint(sample_members);
  std::string six_bytes("\x80\x80\x80\x80\x80\x00", 6);
  std::string max = varint(UINT32_MAX);
  struct {
    const char *what;
    std::string list;
  } cases[] = {
      {"a member beyond the last", varint(1) + m},
      {"a later member beyond the last", varint(2) + varint(0) + varint(sample_members - 1)},
      {"a gap past 32 bits", varint(3) + varint(5) + max + max},
      {"a count of 0", varint(0)},
      {"a count of 0 before members", varint(0) + varint(1)},
      {"no bytes at all", ""},
      {"a count larger than the list", varint(3) + varint(0) + varint(0)},
      {"a count larger than the members", varint(sample_members + 1) + std::string(9, '\0')},
      {"a count of UINT32_MAX", max + varint(0)},
      {"a trailing byte", varint(1) + varint(2) + varint(0)},
      {"a member cut inside its varint", varint(1) + std::string("\x81")},
      {"a count of six bytes", six_bytes + varint(0)},
      {"a member of six bytes", varint(1) + six_bytes},
  };
  for (uint32_t k : {0u, tokens / 2, tokens - 1}) {
    for (const auto &c : cases) {
      std::string what = std::string(c.what) + ", token " + std::to_string(k);
      section_parts p = sound;
      p.lists[k] = c.list;
      placed_file f = place(p.encode());
      token_index_view v;
      ASSERT_EQ(open(f, sample_members, &v), token_index_status::ok) << what;
      members list;
      EXPECT_FALSE(members_of(&v, k, &list)) << what;
      EXPECT_EQ(v.fault, token_fault::posting_list) << what;
      // The other lists still read.
      for (uint32_t i = 0; i < tokens; i++)
        if (i != k) {
          EXPECT_TRUE(members_of(&v, i, &list)) << what << ", list " << i;
        }
      expect_sound_or_refused(f, truth, what);
    }
  }
}

// An update's merge reads the old texts and lists through the reader's
// checks: a sound section merged with no member read anew comes back as
// it was, and one with a damaged list or text is refused, never read past
// or copied as it is.
TEST_F(damage, the_merge_reads_the_old_section_through_the_checks) {
  // Merges F's section, every member kept at its number; *WRITTEN receives
  // the section the merge gives.
  auto merge = [](const placed_file &f, const char **problem, std::string *written) {
    token_index_view v;
    EXPECT_EQ(open(f, sample_members, &v), token_index_status::ok);
    builder b;
    uint32_t setting = b.setting("C", {});
    std::vector<uint32_t> renumber;
    for (uint32_t m = 0; m < sample_members; m++) {
      b.b.member_settings.push(setting);
      renumber.push_back(m);
    }
    if (!token_builder_merge(&b.b, &v, renumber.data(), problem)) return false;
    *written = b.write();
    return true;
  };
  const char *problem = nullptr;
  std::string written;
  ASSERT_TRUE(merge(place(section), &problem, &written));
  placed_file again = place(written);
  token_index_view v;
  ASSERT_EQ(open(again, sample_members, &v), token_index_status::ok);
  EXPECT_EQ(table_of(&v), table_of(truth));

  section_parts sound = parts_of(section);
  struct {
    const char *what;
    void (*change)(section_parts *p, uint32_t k);
  } cases[] = {
      {"a list with a byte after its last member",
       [](section_parts *p, uint32_t k) { p->lists[k] += varint(0); }},
      {"a list that names a member beyond the last",
       [](section_parts *p, uint32_t k) { p->lists[k] = varint(1) + varint(sample_members); }},
      {"a list whose count runs past it",
       [](section_parts *p, uint32_t k) { p->lists[k] = varint(2) + varint(0); }},
      {"a text without its NUL", [](section_parts *p, uint32_t k) { p->texts[k].pop_back(); }},
  };
  for (uint32_t k : {0u, tokens - 1}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", token " + std::to_string(k));
      section_parts p = sound;
      c.change(&p, k);
      problem = nullptr;
      EXPECT_FALSE(merge(place(p.encode()), &problem, &written));
      EXPECT_STREQ(problem, "the index it replaces is damaged");
    }
  }
}

TEST_F(damage, settings_cut_or_overrunning) {
  section_parts sound = parts_of(section);
  const std::string six_bytes("\x80\x80\x80\x80\x80\x00", 6);
  // The sample's records: C (no words), text (2 words), asm (3 words).
  std::string c = std::string("C\0", 2) + varint(0);
  std::string text = std::string("text\0", 5) + varint(2) + std::string("-i\0_\0", 5);
  std::string assembly = std::string("asm\0", 4) + varint(3) + std::string("-c\0#\0-n\0", 8);
  ASSERT_EQ(sound.settings, c + text + assembly);
  struct {
    const char *what;
    std::string settings;
    uint32_t sound_records;  // the records before the damage
  } cases[] = {
      {"the last word cut", c + text + assembly.substr(0, assembly.size() - 1), 2},
      {"cut before the word count", c + text + "asm", 2},
      {"cut in the language", c + text + "as", 2},
      {"a word count that overruns",
       c + std::string("text\0", 5) + varint(9) + "-i" + '\0' + assembly, 1},
      {"a word count of UINT32_MAX",
       c + std::string("text\0", 5) + varint(UINT32_MAX) + std::string("-i\0_\0", 5) + assembly, 1},
      {"a word count of six bytes", c + std::string("text\0", 5) + six_bytes + assembly, 1},
      {"an empty language", std::string("\0", 1) + varint(0) + text + assembly, 0},
      {"no settings at all", "", 0},
      {"a byte after the last record", c + text + assembly + 'x', 3},
      {"a record more than counted", c + text + assembly + c, 3},
  };
  for (const auto &k : cases) {
    section_parts p = sound;
    p.settings = k.settings;
    placed_file f = place(p.encode());
    token_index_view v;
    ASSERT_EQ(open(f, sample_members, &v), token_index_status::ok) << k.what;
    token_setting_starts starts;
    EXPECT_FALSE(check_token_settings(&v, &starts)) << k.what;
    EXPECT_EQ(v.fault, token_fault::settings) << k.what;
    for (uint32_t r = 0; r < 3; r++) {
      token_index_view w = v;
      token_setting s;
      EXPECT_EQ(read_token_setting(&w, &starts, r, &s), r < k.sound_records)
          << k.what << ", record " << r;
    }
    // The tokens do not depend on the settings.
    EXPECT_EQ(table_of(&v), table_of(truth)) << k.what;
    expect_sound_or_refused(f, truth, k.what);
  }

  for (uint32_t bad : {3u, 4u, UINT32_MAX}) {
    section_parts p = sound;
    p.member_settings[5] = bad;
    placed_file f = place(p.encode());
    token_index_view v;
    ASSERT_EQ(open(f, sample_members, &v), token_index_status::ok);
    token_setting_starts starts;
    EXPECT_FALSE(check_token_settings(&v, &starts)) << bad;
    EXPECT_EQ(v.fault, token_fault::member_setting) << bad;
    token_setting s;
    token_index_view w = v;
    EXPECT_FALSE(member_token_setting(&w, &starts, 5, &s)) << bad;
    EXPECT_TRUE(member_token_setting(&w, &starts, 4, &s)) << bad;
    expect_sound_or_refused(f, truth, "member setting " + std::to_string(bad));
  }
}

TEST_F(damage, texts_with_a_nul_or_equal_neighbours) {
  section_parts sound = parts_of(section);
  // Each text keeps its terminating NUL here.  Token 0 is the empty text.
  struct {
    const char *what;
    uint32_t i;
    std::string text;
    token_fault fault;
  } cases[] = {
      {"a NUL inside a text", 3, std::string("ar\0g\0", 5), token_fault::text_offsets},
      {"a text without its NUL", 3, "argv", token_fault::text_offsets},
      {"a text equal to the one before", 4, sound.texts[3], token_fault::text_order},
      {"a second empty text", 1, std::string("\0", 1), token_fault::text_order},
  };
  for (const auto &c : cases) {
    section_parts p = sound;
    p.texts[c.i] = c.text;
    placed_file f = place(p.encode());
    token_index_view v;
    ASSERT_EQ(open(f, sample_members, &v), token_index_status::ok) << c.what;
    EXPECT_FALSE(check_token_texts(&v)) << c.what;
    EXPECT_EQ(v.fault, c.fault) << c.what;
    index_truth read;
    EXPECT_FALSE(read_everything(&v, &read)) << c.what;
  }
}

}  // namespace

// ---- Positions after the section ------------------------------------------

namespace {

// One member's texts with the lines of each, and its line starts.
struct positioned_member {
  std::vector<std::pair<std::string, std::vector<uint32_t>>> texts;
  std::string line_starts;  // as the section holds them; empty: no positions
  int repeats = -1;         // not -1: holds what that earlier member holds
};

// A record as a build writes it: one line alone in the first varint, any
// other count after two bits of form and one of kinds.
std::string use_record(const std::vector<uint32_t> &lines) {
  if (lines.size() == 1) return varint((lines[0] - 1) << 1 | 1);
  std::string r = varint(static_cast<uint32_t>(lines.size() << 3));
  for (size_t k = 0; k < lines.size(); k++) r += varint(k == 0 ? lines[0] - 1 : lines[k] - lines[k - 1] - 1);
  return r;
}

// Writes MEMBERS with positions, over PARTS parts (0: none), as a version 2
// section beginning at AT in its file.
// RANGES and JOBS are how the writer lays the section out.
std::string build_positioned(const std::vector<positioned_member> &given, size_t parts,
                             uint64_t at, size_t ranges = 0, int jobs = 1) {
  builder b;
  b.b.positions = true;
  b.b.write_ranges = ranges;
  b.b.jobs = jobs;
  if (parts) token_builder_split(&b.b, parts);
  uint32_t setting = b.setting("C", {});
  for (size_t m = 0; m < given.size(); m++) {
    const positioned_member &pm = given[m];
    b.member(static_cast<uint32_t>(m), setting);
    for (size_t p = 0; p < parts; p++) token_builder_member(&b.b.parts[p], static_cast<uint32_t>(m), 0);
    if (pm.repeats >= 0) {
      token_builder_line_starts_of(&b.b, static_cast<uint32_t>(pm.repeats));
      if (parts == 0) token_builder_repeat(&b.b, static_cast<uint32_t>(pm.repeats));
      for (size_t p = 0; p < parts; p++) token_builder_repeat(&b.b.parts[p], static_cast<uint32_t>(pm.repeats));
      continue;
    }
    token_builder_line_starts(&b.b, bytes_of(pm.line_starts), pm.line_starts.size());
    for (const auto &[text, lines] : pm.texts) {
      const std::string r = use_record(lines);
      const uint32_t hash = text_hash(text.data(), text.size());
      token_index_builder *to = parts ? token_builder_part(&b.b, hash) : &b.b;
      token_builder_add(to, text.data(), text.size(), hash,
                        pm.line_starts.empty() ? nullptr : bytes_of(r), r.size());
    }
  }
  token_builder_seal(&b.b);
  b.b.build_record.push(0);
  for (size_t m = 0; m < given.size(); m++) b.b.statuses.push(member_status{});
  b.b.section_offset = at;
  uint64_t positions_size = 0;
  const char *problem = nullptr;
  EXPECT_TRUE(positions_section_size(&b.b, &positions_size, &problem)) << problem;
  uint64_t token_size = 0;
  EXPECT_TRUE(token_section_size(&b.b, &token_size, &problem)) << problem;
  std::string written = b.write_all();
  EXPECT_EQ(written.size(), token_size + positions_size);
  return written;
}

// Writes FIXTURE over each number of parts and checks that every member's
// line starts, and every token's records, come out as given.
void expect_positions_as_given(const std::vector<positioned_member> &fixture) {
  for (size_t parts : {size_t{0}, size_t{3}}) {
    SCOPED_TRACE(parts);
    const uint64_t at = 1000;
    std::string file = build_positioned(fixture, parts, at);
    index_truth truth;
    token_index_view v;
    // The section read where it lies in a file, the positions behind it.
    std::string whole(at, '\0');
    whole += file;
    ASSERT_EQ(open_token_index(bytes_of(whole), whole.size(), static_cast<uint32_t>(at),
                               static_cast<uint32_t>(fixture.size()), &v),
              token_index_status::ok);
    const uint64_t p = load_u64(bytes_of(whole) + at + 52);
    ASSERT_GT(p, at);
    ASSERT_LE(p + 48, whole.size());
    EXPECT_EQ(whole.substr(p, 8), std::string(reinterpret_cast<const char *>(positions_signature), 8));
    const uint8_t *h = bytes_of(whole) + p;
    EXPECT_EQ(load_u32(h + 8), 1u);
    EXPECT_EQ(load_u32(h + 16), fixture.size());
    EXPECT_EQ(load_u32(h + 20), v.token_count);
    EXPECT_EQ(load_u32(h + 24), line_start_step);
    EXPECT_EQ(load_u32(h + 28), line_start_bytes);
    const uint32_t starts_length = load_u32(h + 32), uses_length = load_u32(h + 36);
    const uint8_t *starts_offsets = h + 48;
    const uint8_t *starts = starts_offsets + 4 * (fixture.size() + 1);
    const uint8_t *use_offsets = starts + starts_length;
    const uint8_t *uses = use_offsets + 4 * (v.token_count + 1);
    EXPECT_EQ(uses + uses_length, bytes_of(whole) + whole.size());
    // Each member's line starts as given; a repeat has its source's.
    for (size_t m = 0; m < fixture.size(); m++) {
      const std::string &want = fixture[m].repeats >= 0 ? fixture[fixture[m].repeats].line_starts
                                                         : fixture[m].line_starts;
      const uint32_t from = load_u32(starts_offsets + 4 * m), to = load_u32(starts_offsets + 4 * (m + 1));
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(starts) + from, to - from), want) << m;
    }
    // Each token's records, one per member of its list, as given.
    for (uint32_t i = 0; i < v.token_count; i++) {
      const uint8_t *text;
      uint32_t length;
      ASSERT_TRUE(token_text(&v, i, &text, &length));
      const std::string t(reinterpret_cast<const char *>(text), length);
      std::string want;
      member_list list;
      ASSERT_TRUE(token_member_list(&v, i, &list));
      for (uint32_t m; member_list_next(&list, &m);) {
        const positioned_member &pm = fixture[fixture[m].repeats >= 0 ? fixture[m].repeats : m];
        std::vector<uint32_t> lines;
        if (!pm.line_starts.empty())
          for (const auto &[x, l] : pm.texts)
            if (x == t) lines = l;
        want += use_record(lines);
      }
      const uint32_t from = load_u32(use_offsets + 4 * i), to = load_u32(use_offsets + 4 * (i + 1));
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(uses) + from, to - from), want) << t;
    }
  }
}

}  // namespace

TEST(positions_writer, each_token_s_records_follow_its_member_list) {
  const std::string starts_a = varint(1) + varint(64) + varint(900);
  expect_positions_as_given({
      {{{"b", {1, 3}}, {"a", {2}}, {"zz", {70, 71, 400}}}, starts_a},
      {{{"a", {1, 9}}, {"c", {5}}}, ""},  // read in part, say: no positions
      {{}, "", 0},                        // the first file again
      {{{"c", {1}}, {"a", {128, 130}}}, varint(0)},
  });
}

// The builder holds the records in blocks of a few megabytes: a record
// longer than one comes out whole, and so does its copy for a file met
// again, made while the blocks grow.
TEST(positions_writer, a_record_longer_than_its_block_comes_out_whole) {
  std::vector<uint32_t> every_line(size_t{5} << 20);
  for (size_t k = 0; k < every_line.size(); k++) every_line[k] = static_cast<uint32_t>(k + 1);
  expect_positions_as_given({
      {{{"a", {1}}, {"wide", every_line}, {"b", {2, 3}}}, varint(0)},
      {{{"b", {4}}, {"wide", {6, 7}}}, varint(0)},
      {{}, "", 0},
      {{{"wide", {9}}, {"a", {2}}}, varint(0)},
  });
}

// The writer cuts the texts into ranges at texts sampled from the parts
// and lays each range out on its own: however they are cut (a cut between
// texts that share their first eight bytes, a part with no text, more
// ranges than texts) and on however many threads, the bytes are the same.
TEST(positions_writer, the_same_bytes_over_any_ranges_parts_and_threads) {
  std::vector<std::string> texts = {"", "a", "pre", "prefix_", "prefix__", "\xFF", "zz"};
  for (char c = 'a'; c <= 'p'; c++) {
    texts.push_back(std::string("prefix__") + c);  // eight bytes alike, then one more
    texts.push_back(std::string("prefix__") + c + "tail");
    texts.push_back(std::string(1, c) + "x");
  }
  std::vector<positioned_member> fixture;
  for (uint32_t m = 0; m < 9; m++) {
    positioned_member pm;
    pm.line_starts = m % 4 == 1 ? "" : varint(m);
    for (size_t k = 0; k < texts.size(); k++)
      if ((k + m) % 3 != 0) pm.texts.push_back({texts[k], {m + 1, static_cast<uint32_t>(k + 2 * m + 2)}});
    fixture.push_back(pm);
  }
  fixture.push_back({{}, "", 2});  // a file met again
  const std::string want = build_positioned(fixture, 0, 500, 1, 1);
  struct layout {
    size_t parts, ranges;
    int jobs;
  } layouts[] = {
      {0, 2, 1}, {0, 7, 3}, {3, 1, 1}, {3, 2, 2}, {3, 5, 4}, {3, 1000, 3},
      // More parts than texts: most of them hold none.
      {max_parts, 3, 2}, {max_parts, 64, 8},
  };
  for (const layout &l : layouts) {
    SCOPED_TRACE("parts " + std::to_string(l.parts) + ", ranges " + std::to_string(l.ranges) +
                 ", jobs " + std::to_string(l.jobs));
    EXPECT_EQ(build_positioned(fixture, l.parts, 500, l.ranges, l.jobs), want);
  }
  expect_positions_as_given(fixture);
}

namespace {

// What the cursors read of a database FILE whose token section is at AT:
// each member's line starts, then each token's records, as text (a line
// of a kind as LINE/KIND); or the fault met.
std::string read_positions(const std::string &file, uint64_t at, uint32_t member_count,
                           const std::vector<uint64_t> &sizes) {
  token_index_view v;
  if (open_token_index(bytes_of(file), file.size(), static_cast<uint32_t>(at), member_count, &v) !=
      token_index_status::ok)
    return "no tokens";
  positions_view p;
  positions_status status = open_positions(bytes_of(file), file.size(), v, &p);
  if (status == positions_status::absent) return "absent";
  if (status == positions_status::unknown_version) return "unknown";
  if (status != positions_status::ok) return positions_fault_text(p.fault);
  std::string out;
  for (uint32_t m = 0; m < member_count; m++) {
    line_start_cursor c;
    if (!line_starts_begin(&p, m, sizes[m], &c)) return positions_fault_text(p.fault);
    out += c.none ? "-" : "m";
    for (line_start s; line_starts_next(&c, &s);)
      out += " " + std::to_string(s.line) + "@" + std::to_string(s.offset);
    if (!line_starts_done(&c)) return positions_fault_text(p.fault);
    out += "\n";
  }
  for (uint32_t i = 0; i < v.token_count; i++) {
    member_list list;
    if (!token_member_list(&v, i, &list)) return "list";
    use_cursor c;
    if (!token_uses_begin(&p, i, list.count, &c)) return positions_fault_text(p.fault);
    for (uint32_t m; member_list_next(&list, &m);) {
      uint32_t lines;
      if (!use_record_begin(&c, &lines)) return positions_fault_text(p.fault);
      out += std::to_string(m) + ":";
      for (uint32_t k = 0, line, kind; k < lines; k++) {
        if (!use_record_line(&c, &line, &kind)) return positions_fault_text(p.fault);
        out += " " + std::to_string(line);
        if (kind != 0) out += "/" + std::to_string(kind);
      }
      if (!use_record_end(&c)) return positions_fault_text(p.fault);
      out += ";";
    }
    if (!token_uses_done(&c)) return positions_fault_text(p.fault);
    out += "\n";
  }
  return out;
}

const std::vector<positioned_member> positioned_sample = {
    {{{"b", {1, 3}}, {"a", {2}}, {"zz", {70, 71, 400}}},
     varint(2) + varint(64) + varint(900) + varint(3) + varint(8192)},
    {{{"a", {1, 9}}, {"c", {5}}}, ""},
    {{}, "", 0},
    {{{"c", {1}}, {"a", {128, 130}}}, varint(0)},
};
const std::vector<uint64_t> positioned_sizes = {20000, 50, 20000, 10};

}  // namespace

TEST(positions_reader, reads_back_what_was_written) {
  std::string file(100, '\0');
  file += build_positioned(positioned_sample, 0, 100);
  EXPECT_EQ(read_positions(file, 100, 4, positioned_sizes),
            "m 65@900 68@9092\n"
            "-\n"
            "m 65@900 68@9092\n"
            "m\n"
            "0: 2;1:;2: 2;3: 128 130;\n"
            "0: 1 3;2: 1 3;\n"
            "1:;3: 1;\n"
            "0: 70 71 400;2: 70 71 400;\n");
  // A database written before positions: the offset is 0.
  std::string before = file;
  store_u64(reinterpret_cast<uint8_t *>(&before[100 + 52]), 0);
  EXPECT_EQ(read_positions(before, 100, 4, positioned_sizes), "absent");
}

TEST(positions_reader, damage_gives_a_fault_never_a_wrong_read) {
  std::string sound(100, '\0');
  sound += build_positioned(positioned_sample, 0, 100);
  const uint64_t p = load_u64(bytes_of(sound) + 100 + 52);
  const uint8_t *h = bytes_of(sound) + p;
  const uint64_t starts = p + 48 + 4 * 5, uses = starts + load_u32(h + 32) + 4 * (load_u32(h + 20) + 1);
  struct {
    const char *what;
    uint64_t at;
    int width;  // 4 or 1
    uint32_t value;
    const char *fault;
  } rows[] = {
      {"signature", p + 1, 1, 'X', "its positions section is missing"},
      {"another version", p + 8, 4, 2, "unknown"},
      {"header length below 48", p + 12, 4, 47, "its positions header length is too small"},
      {"member count", p + 16, 4, 5, "its positions counts differ from the token section's"},
      {"token count", p + 20, 4, 1, "its positions counts differ from the token section's"},
      {"line step 0", p + 24, 4, 0, "its positions steps are 0"},
      {"line step below a gap", p + 24, 4, 63, "a member's line starts are malformed"},
      {"starts length past the file", p + 32, 4, 1000, "its positions reach past the end of the file"},
      {"uses length past the file", p + 36, 4, UINT32_MAX, "its positions reach past the end of the file"},
      {"first start offset", p + 48, 4, 1, "a line-start offset is out of range"},
      {"start offsets backwards", p + 48 + 4, 4, 100, "a line-start offset is out of range"},
      {"a start count beyond the bytes", starts, 1, 9, "a member's line starts are malformed"},
      {"a line gap of 0", starts + 1, 1, 0, "a member's line starts are malformed"},
      {"a start past the member's size", starts + 5, 1, 0x7f, "a member's line starts are malformed"},
      {"a record of too many lines", uses, 1, 0x78, "a token's use records are malformed"},
      {"kinds that run past the records", uses, 1, 0x0c, "a token's use records are malformed"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    std::string damaged = sound;
    if (row.width == 4)
      set_u32(damaged, row.at, row.value);
    else
      damaged[row.at] = static_cast<char>(row.value);
    EXPECT_EQ(read_positions(damaged, 100, 4, positioned_sizes), row.fault);
  }
  // Cut at every length past the token section: never read beyond the end.
  for (size_t n = p; n < sound.size(); n++) {
    const std::string r = read_positions(sound.substr(0, n), 100, 4, positioned_sizes);
    EXPECT_TRUE(r == "the file ends inside its positions header" ||
                r == "its positions reach past the end of the file")
        << n << ": " << r;
  }
}

// The header's flags and definitions generation, as bytes 40 to 47 hold
// them; a flag this reader does not know leaves the section readable.
TEST(positions_reader, the_header_says_whether_definitions_are_recorded) {
  std::string sound(100, '\0');
  sound += build_positioned(positioned_sample, 0, 100);
  const uint64_t p = load_u64(bytes_of(sound) + 100 + 52);
  struct {
    const char *what;
    uint32_t flags, generation;
    bool definitions;
  } rows[] = {
      {"written before definitions", 0, 0, false},
      {"with definitions", 1, 3, true},
      {"an unknown flag beside them", 0x80000001u, 7, true},
      {"an unknown flag alone", 2, 7, false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    std::string file = sound;
    set_u32(file, p + 40, row.flags);
    set_u32(file, p + 44, row.generation);
    token_index_view v;
    ASSERT_EQ(open_token_index(bytes_of(file), file.size(), 100, 4, &v), token_index_status::ok);
    positions_view view;
    ASSERT_EQ(open_positions(bytes_of(file), file.size(), v, &view), positions_status::ok);
    EXPECT_EQ(positions_have_definitions(view), row.definitions);
    EXPECT_EQ(view.flags, row.flags);
    EXPECT_EQ(view.definitions_generation, row.generation);
    EXPECT_EQ(read_positions(file, 100, 4, positioned_sizes),
              read_positions(sound, 100, 4, positioned_sizes));
  }
}

// Token "a" of two members, its records the bytes RECORDS, read back.
TEST(positions_reader, records_in_each_form_read_to_their_lines) {
  using namespace std::string_literals;
  const std::vector<positioned_member> two = {{{{"a", {1}}}, varint(0)}, {{{"a", {1}}}, varint(0)}};
  std::string sound(100, '\0');
  sound += build_positioned(two, 0, 100);
  const uint64_t p = load_u64(bytes_of(sound) + 100 + 52);
  ASSERT_EQ(load_u32(bytes_of(sound) + p + 20), 1u);  // the one token
  const uint64_t use_offsets = p + 48 + 4 * 3 + load_u32(bytes_of(sound) + p + 32);
  const uint64_t uses = use_offsets + 4 * 2;
  ASSERT_EQ(uses + load_u32(bytes_of(sound) + p + 36), sound.size());
  const auto with_records = [&](const std::string &records) {
    std::string file = sound.substr(0, uses) + records;
    set_u32(file, p + 36, static_cast<uint32_t>(records.size()));
    set_u32(file, use_offsets + 4, static_cast<uint32_t>(records.size()));
    return file;
  };
  const std::string bad = "a token's use records are malformed";
  const std::string zero(1, '\0');
  struct {
    const char *what;
    std::string records;
    std::string lines;  // of the token's records, or the fault
  } rows[] = {
      {"one line each, alone in the varint", "\x01\x03"s, "0: 1;1: 2;"},
      {"a short line of two bytes, then no lines", "\x8f\x03"s + zero, "0: 200;1:;"},
      {"the last line the short form holds", "\xff\xff\xff\xff\x0f\x01"s,
       "0: 2147483648;1: 1;"},
      {"one line past it, in the long form", "\x08\x80\x80\x80\x80\x08\x01"s,
       "0: 2147483649;1: 1;"},
      // A build writes one line short; the long form reads the same.
      {"one small line in the long form", "\x08\x05\x01"s, "0: 6;1: 1;"},
      {"lines in the long form", "\x18\x00\x00\x02\x05"s, "0: 1 2 5;1: 3;"},
      {"lines, each with its kind", "\x14\x09\x00\x05\x07\x01"s, "0: 10/5 11/7;1: 1;"},
      // The kinds lie after the lines: the next record begins past them.
      {"lines with kinds, then a line of a kind", "\x14\x09\x00\x05\x07\x96\x02"s,
       "0: 10/5 11/7;1: 3/5;"},
      {"a kind of plain uses among them", "\x1c\x00\x00\x00\x00\x0f\x00\x14\x09\x00\x00\x0e"s,
       "0: 1 2/15 3;1: 10 11/14;"},
      {"a kind wider than a byte, passed on", "\x0c\x00\x80\x02\x01"s, "0: 1/256;1: 1;"},
      {"one line of a kind, alone in the varint", "\x96\x02\x01"s, "0: 3/5;1: 1;"},
      {"the last line a kind's short form holds", "\xfe\xff\xff\xff\x0f\x01"s,
       "0: 33554432/31;1: 1;"},
      {"one line of a kind past it, in the long form", "\x0c\x80\x80\x80\x10\x01\x01"s,
       "0: 33554433/1;1: 1;"},
      {"a short form of kind 0", "\x02\x01"s, "0: 1;1: 1;"},
      {"no lines, flagged with kinds", "\x04"s + zero, "0:;1:;"},
      {"a short varint in a byte more", "\x83"s + zero + "\x01"s, "0: 2;1: 1;"},
      {"a short varint cut", "\x01\x83"s, bad},
      {"the last record missing", "\x01"s, bad},
      {"a record beyond the list", "\x01\x01\x01"s, bad},
      {"more lines than bytes", "\x78\x01\x01"s, bad},
      {"kinds that run past the records", "\x0c\x00\x01"s, bad},
      {"kinds that run past the records, after lines", "\x14\x00\x00\x05"s, bad},
      {"a varint wider than 32 bits", "\xff\xff\xff\xff\x1f\x01"s, bad},
      {"a first line of 2^32", "\x08\xff\xff\xff\xff\x0f\x01"s, bad},
      // 2^31, then 2^31 + 1 more: summed in 32 bits it would wrap to 1.
      {"lines summed past 2^32", "\x10\xff\xff\xff\xff\x07\x80\x80\x80\x80\x08\x01"s, bad},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    const std::string got = read_positions(with_records(row.records), 100, 2, {10, 10});
    EXPECT_EQ(got, row.lines == bad ? bad : "m\nm\n" + row.lines + "\n");
  }
}
