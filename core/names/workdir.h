// The working directory as a node of the tree, moved along short relative
// routes so that every file is reached by its bare name from inside its own
// directory.  Every drive touched is put back into its old directory at exit.
#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include "core/names/names.h"

// Slots of the drive table: one per drive letter, and one for the single
// tree of a system without drives (or a start directory with no letter).
constexpr int drive_slots = 32;
constexpr int driveless_slot = drive_slots - 1;

extern int start_drive;               // -1 until the first move
extern char *saved_dirs[drive_slots];  // owned texts, kept until exit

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
