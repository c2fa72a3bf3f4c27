// ozwhere over damaged databases: a small tree indexed by the built ozindex,
// its token section then cut, its counts and offsets set to the ends of
// their range, its texts put out of order, and the built ozwhere run on each
// copy.  Every run answers as it would over the sound file, or refuses with
// one line that names the file and status 2; none crashes, none is silent.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/database/positions.h"
#include "core/database/token_section.h"
#include "tests/support/oz_writer.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

const std::string ozindex = OZINDEX_PATH;
const std::string ozwhere = OZWHERE_PATH;

uint32_t u32_at(const std::string &b, size_t at) {
  return load_u32(reinterpret_cast<const uint8_t *>(b.data()) + at);
}
std::string with_u32(std::string b, size_t at, uint32_t v) {
  store_u32(reinterpret_cast<uint8_t *>(&b[at]), v);
  return b;
}

// What a run over a damaged file may say instead of the right answer.
enum class refusal { damaged, absent };

struct ozwhere_damage : ::testing::Test {
  temp_dir tree, work;
  std::string sound;       // the database as ozindex wrote it
  size_t section = 0;      // where its token section begins
  uint32_t tokens = 0;
  size_t text_offsets = 0, texts = 0, list_offsets = 0, lists = 0;  // in the file
  size_t positions = 0;  // where the positions section begins
  std::string damaged_path;
  std::set<std::string> fault_texts;

  void SetUp() override {
    // Ten tokens over four members: a section of a little over 200 bytes.
    tree.file("a.t", "alpha beta common one\n");
    tree.file("b.t", "beta gamma common two\n");
    tree.file("sub/c.t", "delta common three\n");
    tree.file("sub/d.t", "epsilon zeta\n");
    std::string map = work.file("map", "*.t text\n");
    run_options here;
    here.cwd = tree.path();
    run_result r = run_program({ozindex, "-m", map, "-o", work / "OZ"}, here);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
    sound = read_file(work / "OZ");
    section = u32_at(sound, 14);
    ASSERT_GT(section, 42u);
    ASSERT_LT(section, sound.size());
    tokens = u32_at(sound, section + 24);
    ASSERT_EQ(tokens, 10u);
    text_offsets = section + u32_at(sound, section + 12) + u32_at(sound, section + 28) +
                   4 * u32_at(sound, section + 16);
    texts = text_offsets + 4 * (tokens + 1);
    list_offsets = texts + u32_at(sound, section + 32);
    lists = list_offsets + 4 * (tokens + 1);
    // Version 2: the build record and a status for each member follow the
    // lists, and the positions section follows them to the file's end.
    ASSERT_EQ(u32_at(sound, section + 8), 2u);
    positions = load_u64(reinterpret_cast<const uint8_t *>(sound.data()) + section + 52);
    ASSERT_EQ(lists + u32_at(sound, section + 36) + u32_at(sound, section + 48) +
                  member_status_bytes * u32_at(sound, section + 16),
              positions);
    ASSERT_LT(positions, sound.size());
    damaged_path = work / "damaged";
    for (int f = static_cast<int>(token_fault::header_cut);
         f <= static_cast<int>(token_fault::member_status); f++)
      fault_texts.insert(token_fault_text(static_cast<token_fault>(f)));
    for (int f = static_cast<int>(positions_fault::header_cut);
         f <= static_cast<int>(positions_fault::use_records); f++)
      fault_texts.insert(positions_fault_text(static_cast<positions_fault>(f)));
  }

  // ozwhere in the tree, its output through files of WORK: hundreds of
  // runs go by here.
  run_result where(const std::string &database, const strings &args) {
    strings argv{ozwhere, "-f", database};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn_program(argv, tree.path(), work.path());
  }
  run_result where_damaged(const std::string &bytes, const strings &args) {
    write_file(damaged_path, bytes);
    return where(damaged_path, args);
  }

  // The answers over the sound file, run once for each command line.
  std::map<strings, run_result> right_answers;
  const run_result &right_answer(const strings &args) {
    auto known = right_answers.find(args);
    if (known == right_answers.end())
      known = right_answers.emplace(args, where(work / "OZ", args)).first;
    return known->second;
  }

  // The run over BYTES answers as over the sound file, or refuses: status
  // 2, nothing on standard output, one line on standard error.
  run_result expect_right_or_refused(const std::string &bytes, const strings &args, refusal how,
                                     const std::string &what) {
    const run_result &right = right_answer(args);
    run_result r = where_damaged(bytes, args);
    std::string context = what + ", " + testing::PrintToString(args);
    EXPECT_LT(r.status, 128) << context << ": killed by signal " << r.status - 128 << "\n"
                             << r.err;
    if (r.status != 2) {
      EXPECT_EQ(r.status, right.status) << context;
      EXPECT_EQ(r.out, right.out) << context;
      EXPECT_EQ(r.err, right.err) << context;
      return r;
    }
    EXPECT_EQ(r.out, "") << context;
    if (how == refusal::absent) {
      EXPECT_EQ(r.err, ozwhere + ": no token index in `" + damaged_path + "'\n") << context;
      return r;
    }
    std::string prefix = ozwhere + ": `" + damaged_path + "' has a damaged token index: ";
    bool one_line = r.err.size() > prefix.size() && r.err.compare(0, prefix.size(), prefix) == 0 &&
                    r.err.back() == '\n' && r.err.find('\n') == r.err.size() - 1;
    EXPECT_TRUE(one_line) << context << ": " << r.err;
    if (one_line) {
      std::string fault = r.err.substr(prefix.size(), r.err.size() - prefix.size() - 1);
      EXPECT_TRUE(fault_texts.count(fault)) << context << ": " << r.err;
    }
    return r;
  }

  // Each entry of the offset table at TABLE set to 0 and to UINT32_MAX, and
  // swapped with the next (going backwards there).
  std::vector<std::pair<std::string, std::string>> offset_damages(size_t table,
                                                                  const std::string &name) {
    std::vector<std::pair<std::string, std::string>> out;
    for (uint32_t k = 0; k <= tokens; k++) {
      size_t at = table + 4 * k;
      uint32_t old = u32_at(sound, at);
      for (uint32_t value : {0u, UINT32_MAX})
        if (value != old)
          out.push_back({name + " offset " + std::to_string(k) + " = " + std::to_string(value),
                         with_u32(sound, at, value)});
      if (k < tokens)
        out.push_back({name + " offsets " + std::to_string(k) + " and next swapped",
                       with_u32(with_u32(sound, at, u32_at(sound, at + 4)), at + 4, old)});
    }
    return out;
  }

  // The file with texts I and J exchanged and the text offsets to match.
  std::string texts_swapped(uint32_t i, uint32_t j) {
    strings t;
    for (uint32_t k = 0; k < tokens; k++) {
      uint32_t begin = u32_at(sound, text_offsets + 4 * k);
      uint32_t end = u32_at(sound, text_offsets + 4 * (k + 1));
      t.push_back(sound.substr(texts + begin, end - begin));
    }
    std::swap(t[i], t[j]);
    std::string out = sound;
    uint32_t at = 0;
    for (uint32_t k = 0; k < tokens; k++) {
      out = with_u32(out, text_offsets + 4 * k, at);
      out.replace(texts + at, t[k].size(), t[k]);
      at += static_cast<uint32_t>(t[k].size());
    }
    return out;
  }
  std::string text(uint32_t k) {
    uint32_t begin = u32_at(sound, text_offsets + 4 * k);
    return sound.substr(texts + begin, u32_at(sound, text_offsets + 4 * (k + 1)) - begin);
  }

  // Every token, literally: the files of all of them, so that every list
  // is read and a wrong one shows.
  strings every_token(const strings &options) {
    strings args = options;
    for (uint32_t k = 0; k < tokens; k++) args.push_back(text(k));
    return args;
  }
};

TEST_F(ozwhere_damage, the_sound_database_answers) {
  run_result r = where(work / "OZ", {"-t", "*"});
  EXPECT_EQ(r.out,
            "alpha\t1\nbeta\t2\ncommon\t3\ndelta\t1\nepsilon\t1\ngamma\t1\none\t1\nthree\t1\n"
            "two\t1\nzeta\t1\n");
  EXPECT_EQ(r.status, 0);
  r = where(work / "OZ", {"-F", "beta"});
  EXPECT_EQ(r.out, "a.t\nb.t\n");
  EXPECT_EQ(r.status, 0);
  r = where(work / "OZ", {"-F", "nothing"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

TEST_F(ozwhere_damage, a_section_cut_at_every_length) {
  for (size_t length = 0; length < sound.size() - section; length++) {
    // With less than the signature left, there is no token index to speak of.
    refusal how = length < sizeof token_signature ? refusal::absent : refusal::damaged;
    std::string what = "cut at " + std::to_string(length);
    // The blocks fill the section to its last byte: every cut is refused.
    EXPECT_EQ(expect_right_or_refused(sound.substr(0, section + length), {"-F", "beta"}, how, what)
                  .status,
              2)
        << what;
  }
}

TEST_F(ozwhere_damage, header_counts_and_lengths_at_zero_and_at_their_maximum) {
  for (size_t field = 12; field <= 60; field += 4) {
    for (uint32_t value : {0u, UINT32_MAX}) {
      std::string what = "section field " + std::to_string(field) + " = " + std::to_string(value);
      std::string changed = with_u32(sound, section + field, value);
      for (const strings &args : {strings{"-t", "*"}, strings{"-F", "beta"}, strings{"-a", "beta", "common"},
                                  strings{"-n", "*"}})
        expect_right_or_refused(changed, args, refusal::damaged, what);
    }
  }
  run_result r = where_damaged(with_u32(sound, section + 16, 5), {"beta"});
  EXPECT_EQ(r.err, ozwhere + ": `" + damaged_path +
                       "' has a damaged token index: its member count differs from the "
                       "file-name table's\n");
  EXPECT_EQ(r.status, 2);
}

TEST_F(ozwhere_damage, offsets_at_zero_at_the_maximum_and_going_backwards) {
  // A wildcard checks every text offset and the order of the texts first.
  for (const auto &[what, changed] : offset_damages(text_offsets, "text")) {
    expect_right_or_refused(changed, {"-t", "*"}, refusal::damaged, what);
  }
  // The files of every token read every list before anything is printed.
  for (const auto &[what, changed] : offset_damages(list_offsets, "list")) {
    expect_right_or_refused(changed, every_token({"-F"}), refusal::damaged, what);
    expect_right_or_refused(changed, {"-a", "beta", "common"}, refusal::damaged, what);
  }
}

TEST_F(ozwhere_damage, texts_out_of_order) {
  for (uint32_t i = 0; i < tokens; i++)
    for (uint32_t j = i + 1; j < tokens; j++) {
      std::string what = "texts " + std::to_string(i) + " and " + std::to_string(j) + " swapped";
      std::string changed = texts_swapped(i, j);
      run_result r = where_damaged(changed, {"-t", "*"});
      EXPECT_EQ(r.err, ozwhere + ": `" + damaged_path +
                           "' has a damaged token index: the token texts are not in order\n")
          << what;
      EXPECT_EQ(r.status, 2) << what;
    }
}

// The literal lookups of the texts that the damage moved, or whose offsets
// it changed into a longer or a shorter text: with "gamma" and "one"
// swapped, a search that trusted what it probed would print nothing for
// `ozwhere -F gamma`, and b.t (gamma's file) for `ozwhere -F one`.
TEST_F(ozwhere_damage, literal_lookups_over_moved_texts) {
  for (uint32_t i = 0; i < tokens; i++)
    for (uint32_t j = i + 1; j < tokens; j++)
      expect_right_or_refused(texts_swapped(i, j), {"-t", "-F", text(i), text(j)},
                              refusal::damaged,
                              "texts " + std::to_string(i) + " and " + std::to_string(j) +
                                  " swapped");
  for (const auto &[what, changed] : offset_damages(text_offsets, "text"))
    expect_right_or_refused(changed, every_token({"-t", "-F"}), refusal::damaged, what);
  expect_right_or_refused(with_u32(sound, text_offsets + 4, 0), {"-t", "*"}, refusal::damaged,
                          "text offset 1 = 0");
}

TEST_F(ozwhere_damage, member_lists_that_name_no_member_or_count_wrong) {
  // Token 1 is "beta": a count, member 0, gap 0.
  size_t beta = lists + u32_at(sound, list_offsets + 4);
  ASSERT_EQ(sound.substr(beta, 3), std::string("\x02\x00\x00", 3));
  struct {
    const char *what;
    size_t at;
    char byte;
  } cases[] = {
      {"a count of 0", beta, 0x00},
      {"a count beyond the members", beta, 0x05},
      {"a count one too many", beta, 0x03},
      {"a member beyond the last", beta + 1, 0x04},
      {"a gap beyond the last", beta + 2, 0x03},
      {"an unfinished varint", beta + 2, static_cast<char>(0x80)},
  };
  for (const auto &c : cases) {
    std::string changed = sound;
    changed[c.at] = c.byte;
    run_result r = where_damaged(changed, {"-F", "beta"});
    EXPECT_EQ(r.err, ozwhere + ": `" + damaged_path +
                         "' has a damaged token index: a member list is malformed\n")
        << c.what;
    EXPECT_EQ(r.status, 2) << c.what;
    expect_right_or_refused(changed, every_token({"-F"}), refusal::damaged, c.what);
    // A lookup that does not read the list is not disturbed.
    expect_right_or_refused(changed, {"-F", "common"}, refusal::damaged, c.what);
    // Nor are the lines of one: and those of every token refuse before the
    // first is printed.
    expect_right_or_refused(changed, {"-n", "-F", "common"}, refusal::damaged, c.what);
    expect_right_or_refused(changed, {"-n", "*"}, refusal::damaged, c.what);
  }
}

// A listing of tokens over a damaged member list refuses before it prints:
// with "beta"'s list damaged, `ozwhere -t '*'` must not print "alpha\t1"
// ahead of the refusal.
TEST_F(ozwhere_damage, token_listing_refuses_before_printing) {
  for (const auto &[what, changed] : offset_damages(list_offsets, "list")) {
    expect_right_or_refused(changed, {"-t", "*"}, refusal::damaged, what);
    expect_right_or_refused(changed, {"-n", "*"}, refusal::damaged, what);
  }
  size_t beta = lists + u32_at(sound, list_offsets + 4);
  for (char byte : {'\x00', '\x05'}) {
    std::string changed = sound;
    changed[beta] = byte;
    expect_right_or_refused(changed, {"-t", "*"}, refusal::damaged, "beta's count");
  }
}

TEST_F(ozwhere_damage, no_token_index_where_the_header_points_elsewhere) {
  std::string absent = "no token index in `" + damaged_path + "'\n";
  struct {
    const char *what;
    uint32_t value;
  } cases[] = {
      {"no offset", 0},
      {"into the header", 3},
      {"into the file-name table", 42},
      {"just before the section", static_cast<uint32_t>(section - 1)},
      {"just after its start", static_cast<uint32_t>(section + 1)},
      {"at the end", static_cast<uint32_t>(sound.size())},
      {"past the end", static_cast<uint32_t>(sound.size() + 1000)},
      {"at the largest offset", UINT32_MAX},
  };
  for (const auto &c : cases) {
    run_result r = where_damaged(with_u32(sound, 14, c.value), {"beta"});
    EXPECT_EQ(r.err, ozwhere + ": " + absent) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.status, 2) << c.what;
  }

  // A database of names only, as another indexer writes it.
  std::string top = real_path(tree.path());
  for (uint32_t offset : {0u, 42u, 100000u}) {
    oz_header h;
    h.token_section_offset = offset;
    write_oz_database(damaged_path, oz_tree().add(top + "/a.t").add(top + "/b.t").entries(), h);
    run_result r = where(damaged_path, {"-F", "beta"});
    EXPECT_EQ(r.err, ozwhere + ": " + absent) << offset;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
}

// The lines of a member are read only after its status says whether the
// file is the one indexed: a status that no writer writes is damage to -n,
// found before the first line, and passes unread by every other lookup.
TEST_F(ozwhere_damage, a_member_status_that_no_writer_writes) {
  const size_t statuses = positions - member_status_bytes * 4;
  struct {
    const char *what;
    size_t at;  // in a.t's record, the first
    uint32_t value;
  } cases[] = {
      {"a flag of no meaning", 40, 0x02},
      {"a flag of no meaning beside the failed read", 40, MEMBER_READ_FAILED | 0x100},
      {"its last bytes set", 44, 7},
  };
  for (const auto &c : cases) {
    std::string changed = with_u32(sound, statuses + c.at, c.value);
    run_result r = where_damaged(changed, {"-n", "beta"});
    EXPECT_EQ(r.err, ozwhere + ": `" + damaged_path +
                         "' has a damaged token index: a member status is malformed\n")
        << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.status, 2) << c.what;
    // b.t's lines alone do not read a.t's status.
    expect_right_or_refused(changed, {"-n", "gamma"}, refusal::damaged, c.what);
    EXPECT_EQ(where_damaged(changed, {"-n", "gamma"}).out, "b.t:1:beta gamma common two\n");
    expect_right_or_refused(changed, {"-F", "beta"}, refusal::damaged, c.what);
    expect_right_or_refused(changed, {"-t", "*"}, refusal::damaged, c.what);
  }
}

TEST_F(ozwhere_damage, a_section_of_another_version) {
  for (uint32_t version : {0u, 3u, UINT32_MAX}) {
    run_result r = where_damaged(with_u32(sound, section + 8, version), {"beta"});
    EXPECT_EQ(r.err, ozwhere + ": `" + damaged_path + "' has a token index of version " +
                         std::to_string(version) + ", but I only read versions 1 to 2\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
  // Version 1's blocks are the first ones of version 2: what follows them
  // is passed over.
  expect_right_or_refused(with_u32(sound, section + 8, 1), {"-t", "*"}, refusal::damaged,
                          "read as version 1");
  EXPECT_EQ(where_damaged(with_u32(sound, section + 8, 1), {"-F", "beta"}).out, "a.t\nb.t\n");
}

}  // namespace

// The positions section after the token section: damage to its header or
// its extent refuses the database as damage to the token index does, for
// every question, before any answer; a version to come is not read, and
// the answers are those of a database without positions.  Its flags, its
// definitions generation and the kinds of its uses say nothing of lines:
// whatever they hold, these questions are answered right.
TEST_F(ozwhere_damage, positions_whose_header_or_extent_is_damaged) {
  const size_t p = positions;
  // The first token's first use record: line 1, in a byte.
  const size_t uses = p + u32_at(sound, p + 12) + 4 * (u32_at(sound, p + 16) + 1) +
                      u32_at(sound, p + 32) + 4 * (u32_at(sound, p + 20) + 1);
  ASSERT_LT(uses, sound.size());
  ASSERT_EQ(sound[uses], 0x01) << "line 1 alone";
  auto with_first_use = [&](char v) {
    std::string b = sound;
    b[uses] = v;
    return b;
  };
  struct {
    const char *what;
    std::string bytes;
    const char *fault;  // null: answered right
  } cases[] = {
      {"no signature", with_u32(sound, p, 0), "its positions section is missing"},
      {"an offset past the file",
       [&] {
         std::string b = sound;
         store_u64(reinterpret_cast<uint8_t *>(&b[section + 52]), sound.size());
         return b;
       }(),
       "the file ends inside its positions header"},
      {"an offset into the statuses", with_u32(sound, section + 52, static_cast<uint32_t>(p - 8)),
       "its positions section is missing"},
      {"a header length below 48", with_u32(sound, p + 12, 47),
       "its positions header length is too small"},
      {"a member count not the section's", with_u32(sound, p + 16, 5),
       "its positions counts differ from the token section's"},
      {"a token count not the section's", with_u32(sound, p + 20, 9),
       "its positions counts differ from the token section's"},
      {"a line step of 0", with_u32(sound, p + 24, 0), "its positions steps are 0"},
      {"line starts past the file", with_u32(sound, p + 32, UINT32_MAX),
       "its positions reach past the end of the file"},
      {"uses past the file", with_u32(sound, p + 36, u32_at(sound, p + 36) + 1),
       "its positions reach past the end of the file"},
      {"a first line-start offset not 0", with_u32(sound, p + 48, 1),
       "a line-start offset is out of range"},
      {"a version to come", with_u32(sound, p + 8, 2), nullptr},
      {"no definitions recorded", with_u32(sound, p + 40, 0), nullptr},
      {"flags of a version to come", with_u32(sound, p + 40, 0xfffffffe), nullptr},
      {"another definitions generation", with_u32(sound, p + 44, UINT32_MAX), nullptr},
      // Its line kept, given kind 1, and kind 31, which no recogniser gives.
      {"a use given a kind", with_first_use(0x06), nullptr},
      {"a use given a kind beyond the table", with_first_use(0x7e), nullptr},
  };
  for (const auto &c : cases) {
    for (const strings &args : {strings{"-F", "beta"}, strings{"-n", "common"}, strings{"-t", "*"}}) {
      if (c.fault == nullptr) {
        expect_right_or_refused(c.bytes, args, refusal::damaged, c.what);
        EXPECT_EQ(where_damaged(c.bytes, args).status, 0) << c.what;
        continue;
      }
      run_result r = where_damaged(c.bytes, args);
      EXPECT_EQ(r.err, ozwhere + ": `" + damaged_path + "' has a damaged token index: " + c.fault + "\n")
          << c.what;
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(r.status, 2) << c.what;
    }
  }
}
