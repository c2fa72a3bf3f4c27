// A whole file as bytes in memory, for the readers that look at a few
// places of a large file: mapped where the system can, read otherwise.
#pragma once
#include <cstddef>
#include <cstdint>

struct mapped_file {
  const uint8_t *data = nullptr;
  size_t size = 0;
  bool mapped = false;  // false: DATA is an allocation of ours
};

// Maps the file open on FD, named NAME in messages.  A file cut short while
// it is mapped would kill the program with SIGBUS at the first touch of a
// lost page; instead the program then ends with "`NAME' changed while it
// was read" and exit_failure.  False with errno set when the file can be
// neither mapped nor read.
bool map_file(int fd, const char *name, mapped_file *m);

enum class read_status;
// map_file without its guard and without ending the program: done, failed
// (errno set) or no_memory, *M left empty unless done.
read_status map_file_quietly(int fd, mapped_file *m);
// Gives back what either of them took, and leaves *M empty.
void unmap_file(mapped_file *m);

// What map_file sets up before it maps: a touch of a page that the file
// has lost ends the program with the message above, not with SIGBUS.  A
// reader that maps files but must not end the program (the query library)
// leaves this to its host, which calls it for the file it has it map.
void guard_mapping(const char *name);
