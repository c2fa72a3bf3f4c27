// The database header and file-name table over a file in memory, both ways
// the programs read them: parsed where it lies with the working directory
// as the start (ozfiles and ozwhere), and read from a stream into a member
// list (read_database).  Every entry of each is asked for, as a listing of
// all of them would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/database/index_ctx.h"
#include "core/database/reader.h"
#include "core/names/names.h"
#include "core/names/styles.h"
#include "core/names/workdir.h"
#include "fuzz/db_input.h"
#include "fuzz/host.h"
#include "ozfiles/query.h"

namespace {

// What the programs refuse before they reach the table.
bool header_taken(const db_header &h) {
  return h.magic[0] == db_magic_0 && h.magic[1] == db_magic_1 && h.version == db_version;
}

listed_name member(void *table, size_t k) {
  return table_member(static_cast<name_table *>(table), static_cast<uint32_t>(k));
}

void start_over() {
  reset_index_ctx(&the_index);
  reset_name_tree();
  reset_workdir();
}

// A fresh index that holds the header H, as a program's has once it has
// read it.
void set_up_index(const db_header &h) {
  init_arenas(&the_index);
  init_tables(&the_index);
  the_index.file_name = "OZ";
  the_index.header = h;
}

void parse_in_place(const std::vector<uint8_t> &file, const db_header &h) {
  set_up_index(h);
  name_table table;
  fuzz::guarded_run([&] {
    name_node *start = get_cwd_node();
    size_t offset = h.name_table_offset;
    size_t size = offset < file.size() ? file.size() - offset : 0;
    db_fault fault = parse_name_table(file.data() + (offset < file.size() ? offset : 0), size,
                                      &the_index, &table, start);
    if (fault.code != db_fault_code::none) {
      fuzz::check(table.entry_count == 0 && table.blocks == nullptr && table.ends == nullptr,
                  "a refused table that holds something");
      text_buffer text;
      db_fault_text(fault, "OZ", &text);
      fuzz::check(strncmp(text.data, "`OZ' is ", 8) == 0, "a fault worded without its file");
      return;
    }
    fuzz::check(table.member_count <= h.file_count, "more members than the header counts");
    // ozfiles with no pattern: every member, by its name relative to the start.
    static char star[] = "*";
    char *patterns[] = {star, nullptr};
    name_texts texts(start);
    grow_array<listed_name> matches;
    match_names(member, &table, table.member_count, patterns, &texts, &matches);
    fuzz::check(matches.count == table.member_count, "`*' left a member out");
    for (size_t k = 0; k < matches.count; k++) {
      name_text t = texts.text(matches[k]);
      fuzz::check(t.head != nullptr && t.tail != nullptr, "a name without text");
    }
    // Every entry a node, its directories with it; then the members again,
    // now with their nodes.
    for (uint32_t i = 0; i < table.entry_count; i++) table_node(&table, i);
    for (uint32_t k = 0; k < table.member_count; k++)
      fuzz::check(table_member(&table, k).node != nullptr, "a member without its node");
  }, [&] {
    free_name_table(&table);
    start_over();
  });
}

// Through the name index, when the file has one, as ozfiles and ozwhere
// open it: each member asked for by itself, then the patterns whose
// candidates come from the index.  Damage it shows is a fault worded with
// the file, or (through match_table) the end of the program.
void open_indexed(const std::vector<uint8_t> &file, const db_header &h) {
  set_up_index(h);
  name_table table;
  fuzz::guarded_run([&] {
    name_node *start = get_cwd_node();
    db_fault fault = open_name_table(file.data(), file.size(), &the_index, &table, start);
    auto worded = [](const db_fault &f) {
      text_buffer text;
      db_fault_text(f, "OZ", &text);
      fuzz::check(strncmp(text.data, "`OZ' is ", 8) == 0, "a fault worded without its file");
    };
    if (fault.code != db_fault_code::none) {
      fuzz::check(table.blocks == nullptr, "a refused table that holds something");
      worded(fault);
      return;
    }
    if (!table.indexed) return;  // the walk's, above
    name_texts texts(start);
    for (uint32_t k = table.member_count; k-- > 0;) {
      listed_name n;
      if (!table_member_checked(&table, k, &n)) {
        worded(table.fault);
        return;
      }
      name_text t = texts.text(n);
      fuzz::check(t.head != nullptr && t.tail != nullptr, "a name without text");
    }
    static char p1[] = "*.c", p2[] = "main.c", p3[] = "*/main.c", p4[] = "src/*",
                p5[] = "*/u/src/*", p6[] = "a/b*c";
    char *patterns[] = {p1, p2, p3, p4, p5, p6, nullptr};
    grow_array<listed_name> matches;
    match_table(&table, patterns, &texts, &matches);
    fuzz::check(matches.count <= table.member_count, "more matches than members");
  }, [&] {
    free_name_table(&table);
    start_over();
  });
}

void read_from_stream(const std::vector<uint8_t> &file) {
  init_arenas(&the_index);
  init_tables(&the_index);
  the_index.file_name = "OZ";
  db_header h;
  if (!fuzz::read_db_header(file.data(), file.size(), &h, &the_index.stream) ||
      !header_taken(h) ||
      fseek(the_index.stream, static_cast<long>(h.name_table_offset), SEEK_SET) != 0) {
    start_over();
    return;
  }
  the_index.header = h;
  fuzz::guarded_run([&] {
    name_node **list = read_name_table(&the_index);
    // A node listed may lose its member flag to a later entry of the same
    // name: the last entry of a name gives its flags.
    size_t n = 0;
    while (list[n] != nullptr) n++;
    fuzz::check(n <= h.file_count, "more members than the header counts");
    free(list);
  }, start_over);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // In a block of its own size, so that a read past the end is seen.
  std::vector<uint8_t> file(data, data + size);
  db_header h;
  if (!fuzz::read_db_header(file.data(), file.size(), &h) || !header_taken(h)) return 0;
  parse_in_place(file, h);
  open_indexed(file, h);
  read_from_stream(file);
  return 0;
}
