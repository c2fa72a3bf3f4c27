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

static inline int next_byte(FILE *stream) { return getc_unlocked(stream); }

// Smallest table entry: an empty name's NUL, the flags byte, the parent index.
constexpr size_t min_entry_bytes = 1 + 1 + 3;

void read_header(index_ctx *ctx) {
  header_fields(ctx->stream, io_read, &ctx->header);
}

// Bytes from OFFSET to the end of the stream, or -1 when it cannot be told.
static long bytes_after(FILE *stream, long offset) {
  long here = ftell(stream);
  if (here < 0 || fseek(stream, 0, SEEK_END) != 0) return -1;
  long end = ftell(stream);
  fseek(stream, here, SEEK_SET);
  if (end < 0) return -1;
  return end > offset ? end - offset : 0;
}

name_node **try_read_database(const char *path, index_ctx *ctx) {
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
  return read_name_table(ctx);
}

name_node **read_database(const char *path, index_ctx *ctx) {
  name_node **members = try_read_database(path, ctx);
  if (members == nullptr) fatal_error(errno, "can't open `%s'", path);
  return members;
}

[[noreturn]] static void truncated(const index_ctx *ctx) {
  fatal_error(0, "`%s' is truncated: it ends inside the file-name table",
              ctx->file_name);
}

name_node **read_name_table(index_ctx *ctx) {
  FILE *stream = ctx->stream;
  const db_header &h = ctx->header;
  const char *path = ctx->file_name ? ctx->file_name : "?";
  arena *a = &ctx->node_arena;
  hash_table *t = &ctx->node_table;

  long available = bytes_after(stream, static_cast<long>(h.name_table_offset));
  if (available >= 0 &&
      h.name_count > static_cast<unsigned long>(available) / min_entry_bytes)
    fatal_error(0, "`%s' is truncated or corrupt: %lu names cannot fit in %ld bytes", path,
                static_cast<unsigned long>(h.name_count), available);

  // Sizes follow what the file really holds, not what its header claims.
  grow_array<name_node *> by_index;
  grow_array<name_node *> members;
  if (available >= 0) by_index.reserve(h.name_count);
  const size_t name_max = h.name_bytes_max;

  for (uint32_t i = 0; i < h.name_count; i++) {
    arena_blank(a, offsetof(name_node, name));
    if (arena_room(a) < name_max) arena_make_room(a, name_max);
    for (size_t length = 0;; length++) {
      int c = next_byte(stream);
      if (c == EOF) truncated(ctx);
      if (length == name_max)
        fatal_error(0, "`%s' is corrupt: name %lu is longer than %zu bytes",
                    path, static_cast<unsigned long>(i), name_max);
      arena_grow_byte_fast(a, static_cast<char>(c));
      if (c == 0) break;
    }
    auto *node = static_cast<name_node *>(arena_finish(a));

    uint8_t flags;
    uint32_t parent_index;
    io_read(stream, &flags, 1, io_int);
    io_read(stream, &parent_index, 3, io_int);
    if (feof(stream)) truncated(ctx);
    node->flags = flags;
    if (parent_index > i)
      fatal_error(0, "`%s' is corrupt: name %lu has parent index %lu", path,
                  static_cast<unsigned long>(i),
                  static_cast<unsigned long>(parent_index));
    node->parent = parent_index == i ? node : by_index[parent_index];

    void **slot = hash_table_probe(t, node);
    if (slot_vacant(slot)) {
      hash_table_place(t, node, slot);
    } else {
      arena_release(a, node);
      node = static_cast<name_node *>(*slot);
      node->flags = flags;
    }
    by_index.push(node);

    if (node->flags & NODE_MEMBER) {
      if (members.count == h.file_count)
        fatal_error(0, "`%s' is corrupt: more than %lu member files", path,
                    static_cast<unsigned long>(h.file_count));
      members.push(node);
    }
  }
  if (ferror(stream)) fatal_error(errno, "can't read `%s'", path);

  auto **list = static_cast<name_node **>(
      alloc_or_exit(checked_size(checked_add(members.count, 1), sizeof(name_node *))));
  if (members.count) memcpy(list, members.items, members.count * sizeof(name_node *));
  list[members.count] = nullptr;
  return list;
}

name_node **read_located_database(const char *name, index_ctx *ctx, name_node **start) {
  ctx->file_name = locate_database(name);
  // The name searched for may be another; the message names OZ all the same.
  if (ctx->file_name == nullptr) fatal_error(errno, "can't locate `OZ'");
  init_arenas(ctx);
  init_tables(ctx);
  *start = get_cwd_node();
  return read_database(ctx->file_name, ctx);
}
