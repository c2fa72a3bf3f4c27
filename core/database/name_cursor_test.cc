// The file-name table's one reader: entries come out as the table holds
// them, each kind of damage is a fault of its own with the place and the
// value that its message names, and parse_name_table, which builds on the
// cursor, meets the same fault at every cut and every changed byte of a
// table, never an exit or a read past the bytes.
#include "core/database/name_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/database/reader.h"
#include "core/support/buffer.h"
#include "tests/support/fresh_index.h"
#include "tests/support/oz_writer.h"

static void PrintTo(db_fault_code code, std::ostream *out) { *out << static_cast<int>(code); }

namespace {

uint32_t u32_at(const std::string &s, size_t at) {
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + k])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// A database's header as the counts the cursor takes, and its table's
// bytes to the file's end in a block of exactly their size, so that a read
// past them trips the address sanitizer.
struct table_bytes {
  db_header header{};
  std::vector<uint8_t> bytes;

  explicit table_bytes(const std::string &file) {
    header.name_count = u32_at(file, 6);
    header.file_count = u32_at(file, 10);
    header.name_table_offset = u32_at(file, 30);
    header.name_bytes_max = static_cast<uint16_t>(u32_at(file, 38) & 0xFFFF);
    size_t at = header.name_table_offset < file.size() ? header.name_table_offset : file.size();
    bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
  }
};

// Walks the whole table; the entries read go to *ENTRIES.
db_fault walk(const table_bytes &t, std::vector<name_entry> *entries, name_cursor *out = nullptr) {
  name_cursor c;
  entries->clear();
  if (name_cursor_begin(&c, t.bytes.data(), t.bytes.size(), t.header)) {
    name_entry e;
    while (name_cursor_next(&c, &e)) entries->push_back(e);
    name_entry again;
    EXPECT_FALSE(name_cursor_next(&c, &again)) << "a cursor that goes on after its end";
  }
  if (out != nullptr) *out = c;
  return c.fault;
}

TEST(name_cursor, entries_come_out_as_the_table_holds_them) {
  oz_tree tree;
  tree.add("/src/a.c").add("/src/lib", 0x20).add("/src/lib/b.h", 0x46).add("/x.c");
  std::string file = oz_database_bytes(tree.entries());
  table_bytes t(file);
  std::vector<name_entry> entries;
  name_cursor c;
  ASSERT_EQ(walk(t, &entries, &c).code, db_fault_code::none);
  ASSERT_EQ(entries.size(), tree.entries().size());
  for (size_t i = 0; i < entries.size(); i++) {
    const oz_entry &want = tree.entries()[i];
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(entries[i].name), entries[i].length),
              want.name);
    EXPECT_EQ(entries[i].name[entries[i].length], 0) << i;
    EXPECT_EQ(entries[i].flags, want.flags) << i;
    EXPECT_EQ(entries[i].parent, want.parent) << i;
    EXPECT_EQ(entries[i].index, i);
  }
  EXPECT_EQ(c.members, 3u);
  EXPECT_EQ(c.at, c.end);  // nothing follows the table in this file
}

// Each fault with the entry and the value its message names.
TEST(name_cursor, each_kind_of_damage_is_a_fault_of_its_own) {
  auto with = [](const std::vector<oz_entry> &entries, auto change) {
    oz_header h;
    change(h);
    return oz_database_bytes(entries, h);
  };
  auto same = [](oz_header &) {};
  const std::vector<oz_entry> two = oz_tree().add("/a/b.c").add("/a/c.c").entries();
  // A long last name, so that a cut inside it leaves room for every entry.
  const std::string good = oz_database_bytes(oz_tree().add("/a/b.c").add("/a/longer_name.c").entries());
  auto under_root = [](const char *name) {
    return std::vector<oz_entry>{{"/", 0x20, 0}, {"d", 0x20, 0}, {name, 0x44, 1}, {"z.c", 0x44, 1}};
  };
  struct {
    const char *what;
    std::string file;
    db_fault_code code;
    uint64_t entry, value;
  } cases[] = {
      {"more names than bytes", with(two, [](oz_header &h) { h.name_count = 9; }),
       db_fault_code::names_cannot_fit, 9, 28},
      {"cut in a name", good.substr(0, good.size() - 10), db_fault_code::table_cut, 3, 0},
      {"cut in a parent index", good.substr(0, good.size() - 2), db_fault_code::table_cut, 3, 0},
      {"a name longer than promised", with(two, [](oz_header &h) { h.name_bytes_max = 3; }),
       db_fault_code::name_too_long, 2, 3},
      {"a parent later than the entry", with({{"/", 0x20, 0}, {"x.c", 0x44, 7}}, same),
       db_fault_code::parent_later, 1, 7},
      {"an empty name", with(under_root(""), same), db_fault_code::name_empty, 2, 0},
      {"its own parent, not a root", with({{"/", 0x20, 0}, {"top", 0x20, 1}}, same),
       db_fault_code::not_a_root, 1, 0},
      {"a name `.'", with(under_root("."), same), db_fault_code::name_dot, 2, 0},
      {"a name `..'", with(under_root(".."), same), db_fault_code::name_dot_dot, 2, 0},
      {"a name with a slash", with(under_root("e/f"), same), db_fault_code::name_slash, 2, 0},
      {"more members than counted", with(two, [](oz_header &h) { h.file_count = 1; }),
       db_fault_code::too_many_members, 3, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<name_entry> entries;
    db_fault f = walk(table_bytes(c.file), &entries);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.entry, c.entry);
    EXPECT_EQ(f.value, c.value);
    // The entries before the damaged one came out, and no other.
    EXPECT_EQ(entries.size(), c.code == db_fault_code::names_cannot_fit ? 0 : c.entry);
  }
}

TEST(name_cursor, a_header_is_refused_for_its_magic_first) {
  db_header h{};
  h.magic[0] = db_magic_0;
  h.magic[1] = db_magic_1;
  h.version = db_version;
  EXPECT_EQ(check_db_header(h, true).code, db_fault_code::none);
  EXPECT_EQ(check_db_header(h, false).code, db_fault_code::header_cut);
  h.version = 3;
  db_fault f = check_db_header(h, true);
  EXPECT_EQ(f.code, db_fault_code::version);
  EXPECT_EQ(f.value, 3u);
  // A file of another kind is that, however short, whatever its version.
  h.magic[1] = 0xDB;
  EXPECT_EQ(check_db_header(h, false).code, db_fault_code::bad_magic);
  text_buffer text;
  text.clear();
  db_fault_text(check_db_header(h, false), "F", &text);
  EXPECT_STREQ(text.data, "`F' is not an OZ file! (bad magic #)");
}

// parse_name_table meets the cursor's fault, whatever the damage, and
// leaves nothing behind it; a table it takes lists the cursor's members.
struct name_table_damage : ::testing::Test {
  void SetUp() override { fresh_index(); }
  void TearDown() override { fresh_index(); }

  void expect_agreement(const std::string &file, const std::string &what) {
    SCOPED_TRACE(what);
    table_bytes t(file);
    std::vector<name_entry> entries;
    name_cursor c;
    db_fault f = walk(t, &entries, &c);
    fresh_index();
    the_index.header = t.header;
    name_table table;
    db_fault parsed = parse_name_table(t.bytes.data(), t.bytes.size(), &the_index, &table);
    EXPECT_EQ(parsed.code, f.code);
    EXPECT_EQ(parsed.entry, f.entry);
    EXPECT_EQ(parsed.value, f.value);
    if (f.code != db_fault_code::none) {
      EXPECT_EQ(table.entry_count, 0u);
      EXPECT_EQ(table.blocks, nullptr);
      text_buffer text;
      text.clear();
      db_fault_text(f, "F", &text);
      EXPECT_EQ(std::string(text.data, 4), "`F' ");
      return;
    }
    EXPECT_EQ(table.member_count, c.members);
    for (uint32_t k = 0; k < table.member_count; k++) table_member(&table, k);
    free_name_table(&table);
  }
};

TEST_F(name_table_damage, at_every_cut_and_every_changed_byte) {
  oz_tree tree;
  tree.add("/home/u/src/main.c").add("/home/u/src/lib", 0x20).add("/home/u/src/lib/util.h");
  std::vector<oz_entry> entries = tree.entries();
  const auto drive = static_cast<uint32_t>(entries.size());
  entries.push_back({"c:/", 0x20, drive});
  entries.push_back({"x.asm", 0x44, drive});
  entries.push_back({"README", 0x44, 2});
  const std::string good = oz_database_bytes(entries);
  for (size_t length = 42; length <= good.size(); length++)
    expect_agreement(good.substr(0, length), "cut to " + std::to_string(length));
  for (size_t at = 42; at < good.size(); at++)
    for (uint8_t flip : {0x01, 0x04, 0x2F, 0x80, 0xFF}) {
      std::string changed = good;
      changed[at] = static_cast<char>(changed[at] ^ flip);
      expect_agreement(changed, "byte " + std::to_string(at) + " ^ " + std::to_string(flip));
    }
}

}  // namespace
