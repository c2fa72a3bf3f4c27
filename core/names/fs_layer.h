// The few system calls that the drive logic of the working-directory code
// depends on.  A POSIX system has one tree and no drive letters; a system
// with drives keeps a working directory per drive, and "x:." makes drive x
// current.  Keeping these calls behind one table lets the POSIX build behave
// as a single-tree system while tests drive the per-drive paths through a
// fake of the table.
#pragma once
#include <cstddef>
#include <sys/stat.h>

struct text_buffer;

struct fs_layer {
  // Whether "x:" at the start of a name is a drive.  Where it is not (POSIX),
  // "c:/src" is an ordinary relative name: "c:" is a legal directory name
  // there, and reading it as a drive would lead somewhere the user never
  // named.
  bool has_drives;
  int (*change_dir)(const char *path);              // chdir
  char *(*get_cwd)(char *buffer, size_t size);      // getcwd, ERANGE and all
  int (*stat_name)(const char *path, struct stat *st);
  // Makes NAME absolute: separators become "/", "." and ".." are resolved
  // by the text alone.  False with errno set when that cannot be done.
  bool (*canonicalize)(const char *name, text_buffer *out);
};

extern const fs_layer posix_fs_layer;
// The layer in use, kept with the working directory's state (workdir.h);
// tests may point it at a fake, and reset_workdir puts the real one back.
extern const fs_layer *&fs_ops;

// The index of a drive letter in the drive table (0 to 25), or -1 when C is
// not a letter and so can never name a drive.
int drive_index(char c);

// True when NAME starts with a drive letter and ":" on a system with drives.
bool has_drive_prefix(const char *name);

// Lexical canonicalisation of NAME against the working directory text CWD
// (used when NAME is relative).  Shared by the POSIX layer and test fakes.
void canonicalize_against(const char *name, const char *cwd,
                          text_buffer *out);
