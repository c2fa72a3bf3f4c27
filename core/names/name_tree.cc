/*
 * Keeps file names as a tree of interned nodes and turns nodes back into text. intern_name looks a
 * candidate up through the node hash and compare functions, so equal paths share one node and
 * comparing pointers is enough to compare names. A root is its own parent, which is what ends the
 * upward walks. absolute_name and relative_name collect chains of nodes from the root down and
 * print them. The node table and its arena belong to the_index, while cwd_node belongs to
 * the_tree.
 */
#include <cstdlib>
#include <cstring>

#include "core/database/index_ctx.h"
#include "core/names/fs_layer.h"
#include "core/names/names.h"
#include "core/support/alloc.h"
#include "core/support/arena.h"

constinit name_tree the_tree;
constinit name_node *&cwd_node = the_tree.cwd_node;

void reset_name_tree() { the_tree = name_tree{}; }

const char white_space[] = " \t\r\n\v\f";

// The parent's contribution to a node's hash: 0 for a root, else its address
// scaled down by the 8 bytes that separate records at least.
static uint32_t parent_key(const name_node *n) {
  // A root's parent is its own address, which differs between a fresh candidate and the stored
  // record. Hashing it would keep equal roots from meeting.
  if (node_is_root(n)) return 0;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(n->parent) >> 3);
}

uint32_t node_primary_hash(const void *item) {
  auto *n = static_cast<const name_node *>(item);
  auto *s = reinterpret_cast<const unsigned char *>(n->name);
  uint32_t h = 0;
  // The next byte's low bits set the shift, so the order of letters matters. For "ab" this is 97
  // << 2 plus 98 << 0, or 486; the last byte meets the NUL and is not shifted.
  for (; s[0] != 0; s++) h += static_cast<uint32_t>(s[0]) << (s[1] & 15);
  return h + parent_key(n);
}

uint32_t node_step_hash(const void *item) {
  auto *n = static_cast<const name_node *>(item);
  auto *s = reinterpret_cast<const unsigned char *>(n->name);
  uint32_t h = 0;
  for (; s[0] != 0; s++) h += static_cast<uint32_t>(s[0]) << (s[1] & 7);
  return h + ~parent_key(n);
}

int node_compare(const void *key, const void *stored) {
  auto *k = static_cast<const name_node *>(key);
  auto *s = static_cast<const name_node *>(stored);
  // Whole addresses: on a 64-bit build two parents 4 GB apart would share a
  // 32-bit difference of 0.
  const name_node *pk = node_is_root(k) ? nullptr : k->parent;
  // Must treat roots as parent_key does, or two records of the same root would hash alike and
  // still compare as different.
  const name_node *ps = node_is_root(s) ? nullptr : s->parent;
  if (pk != ps) return pk < ps ? -1 : 1;
  return strcmp(k->name, s->name);
}

static uint32_t member_key(const void *item) {
  auto *m = static_cast<const scan_member *>(item);
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m->node) >> 3);
}

uint32_t member_primary_hash(const void *item) { return member_key(item); }
uint32_t member_step_hash(const void *item) { return ~member_key(item); }
int member_compare(const void *key, const void *stored) {
  const name_node *a = static_cast<const scan_member *>(key)->node;
  const name_node *b = static_cast<const scan_member *>(stored)->node;
  return a == b ? 0 : (a < b ? -1 : 1);
}

// Adds the high half so that values differing just there still hash apart: 0x100000005 gives 6,
// not 5.
static uint32_t fold(uint64_t v) {
  return static_cast<uint32_t>(v) + static_cast<uint32_t>(v >> 32);
}

uint32_t inode_primary_hash(const void *item) {
  auto *r = static_cast<const inode_rec *>(item);
  return fold(r->device) + fold(r->inode);
}
uint32_t inode_step_hash(const void *item) {
  auto *r = static_cast<const inode_rec *>(item);
  return ~fold(r->device) + ~fold(r->inode);
}
int inode_compare(const void *key, const void *stored) {
  auto *k = static_cast<const inode_rec *>(key);
  auto *s = static_cast<const inode_rec *>(stored);
  if (k->inode != s->inode) return k->inode < s->inode ? -1 : 1;
  if (k->device != s->device) return k->device < s->device ? -1 : 1;
  return 0;
}

// Builds the candidate in the arena first, because the probe needs a complete record to hash and
// compare. TEXT need not be terminated, but must hold no NUL within LENGTH, since hashing and
// comparing stop at one.
name_node *intern_name(const char *text, size_t length, name_node *parent) {
  arena *a = &the_index.node_arena;
  arena_blank(a, node_record_size(length));
  auto *candidate = reinterpret_cast<name_node *>(arena_object_base(a));
  candidate->parent = parent ? parent : candidate;
  candidate->flags = 0;
  memcpy(candidate->name, text, length);
  candidate->name[length] = '\0';

  hash_table *t = &the_index.node_table;
  void **slot = hash_table_probe(t, candidate);
  if (!slot_vacant(slot)) {
    // The name is known already: the candidate's space goes back to the arena, and the existing
    // node is returned with the flags it has gathered.
    arena_release(a, candidate);
    return static_cast<name_node *>(*slot);
  }
  arena_finish(a);
  hash_table_place(t, candidate, slot);
  return candidate;
}

name_node *intern_name(const char *text, name_node *parent) {
  return intern_name(text, strlen(text), parent);
}

int node_depth(const name_node *n) {
  int depth = 0;
  for (; !node_is_root(n); n = n->parent) depth++;
  return depth;
}

// Fills CHAIN with the nodes from N's root down to N.
static void root_chain(grow_array<const name_node *> *chain,
                       const name_node *n) {
  chain->clear();
  for (;; n = n->parent) {
    chain->push(n);
    if (node_is_root(n)) break;
  }
  // The chain holds at least N itself, so count - 1 cannot wrap.
  for (size_t i = 0, j = chain->count - 1; i < j; i++, j--) {
    const name_node *t = (*chain)[i];
    (*chain)[i] = (*chain)[j];
    (*chain)[j] = t;
  }
}

// Writes the absolute name of the last node of CHAIN into TEXT.
static void write_absolute(text_buffer *text,
                           const grow_array<const name_node *> &chain) {
  text->clear();
  for (size_t i = 0; i < chain.count; i++) {
    const char *s = chain[i]->name;
    size_t length = strlen(s);
    size_t start = text->length;
    text->append(s, length);
    // Only a root's text holds a separator of its own; any other name is
    // one component, whatever it holds (a POSIX name may end in "\").
    bool root = i == 0 && node_is_root(chain[i]);
    if (root && length != 0 && is_separator(s[0]))
      text->truncate(start + 1);  // a root "/" gives exactly "/"
    else if (!root || length == 0 || !is_separator(s[length - 1]))
      text->append('/');
  }
  // The text ends with a separator; only a root keeps it.
  if (!node_is_root(chain[chain.count - 1]) && text->length != 0)
    text->truncate(text->length - 1);
}

// With the caller's buffer the result stays inside it and lasts until the buffer is next used.
// Otherwise the text is released from the local buffer, which dies on return, and the caller owns
// it.
static char *deliver(name_buffer *buf, name_buffer *own) {
  if (buf != own) return buf->text.data;
  return own->text.release();
}

char *absolute_name(name_buffer *buf, const name_node *n) {
  name_buffer own;
  name_buffer *b = buf ? buf : &own;
  root_chain(&b->chain_a, n);
  write_absolute(&b->text, b->chain_a);
  return deliver(b, &own);
}

char *relative_name(name_buffer *buf, const name_node *n,
                    const name_node *dir, bool *absolute) {
  name_buffer own;
  name_buffer *b = buf ? buf : &own;
  text_buffer *text = &b->text;
  const name_node *d = dir ? dir : cwd_node;
  *absolute = false;
  text->clear();

  // This case and the next climb nothing, so they come before the barrier test: a barrier matters
  // just when the name would leave it through "..".
  if (n == d) {
    text->append('.');
  } else if (n->parent == d) {  // a root is its own parent: n == d above
    text->append(n->name);
  } else if (d->flags & NODE_BARRIER) {
    *absolute = true;
  } else if (d->parent == n) {
    text->append("..");
  } else if (n->parent == d->parent) {  // neither is a root: n != d
    text->append("../");
    text->append(n->name);
  } else {
    auto &cd = b->chain_a;
    auto &cn = b->chain_b;
    root_chain(&cd, d);
    root_chain(&cn, n);
    size_t k = 0;
    while (k < cd.count && k < cn.count && cd[k] == cn[k]) k++;
    size_t u = cd.count - k;
    // K counts the shared nodes and U the levels to climb. From /a/b/c to /a/b/x/y, k is 3 and u
    // is 1, giving "../x/y"; from /a/b/c to /a/x/y both are 2, so the absolute name is used.
    // Different roots share nothing, k is 0, and the test holds for them too.
    if (u >= k) *absolute = true;
    for (size_t i = k; i < cd.count && !*absolute; i++)
      if (cd[i]->flags & NODE_BARRIER) *absolute = true;
    if (!*absolute) {
      for (size_t i = 0; i < u; i++) text->append("../");
      if (k == cn.count) {
        // N is an ancestor of D, so the text is just climbs, and "../../" becomes "../..". U is at
        // least 1 because n == d was answered above.
        text->truncate(text->length - 1);
      } else {
        // K is at least 1 here, so no root is among these: each is one
        // component and takes its separator, even one ending in "\".
        for (size_t i = k; i < cn.count; i++) {
          if (i > k) text->append('/');
          text->append(cn[i]->name);
        }
      }
    }
  }
  if (*absolute) {
    root_chain(&b->chain_b, n);
    write_absolute(text, b->chain_b);
  }
  return deliver(b, &own);
}

char *relative_name(name_buffer *buf, const name_node *n,
                    const name_node *dir) {
  bool absolute;
  return relative_name(buf, n, dir, &absolute);
}

// Cuts TEXT in place, so the pieces point into it and last only as long as it does. The caller
// owns the vector alone, which ends with a null pointer.
char **split_path(char *text, const char *delimiters) {
  bool separators = strcmp(delimiters, "/\\") == 0 ||
                    strcmp(delimiters, "\\/") == 0;
  char *p = text;
  if (separators && has_drive_prefix(p) && is_separator(p[2])) p += 2;

  size_t pieces = 0;
  // Counts the places where a piece starts, so runs of delimiters add nothing: "a//b/" split at
  // "/" gives 2 pieces and a vector of 3 pointers. The loop below must find the same pieces, or it
  // would write past the vector.
  for (char *q = p; *q; q++)
    if (!strchr(delimiters, *q) && (q == p || strchr(delimiters, q[-1])))
      pieces++;
  auto **vector = static_cast<char **>(
      alloc_or_exit(checked_size(pieces + 1, sizeof(char *))));
  size_t n = 0;
  while (*p) {
    while (*p && strchr(delimiters, *p)) p++;
    if (!*p) break;
    vector[n++] = p;
    while (*p && !strchr(delimiters, *p)) p++;
    if (*p) *p++ = '\0';
  }
  vector[n] = nullptr;
  return vector;
}
