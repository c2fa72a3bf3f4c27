#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/database/locate.h"
#include "core/support/alloc.h"
#include "core/support/start_dir.h"

constinit locator_state the_locator;

static void forget_found_dir() {
  if (the_locator.found_dir >= 0) close(the_locator.found_dir);
  the_locator.found_dir = -1;
  the_locator.found_base = nullptr;
}

void reset_locator() {
  the_locator.candidate.release();
  free(the_locator.ozpath_copy);
  the_locator.ozpath_copy = nullptr;
  forget_found_dir();
}

static bool is_absolute(const char *name) {
  return name[0] != '\0' &&
         (name[1] == ':' || name[0] == '/' || name[0] == '\\');
}

const char *database_name(const char *name) {
  if (name != nullptr) return name;
  const char *env = getenv("OZPATH");
  if (env != nullptr) {
    size_t n = strlen(env) + 1;
    char *&copy = the_locator.ozpath_copy;
    free(copy);
    copy = static_cast<char *>(memcpy(alloc_or_exit(n), env, n));
    name = strtok(copy, ";");
  }
  return name != nullptr ? name : "OZ";
}

// A database is a regular file.  Anything else met in the search (a FIFO
// named OZ that anyone can plant in /tmp would hold the run, a directory)
// is passed over as not there, unless the user named it: then it is
// returned, for the reader to refuse with its reason.
static bool candidate_fits(const struct stat &st, bool named) {
  return named || S_ISREG(st.st_mode);
}

const char *locate_database(const char *name) {
  forget_found_dir();
  const bool named = name != nullptr;
  name = database_name(name);
  if (is_absolute(name)) return name;
  // An empty name would find "../" itself, a directory, one level up.
  if (name[0] == '\0') {
    errno = ENOENT;
    return nullptr;
  }

  struct stat st;
  if (stat_from_start(name, &st) == 0 && candidate_fits(st, named)) return name;
  struct stat root;
  if (stat("/", &root) != 0) return nullptr;

  // The climb holds each directory by a descriptor and asks it for NAME, so
  // that its cost and its reach do not depend on how deep the start is; the
  // text "../../NAME" is built alongside for the caller and its messages.
  grow_array<char> &candidate = the_locator.candidate;
  size_t name_length = strlen(name);
  size_t prefix = 0;
  int here = start_dir_fd();
  for (;;) {
    int up = openat(here, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (here != start_dir_fd()) close(here);
    if (up < 0) return nullptr;
    here = up;
    candidate.reserve(checked_add(checked_add(prefix, 3), checked_add(name_length, 1)));
    memcpy(candidate.items + prefix, "../", 3);
    prefix += 3;
    memcpy(candidate.items + prefix, name, name_length + 1);
    int found = fstatat(here, name, &st, 0);
    int errnum = found == 0 ? ENOENT : errno;
    if (found == 0 && candidate_fits(st, named)) {
      the_locator.found_dir = here;
      the_locator.found_base = name;
      return candidate.items;
    }
    if (fstat(here, &st) != 0 || (st.st_dev == root.st_dev && st.st_ino == root.st_ino)) {
      close(here);
      errno = errnum;
      return nullptr;
    }
  }
}

FILE *open_located(const char *path, bool *not_regular) {
  if (the_locator.found_dir >= 0 && path == the_locator.candidate.items)
    return open_regular_at(the_locator.found_dir, the_locator.found_base, not_regular);
  return open_regular_from_start(path, not_regular);
}
