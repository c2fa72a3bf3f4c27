#include "core/database/name_index.h"

#include <algorithm>
#include <cstring>

#include "core/database/token_section.h"
#include "core/database/writer.h"
#include "core/support/alloc.h"
#include "core/support/buffer.h"

static bool fail(db_fault *fault, db_fault_code code, uint64_t entry = 0, uint64_t value = 0) {
  *fault = {code, entry, value};
  return false;
}

name_index_status open_name_index(const uint8_t *file, size_t size, const db_header &h,
                                  name_index_view *v, db_fault *fault) {
  *v = name_index_view{};
  const uint64_t at = h.name_index_offset;
  if (at == 0 || at > size || size - at < sizeof name_index_signature ||
      memcmp(file + at, name_index_signature, sizeof name_index_signature) != 0)
    return name_index_status::absent;
  const uint8_t *s = file + at;
  const uint64_t left = size - at;
  if (left < 12) return fail(fault, db_fault_code::index_cut), name_index_status::damaged;
  // A later layout is one this reader does not know: the walk reads the
  // table as it always has.
  if (load_u32(s + 8) != name_index_version) return name_index_status::absent;
  if (left < name_index_header_bytes)
    return fail(fault, db_fault_code::index_cut), name_index_status::damaged;
  const uint64_t header = load_u32(s + 12);
  const uint32_t entries = load_u32(s + 16), members = load_u32(s + 20), dirs = load_u32(s + 24);
  if (header < name_index_header_bytes || entries != h.name_count || members != h.file_count ||
      uint64_t{members} + dirs != entries)
    return fail(fault, db_fault_code::index_counts), name_index_status::damaged;
  const uint64_t bytes = header + 4 * (uint64_t{entries} + 1) + 12 * uint64_t{members} +
                         12 * uint64_t{dirs};
  if (bytes > left) return fail(fault, db_fault_code::index_cut), name_index_status::damaged;
  const uint8_t *p = s + header;
  v->offsets = p;
  v->members = v->offsets + 4 * (uint64_t{entries} + 1);
  v->dirs = v->members + 4 * uint64_t{members};
  v->dir_ranges = v->dirs + 4 * uint64_t{dirs};
  v->tree = v->dir_ranges + 8 * uint64_t{dirs};
  v->by_end = v->tree + 4 * uint64_t{members};
  v->entry_count = entries;
  v->member_count = members;
  v->dir_count = dirs;
  v->name_max = h.name_bytes_max;
  const uint64_t table_at = h.name_table_offset;
  v->table = file + (table_at < size ? table_at : size);
  v->table_size = table_at < size ? size - table_at : 0;
  // The entries begin at the table's first byte and end inside the file.
  if (load_u32(v->offsets) != 0 || load_u32(v->offsets + 4 * uint64_t{entries}) > v->table_size)
    return fail(fault, db_fault_code::index_counts), name_index_status::damaged;
  return name_index_status::ok;
}

bool index_entry(const name_index_view &v, uint32_t i, name_entry *e, db_fault *fault) {
  if (i >= v.entry_count) return fail(fault, db_fault_code::index_entry, i);
  const uint64_t begin = load_u32(v.offsets + 4 * uint64_t{i});
  const uint64_t end = load_u32(v.offsets + 4 * (uint64_t{i} + 1));
  // The name, its NUL, the flags byte and 3 bytes of parent, all inside
  // the table; entries before begin at a NUL's place too (on an entry's
  // start, not inside a name).
  if (begin >= end || end > v.table_size || end - begin < min_name_entry_bytes ||
      (i > 0 && (begin < min_name_entry_bytes || v.table[begin - 5] != 0)))
    return fail(fault, db_fault_code::index_entry, i);
  const uint8_t *name = v.table + begin;
  const size_t length = static_cast<size_t>(end - begin - 5);
  if (name[length] != 0 || memchr(name, 0, length) != nullptr)
    return fail(fault, db_fault_code::index_entry, i);
  if (length + 1 > v.name_max) return fail(fault, db_fault_code::name_too_long, i, v.name_max);
  const uint8_t *tail = name + length;
  e->name = name;
  e->length = length;
  e->flags = tail[1];
  e->parent = static_cast<uint32_t>(tail[2]) | static_cast<uint32_t>(tail[3]) << 8 |
              static_cast<uint32_t>(tail[4]) << 16;
  e->index = i;
  db_fault_code wrong = check_name_entry(name, length, i, e->parent);
  if (wrong != db_fault_code::none)
    return fail(fault, wrong, i, wrong == db_fault_code::parent_later ? e->parent : 0);
  return true;
}

bool index_member_entry(const name_index_view &v, uint32_t k, name_entry *n, db_fault *fault) {
  if (k >= v.member_count) return fail(fault, db_fault_code::index_member, k);
  const uint32_t e = load_u32(v.members + 4 * uint64_t{k});
  // Members come in table order: each entry after the one before.
  if (e >= v.entry_count || (k > 0 && load_u32(v.members + 4 * (uint64_t{k} - 1)) >= e) ||
      (k + 1 < v.member_count && load_u32(v.members + 4 * (uint64_t{k} + 1)) <= e))
    return fail(fault, db_fault_code::index_member, k);
  if (!index_entry(v, e, n, fault)) return false;
  if ((n->flags & NODE_MEMBER) == 0) return fail(fault, db_fault_code::index_member, k);
  return true;
}

bool index_dir_at(const name_index_view &v, uint32_t r, uint32_t *entry, db_fault *fault) {
  if (r >= v.dir_count) return fail(fault, db_fault_code::index_order, r);
  *entry = load_u32(v.dirs + 4 * uint64_t{r});
  return true;
}

// Orders the dirs block: name bytes as unsigned, a name before every longer
// one that begins with it, then the parent index as stored, then (for the
// entries of one name under one parent, which a table may hold) the entry.
static int compare_dir(const name_entry &e, const uint8_t *name, size_t length, uint32_t parent) {
  size_t common = e.length < length ? e.length : length;
  int c = common == 0 ? 0 : memcmp(e.name, name, common);
  if (c != 0) return c;
  if (e.length != length) return e.length < length ? -1 : 1;
  return e.parent < parent ? -1 : e.parent > parent ? 1 : 0;
}

// Place R's entry of the dirs block, checked: no member, and after the
// place before it.
static bool dir_entry(const name_index_view &v, uint32_t r, name_entry *e, db_fault *fault) {
  uint32_t entry;
  if (!index_dir_at(v, r, &entry, fault) || !index_entry(v, entry, e, fault)) return false;
  if (e->flags & NODE_MEMBER) return fail(fault, db_fault_code::index_order, r);
  return true;
}
static bool dir_after(const name_index_view &v, uint32_t r, const name_entry &e, db_fault *fault) {
  if (r == 0) return true;
  name_entry before;
  if (!dir_entry(v, r - 1, &before, fault)) return false;
  int c = compare_dir(before, e.name, e.length, e.parent);
  if (c > 0 || (c == 0 && before.index >= e.index)) return fail(fault, db_fault_code::index_order, r);
  return true;
}

bool index_find_dirs(const name_index_view &v, const uint8_t *name, size_t length,
                     bool parent_known, uint32_t parent, uint32_t *first, uint32_t *end,
                     db_fault *fault) {
  // The first place not before (NAME, PARENT or 0), each probe shown in
  // order with the places on both sides of it, so that the search ends
  // where the key belongs with the order shown there.
  uint32_t low = 0, high = v.dir_count;
  const uint32_t key_parent = parent_known ? parent : 0;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    name_entry e, next;
    if (!dir_entry(v, mid, &e, fault) || !dir_after(v, mid, e, fault)) return false;
    if (mid + 1 < v.dir_count &&
        (!dir_entry(v, mid + 1, &next, fault) || !dir_after(v, mid + 1, next, fault)))
      return false;
    if (compare_dir(e, name, length, key_parent) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  uint32_t r = low;
  for (; r < v.dir_count; r++) {
    name_entry e;
    if (!dir_entry(v, r, &e, fault) || !dir_after(v, r, e, fault)) return false;
    if (e.length != length || (length != 0 && memcmp(e.name, name, length) != 0)) break;
    if (parent_known && e.parent != parent) break;
  }
  *first = low;
  *end = r;
  return true;
}

bool index_dir_members(const name_index_view &v, uint32_t r, uint32_t *first, uint32_t *end,
                       db_fault *fault) {
  if (r >= v.dir_count) return fail(fault, db_fault_code::index_order, r);
  const uint8_t *p = v.dir_ranges + 8 * uint64_t{r};
  *first = load_u32(p);
  *end = load_u32(p + 4);
  if (*first > *end || *end > v.member_count) return fail(fault, db_fault_code::index_order, r);
  return true;
}

bool index_tree_member(const name_index_view &v, uint32_t p, uint32_t *member, db_fault *fault) {
  if (p >= v.member_count) return fail(fault, db_fault_code::index_order, p);
  *member = load_u32(v.tree + 4 * uint64_t{p});
  if (*member >= v.member_count) return fail(fault, db_fault_code::index_order, p);
  return true;
}

// -1, 0 or 1 as the bytes of A read backwards come before, are or come
// after those of B read backwards; shorter first on a common tail.
static int compare_reversed(const uint8_t *a, size_t al, const uint8_t *b, size_t bl) {
  size_t n = al < bl ? al : bl;
  for (size_t i = 1; i <= n; i++) {
    uint8_t x = a[al - i], y = b[bl - i];
    if (x != y) return x < y ? -1 : 1;
  }
  return al == bl ? 0 : al < bl ? -1 : 1;
}

// The member at place P of the by-end block, and its own name.
static bool end_member(const name_index_view &v, uint32_t p, uint32_t *member, name_entry *e,
                       db_fault *fault) {
  *member = load_u32(v.by_end + 4 * uint64_t{p});
  if (*member >= v.member_count) return fail(fault, db_fault_code::index_order, p);
  return index_member_entry(v, *member, e, fault);
}
// Strictly after the place before it: by the name reversed, then by member.
static bool end_after(const name_index_view &v, uint32_t p, uint32_t member, const name_entry &e,
                      db_fault *fault) {
  if (p == 0) return true;
  uint32_t before_member;
  name_entry before;
  if (!end_member(v, p - 1, &before_member, &before, fault)) return false;
  int c = compare_reversed(before.name, before.length, e.name, e.length);
  if (c > 0 || (c == 0 && before_member >= member))
    return fail(fault, db_fault_code::index_order, p);
  return true;
}

bool index_mark_ending(const name_index_view &v, const uint8_t *tail, size_t length,
                       uint64_t *marks, db_fault *fault) {
  // The first place whose name, read backwards, is not before TAIL's (each
  // probe shown in order with both its neighbours); from there on every
  // name that ends with TAIL, each shown in order.
  uint32_t low = 0, high = v.member_count;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2, member, next_member;
    name_entry e, next;
    if (!end_member(v, mid, &member, &e, fault) || !end_after(v, mid, member, e, fault))
      return false;
    if (mid + 1 < v.member_count && (!end_member(v, mid + 1, &next_member, &next, fault) ||
                                     !end_after(v, mid + 1, next_member, next, fault)))
      return false;
    if (compare_reversed(e.name, e.length, tail, length) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  for (uint32_t p = low; p < v.member_count; p++) {
    uint32_t member;
    name_entry e;
    if (!end_member(v, p, &member, &e, fault) || !end_after(v, p, member, e, fault)) return false;
    if (e.length < length || memcmp(e.name + e.length - length, tail, length) != 0) break;
    marks[member / 64] |= uint64_t{1} << (member % 64);
  }
  return true;
}

uint64_t name_index_size(const name_table_plan &plan) {
  const uint64_t entries = plan.entries.count, members = plan.file_count;
  // The index places every member under the directory entries above it.
  // A member entry that another entry lies under (a file that became a
  // directory while the tree was walked) is no directory of the index: the
  // table is then left to the walk.
  for (uint64_t i = 0; i < entries; i++) {
    const uint32_t parent = plan.entries[i].parent;
    if (parent != i && (plan.entries[parent].flags & NODE_MEMBER)) return 0;
  }
  const uint64_t size = name_index_header_bytes + 4 * (entries + 1) + 12 * members +
                        12 * (entries - members);
  // The token section after it must begin within 4 GiB.
  if (static_cast<uint64_t>(header_size()) + plan.bytes + size > UINT32_MAX) return 0;
  return size;
}

namespace {
// Entry I's name as the plan gives it.
struct plan_names {
  const name_table_plan &plan;
  const char *name(uint32_t i) const { return plan.entries[i].node->name; }
  uint32_t parent(uint32_t i) const { return plan.entries[i].parent; }
  bool root(uint32_t i) const { return plan.entries[i].parent == i; }
};
}  // namespace

void write_name_index(FILE *out, const name_table_plan &plan) {
  const uint32_t entries = static_cast<uint32_t>(plan.entries.count);
  const uint32_t members = plan.file_count;
  const uint32_t dirs = entries - members;
  const plan_names names{plan};
  grow_array<uint32_t> member_entry, dir_entry, dir_place, tree, by_end;
  dir_place.reserve(entries);
  for (uint32_t i = 0; i < entries; i++) {
    dir_place.push(UINT32_MAX);
    if (plan.entries[i].flags & NODE_MEMBER)
      member_entry.push(i);
    else
      dir_entry.push(i);
  }
  std::sort(dir_entry.items, dir_entry.items + dir_entry.count, [&](uint32_t a, uint32_t b) {
    int c = strcmp(names.name(a), names.name(b));
    if (c != 0) return c < 0;
    return names.parent(a) != names.parent(b) ? names.parent(a) < names.parent(b) : a < b;
  });
  for (uint32_t r = 0; r < dirs; r++) dir_place[dir_entry[r]] = r;

  // Every member's absolute name, so that the members below a directory
  // come together: they are the names that begin with the directory's.
  text_buffer paths;
  paths.clear();
  grow_array<size_t> path_at;
  grow_array<uint32_t> chain;
  for (uint32_t k = 0; k < members; k++) {
    path_at.push(paths.length);
    chain.count = 0;
    for (uint32_t i = member_entry[k];; i = names.parent(i)) {
      chain.push(i);
      if (names.root(i)) break;
    }
    for (size_t c = chain.count; c-- > 0;) {
      paths.append(names.name(chain[c]));
      if (c != 0 && !names.root(chain[c])) paths.append('/');  // a root's text ends in one
    }
    paths.append('\0');
    tree.push(k);
    by_end.push(k);
  }
  const char *text = paths.data;
  std::sort(tree.items, tree.items + tree.count, [&](uint32_t a, uint32_t b) {
    int c = strcmp(text + path_at[a], text + path_at[b]);
    return c != 0 ? c < 0 : a < b;
  });
  std::sort(by_end.items, by_end.items + by_end.count, [&](uint32_t a, uint32_t b) {
    const char *x = names.name(member_entry[a]), *y = names.name(member_entry[b]);
    int c = compare_reversed(reinterpret_cast<const uint8_t *>(x), strlen(x),
                             reinterpret_cast<const uint8_t *>(y), strlen(y));
    return c != 0 ? c < 0 : a < b;
  });
  // Each directory's members: the run of the tree block below it.
  grow_array<uint32_t> first, end;
  for (uint32_t r = 0; r < dirs; r++) {
    first.push(0);
    end.push(0);
  }
  for (uint32_t p = 0; p < members; p++) {
    for (uint32_t i = names.parent(member_entry[tree[p]]);; i = names.parent(i)) {
      uint32_t r = dir_place[i];
      if (end[r] == 0) first[r] = p;
      end[r] = p + 1;
      if (names.root(i)) break;
    }
  }

  uint8_t head[name_index_header_bytes] = {};
  memcpy(head, name_index_signature, sizeof name_index_signature);
  store_u32(head + 8, name_index_version);
  store_u32(head + 12, name_index_header_bytes);
  store_u32(head + 16, entries);
  store_u32(head + 20, members);
  store_u32(head + 24, dirs);
  fwrite(head, 1, sizeof head, out);
  auto put = [out](uint32_t value) {
    uint8_t b[4];
    store_u32(b, value);
    fwrite(b, 1, 4, out);
  };
  uint32_t offset = 0;
  for (uint32_t i = 0; i < entries; i++) {
    put(offset);
    offset += static_cast<uint32_t>(strlen(names.name(i)) + 5);
  }
  put(offset);
  for (uint32_t k = 0; k < members; k++) put(member_entry[k]);
  for (uint32_t r = 0; r < dirs; r++) put(dir_entry[r]);
  for (uint32_t r = 0; r < dirs; r++) {
    put(first[r]);
    put(end[r]);
  }
  for (uint32_t p = 0; p < members; p++) put(tree[p]);
  for (uint32_t p = 0; p < members; p++) put(by_end[p]);
}
