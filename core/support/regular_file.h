// Opening and reading a file that a walk or an index named, as it is now:
// the name may lead elsewhere by then (a FIFO, a device, a directory put
// in its place), and nothing of that may hold or flood the run.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

// Opens NAME in the directory open at DIR_FD (AT_FDCWD: the working
// directory) without waiting and without taking a terminal, and keeps it
// only if the open file is a regular one, whose status goes to *ST.
// Otherwise the reason goes to the error reporter under the name SHOWN
// ("can't open `SHOWN'", "can't read `SHOWN': Is a directory", "... not a
// regular file") and the result is -1.
int open_regular_reported(int dir_fd, const char *name, const char *shown, struct stat *st);

// Reads exactly N bytes of FD at OFFSET into TO, retrying reads that a
// signal cut short.  False on a read error (errno set) or at the file's end
// before N bytes (errno 0): a file cut short since it was measured shows as
// the latter.
bool read_exactly(int fd, void *to, size_t n, uint64_t offset);

// True when a read at OFFSET finds the file's end: it has grown past OFFSET
// otherwise.  False on a read error too.
bool ends_at(int fd, uint64_t offset);
