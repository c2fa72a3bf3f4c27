// The name index that ozindex writes between the file-name table and the
// token section: ozfiles and ozwhere answer through it what they answer by
// walking the table, a database written before it (no index, the token
// section right after the table) answers the same, and damage to it is
// refused with a message that names the file, or answered right.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/database/index_ctx.h"
#include "core/database/reader.h"
#include "core/database/token_section.h"
#include "core/names/styles.h"
#include "core/names/workdir.h"
#include "tests/support/fresh_index.h"
#include "tests/support/process.h"

namespace {

using strings = std::vector<std::string>;

uint32_t u32_at(const std::string &b, size_t at) {
  return load_u32(reinterpret_cast<const uint8_t *>(b.data()) + at);
}
std::string with_u32(std::string b, size_t at, uint32_t v) {
  store_u32(reinterpret_cast<uint8_t *>(&b[at]), v);
  return b;
}

struct name_index : ::testing::Test {
  temp_dir tree, work;
  std::string sound;  // as ozindex wrote it
  size_t index = 0;   // where the name index begins
  uint32_t entries = 0, members = 0, dirs = 0;
  size_t offsets = 0, member_block = 0, dir_block = 0, ranges = 0, tree_block = 0, by_end = 0;

  void SetUp() override {
    // Two members of one name in different directories, a directory named
    // like a file, and names that end alike.
    tree.file("a.c", "alpha\n");
    tree.file("src/main.c", "alpha beta\n");
    tree.file("src/lib/util.h", "beta\n");
    tree.file("src/lib/main.c", "gamma\n");
    tree.file("doc/x.c/README", "alpha\n");
    tree.file("net/ipv4/tcp.c", "beta gamma\n");
    std::string map = work.file("map", "*.c text\n*.h text\nREADME text\n");
    run_options here;
    here.cwd = tree.path();
    run_result r = run_program({OZINDEX_PATH, "-q", "-m", map, "-o", work / "OZ"}, here);
    ASSERT_EQ(r.status, 0) << r.err;
    sound = read_file(work / "OZ");
    index = u32_at(sound, 18);
    ASSERT_GT(index, 42u);
    ASSERT_EQ(sound.compare(index, 8, "\x89OZNAM\r\n"), 0);
    entries = u32_at(sound, index + 16);
    members = u32_at(sound, index + 20);
    dirs = u32_at(sound, index + 24);
    ASSERT_EQ(members, 6u);
    offsets = index + u32_at(sound, index + 12);
    member_block = offsets + 4 * (entries + 1);
    dir_block = member_block + 4 * members;
    ranges = dir_block + 4 * dirs;
    tree_block = ranges + 8 * dirs;
    by_end = tree_block + 4 * members;
    ASSERT_EQ(by_end + 4 * members, u32_at(sound, 14));
    write_file(work / "old", written_before());
  }

  // The database as ozindex wrote it before the index: the same file
  // without it, the offsets after it moved back.
  std::string written_before() const {
    const size_t section = u32_at(sound, 14), size = section - index;
    std::string old = sound.substr(0, index) + sound.substr(section);
    old = with_u32(old, 18, 0);
    old = with_u32(old, 14, static_cast<uint32_t>(index));
    const size_t positions = index + 52;
    uint64_t at = load_u64(reinterpret_cast<const uint8_t *>(old.data()) + positions);
    store_u64(reinterpret_cast<uint8_t *>(&old[positions]), at - size);
    return old;
  }

  run_result run(const std::string &program, const std::string &db, const strings &args,
                 const std::string &cwd) {
    strings argv{program, "-f", db};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn_program(argv, cwd, work.path());
  }
};

// Every question of a small table, from inside the tree, below it and above
// it: the same bytes and status with the index as by the walk of a
// database written before the index.
TEST_F(name_index, answers_as_the_walk_and_as_a_database_written_before_it) {
  const std::string above = tree.path() + "/..";
  const strings starts = {tree.path(), tree / "src/lib", above};
  const std::vector<strings> files = {
      {"*"},           {"*.c"},           {"main.c"},     {"*/main.c"},   {"src/*"},
      {"src/lib/*"},   {"*/lib/*"},       {"*lib*"},      {"lib/*.h"},    {"nothing"},
      {""},            {"-A", "src/*"},   {"-S", "braces", "*.c"},        {"-0", "*.h"},
      {"--json", "main.c"},               {"src/lib/util.h"},             {"../*"},
      {"*.[ch]"},      {"x.c"},           {"*/x.c/*"},    {"doc/x.c/*"},  {"*/ipv4/tcp*"},
      {"tcp.c", "README"},                {"ipv4/*", "*.h"},              {"*/../*"},
  };
  const std::vector<strings> tokens = {{"alpha"}, {"-a", "beta", "gamma"}, {"-n", "*a"}};
  const std::string old = work / "old";
  for (const std::string &cwd : starts) {
    for (const auto &[program, questions] :
         {std::pair{std::string(OZFILES_PATH), files}, std::pair{std::string(OZWHERE_PATH), tokens}}) {
      for (const strings &args : questions) {
        std::string context = cwd + " " + testing::PrintToString(args);
        run_result indexed = run(program, work / "OZ", args, cwd);
        EXPECT_EQ(indexed.err, "") << context;
        run_result walked = run(program, old, args, cwd);
        EXPECT_EQ(indexed.out, walked.out) << context;
        EXPECT_EQ(indexed.status, walked.status) << context;
      }
    }
  }
  // And the answer is the right one, not the same mistake twice.
  EXPECT_EQ(run(OZFILES_PATH, work / "OZ", {"main.c"}, tree / "src").out, "main.c\nlib/main.c\n");
  EXPECT_EQ(run(OZFILES_PATH, work / "OZ", {"*/x.c/*"}, tree.path()).out, "doc/x.c/README\n");
}

// An update of a database with the index keeps it as it is, and one of a
// database written before the index writes it anew, with the index.
TEST_F(name_index, an_update_keeps_it_and_adds_it_to_an_older_database) {
  std::string map = work / "map";
  run_options here;
  here.cwd = tree.path();
  run_result r = run_program({OZINDEX_PATH, "-q", "-m", map, "-o", work / "OZ"}, here);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work / "OZ"), sound);
  r = run_program({OZINDEX_PATH, "-q", "-m", map, "-o", work / "old"}, here);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work / "old"), sound);
}

// Damage that each program meets when it uses the index: refused with the
// message of what is wrong, or (a field a reader passes over, an index it
// does not know) answered as by the walk.
TEST_F(name_index, damage_is_refused_with_what_is_wrong) {
  struct row {
    const char *what;
    std::string bytes;
    strings files;      // ozfiles' question
    const char *fault;  // null: the right answer
  };
  auto swapped = [&](size_t a, size_t b) {
    return with_u32(with_u32(sound, a, u32_at(sound, b)), b, u32_at(sound, a));
  };
  auto every_u32 = [&](size_t at, size_t step, uint32_t count, uint32_t value) {
    std::string b = sound;
    for (uint32_t k = 0; k < count; k++) b = with_u32(b, at + step * k, value);
    return b;
  };
  const std::vector<row> rows = {
      {"another version", with_u32(sound, index + 8, 2), {"*.c"}, nullptr},
      {"its reserved field set", with_u32(sound, index + 28, 7), {"*.c"}, nullptr},
      {"a header longer than it is", with_u32(sound, index + 12, 64), {"*.c"},
       "its name index does not match its file-name table"},
      {"no signature", with_u32(sound, index + 4, 0), {"*.c"}, nullptr},
      {"entries counted wrong", with_u32(sound, index + 16, entries + 1), {"*.c"},
       "its name index does not match its file-name table"},
      {"members counted wrong", with_u32(with_u32(sound, index + 20, members - 1), index + 24,
                                         dirs + 1),
       {"*.c"}, "its name index does not match its file-name table"},
      {"more directories than the file holds",
       with_u32(with_u32(sound, index + 24, 0x10000000), index + 16, 0x10000000 + members),
       {"*.c"}, "its name index does not match its file-name table"},
      {"cut inside its blocks", sound.substr(0, by_end), {"*.c"},
       "its name index does not fit in the file"},
      {"the table's end past the file", with_u32(sound, offsets + 4 * entries, 1u << 30), {"*.c"},
       "its name index does not match its file-name table"},
      {"an entry moved into its name", with_u32(sound, offsets + 4, u32_at(sound, offsets + 4) + 1),
       {"*"}, "its name index misplaces name "},
      {"a member's entry a directory's", with_u32(sound, member_block, 0), {"*"},
       "its name index misplaces member 0"},
      {"members out of table order", swapped(member_block, member_block + 4), {"*"},
       "its name index misplaces member 0"},
      {"directories out of order", swapped(dir_block, dir_block + 4), {"src/*"},
       "its name index is out of order at place"},
      {"directories' members past the end", every_u32(ranges + 4, 8, dirs, members + 1),
       {"src/*"}, "its name index is out of order at place"},
      {"member numbers past the end", every_u32(tree_block, 4, members, members), {"src/*"},
       "its name index is out of order at place"},
      {"names' ends out of order", swapped(by_end, by_end + 4 * (members - 1)), {"*.c"},
       "its name index is out of order at place"},
  };
  const std::string damaged = work / "damaged";
  for (const row &r : rows) {
    write_file(damaged, r.bytes);
    run_result right = run(OZFILES_PATH, work / "OZ", r.files, tree.path());
    run_result got = run(OZFILES_PATH, damaged, r.files, tree.path());
    if (r.fault == nullptr) {
      EXPECT_EQ(got.out, right.out) << r.what;
      EXPECT_EQ(got.err, "") << r.what;
      EXPECT_EQ(got.status, 0) << r.what;
      continue;
    }
    const std::string prefix = std::string(OZFILES_PATH) + ": `" + damaged + "' is corrupt: ";
    EXPECT_EQ(got.err.compare(0, prefix.size(), prefix), 0) << r.what << ": " << got.err;
    EXPECT_NE(got.err.find(r.fault), std::string::npos) << r.what << ": " << got.err;
    EXPECT_EQ(got.out, "") << r.what;
    EXPECT_EQ(got.status, 1) << r.what;
  }
  // ozwhere opens the table the same way and ends with its own status.
  write_file(damaged, with_u32(sound, member_block, 0));
  run_result got = run(OZWHERE_PATH, damaged, {"alpha"}, tree.path());
  EXPECT_EQ(got.err, std::string(OZWHERE_PATH) + ": `" + damaged +
                         "' is corrupt: its name index misplaces member 0\n");
  EXPECT_EQ(got.status, 2);
}

// Every byte of the index changed: each member's name through it is the
// walk's, or the fault says what is wrong; nothing is read out of bounds
// (the sanitizer build sees to that).
TEST_F(name_index, every_changed_byte_gives_the_walks_names_or_a_fault) {
  auto names_of = [&](const std::string &bytes, bool walk, db_fault *fault) {
    fresh_index();
    the_index.file_name = "F";
    std::string file = bytes;
    if (walk) file[index] = 0;  // no signature: the walk
    auto *data = reinterpret_cast<const uint8_t *>(file.data());
    db_header &h = the_index.header;
    h = {};
    h.name_count = u32_at(file, 6);
    h.file_count = u32_at(file, 10);
    h.token_section_offset = u32_at(file, 14);
    h.name_index_offset = u32_at(file, 18);
    h.name_table_offset = u32_at(file, 30);
    h.name_bytes_max = static_cast<uint16_t>(u32_at(file, 38));
    name_node *start = get_cwd_node();
    name_table table;
    strings out;
    *fault = open_name_table(data, file.size(), &the_index, &table, start);
    if (fault->code != db_fault_code::none) return out;
    name_texts texts(start);
    for (uint32_t k = table.member_count; k-- > 0;) {
      listed_name n;
      if (!table_member_checked(&table, k, &n)) {
        *fault = table.fault;
        break;
      }
      name_text t = texts.text(n);
      out.push_back(std::string(t.head, t.head_length) + std::string(t.tail, t.tail_length));
    }
    free_name_table(&table);
    return out;
  };
  db_fault fault;
  const strings right = names_of(sound, true, &fault);
  ASSERT_EQ(fault.code, db_fault_code::none);
  ASSERT_EQ(right.size(), members);
  EXPECT_EQ(names_of(sound, false, &fault), right);
  const size_t end = u32_at(sound, 14);
  for (size_t at = index; at < end; at++) {
    for (uint8_t flip : {0x01, 0x10, 0xFF}) {
      std::string changed = sound;
      changed[at] = static_cast<char>(changed[at] ^ flip);
      strings got = names_of(changed, false, &fault);
      std::string what = "byte " + std::to_string(at - index) + " ^ " + std::to_string(flip);
      if (fault.code == db_fault_code::none) {
        EXPECT_EQ(got, right) << what;
        continue;
      }
      text_buffer text;
      text.clear();
      db_fault_text(fault, "F", &text);
      EXPECT_EQ(std::string(text.data).rfind("`F' is corrupt: ", 0), 0u) << what << ": " << text.data;
    }
  }
  fresh_index();
}

}  // namespace
