#include "core/names/walker.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <new>

#include "core/database/index_ctx.h"
#include "core/names/workdir.h"
#include "core/scanners/scanners.h"
#include "core/support/alloc.h"
#include "core/support/error.h"

// ---- Language lists -------------------------------------------------------

constinit walker_state the_walker;

static void free_other_names(flat_table<by_identity_policy<other_names *>> *others) {
  for (size_t i = 0; i < others->size(); i++) {
    if (other_names *o = others->slots[i].value) {
      o->~other_names();
      free(o);
    }
  }
  others->release();
}

walker_state::~walker_state() { free_other_names(&others); }

void reset_walker() {
  clear_language_lists();
  the_walker.first_unread = nullptr;
  the_walker.skipped.release();
  free_other_names(&the_walker.others);
  the_walker.every_name = false;
  the_walker.file_met_again = false;
}

static void append_langs(language_list *list, char *text) {
  char **pieces = split_path(text, white_space);
  size_t added = 0;
  while (pieces[added] != nullptr) added++;
  size_t count = checked_add(list->count, added);
  list->names = static_cast<char **>(realloc_or_exit(
      list->names, checked_size(checked_add(count, 1), sizeof(char *))));
  memcpy(list->names + list->count, pieces, added * sizeof(char *));
  list->count = count;
  list->names[count] = nullptr;
  free(pieces);
}

void add_include_langs(char *text) {
  if (the_walker.exclude_list.names != nullptr)
    fatal_error(0, "can't mix --include and --exclude options");
  append_langs(&the_walker.include_list, text);
}

void add_exclude_langs(char *text) {
  if (the_walker.include_list.names != nullptr)
    fatal_error(0, "can't mix --include and --exclude options");
  append_langs(&the_walker.exclude_list, text);
}

static bool listed(const language_list &list, const char *name) {
  for (size_t i = 0; i < list.count; i++)
    if (strcmp(list.names[i], name) == 0) return true;
  return false;
}

int language_selected(const char *name) {
  const walker_state &w = the_walker;
  if (w.exclude_list.names != nullptr) return !listed(w.exclude_list, name);
  if (w.include_list.names != nullptr) return listed(w.include_list, name);
  return 1;
}

void clear_language_lists() {
  free(the_walker.include_list.names);
  free(the_walker.exclude_list.names);
  the_walker.include_list = the_walker.exclude_list = language_list{};
}

// ---- Pruning --------------------------------------------------------------

void prune_names(char *text, name_node *base) {
  char **pieces = split_path(text, white_space);
  for (char **p = pieces; *p != nullptr; p++) {
    name_node *n = parse_path(*p, base);
    if (n != nullptr) n->flags |= NODE_PRUNED;
  }
  free(pieces);
}

// ---- Files never indexed --------------------------------------------------

void skip_identity(const struct stat *st) {
  the_walker.skipped.push({st->st_dev, st->st_ino});
}

static bool is_skipped(const struct stat &st) {
  const grow_array<file_identity> &skipped = the_walker.skipped;
  for (size_t i = 0; i < skipped.count; i++)
    if (skipped[i].device == st.st_dev && skipped[i].inode == st.st_ino) return true;
  return false;
}

// ---- Walking --------------------------------------------------------------

static const char *kind_word(int kind) {
  return kind == NODE_FILE ? "file" : "directory";
}

// True when A is N or one of N's ancestors.
static bool is_self_or_ancestor(const name_node *a, const name_node *n) {
  for (;; n = n->parent) {
    if (n == a) return true;
    if (node_is_root(n)) return false;
  }
}

// Walks N as walk_entry does, with what N's directory entry said of it.
static void walk_hinted(name_node *n, ptr_vector *collector,
                        const entry_hint &hint) {
  struct stat st;
  int probed = probe_entry(n, hint, &st);
  int kind = probed & NODE_KIND;
  if (kind == 0) return;

  int old_kind = n->flags & NODE_KIND;
  if (old_kind != 0 && old_kind != kind) {
    name_buffer b;
    report_error(0, 0, "notice: `%s' was a %s, but is now a %s!",
                 absolute_name(&b, n), kind_word(old_kind), kind_word(kind));
  }
  // The probe also tells whether ".." leads out of N to its parent in the
  // tree (NODE_BARRIER when it does not); that is as fresh as the kind.
  n->flags = static_cast<uint8_t>(
      (n->flags & ~(NODE_BARRIER | NODE_KIND)) | probed);

  if (kind == NODE_DIR) {
    // A directory is read the first time its identity is met, under
    // whatever name leads there: a link up to a directory above the operand
    // leads to one that was never read, and it is read through the link.
    name_node *earlier = register_identity(n, &st);
    if (earlier != nullptr) {
      // A link back to N itself or to a directory above it: moving that
      // directory's children under N would make N its own ancestor, and
      // reading it again would never end.  The directory is walked already,
      // or is being walked, through its first name.
      if (!is_self_or_ancestor(earlier, n)) adopt_children(n, earlier);
      return;
    }
    if (collector != nullptr)
      ptr_vector_push(collector, n);
    else
      walk_directory(n);
  } else if (!is_skipped(st)) {
    add_member(n, &st);
  }
}

void walk_entry(name_node *n, ptr_vector *collector) {
  walk_hinted(n, collector, entry_hint{DT_UNKNOWN, 0});
}

// What the entry tells of itself; systems whose entries carry no type say
// nothing, and every entry is then asked in full.
static entry_hint hint_of(const struct dirent *entry) {
#if defined(_DIRENT_HAVE_D_TYPE) || defined(DT_DIR)
  return entry_hint{entry->d_type, entry->d_ino};
#else
  return entry_hint{DT_UNKNOWN, entry->d_ino};
#endif
}

// Closes the directory stream however the reading ends.
struct dir_stream {
  DIR *d;
  explicit dir_stream(DIR *stream) : d(stream) {}
  ~dir_stream() {
    if (d != nullptr) closedir(d);
  }
  dir_stream(const dir_stream &) = delete;
  dir_stream &operator=(const dir_stream &) = delete;
};

static void note_unread(const name_node *dir) {
  if (the_walker.first_unread == nullptr) the_walker.first_unread = dir;
}

// Reads DIR: its files become members at once, its subdirectories are
// collected and come back to be read after it, in the order met.  Null when
// DIR cannot be entered or opened (reported) or has no subdirectories.
static ptr_vector *read_directory(name_node *dir) {
  if (!chdir_to_node(dir)) {
    note_unread(dir);
    return nullptr;
  }
  ptr_vector *subdirs;
  {
    dir_stream stream(opendir("."));
    if (stream.d == nullptr) {
      int errnum = errno;
      name_buffer b;
      char *here = current_dir_text();
      report_error(0, errnum, "can't read directory `%s' (`.' from `%s')",
                   absolute_name(&b, dir), here ? here : "?");
      free(here);
      note_unread(dir);
      return nullptr;
    }
    subdirs = ptr_vector_new(32);
    for (;;) {
      errno = 0;
      struct dirent *entry = readdir(stream.d);
      if (entry == nullptr) {
        // An error part way through loses the rest of the directory; say so
        // rather than pass a partial listing off as the whole.
        if (errno != 0) {
          int errnum = errno;
          name_buffer b;
          report_error(0, errnum, "can't read directory `%s'",
                       absolute_name(&b, dir));
          note_unread(dir);
        }
        break;
      }
      const char *name = entry->d_name;
      if (name[0] == '.' &&
          (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        continue;
      name_node *n = intern_name(name, dir);
      if (n->flags & NODE_PRUNED) continue;
      walk_hinted(n, subdirs, hint_of(entry));
      if (the_walker.entry_walked != nullptr)
        the_walker.entry_walked(the_index.member_table.live_count);
      // Probing the entry may have moved out of DIR (a failed move is
      // reported and leaves us elsewhere); the stream reads on regardless,
      // and the next probe moves back.
    }
  }
  if (subdirs->count == 0) {
    ptr_vector_free(subdirs);
    return nullptr;
  }
  ptr_vector_trim(subdirs);
  return subdirs;
}

// The directories still to read, one level of the tree per entry: the
// collected subdirectories of a directory and how many of them have been
// read.  The walk keeps them here rather than on the call stack, so a tree
// of any depth is walked in the memory its depth needs and no more.
struct pending_level {
  ptr_vector *dirs;
  uint32_t next;
};

void walk_directory(name_node *dir) {
  grow_array<pending_level> levels;
  if (ptr_vector *first = read_directory(dir)) levels.push({first, 0});
  // Depth first, each subdirectory read completely before the next one.
  while (levels.count != 0) {
    pending_level &top = levels[levels.count - 1];
    if (top.next == top.dirs->count) {
      ptr_vector_free(top.dirs);
      levels.count--;
      continue;
    }
    auto *d = static_cast<name_node *>(top.dirs->items[top.next++]);
    // Pushing may move the levels; TOP is not used after it.
    if (ptr_vector *below = read_directory(d)) levels.push({below, 0});
  }
}

// ---- Members and identities -----------------------------------------------

scan_member *find_member(const name_node *n) {
  scan_member key{};
  key.node = const_cast<name_node *>(n);
  key.index = -1;
  return static_cast<scan_member *>(
      hash_table_lookup(&the_index.member_table, &key));
}

scan_member *make_member(name_node *n) {
  lang_binding *binding = language_map_lookup(n);
  if (binding == nullptr) return nullptr;
  if (!language_selected(binding->scanner->name)) return nullptr;

  arena *a = &the_index.member_arena;
  arena_blank(a, sizeof(scan_member));
  auto *candidate = reinterpret_cast<scan_member *>(arena_object_base(a));
  candidate->node = n;
  hash_table *t = &the_index.member_table;
  void **slot = hash_table_probe(t, candidate);
  scan_member *member;
  if (!slot_vacant(slot)) {
    arena_release(a, candidate);
    member = static_cast<scan_member *>(*slot);
  } else {
    arena_finish(a);
    candidate->index = -1;
    candidate->walked = {};
    // Placing may grow the table; the slot is stale afterwards.
    hash_table_place(t, candidate, slot);
    n->flags |= NODE_MEMBER;
    member = candidate;
  }
  member->lang = binding;
  return member;
}

// The identity record of ST, made for N when the identity is new (*MADE
// then true).
static inode_rec *identity_record(name_node *n, const struct stat *st,
                                  bool *made) {
  arena *a = &the_index.inode_arena;
  arena_blank(a, sizeof(inode_rec));
  auto *candidate = reinterpret_cast<inode_rec *>(arena_object_base(a));
  candidate->device = static_cast<uint64_t>(st->st_dev);
  candidate->inode = static_cast<uint64_t>(st->st_ino);
  hash_table *t = &the_index.inode_table;
  void **slot = hash_table_probe(t, candidate);
  if (!slot_vacant(slot)) {
    arena_release(a, candidate);
    *made = false;
    return static_cast<inode_rec *>(*slot);
  }
  arena_finish(a);
  candidate->node = n;
  hash_table_place(t, candidate, slot);
  *made = true;
  return candidate;
}

name_node *register_identity(name_node *n, const struct stat *st) {
  bool made;
  inode_rec *r = identity_record(n, st, &made);
  return made ? nullptr : r->node;
}

// The other names of the file that REC identifies; null when it has none
// and MAKE is false.
static other_names *others_of(const inode_rec *rec, bool make) {
  auto *t = &the_walker.others;
  if (t->slots == nullptr) {
    if (!make) return nullptr;
    t->reset(32);
  }
  by_identity<other_names *> *s = t->find(inode_primary_hash(rec), [rec](const auto &o) {
    return inode_compare(rec, &o.identity) == 0;
  });
  if (s->value != nullptr || !make) return s->value;
  auto *o = new (alloc_or_exit(sizeof(other_names))) other_names;
  t->fill(s, {{rec->device, rec->inode, nullptr}, o});
  return o;
}

static void drop_member(scan_member *p) {
  hash_table_remove(&the_index.member_table, p);
  p->node->flags &= static_cast<uint8_t>(~NODE_MEMBER);
}

// One file is one member per binding of its names, under the name met last:
// the identity record follows the newest member, and the members it no
// longer names (their bindings differ) wait among the file's other names.
// With every_name set, each name stays a member: the identity is recorded
// all the same, and nothing gives way.
scan_member *add_member(name_node *n, const struct stat *st) {
  scan_member *m = make_member(n);
  if (m != nullptr)
    m->walked = status_of(*st);
  bool made;
  inode_rec *rec = identity_record(n, st, &made);
  if (made || m == nullptr || rec->node == n) return m;
  if (the_walker.every_name) {
    the_walker.file_met_again = true;
    return m;
  }
  other_names *others = others_of(rec, false);
  if (others != nullptr)
    for (size_t i = 0; i < others->nodes.count; i++)
      if (others->nodes[i] == n) return m;  // a name met again changes nothing

  name_node *earlier = rec->node;
  scan_member *p = find_member(earlier);
  if (p != nullptr && p->lang == m->lang) {
    drop_member(p);
    p = nullptr;
  } else {
    // The same binding under an older name gives way; a file whose names
    // all bind otherwise is scanned once more, and the user is told.
    bool replaced = false;
    if (others != nullptr) {
      grow_array<name_node *> &names = others->nodes;
      for (size_t i = 0; i < names.count; i++) {
        scan_member *q = find_member(names[i]);
        if (q == nullptr || q->lang != m->lang) continue;
        drop_member(q);
        memmove(&names[i], &names[i + 1], (names.count - i - 1) * sizeof names[i]);
        names.count--;
        replaced = true;
        break;
      }
    }
    if (!replaced && (p != nullptr || (others != nullptr && others->nodes.count != 0))) {
      name_node *oldest = others != nullptr && others->nodes.count != 0
                              ? others->nodes[0] : earlier;
      name_buffer a, b;
      report_error(0, 0,
                   "warning: `%s' and `%s' are the same file, but yield "
                   "different scans!",
                   absolute_name(&a, n), absolute_name(&b, oldest));
    }
  }
  if (p != nullptr) {
    if (others == nullptr) others = others_of(rec, true);
    others->nodes.push(earlier);
  }
  rec->node = n;
  return m;
}

void adopt_children(name_node *n, name_node *earlier) {
  hash_table *t = &the_index.node_table;
  for (uint32_t i = 0; i < t->slot_count; i++) {
    void **slot = &t->slots[i];
    if (slot_vacant(slot)) continue;
    auto *child = static_cast<name_node *>(*slot);
    if (child->parent != earlier || child == earlier) continue;
    hash_table_mark_removed(t, slot);
    child->parent = n;
    void **target = hash_table_probe(t, child);
    // N may have a child of that name already; the moved node takes its
    // place, and the table holds one item fewer.
    if (!slot_vacant(target)) t->live_count--;
    hash_table_store(t, target, child);
  }
  // The markers left behind count toward the load; clear them out before
  // they crowd the table.
  hash_table_settle(t);
}

// ---- Member order ---------------------------------------------------------

static int compare_ints(long a, long b) { return a < b ? -1 : a > b ? 1 : 0; }

// The order of two nodes of one name, X and Y (distinct, same parent, same
// text), by the names below them down to A and B, which lie as far below X
// and Y: the first text that differs, from the top down.  Members under two
// such nodes exist once a directory's children were moved under a second
// name of it and one of them took the place of a child of the same text.
static int order_below(const name_node *a, const name_node *b, const name_node *x) {
  size_t steps = 0;
  for (const name_node *n = a; n != x; n = n->parent) steps++;
  if (steps == 0) return 0;
  const name_node *nearby[2 * 32];
  const name_node **chain =
      steps <= 32 ? nearby
                  : static_cast<const name_node **>(
                        alloc_or_exit(checked_size(steps, 2 * sizeof(name_node *))));
  for (size_t i = 0; i < steps; i++, a = a->parent, b = b->parent) {
    chain[i] = a;
    chain[steps + i] = b;
  }
  int by_text = 0;
  for (size_t i = steps; i-- > 0 && by_text == 0;)
    by_text = strcmp(chain[i]->name, chain[steps + i]->name);
  if (chain != nearby) free(chain);
  return by_text;
}

int member_order(const void *left, const void *right) {
  auto *l = *static_cast<scan_member *const *>(left);
  auto *r = *static_cast<scan_member *const *>(right);
  // Compared, not subtracted: the default binding's sequence is the largest
  // there is.
  int by_line = compare_ints(l->lang->sequence, r->lang->sequence);
  if (by_line != 0) return by_line;
  const name_node *x = l->node;
  const name_node *y = r->node;
  if (x->parent != y->parent) {
    int by_depth = compare_ints(node_depth(x), node_depth(y));
    if (by_depth != 0) return by_depth;
    while (x->parent != y->parent && !(node_is_root(x) && node_is_root(y))) {
      x = x->parent;
      y = y->parent;
    }
  }
  // Above X and Y the names are one; where X and Y are two nodes of one
  // text, the order is that of the names, not of the nodes.
  int by_text = strcmp(x->name, y->name);
  if (by_text != 0 || x == y) return by_text;
  return order_below(l->node, r->node, x);
}

void number_members(index_ctx *ctx) {
  void **members = hash_table_to_array(&ctx->member_table, nullptr, member_order);
  for (int32_t i = 0; members[i] != nullptr; i++) {
    auto *m = static_cast<scan_member *>(members[i]);
    m->index = i;
    for (name_node *n = m->node; !(n->flags & NODE_USED); n = n->parent)
      n->flags |= NODE_USED;
  }
  free(members);
}
