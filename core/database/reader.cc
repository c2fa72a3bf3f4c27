// Reading the header and the file-name table into the tree.  The file comes
// from outside: the name cursor checks every count, offset, index and name
// in it before it is trusted, and a file that is cut short or inconsistent
// is a fault, never a crash or a wild allocation.  The functions that the
// programs call end the program on a fault, with its message naming the
// file; parse_name_table leaves that to its caller.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/database/reader.h"
#include "core/database/locate.h"
#include "core/names/workdir.h"
#include "core/support/alloc.h"
#include "core/support/buffer.h"
#include "core/support/error.h"
#include "core/support/read_to_end.h"
#include "core/support/start_dir.h"

void read_header(index_ctx *ctx) {
  header_fields(ctx->stream, io_read, &ctx->header);
}

[[noreturn]] void refuse_db_fault(const db_fault &fault, const char *path) {
  text_buffer text;
  text.clear();
  db_fault_text(fault, path, &text);
  fatal_error(0, "%s", text.data);
}

[[noreturn]] void refuse_not_regular(const char *path, int errnum) {
  if (errnum == EISDIR) fatal_error(EISDIR, "can't read `%s'", path);
  fatal_error(0, "can't read `%s': not a regular file", path);
}

// Opens PATH and checks its header; the stream is left at the table.  Null
// (errno set) when the file cannot be opened.
static FILE *open_database(const char *path, index_ctx *ctx) {
  // Opened without waiting: a FIFO in its place would hold the run.
  bool not_regular;
  ctx->stream = open_located(path, &not_regular);
  if (not_regular) refuse_not_regular(path, errno);
  if (ctx->stream == nullptr) return nullptr;
  ctx->file_name = path;  // every later message names the file
  read_header(ctx);
  // A directory opens but cannot be read; say why rather than "bad magic".
  if (ferror(ctx->stream)) fatal_error(errno, "can't read `%s'", path);
  const db_header &h = ctx->header;
  db_fault fault = check_db_header(h, !feof(ctx->stream));
  if (fault.code != db_fault_code::none) refuse_db_fault(fault, path);
  if (fseek(ctx->stream, static_cast<long>(h.name_table_offset), SEEK_SET) != 0)
    fatal_error(errno, "can't seek to the file-name table of `%s'", path);
  return ctx->stream;
}

name_node **try_read_database(const char *path, index_ctx *ctx) {
  if (open_database(path, ctx) == nullptr) return nullptr;
  return read_name_table(ctx);
}

name_node **read_database(const char *path, index_ctx *ctx) {
  name_node **members = try_read_database(path, ctx);
  if (members == nullptr) fatal_error(errno, "can't open `%s'", path);
  return members;
}

static const char *table_file_name(const index_ctx *ctx) {
  return ctx->file_name ? ctx->file_name : "?";
}

// Zeroed memory for COUNT items of SIZE bytes.
static void *zeroed(size_t count, size_t size) {
  void *p = calloc(count ? count : 1, size);
  if (p != nullptr) return p;
  size_t bytes = checked_size(count ? count : 1, size);
  return memset(alloc_or_exit(bytes), 0, bytes);
}

// Entries per block of nodes: most blocks are never made, and one that is
// made costs two pages at most.  The arrays of entries start at
// FIRST_CAPACITY places and double.  Past NARROW_MAX bytes a table's places of
// names take 64 bits (small in the test build, so that both kinds are used).
#ifdef OZKIT_SMALL_SIZES
constexpr uint32_t block_entries = 4;
constexpr size_t narrow_max = 255;
constexpr size_t first_capacity = 2;
#else
constexpr uint32_t block_entries = 256;
constexpr size_t narrow_max = UINT32_MAX;
constexpr size_t first_capacity = 1024;
#endif

// ITEMS, room for *CAPACITY items of SIZE bytes, grown to hold NEED: the
// room doubles but never passes MOST; new items are zero when ZERO.
static void *grow_items(void *items, size_t *capacity, size_t need, size_t most, size_t size,
                        bool zero) {
  size_t was = *capacity;
  items = grow_room(items, capacity, need, first_capacity, most, size);
  if (zero) memset(static_cast<char *>(items) + was * size, 0, (*capacity - was) * size);
  return items;
}

struct name_table::node_block {
  name_node *nodes[block_entries];
  uint8_t met[block_entries];  // 1: the node was there before the entry
};

static size_t end_of(const name_table *t, uint32_t i) {
  return t->ends != nullptr ? t->ends[i] : static_cast<size_t>(t->wide_ends[i]);
}
// Entries lie back to back: a name begins 5 bytes after the NUL before it.
static size_t begin_of(const name_table *t, uint32_t i) {
  return i == 0 ? 0 : end_of(t, i - 1) + 5;
}
static uint8_t flags_of(const name_table *t, uint32_t i) { return t->data[end_of(t, i) + 1]; }
static uint32_t parent_of(const name_table *t, uint32_t i) {
  const uint8_t *p = t->data + end_of(t, i) + 2;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16;
}

static name_node *node_at(const name_table *t, uint32_t i) {
  const name_table::node_block *b = t->blocks[i / block_entries];
  return b != nullptr ? b->nodes[i % block_entries] : nullptr;
}
static bool met_at(const name_table *t, uint32_t i) {
  const name_table::node_block *b = t->blocks[i / block_entries];
  return b != nullptr && b->met[i % block_entries] != 0;
}
static void set_node(name_table *t, uint32_t i, name_node *node, bool met) {
  name_table::node_block *&b = t->blocks[i / block_entries];
  if (b == nullptr) b = static_cast<name_table::node_block *>(zeroed(1, sizeof *b));
  b->nodes[i % block_entries] = node;
  b->met[i % block_entries] = met;
}

// Builds the node record of NAME under PARENT (null: a root) at the top of
// the node arena and probes the node table for it.
static void **probe_record(index_ctx *ctx, const char *name, size_t length,
                           name_node *parent, uint8_t flags) {
  arena *a = &ctx->node_arena;
  arena_blank(a, node_record_size(length));
  auto *node = reinterpret_cast<name_node *>(arena_object_base(a));
  node->parent = parent ? parent : node;
  node->flags = flags;
  memcpy(node->name, name, length);
  node->name[length] = '\0';
  return hash_table_probe(&ctx->node_table, node);
}

// The node of NAME under PARENT (null: a root), found or made; *MET tells
// which.  A node made here takes FLAGS; one found keeps its own.
static name_node *merge_node(index_ctx *ctx, const char *name, size_t length,
                             name_node *parent, uint8_t flags, bool *met) {
  void **slot = probe_record(ctx, name, length, parent, flags);
  auto *node = reinterpret_cast<name_node *>(arena_object_base(&ctx->node_arena));
  if (!slot_vacant(slot)) {
    arena_release(&ctx->node_arena, node);
    *met = true;
    return static_cast<name_node *>(*slot);
  }
  arena_finish(&ctx->node_arena);
  hash_table_place(&ctx->node_table, node, slot);
  *met = false;
  return node;
}

// The node of NAME under PARENT if one is interned; nothing is added.
static name_node *find_node(index_ctx *ctx, const char *name, size_t length, name_node *parent) {
  void **slot = probe_record(ctx, name, length, parent, 0);
  arena_release(&ctx->node_arena, arena_object_base(&ctx->node_arena));
  return slot_vacant(slot) ? nullptr : static_cast<name_node *>(*slot);
}

namespace {

// Every node of the node table, while they are few: before the table is
// read that is the start directory's chain, and the names under it are
// then compared with these instead of being looked up, which would touch
// page after page of the table's slots for a top directory of many names.
struct known_nodes {
  static constexpr size_t most = 64;
  const name_node *items[most];
  size_t count = 0;
  bool complete = false;  // false: ask the node table

  known_nodes(index_ctx *ctx, const name_node *start) {
    if (start != nullptr) {
      for (const name_node *n = start;; n = n->parent) {
        if (count == most || hash_table_lookup(&ctx->node_table, n) != n) return;
        items[count++] = n;
        if (node_is_root(n)) break;
      }
    }
    complete = ctx->node_table.live_count == count;
  }
  void add(const name_node *n) {
    if (!complete) return;
    if (count == most)
      complete = false;
    else
      items[count++] = n;
  }
  name_node *find(const name_node *parent, const char *name, size_t length) const {
    for (size_t k = 0; k < count; k++) {
      const name_node *n = items[k];
      // strncmp stops at the node's NUL; NAME holds none in its LENGTH bytes.
      if (n->parent == parent && n != parent && strncmp(n->name, name, length) == 0 &&
          n->name[length] == '\0')
        return const_cast<name_node *>(n);
    }
    return nullptr;
  }
};

}  // namespace

db_fault parse_name_table(const uint8_t *data, size_t size, index_ctx *ctx, name_table *t,
                          const name_node *start) {
  const db_header &h = ctx->header;
  *t = name_table{};
  t->ctx = ctx;
  t->data = data;
  name_cursor c;
  if (!name_cursor_begin(&c, data, size, h)) return c.fault;
  // The arrays below grow with the entries read, so they are never larger
  // than what the file has shown it holds: the count is a claim, and bytes
  // of zeros would pass the cursor's bound.
  const size_t count = h.name_count;
  const bool wide = size > narrow_max;
  const size_t end_size = wide ? sizeof(uint64_t) : sizeof(uint32_t);
  void *ends = nullptr;
  size_t end_capacity = 0;
  size_t block_capacity = 0;
  const size_t block_count = count / block_entries + 1;
  t->entry_count = static_cast<uint32_t>(count);
  known_nodes known(ctx, start);

  name_entry e;
  while (name_cursor_next(&c, &e)) {
    const uint32_t i = e.index;
    if (i == end_capacity) {
      ends = grow_items(ends, &end_capacity, size_t{i} + 1, count, end_size, false);
      if (wide)
        t->wide_ends = static_cast<uint64_t *>(ends);
      else
        t->ends = static_cast<uint32_t *>(ends);
    }
    if (i / block_entries == block_capacity)
      t->blocks = static_cast<name_table::node_block **>(
          grow_items(t->blocks, &block_capacity, i / block_entries + 1, block_count,
                     sizeof(name_table::node_block *), true));
    const size_t nul = static_cast<size_t>(e.name - data) + e.length;
    if (t->ends != nullptr)
      t->ends[i] = static_cast<uint32_t>(nul);
    else
      t->wide_ends[i] = nul;

    // A root, or a name under a node that was there before: it may be one
    // of those nodes, whose flags the file then decides, entry by entry.
    const char *name = reinterpret_cast<const char *>(e.name);
    if (e.parent == i) {
      bool met;
      name_node *node = merge_node(ctx, name, e.length, nullptr, e.flags, &met);
      node->flags = e.flags;
      set_node(t, i, node, met);
      if (!met) known.add(node);
    } else if (met_at(t, e.parent)) {
      name_node *under = node_at(t, e.parent);
      name_node *node = known.complete ? known.find(under, name, e.length)
                                       : find_node(ctx, name, e.length, under);
      if (node != nullptr) {
        node->flags = e.flags;
        set_node(t, i, node, true);
      }
    }
  }
  if (c.fault.code != db_fault_code::none) {
    // Only the blocks made so far exist (the places were made zero).
    for (size_t b = 0; b < block_capacity; b++) free(t->blocks[b]);
    free(t->blocks);
    free(ends);
    *t = name_table{};
    return c.fault;
  }
  t->member_count = c.members;
  // Every block place that the table's readers and free_name_table use.
  if (block_capacity < block_count)
    t->blocks = static_cast<name_table::node_block **>(grow_items(
        t->blocks, &block_capacity, block_count, block_count, sizeof(name_table::node_block *),
        true));
  return c.fault;
}

// Entry I as the table holds it: from the places the walk kept, or through
// the name index, checked there.
static bool entry_of(name_table *t, uint32_t i, name_entry *e) {
  if (t->indexed) return index_entry(t->index, i, e, &t->fault);
  size_t begin = begin_of(t, i);
  e->name = t->data + begin;
  e->length = end_of(t, i) - begin;
  e->flags = flags_of(t, i);
  e->parent = parent_of(t, i);
  e->index = i;
  return true;
}

// Through the index: the entries of START's chain of directories get its
// nodes, and give them their flags, as the walk would: names are made
// relative to that chain, whose flags say where ".." leads back.  Each is
// found by its name under the entries of the one above (a table may hold
// one name under one parent more than once: one node, the last entry's
// flags); the first not in the table ends the chain's part in it.
static bool place_start_chain(name_table *t, const name_node *start) {
  if (start == nullptr) return true;
  grow_array<const name_node *> chain;
  for (const name_node *n = start;; n = n->parent) {
    chain.push(n);
    if (node_is_root(n)) break;
  }
  grow_array<uint32_t> parents, found;
  for (size_t c = chain.count; c-- > 0;) {
    const name_node *n = chain[c];
    const bool root = c + 1 == chain.count;
    const auto *name = reinterpret_cast<const uint8_t *>(n->name);
    found.clear();
    for (size_t k = 0; k < (root ? 1 : parents.count); k++) {
      uint32_t first, end;
      if (!index_find_dirs(t->index, name, strlen(n->name), !root, root ? 0 : parents[k],
                           &first, &end, &t->fault))
        return false;
      for (uint32_t r = first; r < end; r++) {
        uint32_t entry;
        name_entry e;
        if (!index_dir_at(t->index, r, &entry, &t->fault) || !entry_of(t, entry, &e))
          return false;
        if (root && e.parent != entry) continue;
        found.push(entry);
      }
    }
    if (found.count == 0) return true;
    auto *node = const_cast<name_node *>(n);
    uint32_t last = 0;
    for (size_t k = 0; k < found.count; k++) {
      set_node(t, found[k], node, true);
      if (found[k] > last) last = found[k];
    }
    name_entry e;
    if (!entry_of(t, last, &e)) return false;
    node->flags = e.flags;
    parents.clear();
    for (size_t k = 0; k < found.count; k++) parents.push(found[k]);
  }
  return true;
}

db_fault open_name_table(const uint8_t *file, size_t size, index_ctx *ctx, name_table *t,
                         const name_node *start) {
  const size_t offset = ctx->header.name_table_offset;
  const uint8_t *data = file + (offset < size ? offset : size);
  const size_t table_size = offset < size ? size - offset : 0;
  name_index_view v;
  db_fault fault;
  switch (open_name_index(file, size, ctx->header, &v, &fault)) {
    case name_index_status::absent: return parse_name_table(data, table_size, ctx, t, start);
    case name_index_status::damaged: *t = name_table{}; return fault;
    case name_index_status::ok: break;
  }
  *t = name_table{};
  t->ctx = ctx;
  t->data = data;
  t->indexed = true;
  t->index = v;
  t->entry_count = v.entry_count;
  t->member_count = v.member_count;
  t->blocks = static_cast<name_table::node_block **>(
      zeroed(t->entry_count / block_entries + 1, sizeof(name_table::node_block *)));
  if (!place_start_chain(t, start)) {
    fault = t->fault;
    free_name_table(t);
    return fault;
  }
  return {};
}

// Entry E's node under PARENT (null: a root), made now if it has none.
// Through the index no walk gave a node found here its flags: the entry
// gives them now, as the walk would have.
static name_node *make_node(name_table *t, const name_entry &e, name_node *parent) {
  bool met;
  name_node *node = merge_node(t->ctx, reinterpret_cast<const char *>(e.name), e.length, parent,
                               e.flags, &met);
  if (met && t->indexed) node->flags = e.flags;
  set_node(t, e.index, node, met && t->indexed);
  return node;
}

bool table_node_checked(name_table *t, uint32_t i, name_node **out) {
  if (name_node *n = node_at(t, i)) {
    *out = n;
    return true;
  }
  // The directories without a node, from I up; made top down.  A loop, not
  // recursion: a hostile table may be millions of levels deep.  After a
  // walk every root has its node; through the index a root may come last.
  grow_array<name_entry> pending;
  for (uint32_t at = i; node_at(t, at) == nullptr;) {
    name_entry e;
    if (!entry_of(t, at, &e)) return false;
    pending.push(e);
    if (e.parent == at) break;
    at = e.parent;
  }
  while (pending.count > 0) {
    const name_entry &e = pending[--pending.count];
    make_node(t, e, e.parent == e.index ? nullptr : node_at(t, e.parent));
  }
  *out = node_at(t, i);
  return true;
}

void refuse_table_fault(const name_table *t) {
  refuse_db_fault(t->fault, table_file_name(t->ctx));
}

name_node *table_node(name_table *t, uint32_t i) {
  name_node *node;
  if (!table_node_checked(t, i, &node)) refuse_table_fault(t);
  return node;
}

// The entry of member K, walking on from the member asked for last.
static uint32_t member_entry(name_table *t, uint32_t k) {
  if (k < t->next_member) t->next_member = t->next_entry = 0;
  uint32_t i = t->next_entry;
  for (; i < t->entry_count; i++) {
    if ((flags_of(t, i) & NODE_MEMBER) == 0) continue;
    if (t->next_member == k) break;
    t->next_member++;
  }
  if (i == t->entry_count) abort();  // K is below member_count, always
  t->next_member = k + 1;
  t->next_entry = i + 1;
  return i;
}

bool table_member_checked(name_table *t, uint32_t k, listed_name *out) {
  name_entry e;
  if (!t->indexed)
    entry_of(t, member_entry(t, k), &e);
  else if (!index_member_entry(t->index, k, &e, &t->fault))
    return false;
  const uint32_t i = e.index;
  if (name_node *node = node_at(t, i)) {
    *out = {node->parent, node->name, node};
    return true;
  }
  name_node *parent;
  if (!table_node_checked(t, e.parent, &parent)) return false;
  if (e.parent == i) {  // a root, now made
    *out = {parent->parent, parent->name, parent};
    return true;
  }
  *out = {parent, reinterpret_cast<const char *>(e.name), nullptr};
  return true;
}

listed_name table_member(name_table *t, uint32_t k) {
  listed_name name;
  if (!table_member_checked(t, k, &name)) refuse_table_fault(t);
  return name;
}

void free_name_table(name_table *t) {
  free(t->ends);
  free(t->wide_ends);
  if (t->blocks != nullptr)
    for (uint32_t b = 0; b <= t->entry_count / block_entries; b++) free(t->blocks[b]);
  free(t->blocks);
  *t = name_table{};
}

name_node **read_name_table(index_ctx *ctx) {
  size_t size;
  uint8_t *data;
  switch (read_to_end(read_from_stream, ctx->stream, {}, &data, &size)) {
    case read_status::done: break;
    case read_status::failed: fatal_error(errno, "can't read `%s'", table_file_name(ctx));
    case read_status::no_memory: memory_exhausted();
  }
  name_table t;
  db_fault fault = parse_name_table(data, size, ctx, &t);
  if (fault.code != db_fault_code::none) refuse_db_fault(fault, table_file_name(ctx));
  // Every entry in table order, each later one of a node giving it its flags.
  auto **list = static_cast<name_node **>(
      alloc_or_exit(checked_size(checked_add(t.member_count, 1), sizeof(name_node *))));
  size_t listed = 0;
  for (uint32_t i = 0; i < t.entry_count; i++) {
    name_node *node = node_at(&t, i);
    name_entry e;
    entry_of(&t, i, &e);
    if (node == nullptr) node = make_node(&t, e, node_at(&t, e.parent));
    node->flags = flags_of(&t, i);
    if (node->flags & NODE_MEMBER) list[listed++] = node;
  }
  list[listed] = nullptr;
  free_name_table(&t);
  free(data);
  return list;
}

// Finds the database, sets up the tables and the start directory.
static void locate_and_begin(const char *name, index_ctx *ctx, name_node **start) {
  ctx->file_name = locate_database(name);
  // The name searched for may be another; the message names OZ all the same.
  if (ctx->file_name == nullptr) fatal_error(errno, "can't locate `OZ'");
  init_arenas(ctx);
  init_tables(ctx);
  *start = get_cwd_node();
}

void open_located_database(const char *name, index_ctx *ctx, name_node **start,
                           mapped_file *file, name_table *table) {
  locate_and_begin(name, ctx, start);
  const char *path = ctx->file_name;
  if (open_database(path, ctx) == nullptr) fatal_error(errno, "can't open `%s'", path);
  if (!map_file(fileno(ctx->stream), path, file)) fatal_error(errno, "can't read `%s'", path);
  db_fault fault = open_name_table(file->data, file->size, ctx, table, *start);
  if (fault.code != db_fault_code::none) refuse_db_fault(fault, path);
}
