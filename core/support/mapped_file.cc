/*
 * Gives a file's bytes in memory, by a private read-only mapping for a non-empty regular file and
 * by reading into an allocation otherwise. map_file first has guard_mapping build the SIGBUS
 * message and install the handler, and only then maps. The flag set along the way tells unmap_file
 * which kind of release the bytes need.
 */
#include "core/support/mapped_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/support/alloc.h"
#include "core/support/buffer.h"
#include "core/support/error.h"
#include "core/support/read_to_end.h"

// What the SIGBUS handler says: built before the mapping, so the handler
// only writes it.  Only the main thread maps files.
struct bus_report {
  char *text;
  size_t length;
};
static bus_report bus;

static void on_bus_error(int) {
  if (bus.text != nullptr) {
    ssize_t ignored = write(2, bus.text, bus.length);
    (void)ignored;
  }
  // Returning would run the faulting access again, and exit would run cleanup that is not meant
  // for a signal handler.
  _exit(exit_failure);
}

void guard_mapping(const char *name) {
  text_buffer m;
  m.clear();
  m.append(program_name ? program_name : "ozkit");
  m.append(": `");
  m.append(name);
  m.append("' changed while it was read\n");
  bus.length = m.length;
  free(bus.text);
  bus.text = m.release();
  struct sigaction sa{};
  sa.sa_handler = on_bus_error;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, nullptr);
}

read_status map_file_quietly(int fd, mapped_file *m) {
  *m = mapped_file{};
  struct stat st;
  if (fstat(fd, &st) != 0) return read_status::failed;
  // mmap refuses a length of 0, so an empty file goes to the read below, as does one whose mapping
  // fails.
  if (S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<uintmax_t>(st.st_size) <= SIZE_MAX) {
    size_t size = static_cast<size_t>(st.st_size);
    void *p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      m->data = static_cast<const uint8_t *>(p);
      m->size = size;
      m->mapped = true;
      return read_status::done;
    }
  }
  // The mapping starts at byte 0 whatever the descriptor's position, so the read must too; a pipe
  // cannot seek and fails here.
  if (lseek(fd, 0, SEEK_SET) < 0) return read_status::failed;
  uint8_t *data;
  size_t size;
  read_status status = read_to_end(read_from_fd, &fd, {}, &data, &size);
  if (status != read_status::done) return status;
  m->data = data;
  m->size = size;
  m->mapped = false;
  return read_status::done;
}

bool map_file(int fd, const char *name, mapped_file *m) {
  // Set before the mapping: nothing may touch its pages unguarded.
  guard_mapping(name);
  switch (map_file_quietly(fd, m)) {
    case read_status::done: return true;
    case read_status::failed: return false;
    case read_status::no_memory: memory_exhausted();
  }
  return false;
}

void unmap_file(mapped_file *m) {
  if (m->data != nullptr) {
    if (m->mapped)
      munmap(const_cast<uint8_t *>(m->data), m->size);
    else
      free(const_cast<uint8_t *>(m->data));
  }
  *m = mapped_file{};
}
