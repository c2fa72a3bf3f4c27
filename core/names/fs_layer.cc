/*
 * Turns names into absolute paths by text alone, and supplies the POSIX entries of the table of
 * file-system calls. canonicalize_against picks a drive, joins a relative name to the working
 * directory, then rebuilds the path one component at a time. posix_canonicalize feeds it the
 * working directory, which it fetches just for names that do not start with a separator.
 */
#include "core/names/fs_layer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/names/workdir.h"
#include "core/support/buffer.h"

int drive_index(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

bool has_drive_prefix(const char *name) {
  return fs_ops->has_drives && name[0] != '\0' && drive_index(name[0]) >= 0 &&
         name[1] == ':';
}

static bool separator(char c) { return c == '/' || c == '\\'; }

void canonicalize_against(const char *name, const char *cwd,
                          text_buffer *out) {
  // The drive comes from NAME, else from the working directory; the rest is
  // rebuilt from its components.
  const char *rest = name;
  out->clear();
  if (has_drive_prefix(name)) {
    out->append(name, 2);
    rest = name + 2;
  } else if (has_drive_prefix(cwd)) {
    out->append(cwd, 2);
  }
  if (has_drive_prefix(cwd)) cwd += 2;

  text_buffer body;
  body.clear();
  if (!separator(rest[0])) {
    body.append(cwd);
    body.append('/');
  }
  body.append(rest);

  size_t root = out->length;  // ".." never climbs above this point
  out->append('/');
  for (const char *s = body.data; *s;) {
    while (separator(*s)) s++;
    const char *start = s;
    while (*s && !separator(*s)) s++;
    size_t n = static_cast<size_t>(s - start);
    if (n == 0 || (n == 1 && start[0] == '.')) continue;
    if (n == 2 && start[0] == '.' && start[1] == '.') {
      // The output ends in "/" here, so the search starts before that one and walks back to the
      // previous. With root 0, "/a/b/" has length 5: cut goes from 4 to 3 and leaves "/a/". For
      // "/" alone cut starts at 0 and is raised to 1, so ".." at the root stays there.
      size_t cut = out->length - 1;  // before the trailing "/"
      while (cut > root + 1 && out->data[cut - 1] != '/') cut--;
      if (cut < root + 1) cut = root + 1;
      out->truncate(cut);
      continue;
    }
    out->append(start, n);
    out->append('/');
  }
  if (out->length > root + 1) out->truncate(out->length - 1);
}

static int posix_change_dir(const char *path) { return chdir(path); }
static char *posix_get_cwd(char *buffer, size_t size) {
  return getcwd(buffer, size);
}
static int posix_stat(const char *path, struct stat *st) {
  return stat(path, st);
}
static bool posix_canonicalize(const char *name, text_buffer *out) {
  char *cwd = nullptr;
  if (!separator(name[0])) {
    cwd = current_dir_text();
    if (cwd == nullptr) return false;
  }
  canonicalize_against(name, cwd ? cwd : "", out);
  // Still null when NAME was absolute, which free accepts.
  free(cwd);
  return true;
}

const fs_layer posix_fs_layer = {false, posix_change_dir, posix_get_cwd,
                                 posix_stat, posix_canonicalize};
constinit const fs_layer *&fs_ops = the_workdir.layer;
