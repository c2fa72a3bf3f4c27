/*
 * Checks how a database's header and file-name table are decoded, by building database bytes with
 * the writer helpers and comparing the nodes and paths that come back. The fixture serves those
 * bytes as an in-memory stream on the global the_index, and read_all runs the stream path: header,
 * seek, table, absolute names. Another test parses the same bytes in place and holds the result
 * against read_all's. The last test writes damaged files to a temporary directory and matches the
 * exit status and message of read_database. Node identity matters throughout, so the index is
 * reset around every test and again wherever one test needs several fresh starts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/database/reader.h"
#include "core/names/workdir.h"
#include "tests/support/fresh_index.h"
#include "tests/support/oz_writer.h"
#include "tests/support/process.h"

namespace {

struct reader : ::testing::Test {
  std::string bytes;
  void SetUp() override { fresh_index(); }
  void TearDown() override { fresh_index(); }

  // Opens BYTES as the database stream, the way try_read_database does.
  void open_bytes(const std::string &data) {
    // The copy lives in the fixture because fmemopen reads from the buffer it is given: the bytes
    // must stay in place as long as the stream is used.
    bytes = data;
    the_index.stream = fmemopen(bytes.data(), bytes.size(), "rb");
    the_index.file_name = "mem.oz";
  }
  // Does not reset the index first, so a test can intern nodes beforehand and see them merged, or
  // look nodes up afterwards.
  std::vector<std::string> read_all(const std::vector<oz_entry> &entries,
                                    const oz_header &h = {}) {
    open_bytes(oz_database_bytes(entries, h));
    read_header(&the_index);
    // read_header leaves the stream just past the header, and a gap may lie between there and the
    // table, so the position comes from the header's offset.
    fseek(the_index.stream, the_index.header.name_table_offset, SEEK_SET);
    name_node **list = read_name_table(&the_index);
    std::vector<std::string> names;
    name_buffer b;
    for (name_node **p = list; *p; p++) names.push_back(absolute_name(&b, *p));
    // Only the array is the caller's; the nodes stay in the index, where later lookups in a test
    // still find them.
    free(list);
    return names;
  }
};

using strings = std::vector<std::string>;

TEST_F(reader, header_fields_are_decoded_little_endian) {
  oz_header h;
  h.filler = 0x77;
  h.value_4 = 0xBEEF;
  h.token_section_offset = 0x11223344;
  h.value_26 = 0xFFFFFFFF;
  h.value_34 = 7;
  h.value_40 = 0x0102;
  h.gap = 10;
  open_bytes(oz_database_bytes(oz_tree().add("/a.c").entries(), h));
  read_header(&the_index);
  const db_header &d = the_index.header;
  EXPECT_EQ(d.magic[0], 0xCF);
  EXPECT_EQ(d.magic[1], 0xDA);
  EXPECT_EQ(d.version, 4);
  EXPECT_EQ(d.value_4, 0xBEEF);
  // "/" is an entry too, so one file in the root gives two names but a file count of one.
  EXPECT_EQ(d.name_count, 2u);
  EXPECT_EQ(d.file_count, 1u);
  EXPECT_EQ(d.token_section_offset, 0x11223344u);
  EXPECT_EQ(d.value_26, 0xFFFFFFFFu);
  // The 42 header bytes and the gap of 10 set above.
  EXPECT_EQ(d.name_table_offset, 52u);
  EXPECT_EQ(d.value_34, 7u);
  // The longest name counts with its NUL: "a.c" takes 3 + 1 bytes.
  EXPECT_EQ(d.name_bytes_max, 4);
  EXPECT_EQ(d.value_40, 0x0102);
  EXPECT_EQ(ftell(the_index.stream), 42);
  EXPECT_EQ(header_size(), 42);
}

TEST_F(reader, field_reads_of_each_kind) {
  // The length is given because the data holds a NUL: 7 number bytes, "hello" and its NUL, "rest",
  // and the literal's own final NUL make 18.
  open_bytes(std::string("\x01\x02\x03\x04\x05\x06\x07hello\0rest", 18));
  uint8_t one = 0;
  uint32_t three = 0;
  char block[3] = {};
  char text[4] = {};
  EXPECT_EQ(io_read(the_index.stream, &one, 1, io_block), 1);  // 1 byte: an integer
  EXPECT_EQ(one, 1);
  io_read(the_index.stream, &three, 3, io_int);
  // Bytes 02 03 04, lowest first: 0x02 + 0x0300 + 0x040000.
  EXPECT_EQ(three, 0x040302u);
  io_read(the_index.stream, block, 3, io_block);
  EXPECT_EQ(std::string(block, 3), "\x05\x06\x07");
  // A string longer than its field is cut, and the stream moves past its NUL.
  EXPECT_EQ(io_read(the_index.stream, text, 3, io_string), 3);
  // The array has a fourth, zeroed byte, so the three characters read form a string here.
  EXPECT_STREQ(text, "hel");
  EXPECT_EQ(fgetc(the_index.stream), 'r');

  ::testing::internal::CaptureStderr();
  // An unknown type is only reported: the call still returns the size asked for, and the program
  // goes on to the next check.
  EXPECT_EQ(io_read(the_index.stream, text, 2, 9), 2);
  EXPECT_EQ(io_size(nullptr, nullptr, 5, io_string), 5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ozkit_tests: unknown I/O type: 9\n"
            "ozkit_tests: can't determine the io_size of a string!\n");
  // Unlike the two calls above, a bad integer size ends the program; EXPECT_EXIT runs it in a
  // child process, so the test itself survives.
  EXPECT_EXIT(io_read(the_index.stream, &three, 5, io_int), ::testing::ExitedWithCode(1),
              "^ozkit_tests: unsupported size in io_read \\(\\): 5\n$");
}

TEST_F(reader, members_come_in_table_order) {
  oz_tree t;
  t.add("/src/b.c").add("/src/lib", 0x20).add("/src/a.c", 0x40).add("/src/lib/z.h").add("/x.c");
  // Flags 0x20 and 0x40 both lack bit 0x04, so "/src/lib" and "/src/a.c" are left out, though a
  // member below "/src/lib" is still listed.
  EXPECT_EQ(read_all(t.entries()), (strings{"/src/b.c", "/src/lib/z.h", "/x.c"}));
  EXPECT_EQ(read_all({}), strings{});
}

TEST_F(reader, entries_merge_with_names_interned_before_reading) {
  name_node *root = intern_name("/", nullptr);
  name_node *home = intern_name("home", root);
  name_node *start = intern_name("start", home);
  start->flags = NODE_DIR;
  oz_tree t;
  t.add("/home/start", 0x44).add("/home/start/f.c");
  EXPECT_EQ(read_all(t.entries()), (strings{"/home/start", "/home/start/f.c"}));
  EXPECT_EQ(intern_name("start", home), start);
  EXPECT_EQ(start->flags, 0x44);  // the file's byte replaces the flags whole
  // The entry read from the table hangs under the node made before reading, not under a second
  // "start".
  EXPECT_EQ(intern_name("f.c", start)->parent, start);
}

TEST_F(reader, duplicate_entries_give_one_node_with_the_later_flags) {
  // Each entry is name, flags and parent index. The last three all name "f.c" under entry 1; the
  // one flagged 0x40 is no member, so the list holds the shared node twice.
  std::vector<oz_entry> e = {
      {"/", 0x20, 0}, {"d", 0x20, 0}, {"f.c", 0x44, 1}, {"f.c", 0x40, 1}, {"f.c", 0x45, 1}};
  EXPECT_EQ(read_all(e), (strings{"/d/f.c", "/d/f.c"}));
  name_node *f = intern_name("f.c", intern_name("d", intern_name("/", nullptr)));
  EXPECT_EQ(f->flags, 0x45);
}

TEST_F(reader, parent_indexes_use_all_24_bits) {
  std::vector<oz_entry> e = {{"/", 0x20, 0}};
  // The root is entry 0, so directory "d" + i is entry i + 1, and parent 69000 means "d68999".
  // Both parents used below pass 65535: cut to 16 bits, 69000 would become 3464 and lead to
  // "d3463".
  for (int i = 0; i < 70000; i++) e.push_back({"d" + std::to_string(i), 0x20, 0});
  e.push_back({"deep.c", 0x44, 69000});     // 0x010D88
  e.push_back({"deeper.c", 0x44, 70000});   // the last directory
  EXPECT_EQ(read_all(e), (strings{"/d68999/deep.c", "/d69999/deeper.c"}));
}

TEST_F(reader, a_table_without_a_writer_for_every_byte) {
  // Names shorter than the header promises are fine; the file count and the
  // values that are not interpreted may hold anything.
  oz_header h;
  h.name_bytes_max = 200;
  // The file count is only an upper bound: one too large passes, while one too small is refused in
  // the test of broken files.
  h.file_count = 0xFFFFFFFF;
  h.value_18 = 0xDEADBEEF;
  EXPECT_EQ(read_all(oz_tree().add("/q.c").entries(), h), strings{"/q.c"});
}

// "/" and a drive's root with either separator are roots; names that merely
// look like them are plain components.
TEST_F(reader, roots_of_each_kind) {
  // A root names itself as parent: entries 0, 2 and 4. "c:" at index 5 has no separator and hangs
  // under entry 4, so "d.c" prints as "Z:\\" followed directly by "c:/d.c".
  std::vector<oz_entry> e = {{"/", 0x20, 0},   {"a.c", 0x44, 0},  {"c:/", 0x20, 2},
                             {"b.c", 0x44, 2}, {"Z:\\", 0x20, 4}, {"c:", 0x20, 4},
                             {"d.c", 0x44, 5}, {"...", 0x44, 0},  {"a\\b", 0x44, 2}};
  EXPECT_EQ(read_all(e), (strings{"/a.c", "c:/b.c", "Z:\\c:/d.c", "/...", "c:/a\\b"}));
}

// A member's name as table_member gives it, absolute.
std::string listed_text(const listed_name &l) {
  name_buffer b;
  // A member that already has a node is printed through it; otherwise only its directory is a node
  // and the last component comes as text.
  if (l.node != nullptr) return absolute_name(&b, l.node);
  std::string dir = absolute_name(&b, l.dir);
  // The root already ends in a slash, so a second one is not added.
  return dir + (dir.back() == '/' ? "" : "/") + l.leaf;
}

// The table parsed in place lists what the stream reader lists, asked in any
// order, and meets the nodes interned before it by identity: through the
// start directory's chain when that is all the node table holds, through
// the table otherwise.
TEST_F(reader, a_table_parsed_in_place_lists_what_the_stream_reader_lists) {
  oz_tree t;
  t.add("/home/start", 0x64)  // the start directory itself, listed
      .add("/home/start/f.c")
      .add("/home/start/home/g.c")  // "home" again, one level down
      .add("/home/startle.c")      // a name that begins like a chain node's
      .add("/home/x.c")
      .add("/other/start/h.c");
  const strings expected = read_all(t.entries());
  ASSERT_EQ(expected.size(), 6u);
  std::string data = oz_database_bytes(t.entries());
  // The second order steps backwards three times (5 to 3, 4 to 0, 2 to 1), which a walk that only
  // moves forward from its last place could not answer.
  const std::vector<std::vector<uint32_t>> orders = {{0, 1, 2, 3, 4, 5}, {5, 3, 4, 0, 2, 1}};
  for (bool chain_only : {true, false}) {
    for (const auto &order : orders) {
      fresh_index();
      name_node *root = intern_name("/", nullptr);
      name_node *home = intern_name("home", root);
      name_node *start = intern_name("start", home);
      // One node outside the start directory's chain is enough to rule out comparing names with
      // the chain alone.
      if (!chain_only) intern_name("elsewhere", root);
      open_bytes(data);
      read_header(&the_index);
      size_t offset = the_index.header.name_table_offset;
      name_table table;
      // The table points into bytes, which must stay unchanged until the table is freed. The
      // returned fault is not examined, but a fault leaves the table empty and so fails the count
      // check below.
      parse_name_table(reinterpret_cast<const uint8_t *>(bytes.data()) + offset,
                       bytes.size() - offset, &the_index, &table, start);
      ASSERT_EQ(table.member_count, 6u);
      // Checked before any member is asked for: a node interned earlier takes its flags during the
      // parse itself.
      EXPECT_EQ(start->flags, 0x64) << chain_only;  // the file's byte, as read_name_table
      for (uint32_t k : order) {
        listed_name l = table_member(&table, k);
        EXPECT_EQ(listed_text(l), expected[k]) << chain_only << " member " << k;
        // Only the start directory's own entry is a node of the chain.
        EXPECT_EQ(l.node, k == 0 ? start : nullptr) << k;
      }
      EXPECT_EQ(table_member(&table, 1).dir, start);
      EXPECT_NE(table_member(&table, 2).dir, home);  // /home/start/home, not /home
      free_name_table(&table);
    }
  }
}

// Hostile files end the program with a message naming the file.
TEST_F(reader, broken_files_are_refused_by_name) {
  temp_dir dir;
  auto entries = oz_tree().add("/a/b.c").add("/a/c.c").entries();
  // The table is 28 bytes, each entry being its name, a NUL and 4 bytes more: 6 for "/", 6 for
  // "a", 8 each for "b.c" and "c.c". With the 42-byte header, a cut at 46 leaves 4 table bytes for
  // 4 names.
  std::string good = oz_database_bytes(entries);
  auto with = [&](auto change) {
    oz_header h;
    change(h);
    return oz_database_bytes(entries, h);
  };
  std::vector<oz_entry> forward = {{"/", 0x20, 0}, {"x.c", 0x44, 2}, {"d", 0x20, 0}};
  std::vector<oz_entry> bad_root = {{"top", 0x20, 5}};
  auto under_root = [](const char *name) {
    return oz_database_bytes({{"/", 0x20, 0}, {name, 0x44, 0}, {"z.c", 0x44, 0}});
  };
  oz_header ten;
  ten.name_count = 10;
  ten.name_bytes_max = 100;
  std::string zeros = oz_database_bytes({}, ten) + std::string(60, '\0');
  struct {
    const char *what;
    std::string bytes;
    // A regular expression for what follows the program's name, hence the escaped parentheses.
    std::string message;
  } cases[] = {
      {"empty file", "", "`F' is not an OZ file! \\(bad magic #\\)"},
      {"bad magic", "\xCF\xDB" + good.substr(2), "`F' is not an OZ file! \\(bad magic #\\)"},
      {"version 3", with([](oz_header &h) { h.version = 3; }),
       "`F' is version 3, but I only grok version 4"},
      {"version 255", with([](oz_header &h) { h.version = 255; }),
       "`F' is version 255, but I only grok version 4"},
      {"cut in the header", good.substr(0, 30), "`F' is truncated: it ends inside its header"},
      {"cut in a name", good.substr(0, 46),
       "`F' is truncated or corrupt: 4 names cannot fit in 4 bytes"},
      {"cut after the last name", good.substr(0, good.size() - 4),
       "`F' is truncated: it ends inside the file-name table"},
      {"cut in a parent index", good.substr(0, good.size() - 1),
       "`F' is truncated: it ends inside the file-name table"},
      {"table beyond the end", with([](oz_header &h) { h.name_table_offset = 100000; }),
       "`F' is truncated or corrupt: 4 names cannot fit in 0 bytes"},
      {"more names than bytes", with([](oz_header &h) { h.name_count = 0x7FFFFFFF; }),
       "`F' is truncated or corrupt: 2147483647 names cannot fit in 28 bytes"},
      {"forward parent", oz_database_bytes(forward), "`F' is corrupt: name 1 has parent index 2"},
      {"first entry not a root", oz_database_bytes(bad_root),
       "`F' is corrupt: name 0 has parent index 5"},
      {"more members than counted", with([](oz_header &h) { h.file_count = 1; }),
       "`F' is corrupt: more than 1 member files"},
      {"name longer than promised", with([](oz_header &h) { h.name_bytes_max = 3; }),
       "`F' is corrupt: name 2 is longer than 3 bytes"},
      // Names that would print as other files than the ones listed.
      {"own parent, not a root", oz_database_bytes({{"top", 0x20, 0}}),
       "`F' is corrupt: name 0 is its own parent but not a root"},
      {"an empty name", under_root(""), "`F' is corrupt: name 1 is empty"},
      {"a name \".\"", under_root("."), "`F' is corrupt: name 1 is `.'"},
      {"a name \"..\"", under_root(".."), "`F' is corrupt: name 1 is `..'"},
      {"a name holding a slash", under_root("a/b"), "`F' is corrupt: name 1 holds a `/'"},
      // Ten names fit in 60 bytes of zeros; the first is empty.
      {"zeros for a table", zeros, "`F' is corrupt: name 0 is empty"},
  };
  for (const auto &c : cases) {
    std::string path = dir.file("F", c.bytes);
    // The file is opened by its bare name, so the message shows "F" and not the temporary path.
    // The two checks after the loop also rely on this working directory.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    fresh_index();
    EXPECT_EXIT(read_database("F", &the_index), ::testing::ExitedWithCode(1),
                "^ozkit_tests: " + c.message + "\n$")
        << c.what;
  }
  EXPECT_EXIT(read_database("missing", &the_index), ::testing::ExitedWithCode(1),
              "^ozkit_tests: can't open `missing': No such file or directory\n$");
  dir.dir("subdir");
  // A directory exists, so it is told apart from a missing file by "can't read" in place of "can't
  // open".
  EXPECT_EXIT(read_database("subdir", &the_index), ::testing::ExitedWithCode(1),
              "^ozkit_tests: can't read `subdir': Is a directory\n$");
}

}  // namespace
