// The header's one list of fields, and the operations applied to each.
#include "core/database/header.h"

#include <cstring>

#include "core/support/error.h"

static inline int next_byte(FILE *stream) { return getc_unlocked(stream); }

int io_read(FILE *stream, void *destination, int size, int kind) {
  if (kind == io_int || size == 1) {
    if (size < 1 || size > 4) fatal_error(0, "unsupported size in io_read (): %d", size);
    uint32_t value = 0;
    // A missing byte enters as EOF; callers look at feof afterwards.
    for (int i = 0; i < size; i++)
      value |= static_cast<uint32_t>(next_byte(stream) & 0xFF) << (8 * i);
    if (size == 1)
      *static_cast<uint8_t *>(destination) = static_cast<uint8_t>(value);
    else if (size == 2)
      *static_cast<uint16_t *>(destination) = static_cast<uint16_t>(value);
    else
      *static_cast<uint32_t *>(destination) = value;
  } else if (kind == io_string) {
    // Everything up to the NUL is consumed; what does not fit is dropped, so
    // the stream is left at the next field either way.
    auto *out = static_cast<char *>(destination);
    int stored = 0;
    for (int c; (c = next_byte(stream)) != EOF && c != 0;)
      if (stored < size) out[stored++] = static_cast<char>(c);
    out[stored] = '\0';
  } else if (kind == io_block) {
    size_t got = fread(destination, 1, static_cast<size_t>(size), stream);
    // Keep the destination defined when the file ends early.
    if (got < static_cast<size_t>(size))
      memset(static_cast<char *>(destination) + got, 0,
             static_cast<size_t>(size) - got);
  } else {
    report_error(0, 0, "unknown I/O type: %d", kind);
  }
  return size;
}

int io_write(FILE *stream, void *source, int size, int kind) {
  if (kind == io_int) {
    if (size < 1 || size > 4) fatal_error(0, "unsupported size in io_write (): %d", size);
    uint32_t value = size == 1   ? *static_cast<uint8_t *>(source)
                     : size == 2 ? *static_cast<uint16_t *>(source)
                                 : *static_cast<uint32_t *>(source);
    for (int i = 0; i < size; i++) putc_unlocked(static_cast<int>((value >> (8 * i)) & 0xFF), stream);
  } else if (kind == io_block) {
    fwrite(source, 1, static_cast<size_t>(size), stream);
  } else {
    // Strings are written by the table writer itself, never as header fields.
    report_error(0, 0, "unknown I/O type: %d", kind);
  }
  return size;
}

int io_size(FILE *, void *, int size, int kind) {
  if (kind == io_string) report_error(0, 0, "can't determine the io_size of a string!");
  return size;
}

int header_fields(FILE *stream, field_op op, db_header *header) {
  db_header scratch;
  db_header *h = header ? header : &scratch;
  uint8_t filler = 0;
  if (stream != nullptr) fseek(stream, 0, SEEK_SET);
  int total = 0;
  total += op(stream, h->magic, 2, io_block);
  total += op(stream, &filler, 1, io_block);
  total += op(stream, &h->version, 1, io_block);
  total += op(stream, &h->value_4, 2, io_int);
  uint32_t *values[8] = {&h->name_count,        &h->file_count, &h->token_section_offset,
                         &h->name_index_offset,          &h->value_22,   &h->value_26,
                         &h->name_table_offset, &h->value_34};
  for (uint32_t *v : values) total += op(stream, v, 4, io_int);
  total += op(stream, &h->name_bytes_max, 2, io_int);
  total += op(stream, &h->value_40, 2, io_int);
  return total;
}

int header_size() { return header_fields(nullptr, io_size, nullptr); }

