// Trees deeper than any name the system takes, made and removed through
// directory descriptors.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// Removes everything below the directory open at FD, one descriptor at a
// time: the names of a deep tree are too long for any walk by name, and a
// descriptor per level would run out of descriptors.
void empty_directory_at(int fd);

// A chain of directories all called NAME, LEVELS deep below the directory
// TOP, with a C file at the levels listed in FILES.  Made and removed through
// descriptors.
struct deep_chain {
  std::string top, name;
  std::vector<ino_t> inodes;  // inodes[i] is the directory at level i + 1

  deep_chain(const std::string &top_dir, const std::string &component, int levels,
             const std::vector<int> &files = {});
  ~deep_chain();
  deep_chain(const deep_chain &) = delete;
  deep_chain &operator=(const deep_chain &) = delete;
};
