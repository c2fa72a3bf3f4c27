#include "ozindex/old_database.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/database/header.h"
#include "core/database/index_ctx.h"
#include "core/database/name_cursor.h"
#include "core/database/positions.h"
#include "core/scanners/definition_kinds.h"
#include "core/database/writer.h"
#include "core/names/walker.h"
#include "core/support/alloc.h"
#include "core/support/line_positions.h"
#include "core/support/ordered_pool.h"
#include "core/support/regular_file.h"
#include "core/support/varint.h"

constexpr size_t db_header_bytes = 42;

// The stretch [FROM, TO) of the file, into the same place of the copy.
static bool read_range(old_database *d, uint64_t from, uint64_t to) {
  return read_exactly(d->fd, d->data + from, static_cast<size_t>(to - from), from);
}

static bool read_first_stage(old_database *d) {
  if (fstat(d->fd, &d->status) != 0) return false;
  const struct stat &st = d->status;
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || static_cast<uintmax_t>(st.st_size) > SIZE_MAX)
    return false;
  const auto size = static_cast<uint64_t>(st.st_size);
  uint8_t head[db_header_bytes];
  if (size < sizeof head || !read_exactly(d->fd, head, sizeof head, 0)) return false;
  if (head[0] != db_magic_0 || head[1] != db_magic_1 || head[3] != db_version) return false;
  d->name_count = load_u32(head + 6);
  d->file_count = load_u32(head + 10);
  const uint32_t section = load_u32(head + 14);
  d->names_at = load_u32(head + 30);
  d->name_bytes_max = static_cast<uint32_t>(head[38]) | static_cast<uint32_t>(head[39]) << 8;
  d->names_end = section;
  d->section_at = section;
  // The layout ozindex writes: the table right after the header, the
  // section right after the table, or after the name index that follows
  // the table (a build writes it again from the table, so its bytes are
  // only compared with what the run would write).
  if (d->names_at < sizeof head || d->names_at > section || section > size) return false;
  const uint32_t name_index = load_u32(head + 18);
  if (name_index != 0) {
    if (name_index < d->names_at || name_index > section) return false;
    d->names_end = name_index;
  }

  uint8_t section_head[token_header_bytes_v2];
  const uint64_t available = size - section;
  if (!read_exactly(d->fd, section_head,
                    available < sizeof section_head ? available : sizeof section_head, section))
    return false;
  token_index_view v;
  token_blocks b;
  if (read_token_header(section_head, available, d->file_count, &v, &b) !=
          token_index_status::ok ||
      v.version != 2)
    return false;
  // The sizes that the header and the file give agree before anything is
  // sized from them; bytes past the section (and its positions) are not
  // ozindex's.  Positions stand right after the section, as ozindex
  // writes them.
  const uint64_t section_end = section + b.end;
  uint64_t ends_positions = section_end;
  positions_blocks pb{};
  if (v.positions_offset != 0) {
    if (v.positions_offset != section_end) return false;
    uint8_t positions_head[positions_header_bytes];
    const uint64_t left = size - section_end;
    if (left < sizeof positions_head ||
        !read_exactly(d->fd, positions_head, sizeof positions_head, section_end))
      return false;
    positions_view pv;
    pv.offset = section_end;
    if (read_positions_header(positions_head, left, v.member_count, v.token_count, &pv, &pb) !=
        positions_status::ok)
      return false;
    ends_positions = pv.end;
    d->positions_at = section_end + pb.start_offsets;
  }
  if (ends_positions != size) return false;

  d->size = static_cast<size_t>(size);
  d->data = static_cast<uint8_t *>(alloc_or_exit(d->size));
  d->lists_at = section + b.text_offsets;
  d->lists_end = section + b.build_record;
  d->section_end = section_end;
  // Of the offset tables, only the ends that open_token_index checks.
  const uint64_t ends[] = {b.text_offsets, b.texts - 4, b.posting_offsets, b.postings - 4};
  if (!read_range(d, 0, d->lists_at) || !read_range(d, d->lists_end, section_end)) return false;
  for (uint64_t at : ends)
    if (!read_range(d, section + at, section + at + 4)) return false;
  if (v.positions_offset != 0) {
    // The header, and the ends of the offset tables that open_positions
    // checks; the rest comes with the lists.
    const uint64_t p = section_end;
    if (!read_range(d, p, p + positions_header_bytes)) return false;
    const uint64_t position_ends[] = {pb.start_offsets, pb.starts - 4, pb.use_offsets, pb.uses - 4};
    for (uint64_t at : position_ends)
      if (!read_range(d, p + at, p + at + 4)) return false;
  }
  if (!ends_at(d->fd, size)) return false;
  if (open_token_index(d->data, d->size, section, d->file_count, &d->view) !=
          token_index_status::ok ||
      d->view.version != 2)
    return false;
  if (v.positions_offset == 0) return true;
  d->has_positions =
      open_positions(d->data, d->size, d->view, &d->positions) == positions_status::ok;
  return d->has_positions;
}

bool open_old_database(int fd, old_database *d) {
  *d = old_database{};
  d->fd = fd;
  if (read_first_stage(d)) return true;
  release_old_database(d);
  return false;
}

bool read_old_lists(old_database *d, const std::atomic<bool> *stop) {
  // Pieces small enough that a stop is seen at once, large enough that
  // the calls cost nothing beside the copying.
  constexpr uint64_t piece = 1 << 20;
  auto read_pieces = [&](uint64_t from, uint64_t end) {
    for (uint64_t at = from; at < end; at += piece) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
      uint64_t to = end - at < piece ? end : at + piece;
      if (!read_range(d, at, to)) return false;
    }
    return true;
  };
  if (!read_pieces(d->lists_at, d->lists_end)) return false;
  if (d->has_positions && !read_pieces(d->positions_at, d->size)) return false;
  d->lists_read = true;
  return true;
}

bool old_members(const old_database &d, grow_array<scan_member *> *out) {
  name_cursor c;
  if (!name_cursor_begin(&c, d.data + d.names_at, d.names_end - d.names_at, d.name_count,
                         d.file_count, d.name_bytes_max))
    return false;
  // The cursor has shown that the bytes may hold so many entries.
  grow_array<name_node *> nodes;
  nodes.reserve(d.name_count);
  text_buffer key;
  name_entry e;
  while (name_cursor_next(&c, &e)) {
    const bool root = e.parent == e.index;
    name_node *parent = root ? nullptr : nodes[e.parent];
    name_node *found = nullptr;
    if (root || parent != nullptr) {
      key.reserve(node_record_size(e.length));
      auto *k = reinterpret_cast<name_node *>(key.data);
      k->parent = root ? k : parent;
      k->flags = 0;
      memcpy(k->name, e.name, e.length);
      k->name[e.length] = '\0';
      found = static_cast<name_node *>(hash_table_lookup(&the_index.node_table, k));
      if (found != nullptr && table_flags(found, e.flags & NODE_MEMBER) != e.flags) found = nullptr;
    }
    nodes.push(found);
    if (e.flags & NODE_MEMBER) out->push(found != nullptr ? find_member(found) : nullptr);
  }
  // The section begins where the table ends.
  return c.fault.code == db_fault_code::none && c.members == d.file_count && c.at == c.end;
}

namespace {

// A stretch of the old database to check: tokens [LO, HI), or with
// MEMBERS, the line starts of members [LO, HI).
struct check_part : pool_slot {
  bool members = false;
  uint32_t lo = 0, hi = 0;
  bool sound = true;
};

struct old_check {
  old_database *d;
  const std::atomic<bool> *stop;
  uint32_t token_parts, member_parts;
  check_part *parts;  // the pool's ring
  bool sound = true;
  mutable std::atomic<bool> failed{false};  // a part found damage: the others need not look
};

bool stopped(const std::atomic<bool> *stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// Tokens [LO, HI): each text after the one before it (token LO - 1's too),
// each member list sound and in the shortest form.
bool check_token_lists(const old_database *d, uint32_t lo, uint32_t hi,
                       const std::atomic<bool> *stop) {
  token_index_view v = d->view;  // its own, for the fault a check records
  const uint8_t *previous = nullptr;
  uint32_t previous_length = 0;
  if (lo > 0 && !token_text(&v, lo - 1, &previous, &previous_length)) return false;
  for (uint32_t i = lo; i < hi; i++) {
    if ((i - lo) % 4096 == 4095 && stopped(stop)) return false;
    const uint8_t *t;
    uint32_t n;
    if (!token_text(&v, i, &t, &n)) return false;
    if (previous != nullptr && compare_token_texts(previous, previous_length, t, n) >= 0)
      return false;
    previous = t;
    previous_length = n;
    // The bytes a build would give the list, counted as its members go by.
    member_list list;
    if (!token_member_list(&v, i, &list)) return false;
    uint64_t bytes = varint_length(list.count);
    uint32_t last = 0;
    for (uint32_t member; member_list_next(&list, &member); last = member)
      bytes += varint_length(list.left + 1 == list.count ? member : member - last - 1);
    if (!member_list_done(&list) || bytes != static_cast<uint64_t>(list.end - list.begin))
      return false;
  }
  return true;
}

// The positions header is what a build writes: the flags and the
// definitions generation are the run's to compare.
bool positions_header_as_built(const old_database *d) {
  const positions_view &p = d->positions;
  const uint8_t *h = d->data + p.offset;
  return load_u32(h + 12) == positions_header_bytes && p.line_step == line_start_step &&
         p.byte_step == line_start_bytes;
}

// Members [LO, HI): their line starts sound and in the shortest form.
bool check_line_starts(const old_database *d, uint32_t lo, uint32_t hi) {
  positions_view p = d->positions;
  token_index_view v = d->view;
  for (uint32_t m = lo; m < hi; m++) {
    member_status status;
    if (!read_member_status(&v, m, &status)) return false;
    line_start_cursor c;
    if (!line_starts_begin(&p, m, status.size, &c)) return false;
    if (c.none) continue;
    const uint8_t *list = p.starts + load_u32(p.start_offsets + 4 * uint64_t{m});
    uint64_t bytes = varint_length(c.left);
    line_start last = c.last;
    for (line_start x; line_starts_next(&c, &x); last = x)
      bytes += varint_length(static_cast<uint32_t>(x.line - last.line)) +
               varint_length(static_cast<uint32_t>(x.offset - last.offset));
    if (!line_starts_done(&c) || bytes != static_cast<uint64_t>(c.end - list)) return false;
  }
  return true;
}

// Tokens [LO, HI): every use record read back and written again as a build
// writes it gives the same bytes, or it is not a build's (a longer varint,
// another form, a kind flagged on plain uses or one that no recogniser
// gives).  A merge copies the records as they are.
bool check_use_records(const old_database *d, uint32_t lo, uint32_t hi,
                       const std::atomic<bool> *stop) {
  positions_view p = d->positions;
  token_index_view v = d->view;
  grow_array<uint32_t> lines_read, kinds_read;
  grow_array<uint8_t> again;
  for (uint32_t i = lo; i < hi; i++) {
    if ((i - lo) % 4096 == 4095 && stopped(stop)) return false;
    member_list list;
    if (!token_member_list(&v, i, &list)) return false;
    use_cursor c;
    if (!token_uses_begin(&p, i, list.count, &c)) return false;
    for (uint32_t member; member_list_next(&list, &member);) {
      const uint8_t *record = c.at;
      uint32_t lines;
      if (!use_record_begin(&c, &lines)) return false;
      lines_read.clear();
      kinds_read.clear();
      for (uint32_t k = 0, line, kind; k < lines; k++) {
        if (!use_record_line(&c, &line, &kind) || kind > definition_kind_last) return false;
        lines_read.push(line);
        kinds_read.push(kind);
      }
      if (!use_record_end(&c)) return false;
      again.clear();
      put_use_record(&again, lines_read.items, lines_read.count, kinds_read.items);
      if (again.count != static_cast<size_t>(c.at - record) ||
          memcmp(again.items, record, again.count) != 0)
        return false;
    }
    if (!token_uses_done(&c)) return false;
  }
  return true;
}

void run_check_part(const old_check &k, check_part *part) {
  const old_database *d = k.d;
  // Stopped, or damage found already: the answer is known.
  if (stopped(k.stop) || k.failed.load(std::memory_order_relaxed)) {
    part->sound = false;
    return;
  }
  if (part->members) {
    part->sound = check_line_starts(d, part->lo, part->hi);
    if (!part->sound) k.failed.store(true, std::memory_order_relaxed);
    return;
  }
  part->sound = check_token_lists(d, part->lo, part->hi, k.stop) &&
                (!d->has_positions || check_use_records(d, part->lo, part->hi, k.stop));
  if (!part->sound) k.failed.store(true, std::memory_order_relaxed);
}

const pool_user check_pool = {
    nullptr,
    [](void *context, size_t s) -> pool_slot * {
      return &static_cast<old_check *>(context)->parts[s];
    },
    [](void *context, pool_slot *slot, size_t job) {
      auto *k = static_cast<old_check *>(context);
      auto *part = static_cast<check_part *>(slot);
      part->members = job >= k->token_parts;
      const uint64_t count = part->members ? k->d->positions.member_count : k->d->view.token_count;
      const uint64_t parts = part->members ? k->member_parts : k->token_parts;
      const uint64_t at = part->members ? job - k->token_parts : job;
      part->lo = static_cast<uint32_t>(count * at / parts);
      part->hi = static_cast<uint32_t>(count * (at + 1) / parts);
      part->sound = true;
    },
    [](void *context, pool_slot *slot, size_t) {
      run_check_part(*static_cast<old_check *>(context), static_cast<check_part *>(slot));
    },
    [](void *context, pool_slot *slot) {
      auto *k = static_cast<old_check *>(context);
      k->sound = k->sound && static_cast<check_part *>(slot)->sound;
    },
    0,
    nullptr,
    nullptr,
};

// Tokens or members a part is given: enough that a part's start costs
// little beside them.
#ifdef OZKIT_SMALL_SIZES
constexpr uint32_t items_per_part = 3;  // so that tests meet many parts
#else
constexpr uint32_t items_per_part = 1u << 15;
#endif

}  // namespace

bool check_old_lists(old_database *d, const std::atomic<bool> *stop, int jobs) {
  if (!d->lists_read && !read_old_lists(d, stop)) return false;
  if (d->has_positions && !positions_header_as_built(d)) return false;
  old_check k{d, stop, 0, 0, nullptr};
  k.token_parts = static_cast<uint32_t>((uint64_t{d->view.token_count} + items_per_part - 1) /
                                        items_per_part);
  if (d->has_positions)
    k.member_parts = static_cast<uint32_t>(
        (uint64_t{d->positions.member_count} + items_per_part - 1) / items_per_part);
  const size_t count = size_t{k.token_parts} + k.member_parts;
  if (count == 0) return true;
  pool_user user = check_pool;
  user.context = &k;
  const size_t workers = pool_workers(jobs, count);
  k.parts = new check_part[pool_ring_size(user, workers)];
  run_in_order(user, count, workers);
  delete[] k.parts;
  return k.sound && !stopped(stop);
}

bool old_database_unchanged(const old_database *d) {
  struct stat st;
  if (fstat(d->fd, &st) != 0) return false;
  const file_status now = status_of(st), then = status_of(d->status);
  return now.size == then.size && now.mtime_ns == then.mtime_ns && now.ctime_ns == then.ctime_ns;
}

void close_old_database(old_database *d) {
  if (d->fd >= 0) close(d->fd);
  d->fd = -1;
}

void release_old_database(old_database *d) {
  close_old_database(d);
  free(d->data);
  *d = old_database{};
}
