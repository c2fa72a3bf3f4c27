// The directories that members are opened in while workers read them: the
// thread that sets the members up holds each directory open by descriptor
// for as long as any member of it is on its way, and workers open members
// relative to it, wherever the process's working directory is by then.
// Only that one thread holds and lets go; workers only read a held
// directory's descriptor.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>

#include "core/support/buffer.h"

// How a directory is held open: without reading rights where the system
// allows (a directory we may enter but not list still serves as a base).
#ifdef O_PATH
constexpr int held_dir_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int held_dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

struct held_dir {
  const void *key;  // what the holder named it by (a node, say)
  // The descriptor; AT_FDCWD: the working directory, good only until the
  // next directory is held, so the member must be opened at once; -1: it
  // could not be opened, for ERRNUM (0: the opener has said why).
  int fd;
  int errnum;
  size_t users;  // members held in it and not let go
};

// Opens the directory KEY for the holder and returns its descriptor (see
// held_dir::fd), or -1 with errno set (0 when it reported the failure).
using open_dir_fn = int (*)(void *context, const void *key);

struct dir_holder {
  open_dir_fn open_dir;
  void *context;
  held_dir *latest = nullptr;  // the one the next member may share
  grow_array<held_dir *> spare;

  dir_holder(open_dir_fn opener, void *c) : open_dir(opener), context(c) {}
  dir_holder(const dir_holder &) = delete;
  dir_holder &operator=(const dir_holder &) = delete;
  ~dir_holder();
};

// The directory KEY, held for one more member: the one the member before
// was held in when it has the same key, else opened anew.  A directory
// that could not be opened is that member's alone: the next one tries
// again, and says so again.
held_dir *hold_dir(dir_holder *h, const void *key);
// The member held in D is done with it.
void let_go_dir(dir_holder *h, held_dir *d);

// Opens the member NAME of D as open_regular_reported does, with SHOWN in
// its messages; a directory that could not be opened gives "can't open
// `SHOWN'" with its reason, unless its opener has said why already.
int open_held_member(const held_dir *d, const char *name, const char *shown, struct stat *st);
