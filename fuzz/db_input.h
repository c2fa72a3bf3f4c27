// An OZ database given as bytes in memory, read as the programs read a
// file: its header through the header reader, over a stream of the bytes.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/database/header.h"

namespace fuzz {

// False when the bytes end inside the header (the reader's "truncated").
// The stream is left at the header's end, or closed when STREAM is null.
inline bool read_db_header(const uint8_t *data, size_t size, db_header *h,
                           FILE **stream = nullptr) {
  *h = db_header{};
  if (size == 0) return false;  // fmemopen refuses an empty buffer
  FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (f == nullptr) return false;
  header_fields(f, io_read, h);
  bool whole = !feof(f) && !ferror(f);
  if (stream != nullptr && whole)
    *stream = f;
  else
    fclose(f);
  return whole;
}

}  // namespace fuzz
