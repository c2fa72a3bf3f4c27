// The update's reading of the database it is about to replace, over bytes
// given as that database: both stages of old_database, its file-name table
// matched against a walked tree, its settings records and every member's
// status, its texts and lists checked, and, for a section found sound, the
// merge of its lists with the tokens of members read anew.  Damage is a
// false somewhere along the way and a full build, never a crash, a hang,
// an exit or a read out of bounds.
//
// Input: a flags byte, then the database.  The walked tree is the one the
// table names, as far as it can be read: each member entry becomes a
// member of the walk (bit 0 set: only every other one), through a map that
// binds every name, each name with the flags its entry gives, so that a
// sound table matches it.  Bit 1 merges a
// sound section; bit 2 then reads every odd member anew, with a token of
// its own and the first old token, instead of keeping its tokens.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/containers/text_hash.h"
#include "core/database/index_ctx.h"
#include "core/database/name_cursor.h"
#include "core/database/token_writer.h"
#include "core/names/names.h"
#include "core/names/walker.h"
#include "core/names/workdir.h"
#include "core/scanners/scanners.h"
#include "core/support/buffer.h"
#include "fuzz/host.h"
#include "ozindex/old_database.h"

namespace {

// The tree a walk of the table's names would leave, read through the name
// cursor as far as the table is sound.
void walk_table(const old_database &d, bool every_other, grow_array<scan_member *> *walked) {
  name_cursor c;
  if (!name_cursor_begin(&c, d.data + d.names_at, d.names_end - d.names_at, d.name_count,
                         d.file_count, d.name_bytes_max))
    return;
  grow_array<name_node *> nodes;
  name_entry e;
  uint32_t member = 0;
  while (name_cursor_next(&c, &e)) {
    name_node *parent = e.parent == e.index ? nullptr : nodes[e.parent];
    name_node *n = intern_name(reinterpret_cast<const char *>(e.name), e.length, parent);
    n->flags = e.flags;
    nodes.push(n);
    if ((e.flags & NODE_MEMBER) && !(every_other && member++ % 2 == 1)) {
      // As the walk makes it, by the map (which binds every name), and
      // numbered in turn.
      scan_member *m = make_member(n);
      if (m == nullptr) fuzz::fail("a name the map does not bind");
      if (m->index < 0) m->index = static_cast<int32_t>(walked->count);
      walked->push(m);
    }
  }
}

// The merge that an update makes of a sound section: each old member kept
// at its number, or (READ_ODD) the odd ones read again with two tokens.
void merge(old_database *d, bool read_odd) {
  token_index_view *old = &d->view;
  grow_array<uint32_t> renumber;
  for (uint32_t k = 0; k < old->member_count; k++)
    renumber.push(read_odd && k % 2 == 1 ? UINT32_MAX : k);
  token_index_builder b;
  token_builder_begin(&b);
  // Positions are carried over when the section has them: each member read
  // again has none of its own.
  b.positions = d->has_positions;
  const uint8_t *first = nullptr;
  uint32_t first_length = 0;
  if (old->token_count > 0)
    fuzz::check(token_text(old, 0, &first, &first_length), "a checked text refused");
  for (uint32_t k = 1; read_odd && k < old->member_count; k += 2) {
    token_builder_member(&b, k, 0);
    if (b.positions) token_builder_line_starts(&b, nullptr, 0);
    static const char own[] = "fuzz_own_token";
    token_builder_add(&b, own, sizeof own - 1, text_hash(own, sizeof own - 1));
    if (first != nullptr) {
      auto *text = reinterpret_cast<const char *>(first);
      token_builder_add(&b, text, first_length, text_hash(text, first_length));
    }
  }
  const char *problem = nullptr;
  // Every member's settings, as the update gives them before it merges.
  b.member_settings.clear();
  for (uint32_t k = 0; k < old->member_count; k++) b.member_settings.push(0);
  fuzz::check(token_builder_merge(&b, old, renumber.items, &problem,
                                  d->has_positions ? &d->positions : nullptr),
              "a section checked sound refused by the merge");
  fuzz::check(b.merged_text_offsets.count >= 1 &&
                  b.merged_text_offsets.count == b.merged_list_offsets.count,
              "merged offset tables of two lengths");
  fuzz::check(!b.merged_positions ||
                  (b.merged_use_offsets.count == b.merged_text_offsets.count &&
                   b.merged_line_start_ends.count == old->member_count),
              "merged positions out of step with the lists");
  token_builder_end(&b);
}

char map_dir[] = "/tmp/ozkit-fuzz-old.XXXXXX";
std::string map_name;

void remove_map() {
  unlink(map_name.c_str());
  rmdir(map_dir);
}

void start_over() {
  reset_index_ctx(&the_index);
  reset_name_tree();
  reset_workdir();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // One map for the process, binding every name: the walk's members are
  // the names the input's table gives.
  if (mkdtemp(map_dir) == nullptr) fuzz::fail("can't make a directory for the map");
  map_name = std::string(map_dir) + "/map";
  FILE *f = fopen(map_name.c_str(), "wb");
  if (f == nullptr || fputs("** text\n", f) < 0 || fclose(f) != 0) fuzz::fail("can't write the map");
  atexit(remove_map);
  language_map_load(map_name.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::input_reader in{data, data + size};
  const uint8_t flags = in.byte();
  // A file of its own, read with plain reads as an update reads one.
  int fd = memfd_create("old-database", MFD_CLOEXEC);
  if (fd < 0) fuzz::fail("can't make a file for the database");
  for (size_t at = 0; at < in.left();) {
    ssize_t n = write(fd, in.p + at, in.left() - at);
    if (n <= 0) fuzz::fail("can't write the database");
    at += static_cast<size_t>(n);
  }
  old_database d;
  if (!open_old_database(fd, &d)) {
    fuzz::check(d.fd == -1 && d.data == nullptr, "a refused database still held");
    return 0;
  }
  fuzz::check(d.names_at <= d.names_end && d.names_end <= d.size,
              "a file-name table outside the file");
  init_arenas(&the_index);
  init_tables(&the_index);

  grow_array<scan_member *> walked;
  walk_table(d, flags & 1, &walked);
  grow_array<scan_member *> members;
  if (old_members(d, &members)) {
    fuzz::check(members.count == d.file_count, "members other than the header counts");
    for (size_t k = 0; k < members.count; k++)
      fuzz::check(members[k] == nullptr || find_member(members[k]->node) == members[k],
                  "an old member that the walk does not hold");
  }
  token_index_view v = d.view;
  token_setting_starts starts;
  token_setting setting;
  if (check_token_settings(&v, &starts))
    for (uint32_t k = 0; k < v.member_count; k++)
      fuzz::check(member_token_setting(&v, &starts, k, &setting), "a checked setting refused");
  member_status status;
  for (uint32_t k = 0; k < v.member_count; k++) {
    v.fault = token_fault::none;
    if (!read_member_status(&v, k, &status))
      fuzz::check(v.fault == token_fault::member_status, "a member without its status");
  }
  const bool sound = check_old_lists(&d, nullptr);
  fuzz::check(d.lists_read, "lists checked without being read");
  if (sound && (flags & 2)) merge(&d, flags & 4);
  fuzz::check(old_database_unchanged(&d), "a file found changed that nothing changed");
  release_old_database(&d);
  start_over();
  return 0;
}
