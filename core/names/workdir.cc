#include "core/names/workdir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "core/names/fs_layer.h"
#include "core/support/alloc.h"
#include "core/support/error.h"

constinit workdir_state the_workdir;
constinit int &start_drive = the_workdir.start_drive;
constinit char *(&saved_dirs)[drive_slots] = the_workdir.saved_dirs;

void reset_workdir() {
  for (char *d : the_workdir.saved_dirs) free(d);
  free(the_workdir.start_text);
  bool registered = the_workdir.restore_registered;
  the_workdir = workdir_state{};
  the_workdir.restore_registered = registered;
}

static int change_dir(const char *path) {
  the_workdir.here_known.node = nullptr;
  return fs_ops->change_dir(path);
}

static bool identity_of_here(dev_t *device, ino_t *inode) {
  auto &here_known = the_workdir.here_known;
  if (here_known.node != nullptr && here_known.node == cwd_node &&
      here_known.layer == fs_ops) {
    *device = here_known.device;
    *inode = here_known.inode;
    return true;
  }
  struct stat st;
  if (fs_ops->stat_name(".", &st) != 0) return false;
  if (cwd_node != nullptr)
    here_known = workdir_state::here_identity{fs_ops, cwd_node, st.st_dev, st.st_ino};
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}

char *current_dir_text() {
  size_t size = 514;
  char *buffer = static_cast<char *>(alloc_or_exit(size));
  while (fs_ops->get_cwd(buffer, size) == nullptr) {
    if (errno != ERANGE) {
      int saved = errno;
      free(buffer);
      errno = saved;
      return nullptr;
    }
    size = checked_add(size, 32);
    buffer = static_cast<char *>(realloc_or_exit(buffer, size));
  }
  return buffer;
}

// The drive-table slot for a working directory text.
static int drive_slot_of(const char *dir) {
  if (has_drive_prefix(dir)) return drive_index(dir[0]);
  return driveless_slot;
}

void restore_dirs() {
  for (int i = 0; i < drive_slots; i++)
    if (i != start_drive && saved_dirs[i] != nullptr)
      (void)change_dir(saved_dirs[i]);
  if (start_drive >= 0 && start_drive < drive_slots &&
      saved_dirs[start_drive] != nullptr)
    (void)change_dir(saved_dirs[start_drive]);
}

// Remembers, once per drive, the directory that drive had before the program
// moved it.  HERE is the current directory text, fetched only when needed.
static void save_drive_dirs(const char *route, bool route_has_drive) {
  char *here = nullptr;
  bool kept = false;
  if (start_drive == -1) {
    here = the_workdir.start_text != nullptr ? the_workdir.start_text
                                             : current_dir_text();
    the_workdir.start_text = nullptr;
    // Without a text there is nothing to go back to; try again next move.
    if (here == nullptr) return;
    start_drive = drive_slot_of(here);
    if (!the_workdir.restore_registered) {
      atexit(restore_dirs);
      the_workdir.restore_registered = true;
    }
    saved_dirs[start_drive] = here;
    kept = true;
  }
  if (route_has_drive) {
    int drive = drive_index(route[0]);
    if (saved_dirs[drive] == nullptr) {
      if (here == nullptr) here = current_dir_text();
      if (here != nullptr) {
        char visit[4] = {route[0], ':', '.', '\0'};
        if (change_dir(visit) != 0) {
          report_error(0, errno, "can't chdir to `%s'", visit);
        } else {
          saved_dirs[drive] = current_dir_text();
          (void)change_dir(here);
        }
      }
    }
  }
  if (!kept) free(here);
}

int chdir_to_node(name_node *n) {
  if (n == cwd_node) return 1;
  name_buffer route;
  bool absolute = true;
  if (cwd_node != nullptr)
    relative_name(&route, n, cwd_node, &absolute);
  else
    absolute_name(&route, n);
  const char *text = route.text.data;
  // Only an absolute route can start with a drive: a relative one starts
  // with a child's name, and "a:b" inside a tree is just a name.
  bool route_has_drive = absolute && has_drive_prefix(text);

  save_drive_dirs(text, route_has_drive);

  if (change_dir(text) == 0) {
    cwd_node = n;
    return 1;
  }
  int errnum = errno;
  if (route_has_drive || cwd_node == nullptr) {
    report_error(0, errnum, "can't chdir to `%s'", text);
  } else {
    name_buffer from;
    report_error(0, errnum, "can't chdir to `%s' from `%s'", text,
                 absolute_name(&from, cwd_node));
  }
  return 0;
}

// NODE_BARRIER when ".." inside directory N is not N's parent in the tree:
// N is a symbolic link to a directory elsewhere, and a route that climbed
// out of N with ".." would land beside the link's target instead.  Asked
// from N's parent, where the probe stands; when either name cannot be
// looked at, nothing is known and the route stays as it was.
static int barrier_of(const name_node *n) {
  if (node_is_root(n)) return 0;
  text_buffer up;
  up.clear();
  up.append(n->name);
  up.append("/..");
  struct stat above;
  dev_t device;
  ino_t inode;
  if (fs_ops->stat_name(up.data, &above) != 0 ||
      !identity_of_here(&device, &inode))
    return 0;
  return above.st_dev == device && above.st_ino == inode ? 0 : NODE_BARRIER;
}

// True when the entry is a directory itself, not a symbolic link, and is
// still the one the directory read saw.  Its ".." is then the directory that
// holds the entry, which is where the probe stands (a mount on it changes
// nothing: ".." out of a mounted root leads beside the mount point), so
// there is no link to look for.  An entry replaced since the read, a mount
// point, or a file system whose entries number directories otherwise than
// stat does, shows another inode and is asked about in full.
static bool entry_is_plain_directory(const entry_hint &hint,
                                     const struct stat &st) {
#ifdef DT_DIR
  return hint.type == DT_DIR && st.st_ino == hint.inode;
#else
  (void)hint;
  (void)st;
  return false;
#endif
}

int probe_node(name_node *n, struct stat *st) {
  return probe_entry(n, entry_hint{DT_UNKNOWN, 0}, st);
}

int probe_entry(name_node *n, const entry_hint &hint, struct stat *st) {
  if (!chdir_to_node(n->parent)) return 0;
  if (fs_ops->stat_name(n->name, st) != 0) {
    int errnum = errno;
    char *here = current_dir_text();
    report_error(0, errnum, "can't stat `%s' from `%s'", n->name,
                 here ? here : "?");
    free(here);
    return 0;
  }
  if (S_ISDIR(st->st_mode))
    return NODE_DIR | (entry_is_plain_directory(hint, *st) ? 0 : barrier_of(n));
  if (S_ISREG(st->st_mode)) return NODE_FILE;
  return 0;
}

static void set_kind_dir(name_node *n) {
  n->flags = static_cast<uint8_t>((n->flags & ~NODE_KIND) | NODE_DIR);
}

// The root named by the start of TEXT: "/" for a name that begins with a
// separator, else the text up to and including its first separator (c:/).
// Null when TEXT has no separator.
static name_node *root_of(const char *text) {
  if (text[0] == '/') return intern_name("/", nullptr);
  const char *sep = text;
  while (*sep && !is_separator(*sep)) sep++;
  if (*sep == '\0') return nullptr;
  return intern_name(text, static_cast<size_t>(sep - text) + 1, nullptr);
}

static bool same_file(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

name_node *get_cwd_node() {
  if (cwd_node != nullptr) return cwd_node;

  char *text = nullptr;
  const char *pwd = getenv("PWD");
  if (pwd != nullptr && pwd[0] != '\0' && has_drive_prefix(pwd)) {
    struct stat a, b;
    if (fs_ops->stat_name(pwd, &a) == 0 && fs_ops->stat_name(".", &b) == 0 &&
        same_file(a, b))
      text = strdup(pwd);
  }
  if (text == nullptr) {
    text = current_dir_text();
    // The first move keeps the start directory; this text is it, unless a
    // move happened before (then it is kept already).
    if (text != nullptr && start_drive == -1) {
      free(the_workdir.start_text);
      size_t size = strlen(text) + 1;
      the_workdir.start_text = static_cast<char *>(alloc_or_exit(size));
      memcpy(the_workdir.start_text, text, size);
    }
  }
  if (text == nullptr) fatal_error(errno, "can't get working directory");

  name_node *node = root_of(text);
  if (node != nullptr) set_kind_dir(node);
  char **pieces = split_path(text, "/\\");
  struct stat st;
  for (char **p = pieces; *p; p++) {
    if (node == nullptr) {
      // A text without a separator: its first component is a root of its own.
      node = intern_name(*p, nullptr);
      set_kind_dir(node);
      continue;
    }
    node = intern_name(*p, node);
    if (node->flags == 0) node->flags = static_cast<uint8_t>(probe_node(node, &st));
  }
  if (node == nullptr) fatal_error(0, "can't get working directory");
  chdir_to_node(node);
  // The first move has taken it; this only makes sure of that.
  free(the_workdir.start_text);
  the_workdir.start_text = nullptr;
  free(pieces);
  free(text);
  cwd_node = node;
  return node;
}

name_node *parse_path(char *text, name_node *base) {
  text_buffer canonical;
  if (text[0] != '\0' &&
      (is_separator(text[0]) ||
       (has_drive_prefix(text) && !is_separator(text[2])))) {
    if (!fs_ops->canonicalize(text, &canonical)) {
      report_error(0, errno, "can't resolve `%s'", text);
      return nullptr;
    }
    text = canonical.data;
  }

  name_node *node;
  if (has_drive_prefix(text) || text[0] == '/') {
    // A canonical name of a system without drives starts at "/", the same
    // root that get_cwd_node puts the working directory under.
    node = root_of(text);
    set_kind_dir(node);
  } else {
    node = base ? base : cwd_node ? cwd_node : get_cwd_node();
  }

  char **pieces = split_path(text, "/\\");
  struct stat st;
  for (char **p = pieces; *p; p++) {
    if (strcmp(*p, ".") == 0) continue;
    if (strcmp(*p, "..") == 0) {
      node = node->parent;
      continue;
    }
    node = intern_name(*p, node);
    if (node->flags == 0) {
      node->flags = static_cast<uint8_t>(probe_node(node, &st));
      if (node->flags == 0) {
        free(pieces);
        return nullptr;
      }
    }
  }
  free(pieces);
  return node;
}
