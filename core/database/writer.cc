#include "core/database/writer.h"

#include <cstring>
#include <unistd.h>

// Parent index: three bytes.
constexpr uint64_t max_entries = uint64_t{1} << 24;
// name_bytes_max: two bytes.
constexpr size_t max_name_bytes = 0xFFFF;

uint32_t written_hash(const name_node *n) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(n) >> 3);
}

static written_node *written_slot(name_table_plan *plan, const name_node *n) {
  return plan->written.find(written_hash(n), [n](const written_node &w) { return w.node == n; });
}
static const written_node *find_written(name_table_plan *plan, const name_node *n) {
  const written_node *w = written_slot(plan, n);
  return w->node != nullptr ? w : nullptr;
}

static bool add_entry(name_table_plan *plan, const name_node *n, uint8_t flags,
                      const char **problem) {
  if (plan->entries.count >= max_entries) {
    *problem = "more names than a file-name table can hold (16777216)";
    return false;
  }
  size_t bytes = strlen(n->name) + 1;
  if (bytes > max_name_bytes) {
    *problem = "a name is longer than a file-name table can hold (65534 bytes)";
    return false;
  }
  auto index = static_cast<uint32_t>(plan->entries.count);
  uint32_t parent = index;
  if (!node_is_root(n)) parent = find_written(plan, n->parent)->index;
  plan->entries.push({n, flags, parent});
  plan->bytes += bytes + 1 + 3;
  if (bytes > plan->name_bytes_max) plan->name_bytes_max = static_cast<uint32_t>(bytes);

  // A node written as a directory and again as a member keeps the first
  // entry as the parent of what lies below it.
  written_node *w = written_slot(plan, n);
  if (w->node == nullptr) plan->written.fill(w, {n, index});
  return true;
}

uint8_t table_flags(const name_node *n, bool member) {
  // Whatever else its flags say, a name with something below it is a
  // directory, and only the member entries list members.
  if (member) return static_cast<uint8_t>((n->flags & ~NODE_DIR) | NODE_MEMBER | NODE_FILE);
  return static_cast<uint8_t>((n->flags & ~(NODE_MEMBER | NODE_FILE)) | NODE_DIR);
}

bool plan_name_table(name_node *const *members, size_t count, name_table_plan *plan,
                     const char **problem) {
  plan->written.reset(32768);
  grow_array<const name_node *> chain;
  bool ok = true;
  for (size_t i = 0; ok && i < count; i++) {
    const name_node *m = members[i];
    // The directories not yet written, from the member up to the first
    // written one or the root, then written top down.
    chain.clear();
    for (const name_node *d = m; !node_is_root(d);) {
      d = d->parent;
      if (find_written(plan, d) != nullptr) break;
      chain.push(d);
    }
    for (size_t k = chain.count; ok && k-- > 0;)
      ok = add_entry(plan, chain[k], table_flags(chain[k], false), problem);
    if (!ok) break;
    ok = add_entry(plan, m, table_flags(m, true), problem);
    plan->file_count++;
  }
  plan->written.release();
  return ok;
}

db_header database_header(const name_table_plan &plan, uint32_t token_section_offset) {
  db_header h{};
  h.magic[0] = db_magic_0;
  h.magic[1] = db_magic_1;
  h.version = db_version;
  h.name_count = static_cast<uint32_t>(plan.entries.count);
  h.file_count = plan.file_count;
  h.token_section_offset = token_section_offset;
  h.name_table_offset = static_cast<uint32_t>(header_size());
  h.name_bytes_max = static_cast<uint16_t>(plan.name_bytes_max);
  return h;
}

void write_names(FILE *out, db_header *header, const name_table_plan &plan) {
  header_fields(out, io_write, header);
  for (size_t i = 0; i < plan.entries.count; i++) {
    const name_table_entry &e = plan.entries[i];
    fputs(e.node->name, out);
    putc_unlocked('\0', out);
    uint8_t flags = e.flags;
    uint32_t parent = e.parent;
    io_write(out, &flags, 1, io_int);
    io_write(out, &parent, 3, io_int);
  }
}

bool looks_like_database(int fd) {
  uint8_t magic[2];
  ssize_t n = pread(fd, magic, sizeof magic, 0);
  return n == 2 && magic[0] == db_magic_0 && magic[1] == db_magic_1;
}
