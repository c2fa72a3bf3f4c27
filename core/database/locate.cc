#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/database/locate.h"
#include "core/support/alloc.h"
#include "core/support/start_dir.h"

constinit locator_state the_locator;

void reset_locator() {
  grow_array<char> &candidate = the_locator.candidate;
  free(candidate.items);
  candidate.items = nullptr;
  candidate.count = candidate.capacity = 0;
  free(the_locator.ozpath_copy);
  the_locator.ozpath_copy = nullptr;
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

  // The buffer grows with the climb; a candidate the system finds too long
  // fails its status request like any other, and ends the search.
  grow_array<char> &candidate = the_locator.candidate;
  size_t name_length = strlen(name);
  size_t prefix = 0;
  for (;;) {
    candidate.reserve(checked_add(checked_add(prefix, 3), checked_add(name_length, 1)));
    memcpy(candidate.items + prefix, "../", 3);
    prefix += 3;
    memcpy(candidate.items + prefix, name, name_length + 1);
    if (stat_from_start(candidate.items, &st) == 0 && candidate_fits(st, named))
      return candidate.items;
    candidate.items[prefix] = '\0';
    if (stat_from_start(candidate.items, &st) != 0) return nullptr;
    if (st.st_dev == root.st_dev && st.st_ino == root.st_ino) return nullptr;
  }
}
