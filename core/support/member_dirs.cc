/*
 * Shares one open directory among consecutive members with the same key by counting its users, and
 * recycles held_dir records through a spare list.
 */
#include "core/support/member_dirs.h"

#include <unistd.h>

#include <cerrno>

#include "core/support/error.h"
#include "core/support/regular_file.h"

static void put_back(dir_holder *h, held_dir *d) {
  // Neither AT_FDCWD nor the -1 of a failed open is a descriptor to close.
  if (d->fd >= 0) close(d->fd);
  d->fd = -1;
  h->spare.push(d);
}

dir_holder::~dir_holder() {
  if (latest != nullptr && latest->users == 0) put_back(this, latest);
  for (size_t i = 0; i < spare.count; i++) delete spare[i];
}

held_dir *hold_dir(dir_holder *h, const void *key) {
  if (h->latest != nullptr && h->latest->key == key) {
    h->latest->users++;
    return h->latest;
  }
  if (h->latest != nullptr && h->latest->users == 0) put_back(h, h->latest);
  h->latest = nullptr;
  held_dir *d = h->spare.count > 0 ? h->spare[--h->spare.count] : new held_dir;
  errno = 0;
  int fd = h->open_dir(h->context, key);
  *d = {key, fd, fd == -1 ? errno : 0, 1};
  if (fd != -1) h->latest = d;
  return d;
}

void let_go_dir(dir_holder *h, held_dir *d) {
  // The latest directory stays open at 0 users, since the next member may share it; hold_dir or
  // the destructor puts it back later.
  if (--d->users == 0 && d != h->latest) put_back(h, d);
}

int open_held_member(const held_dir *d, const char *name, const char *shown, struct stat *st) {
  if (d->fd == -1) {
    if (d->errnum != 0) report_error(0, d->errnum, "can't open `%s'", shown);
    return -1;
  }
  return open_regular_reported(d->fd, name, shown, st);
}
