// Reading a source whole, from where it stands to its end: a language map,
// the rest of a database stream, a file that cannot be mapped.  Pipes and
// devices report no size, and a file may change between its status and
// the read, so the reads decide where it ends, never a size given before.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Where the bytes come from: up to N of them into TO.  Returns the count,
// 0 at the end, or -1 with errno set.
using read_source = ssize_t (*)(void *source, void *to, size_t n);
ssize_t read_from_fd(void *fd, void *to, size_t n);          // FD: an int *
ssize_t read_from_stream(void *stream, void *to, size_t n);  // STREAM: a FILE *

struct read_limits {
  size_t first = size_t{1} << 16;  // the room to begin with: a guess at the size
  size_t most = SIZE_MAX;          // no more bytes than this are read
  size_t room = 0;                 // bytes kept free after those read, for the caller
  bool stop_at_nul = false;        // the read that brings a NUL is the last
};

enum class read_status { done, failed, no_memory };

// Reads SOURCE into *DATA (an allocation of the caller's, for free), *LENGTH
// bytes of it, with LIMITS.room bytes more behind them.  Allocates with
// malloc, so that the caller words a lack of memory: no_memory, and failed
// when a read failed (errno says why); both leave *DATA null.
read_status read_to_end(read_source read, void *source, const read_limits &limits,
                        uint8_t **data, size_t *length);
