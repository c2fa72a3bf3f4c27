// The database an update replaces, read in its two stages from a database
// that ozindex wrote, whole, cut before it is opened, and cut or grown
// between the stages, as another process may do while an update reads it.
#include "ozindex/old_database.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/database/index_ctx.h"
#include "core/database/reader.h"
#include "tests/support/fresh_index.h"
#include "tests/support/process.h"

namespace {

// A database whose texts and lists take several of the pieces that the
// second stage reads at a time.
class old_database_test : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new temp_dir;
    std::string words;
    for (int i = 0; i < 200000; i++) words += "w" + std::to_string(i) + (i % 16 ? " " : "\n");
    dir->file("tree/words.txt", words);
    dir->file("tree/a.c", "int alpha(void) { return 1; }\n");
    dir->file("map", "*.c C\n*.txt text\n");
    run_options in_tree;
    in_tree.cwd = *dir / "tree";
    run_result r = run_program({OZINDEX_PATH, "-q", "-m", *dir / "map", "-o", *dir / "OZ", "."},
                               in_tree);
    ASSERT_EQ(r.status, 0) << r.err;
    sound = new std::string(read_file(*dir / "OZ"));
  }
  static void TearDownTestSuite() {
    delete sound;
    delete dir;
  }

  // The sound database, as a file of its own.
  static std::string fresh_copy() {
    std::string path = *dir / "copy";
    write_file(path, *sound);
    return path;
  }
  static const uint8_t *bytes() { return reinterpret_cast<const uint8_t *>(sound->data()); }

  static temp_dir *dir;
  static std::string *sound;
};
temp_dir *old_database_test::dir;
std::string *old_database_test::sound;

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST_F(old_database_test, both_stages_read_the_file_as_it_is) {
  int fd = open(fresh_copy().c_str(), O_RDONLY);
  old_database d;
  ASSERT_TRUE(open_old_database(fd, &d));
  ASSERT_EQ(d.size, sound->size());
  token_index_view v;
  ASSERT_EQ(open_token_index(bytes(), sound->size(), load_u32(bytes() + 14), d.file_count, &v),
            token_index_status::ok);
  EXPECT_EQ(d.view.token_count, v.token_count);
  EXPECT_EQ(d.view.texts - d.data, v.texts - bytes());
  EXPECT_EQ(d.view.statuses - d.data, v.statuses - bytes());
  EXPECT_EQ(d.file_count, 2u);
  // The first stage: all but the texts and lists with their offset tables,
  // and the positions' blocks after their header.
  EXPECT_EQ(d.lists_at, static_cast<uint64_t>(v.text_offsets - bytes()));
  EXPECT_EQ(d.lists_end, static_cast<uint64_t>(v.build_record - bytes()));
  ASSERT_TRUE(d.has_positions);
  EXPECT_EQ(d.section_end, v.positions_offset);
  EXPECT_EQ(d.positions_at, v.positions_offset + 48);
  ASSERT_GT(d.lists_end - d.lists_at, uint64_t{3} << 20) << "the lists fit in a few pieces";
  EXPECT_EQ(memcmp(d.data, bytes(), d.lists_at), 0);
  EXPECT_EQ(memcmp(d.data + d.lists_end, bytes() + d.lists_end, d.positions_at - d.lists_end), 0);
  EXPECT_FALSE(d.lists_read);
  // The second: every byte of the file.
  ASSERT_TRUE(read_old_lists(&d, nullptr));
  EXPECT_TRUE(d.lists_read);
  EXPECT_EQ(memcmp(d.data, bytes(), d.size), 0);
  EXPECT_TRUE(old_database_unchanged(&d));
  release_old_database(&d);
  EXPECT_FALSE(is_open(fd));
}

// A cut anywhere, a byte too many, or a layout that is not the one ozindex
// writes: nothing to update from, and the file closed.
TEST_F(old_database_test, a_file_that_is_not_as_its_header_says_is_refused) {
  token_index_view v;
  const uint32_t section = load_u32(bytes() + 14);
  ASSERT_EQ(open_token_index(bytes(), sound->size(), section, 2, &v), token_index_status::ok);
  auto at = [&](const uint8_t *p) { return static_cast<size_t>(p - bytes()); };
  const size_t size = sound->size();
  struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"cut to nothing", ""},
      {"cut inside the header", sound->substr(0, 20)},
      {"cut inside the file-name table", sound->substr(0, 50)},
      {"cut inside the section header", sound->substr(0, section + 30)},
      {"cut inside the texts", sound->substr(0, at(v.texts) + v.texts_length / 2)},
      {"cut inside the lists", sound->substr(0, at(v.postings) + v.postings_length / 2)},
      {"cut inside the statuses", sound->substr(0, size - 10)},
      {"one byte short", sound->substr(0, size - 1)},
      {"one byte more", *sound + "x"},
      {"the file-name table after the section",
       [&] {
         std::string b = *sound;
         store_u32(reinterpret_cast<uint8_t *>(&b[30]), section + 1);
         return b;
       }()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = *dir / "damaged";
    write_file(path, c.bytes);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    old_database d;
    EXPECT_FALSE(open_old_database(fd, &d));
    EXPECT_FALSE(is_open(fd));
    EXPECT_EQ(d.fd, -1);
    EXPECT_EQ(d.data, nullptr);
  }
}

// Cut after the first stage, while the texts and lists are still to be
// read: the second stage comes up short, and the file is not the one that
// was planned with.  The second stage reads to the file's end, so no cut
// spares what it reads; a file grown instead is read whole and is still
// found changed.
TEST_F(old_database_test, a_file_cut_between_the_stages_is_found_changed) {
  token_index_view v;
  ASSERT_EQ(open_token_index(bytes(), sound->size(), load_u32(bytes() + 14), 2, &v),
            token_index_status::ok);
  auto at = [&](const uint8_t *p) { return static_cast<off_t>(p - bytes()); };
  struct {
    const char *what;
    off_t length;
    bool lists_whole;  // what the second stage reads is all still there
  } cases[] = {
      {"to nothing", 0, false},
      {"inside the texts", at(v.texts) + 1000, false},
      // Past the first piece of the second stage.
      {"inside the lists", at(v.postings) + v.postings_length / 2, false},
      // Past every byte of the first stage: what the second reads is cut.
      {"inside the positions", static_cast<off_t>(sound->size()) - 10, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = fresh_copy();
    int fd = open(path.c_str(), O_RDONLY);
    old_database d;
    ASSERT_TRUE(open_old_database(fd, &d));
    ASSERT_EQ(truncate(path.c_str(), c.length), 0);
    EXPECT_EQ(read_old_lists(&d, nullptr), c.lists_whole);
    EXPECT_EQ(d.lists_read, c.lists_whole);
    EXPECT_FALSE(old_database_unchanged(&d));
    release_old_database(&d);
  }

  // Grown instead: the stages read what they read, but it is not the same
  // file any more.
  std::string path = fresh_copy();
  int fd = open(path.c_str(), O_RDONLY);
  old_database d;
  ASSERT_TRUE(open_old_database(fd, &d));
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(sound->size()) + 1), 0);
  EXPECT_TRUE(read_old_lists(&d, nullptr));
  EXPECT_FALSE(old_database_unchanged(&d));
  release_old_database(&d);
}

TEST_F(old_database_test, a_stop_ends_the_second_stage) {
  int fd = open(fresh_copy().c_str(), O_RDONLY);
  old_database d;
  ASSERT_TRUE(open_old_database(fd, &d));
  std::atomic<bool> stop{true};
  EXPECT_FALSE(read_old_lists(&d, &stop));
  EXPECT_FALSE(d.lists_read);
  stop = false;
  EXPECT_TRUE(read_old_lists(&d, &stop));
  EXPECT_TRUE(d.lists_read);
  release_old_database(&d);
}

// The update reads the file-name table through the reader's cursor: a
// table the programs refuse, the update refuses too, at any changed byte;
// and it asks more, since it keeps the table: every member the header
// counts, and the table ending where the section begins.
TEST_F(old_database_test, the_table_is_taken_only_as_the_reader_takes_it) {
  fresh_index();
  int fd = open(fresh_copy().c_str(), O_RDONLY);
  old_database d;
  ASSERT_TRUE(open_old_database(fd, &d));
  grow_array<scan_member *> members;
  ASSERT_TRUE(old_members(d, &members));
  EXPECT_EQ(members.count, 2u);
  for (size_t k = 0; k < members.count; k++) EXPECT_EQ(members[k], nullptr) << "no walk, no member";

  auto reader_takes = [&] {
    the_index.header.name_count = d.name_count;
    the_index.header.file_count = d.file_count;
    the_index.header.name_bytes_max = static_cast<uint16_t>(d.name_bytes_max);
    name_table table;
    db_fault f = parse_name_table(d.data + d.names_at, d.names_end - d.names_at, &the_index, &table);
    free_name_table(&table);
    return f.code == db_fault_code::none;
  };
  for (uint32_t at = d.names_at; at < d.names_end; at++)
    for (uint8_t flip : {0x01, 0x04, 0x2F, 0x80, 0xFF}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(flip));
      d.data[at] ^= flip;
      members.clear();
      if (old_members(d, &members)) {
        EXPECT_TRUE(reader_takes());
      }
      d.data[at] ^= flip;
    }

  struct {
    const char *what;
    uint32_t name_count, file_count;
  } stricter[] = {
      {"one entry fewer than the table holds", d.name_count - 1, d.file_count},
      {"one member more than the table holds", d.name_count, d.file_count + 1},
  };
  const uint32_t names = d.name_count, files = d.file_count;
  for (const auto &c : stricter) {
    SCOPED_TRACE(c.what);
    d.name_count = c.name_count;
    d.file_count = c.file_count;
    members.clear();
    EXPECT_TRUE(reader_takes());
    EXPECT_FALSE(old_members(d, &members));
  }
  d.name_count = names;
  d.file_count = files;
  release_old_database(&d);
  fresh_index();
}

TEST_F(old_database_test, the_lists_are_checked_once_read) {
  int fd = open(fresh_copy().c_str(), O_RDONLY);
  old_database d;
  ASSERT_TRUE(open_old_database(fd, &d));
  EXPECT_FALSE(d.lists_read);
  EXPECT_TRUE(check_old_lists(&d, nullptr));
  EXPECT_TRUE(d.lists_read);
  // The last list's last varint made to run on past the list.
  const uint8_t *last = d.view.postings + d.view.postings_length - 1;
  d.data[last - d.data] |= 0x80;
  EXPECT_FALSE(check_old_lists(&d, nullptr));
  release_old_database(&d);
}

// Checked in parts on any number of threads, two neighbouring texts put
// out of order are found wherever they lie: inside a part or across the
// boundary of two.
TEST_F(old_database_test, texts_out_of_order_are_found_by_a_check_in_parts) {
  int fd = open(fresh_copy().c_str(), O_RDONLY);
  old_database d;
  ASSERT_TRUE(open_old_database(fd, &d));
  for (int jobs : {1, 4}) EXPECT_TRUE(check_old_lists(&d, nullptr, jobs)) << jobs;
  const token_index_view &v = d.view;
  auto offset = [&](uint32_t i) { return load_u32(v.text_offsets + 4 * uint64_t{i}); };
  // Forty pairs spread over the table: each check reads it all.
  int swapped = 0;
  const uint32_t step = v.token_count / 40 + 1;
  for (uint32_t i = 0; i + 1 < v.token_count; i += step) {
    while (i + 1 < v.token_count && offset(i + 1) - offset(i) != offset(i + 2) - offset(i + 1)) i++;
    if (i + 1 >= v.token_count) break;
    const uint32_t a = offset(i), b = offset(i + 1);
    uint8_t *first = d.data + (v.texts - d.data) + a;
    uint8_t *second = d.data + (v.texts - d.data) + b;
    std::swap_ranges(first, first + (b - a), second);
    for (int jobs : {1, 4})
      EXPECT_FALSE(check_old_lists(&d, nullptr, jobs)) << "texts " << i << " and " << i + 1
                                                        << " swapped, " << jobs << " jobs";
    std::swap_ranges(first, first + (b - a), second);
    swapped++;
  }
  EXPECT_GT(swapped, 0);
  EXPECT_TRUE(check_old_lists(&d, nullptr, 4));
  release_old_database(&d);
}

}  // namespace
