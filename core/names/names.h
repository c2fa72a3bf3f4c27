// The file-name tree: every name the programs handle is one interned node of
// (parent, component).  Nodes are compared by identity and live in the node
// arena of the index context until the program ends; no full path is stored
// anywhere, names are rebuilt from the parent links on demand.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include "core/support/buffer.h"

struct lang_binding;

enum : uint8_t {
  NODE_USED = 0x02,     // a member's node or an ancestor of one
  NODE_MEMBER = 0x04,   // a scan_member exists / the database lists it
  NODE_BARRIER = 0x10,  // relative names never climb out of it with ".."
  NODE_DIR = 0x20,
  NODE_FILE = 0x40,
  NODE_PRUNED = 0x80,   // the walker passes over it inside a directory
  NODE_KIND = NODE_DIR | NODE_FILE,
};

struct name_node {
  name_node *parent;  // a root points to itself
  uint8_t flags;
  char name[];        // one component; a root's own text ("/", "c:/")
};

inline bool node_is_root(const name_node *n) { return n->parent == n; }

// Bytes of a node record whose text is LENGTH bytes long.
inline size_t node_record_size(size_t length) {
  return offsetof(name_node, name) + length + 1;
}

// A file's status as stat gives it, times in nanoseconds since the epoch.
struct file_status {
  uint64_t device;
  uint64_t inode;
  uint64_t size;
  int64_t mtime_ns;
  int64_t ctime_ns;
};

inline file_status status_of(const struct stat &st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<uint64_t>(st.st_size),
          int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
          int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec};
}

struct scan_member {
  name_node *node;     // key of the member table
  lang_binding *lang;  // the map entry that chose the file's language
  int32_t index;       // position in member order; -1 until numbered
  // As the walk found the file (all zero when it did not stat it): an index
  // being updated knows an unchanged file by it without asking again.
  file_status walked = {};
};

struct inode_rec {
  uint64_t device;
  uint64_t inode;
  name_node *node;  // the first node met with this identity
};

// What the tree keeps beside its nodes (which live in the index context):
// the node of the process's working directory, null until get_cwd_node and
// moved by every change of directory after that.
struct name_tree {
  name_node *cwd_node = nullptr;
};
extern name_tree the_tree;
// The working directory's node by the name the rest of the code knows it.
extern name_node *&cwd_node;
// Back to the start: no working directory known.  For a host that starts
// the tree over (reset_index_ctx), which leaves this node dangling.
void reset_name_tree();

// Scratch for building names: the text and the two chains of nodes that a
// relative name compares.  Reused from call to call, it grows to whatever
// depth and length a tree has, so no name is ever cut or overflows.
struct name_buffer {
  text_buffer text;
  grow_array<const name_node *> chain_a;
  grow_array<const name_node *> chain_b;
};

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

name_node *intern_name(const char *text, name_node *parent);
name_node *intern_name(const char *text, size_t length, name_node *parent);
int node_depth(const name_node *n);

// With a buffer: the name in the buffer's text, valid until its next use.
// Without one (null): a new allocation trimmed to the text, the caller's.
char *absolute_name(name_buffer *buf, const name_node *n);
char *relative_name(name_buffer *buf, const name_node *n,
                    const name_node *dir = nullptr);
// As relative_name; *ABSOLUTE tells whether the result is N's absolute name
// (the climb out of DIR was not worth it, or not allowed).
char *relative_name(name_buffer *buf, const name_node *n,
                    const name_node *dir, bool *absolute);

// Splits TEXT in place at the characters of DELIMITERS.  Returns a vector
// of the pieces ended by null, from alloc_or_exit; the caller frees it.
char **split_path(char *text, const char *delimiters);
extern const char white_space[];  // " \t\r\n\v\f"

uint32_t node_primary_hash(const void *item);
uint32_t node_step_hash(const void *item);
int node_compare(const void *key, const void *stored);
uint32_t member_primary_hash(const void *item);
uint32_t member_step_hash(const void *item);
int member_compare(const void *key, const void *stored);
uint32_t inode_primary_hash(const void *item);
uint32_t inode_step_hash(const void *item);
int inode_compare(const void *key, const void *stored);

// The slot of a flat table (core/containers/flat_table.h) keyed by a file's
// identity (the record's node unused), with VALUE beside it: false or null
// in a vacant slot.  Placed by the identity table's own hash.
template <typename T>
struct by_identity {
  inode_rec identity;
  T value;
};
template <typename T>
struct by_identity_policy {
  using slot = by_identity<T>;
  bool vacant(const slot &s) const { return !s.value; }
  size_t hash(const slot &s) const { return inode_primary_hash(&s.identity); }
};
