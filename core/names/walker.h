// The walker: turns the names oztokens is given into its member files.  It
// descends into directories one open stream at a time, makes a scan_member
// for every regular file the language map binds to a selected language, and
// knows a file or directory met again under another name by its identity.
// Everything it builds lives in the_index until the program ends.
#pragma once
#include <sys/stat.h>

#include "core/containers/flat_table.h"
#include "core/containers/ptr_vector.h"
#include "core/names/names.h"
#include "core/support/buffer.h"

struct index_ctx;

// A null-terminated vector of language names, or no list at all (names
// null).  The names are pieces of option texts, which the caller keeps.
struct language_list {
  char **names;
  size_t count;
};

// A file's identity as stat gives it.
struct file_identity {
  dev_t device;
  ino_t inode;
};

// The members of one file beside the one that its identity record names:
// the file was met under names that the map binds differently, and each
// binding keeps the name met last.  Oldest first.
struct other_names {
  grow_array<name_node *> nodes;
};

// What the walker keeps beyond the index context: what the options said,
// and the files that stay members under more than one name.  Built on the
// main thread, before the members are read.  OTHERS points into the index
// context, so a host that starts the index over resets the walker too.
struct walker_state {
  language_list include_list = {};
  language_list exclude_list = {};
  grow_array<file_identity> skipped;  // never members (skip_identity)
  // Other names by identity; no slots until the first.
  flat_table<by_identity_policy<other_names *>> others;
  // When set, called after each directory entry is walked with the members
  // found so far: how a program shows the walk of a large tree going on.
  void (*entry_walked)(size_t members) = nullptr;
  // The first directory since the host last cleared this that could not be
  // entered or read to its end (each such is reported as it is met): how a
  // host tells an operand it could not read from a tree it read in part.
  const name_node *first_unread = nullptr;
  // Every name under which the walk meets a regular file is a member, each
  // with its own binding, and no name gives way to another (an index must
  // answer for every name).  Unset, one file bound alike under several
  // names is one member, under the name met last, as the token lister has
  // it.
  bool every_name = false;
  // Set under every_name when a file became a member under a second name:
  // only then may two members share a read of one file.
  bool file_met_again = false;

  // The other names are the walker's own: they go with the table, at a
  // reset or at exit.
  constexpr walker_state() = default;
  ~walker_state();
};
extern walker_state the_walker;
// Frees both lists, the skipped identities and the other names, and unsets
// every_name and file_met_again, as at the start.
void reset_walker();

// Language lists of -i and -x: TEXT is split in place at white space, so its
// pieces must live as long as the lists.  Mixing the two ends the program.
void add_include_langs(char *text);
void add_exclude_langs(char *text);
int language_selected(const char *name);
// Forgets both lists, for a host that walks more than once (the tests).
void clear_language_lists();

// Marks every name of TEXT (split in place), resolved against BASE, so that
// a directory read passes over it.
void prune_names(char *text, name_node *base);

// Files never to become members, whatever their names: the file a program
// is about to replace, and its temporary file (by device and inode).
void skip_identity(const struct stat *st);

// Walks N: a directory is read (at once, or later when a COLLECTOR takes
// it), a regular file may become a member.
void walk_entry(name_node *n, ptr_vector *collector);
void walk_directory(name_node *dir);

scan_member *add_member(name_node *n, const struct stat *st);
scan_member *make_member(name_node *n);
scan_member *find_member(const name_node *n);
// Null when ST's identity is new (it is then N's), else the node that was
// met with it first.
name_node *register_identity(name_node *n, const struct stat *st);
// Moves the children of EARLIER under N.
void adopt_children(name_node *n, name_node *earlier);

// qsort comparison of two scan_member pointers: map line, depth, names.
int member_order(const void *left, const void *right);
// Gives every member its index in member order and marks the nodes in use.
void number_members(index_ctx *ctx);
