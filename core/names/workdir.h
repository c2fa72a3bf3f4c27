// The working directory as a node of the tree, moved along short relative
// routes so that every file is reached by its bare name from inside its own
// directory.  Every drive touched is put back into its old directory at exit.
#pragma once
#include <climits>
#include <cstddef>
#include <dirent.h>
#include <sys/stat.h>

#include "core/containers/flat_table.h"
#include "core/names/fs_layer.h"
#include "core/names/names.h"

// Slots of the drive table: one per drive letter, and one for the single
// tree of a system without drives (or a start directory with no letter).
constexpr int drive_slots = 32;
constexpr int driveless_slot = drive_slots - 1;

// Characters in the longest name a change of directory accepts.
#ifdef PATH_MAX
constexpr size_t default_route_limit = PATH_MAX - 1;
#else
constexpr size_t default_route_limit = 4095;
#endif

// Everything the working-directory code keeps from one call to the next.
// Only the main thread moves the working directory, so only it touches this.
struct workdir_state {
  int start_drive = -1;                // -1 until the first move
  char *saved_dirs[drive_slots] = {};  // owned texts, kept until exit
  // The working directory's text as get_cwd_node fetched it, for the first
  // move to keep as the start directory instead of asking again; null once
  // taken or when there is none.
  char *start_text = nullptr;
  // The identity of ".", asked once per stay in a directory: the link check
  // of every subdirectory compares against it, and a directory with
  // hundreds of subdirectories would otherwise ask hundreds of times for
  // the same answer.  "." keeps its identity until the process moves, even
  // when the directory is renamed meanwhile, so forgetting it at every
  // change of directory (failed ones too) is all the care it needs.  It is
  // tied to the node and the layer it was asked under.
  struct here_identity {
    const fs_layer *layer;
    const name_node *node;  // null: nothing known
    dev_t device;
    ino_t inode;
  } here_known = {};
  // What each directory probed by name was then, keyed by node, so that a
  // move which climbs with ".." can tell where it landed.  No slots until
  // the first probe.
  struct dir_identity {
    const name_node *node;  // the key; null: an empty slot
    dev_t device;
    ino_t inode;
  };
  static uint32_t identity_hash(const name_node *n);
  flat_table<pointer_key_policy<dir_identity, &dir_identity::node, &identity_hash>> identities;
  const fs_layer *layer = &posix_fs_layer;  // fs_ops
  // The longest route handed to one change of directory: the system's path
  // limit.  A longer one is walked in pieces no longer than this; tests
  // lower it to walk small trees in pieces.
  size_t route_limit = default_route_limit;
  // The exit handler is registered once per process: atexit cannot be
  // taken back, so a reset leaves this as it is.
  bool restore_registered = false;
};
extern workdir_state the_workdir;
extern int &start_drive;
extern char *(&saved_dirs)[drive_slots];

// Frees the saved directories and puts the state back to the start, the
// real file-system layer in use; the process's working directory itself is
// not touched, and restore_dirs stays registered.  For a host that starts
// over (the tests), together with reset_name_tree: what "." was known to
// be is tied to a node, and a new tree may put a node at the same address.
void reset_workdir();

name_node *get_cwd_node();
int chdir_to_node(name_node *n);
// The kind of N (NODE_DIR, NODE_FILE or 0 after a report), with
// NODE_BARRIER added for a directory out of which ".." does not lead back to
// N's parent (a link to elsewhere): routes then never climb out of it.
int probe_node(name_node *n, struct stat *st);

// What a directory entry said of the name it holds (its d_type and d_ino),
// so that a probe can leave out the questions the entry has answered.  A
// type of DT_UNKNOWN says nothing, and the probe asks everything.
#ifndef DT_UNKNOWN  // entries that carry no type at all
#define DT_UNKNOWN 0
#endif
struct entry_hint {
  unsigned char type;
  ino_t inode;
};
// As probe_node, for a node read from its parent's directory with HINT.
int probe_entry(name_node *n, const entry_hint &hint, struct stat *st);
name_node *parse_path(char *text, name_node *base);
char *current_dir_text();
void restore_dirs();
