/*
 * Goes up and down directory trees one level at a time, each step relative to an open descriptor,
 * so no path grows with the depth. The constructor builds the chain downwards from an existing
 * top; the destructor hands a descriptor on top to the emptying loop, which takes it over and
 * closes it.
 */
#include "tests/support/deep_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

void empty_directory_at(int fd) {
  std::vector<std::string> down;  // the names climbed into, outermost first
  for (;;) {
    std::string subdir;
    DIR *d = fdopendir(dup(fd));
    if (d == nullptr) abort();
    while (struct dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (fchmodat(fd, name.c_str(), 0755, 0) != 0) abort();
        // Only the last subdirectory listed is kept; its siblings wait for a later pass over this
        // directory.
        subdir = name;
      } else {
        unlinkat(fd, name.c_str(), 0);
      }
    }
    closedir(d);
    if (!subdir.empty()) {
      int child = openat(fd, subdir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (child < 0) abort();
      close(fd);
      fd = child;
      down.push_back(subdir);
      continue;
    }
    if (down.empty()) break;
    // A fresh open also starts the next listing from the first entry, so with a and b here, b may
    // go first and a is found on the rescan.
    int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY);
    if (parent < 0) abort();
    close(fd);
    fd = parent;
    unlinkat(fd, down.back().c_str(), AT_REMOVEDIR);
    down.pop_back();
  }
  close(fd);
}

deep_chain::deep_chain(const std::string &top_dir, const std::string &component, int levels,
                       const std::vector<int> &files)
    : top(top_dir), name(component) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) abort();
  for (int level = 1; level <= levels; level++) {
    // An existing directory is accepted, so a chain can be laid over an earlier one.
    if (mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) abort();
    int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    if (child < 0) abort();
    close(fd);
    fd = child;
    struct stat st;
    fstat(fd, &st);
    inodes.push_back(st.st_ino);
    if (std::count(files.begin(), files.end(), level)) {
      int f = openat(fd, "f.c", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      std::string text = "int deep" + std::to_string(level) + ";\n";
      if (f < 0 || write(f, text.data(), text.size()) != ssize_t(text.size())) abort();
      close(f);
    }
  }
  close(fd);
}

deep_chain::~deep_chain() {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  // This clears everything below top, not just the chain, and leaves top itself.
  if (fd >= 0) empty_directory_at(fd);
}
