#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/database/locate.h"
#include "core/support/alloc.h"
#include "core/support/start_dir.h"

// The last candidate of the upward search; the result may point into it.
static char candidate[16384];
// The copy of OZPATH that a result may point into, kept until the next call.
static char *ozpath_copy;

static bool is_absolute(const char *name) {
  return name[0] != '\0' &&
         (name[1] == ':' || name[0] == '/' || name[0] == '\\');
}

const char *database_name(const char *name) {
  if (name != nullptr) return name;
  const char *env = getenv("OZPATH");
  if (env != nullptr) {
    size_t n = strlen(env) + 1;
    free(ozpath_copy);
    ozpath_copy = static_cast<char *>(memcpy(alloc_or_exit(n), env, n));
    name = strtok(ozpath_copy, ";");
  }
  return name != nullptr ? name : "OZ";
}

const char *locate_database(const char *name) {
  name = database_name(name);
  if (is_absolute(name)) return name;
  // An empty name would find "../" itself, a directory, one level up.
  if (name[0] == '\0') {
    errno = ENOENT;
    return nullptr;
  }

  struct stat st;
  if (stat_from_start(name, &st) == 0) return name;
  struct stat root;
  if (stat("/", &root) != 0) return nullptr;

  size_t name_length = strlen(name);
  size_t prefix = 0;
  for (;;) {
    // A candidate that does not fit ends the search as not found.
    if (prefix + 3 + name_length + 1 > sizeof candidate) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    memcpy(candidate + prefix, "../", 3);
    prefix += 3;
    memcpy(candidate + prefix, name, name_length + 1);
    if (stat_from_start(candidate, &st) == 0) return candidate;
    candidate[prefix] = '\0';
    if (stat_from_start(candidate, &st) != 0) return nullptr;
    if (st.st_dev == root.st_dev && st.st_ino == root.st_ino) return nullptr;
  }
}
