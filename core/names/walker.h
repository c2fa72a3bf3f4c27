// The walker: turns the names oztokens is given into its member files.  It
// descends into directories one open stream at a time, makes a scan_member
// for every regular file the language map binds to a selected language, and
// knows a file or directory met again under another name by its identity.
// Everything it builds lives in the_index until the program ends.
#pragma once
#include <sys/stat.h>

#include "core/containers/ptr_vector.h"
#include "core/names/names.h"

struct index_ctx;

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
void clear_skipped_identities();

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
