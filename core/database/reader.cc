// Reading the header and the file-name table.  The file comes from outside:
// every count, offset and index in it is checked before it is trusted, and a
// file that is cut short or inconsistent ends the program with a message that
// names it, never with a crash or a wild allocation.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/database/reader.h"
#include "core/database/locate.h"
#include "core/names/workdir.h"
#include "core/support/alloc.h"
#include "core/support/buffer.h"
#include "core/support/error.h"
#include "core/support/start_dir.h"

// Smallest table entry: an empty name's NUL, the flags byte, the parent index.
constexpr size_t min_entry_bytes = 1 + 1 + 3;

constexpr uint32_t parent_mask = 0xFFFFFF;

void read_header(index_ctx *ctx) {
  header_fields(ctx->stream, io_read, &ctx->header);
}

// Opens PATH and checks its header; the stream is left at the table.  Null
// (errno set) when the file cannot be opened.
static FILE *open_database(const char *path, index_ctx *ctx) {
  ctx->stream = open_from_start(path, "rb");
  if (ctx->stream == nullptr) return nullptr;
  ctx->file_name = path;  // every later message names the file
  read_header(ctx);
  // A directory opens but cannot be read; say why rather than "bad magic".
  if (ferror(ctx->stream)) fatal_error(errno, "can't read `%s'", path);
  const db_header &h = ctx->header;
  if (h.magic[0] != db_magic_0 || h.magic[1] != db_magic_1)
    fatal_error(0, "`%s' is not an OZ file! (bad magic #)", path);
  if (feof(ctx->stream) || ferror(ctx->stream))
    fatal_error(0, "`%s' is truncated: it ends inside its header", path);
  if (h.version != db_version)
    fatal_error(0, "`%s' is version %d, but I only grok version %d", path,
                h.version, db_version);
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

[[noreturn]] static void truncated(const index_ctx *ctx) {
  fatal_error(0, "`%s' is truncated: it ends inside the file-name table",
              table_file_name(ctx));
}

// Zeroed memory for COUNT items of SIZE bytes.  Pages that are never
// written cost nothing, which matters for the node slots: most entries never
// get a node.
static void *zeroed(size_t count, size_t size) {
  void *p = calloc(count ? count : 1, size);
  if (p != nullptr) return p;
  size_t bytes = checked_size(count ? count : 1, size);
  return memset(alloc_or_exit(bytes), 0, bytes);
}

// The node of NAME under PARENT (null: a root), found or made; *MET tells
// which.  A node made here takes FLAGS; one found keeps its own.
static name_node *merge_node(index_ctx *ctx, const char *name, size_t length,
                             name_node *parent, uint8_t flags, bool *met) {
  arena *a = &ctx->node_arena;
  arena_blank(a, node_record_size(length));
  auto *node = reinterpret_cast<name_node *>(arena_object_base(a));
  node->parent = parent ? parent : node;
  node->flags = flags;
  memcpy(node->name, name, length);
  node->name[length] = '\0';
  void **slot = hash_table_probe(&ctx->node_table, node);
  if (!slot_vacant(slot)) {
    arena_release(a, node);
    *met = true;
    return static_cast<name_node *>(*slot);
  }
  arena_finish(a);
  hash_table_place(&ctx->node_table, node, slot);
  *met = false;
  return node;
}

static uint32_t parent_of(const name_table *t, uint32_t i) { return t->links[i] & parent_mask; }
static uint8_t flags_of(const name_table *t, uint32_t i) {
  return static_cast<uint8_t>(t->links[i] >> 24);
}

void parse_name_table(const uint8_t *data, size_t size, index_ctx *ctx, name_table *t) {
  const db_header &h = ctx->header;
  const char *path = table_file_name(ctx);
  *t = name_table{};
  t->ctx = ctx;

  if (h.name_count > size / min_entry_bytes)
    fatal_error(0, "`%s' is truncated or corrupt: %lu names cannot fit in %ld bytes", path,
                static_cast<unsigned long>(h.name_count), static_cast<long>(size));
  // Every array below is bounded by the bytes the file really holds.
  size_t count = h.name_count;
  size_t member_room = h.file_count < count ? h.file_count : count;
  t->names = static_cast<const char **>(alloc_or_exit(checked_size(count ? count : 1, sizeof(char *))));
  t->links = static_cast<uint32_t *>(alloc_or_exit(checked_size(count ? count : 1, sizeof(uint32_t))));
  t->nodes = static_cast<name_node **>(zeroed(count, sizeof(name_node *)));
  t->met = static_cast<uint8_t *>(zeroed(count, 1));
  t->members = static_cast<uint32_t *>(
      alloc_or_exit(checked_size(member_room ? member_room : 1, sizeof(uint32_t))));
  t->entry_count = static_cast<uint32_t>(count);

  const size_t name_max = h.name_bytes_max;
  const uint8_t *p = data;
  const uint8_t *end = data + size;
  for (uint32_t i = 0; i < count; i++) {
    size_t available = static_cast<size_t>(end - p);
    size_t limit = available < name_max ? available : name_max;
    auto *nul = static_cast<const uint8_t *>(memchr(p, 0, limit));
    if (nul == nullptr) {
      // The byte after NAME_MAX bytes exists: the name is too long; else the
      // file ended first.
      if (available <= name_max) truncated(ctx);
      fatal_error(0, "`%s' is corrupt: name %lu is longer than %zu bytes", path,
                  static_cast<unsigned long>(i), name_max);
    }
    if (static_cast<size_t>(end - nul) < 1 + 1 + 3) truncated(ctx);
    uint8_t flags = nul[1];
    uint32_t parent = static_cast<uint32_t>(nul[2]) | static_cast<uint32_t>(nul[3]) << 8 |
                      static_cast<uint32_t>(nul[4]) << 16;
    if (parent > i)
      fatal_error(0, "`%s' is corrupt: name %lu has parent index %lu", path,
                  static_cast<unsigned long>(i), static_cast<unsigned long>(parent));
    const char *name = reinterpret_cast<const char *>(p);
    t->names[i] = name;
    t->links[i] = parent | static_cast<uint32_t>(flags) << 24;

    // A root, or a name under a node that was there before: it may be one
    // of those nodes, whose flags the file then decides, entry by entry.
    if (parent == i || t->met[parent]) {
      bool met;
      name_node *node = merge_node(ctx, name, static_cast<size_t>(nul - p),
                                   parent == i ? nullptr : t->nodes[parent], flags, &met);
      node->flags = flags;
      t->nodes[i] = node;
      t->met[i] = met;
    }

    if (flags & NODE_MEMBER) {
      if (t->member_count == h.file_count)
        fatal_error(0, "`%s' is corrupt: more than %lu member files", path,
                    static_cast<unsigned long>(h.file_count));
      t->members[t->member_count++] = i;
    }
    p = nul + 5;
  }
}

name_node *table_node(name_table *t, uint32_t i) {
  if (t->nodes[i] != nullptr) return t->nodes[i];
  // The directories without a node, from I up; made top down.  A loop, not
  // recursion: a hostile table may be millions of levels deep.
  grow_array<uint32_t> pending;
  uint32_t at = i;
  while (t->nodes[at] == nullptr) {
    pending.push(at);
    at = parent_of(t, at);  // roots all have nodes: never its own parent here
  }
  while (pending.count > 0) {
    uint32_t e = pending[--pending.count];
    bool met;
    t->nodes[e] = merge_node(t->ctx, t->names[e], strlen(t->names[e]),
                             t->nodes[parent_of(t, e)], flags_of(t, e), &met);
  }
  return t->nodes[i];
}

listed_name table_member(name_table *t, uint32_t k) {
  uint32_t i = t->members[k];
  name_node *node = t->nodes[i];
  if (node != nullptr) return {node->parent, node->name, node};
  return {table_node(t, parent_of(t, i)), t->names[i], nullptr};
}

void free_name_table(name_table *t) {
  free(t->names);
  free(t->links);
  free(t->nodes);
  free(t->met);
  free(t->members);
  *t = name_table{};
}

// Reads what STREAM holds from where it stands to its end.
static uint8_t *read_rest(FILE *stream, size_t *size) {
  size_t capacity = 1 << 16, length = 0;
  auto *data = static_cast<uint8_t *>(alloc_or_exit(capacity));
  for (;;) {
    if (length == capacity) {
      capacity = checked_size(capacity, 2);
      data = static_cast<uint8_t *>(realloc_or_exit(data, capacity));
    }
    size_t n = fread(data + length, 1, capacity - length, stream);
    length += n;
    if (n == 0) break;
  }
  *size = length;
  return data;
}

name_node **read_name_table(index_ctx *ctx) {
  size_t size;
  uint8_t *data = read_rest(ctx->stream, &size);
  if (ferror(ctx->stream)) fatal_error(errno, "can't read `%s'", table_file_name(ctx));
  name_table t;
  parse_name_table(data, size, ctx, &t);
  // Every entry in table order, each later one of a node giving it its flags.
  for (uint32_t i = 0; i < t.entry_count; i++) {
    if (t.nodes[i] != nullptr) {
      t.nodes[i]->flags = flags_of(&t, i);
      continue;
    }
    bool met;
    name_node *node = merge_node(ctx, t.names[i], strlen(t.names[i]),
                                 t.nodes[parent_of(&t, i)], flags_of(&t, i), &met);
    node->flags = flags_of(&t, i);
    t.nodes[i] = node;
  }
  auto **list = static_cast<name_node **>(
      alloc_or_exit(checked_size(checked_add(t.member_count, 1), sizeof(name_node *))));
  for (uint32_t k = 0; k < t.member_count; k++) list[k] = t.nodes[t.members[k]];
  list[t.member_count] = nullptr;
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

name_node **read_located_database(const char *name, index_ctx *ctx, name_node **start) {
  locate_and_begin(name, ctx, start);
  return read_database(ctx->file_name, ctx);
}

void open_located_database(const char *name, index_ctx *ctx, name_node **start,
                           mapped_file *file, name_table *table) {
  locate_and_begin(name, ctx, start);
  const char *path = ctx->file_name;
  if (open_database(path, ctx) == nullptr) fatal_error(errno, "can't open `%s'", path);
  if (!map_file(fileno(ctx->stream), path, file)) fatal_error(errno, "can't read `%s'", path);
  size_t offset = ctx->header.name_table_offset;
  size_t size = offset < file->size ? file->size - offset : 0;
  parse_name_table(file->data + (offset < file->size ? offset : 0), size, ctx, table);
}
