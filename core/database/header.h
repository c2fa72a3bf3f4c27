// The 42-byte header of an OZ database and the field operations that read,
// measure and write it.  One list of fields (header_fields) serves all three,
// so the reader and the writer can never disagree about the layout.
#pragma once
#include <cstdint>
#include <cstdio>

struct db_header {
  uint8_t magic[2];
  uint8_t version;
  uint16_t value_4;            // not interpreted
  uint32_t name_count;
  uint32_t file_count;
  // Where ozindex's token section begins (0: none); the name reader does
  // not interpret it, and a database of another indexer may hold anything.
  uint32_t token_section_offset;
  // Where ozindex's name index begins (0: none); like the token section's,
  // taken to be there only where its signature stands.
  uint32_t name_index_offset;
  uint32_t value_22;           // not interpreted
  uint32_t value_26;           // not interpreted
  uint32_t name_table_offset;
  uint32_t value_34;           // not interpreted
  uint16_t name_bytes_max;     // bytes of the longest name, its NUL included
  uint16_t value_40;           // not interpreted
};

constexpr uint8_t db_magic_0 = 0xCF;
constexpr uint8_t db_magic_1 = 0xDA;
constexpr int db_version = 4;

enum io_kind { io_int = 0, io_string = 1, io_block = 2 };

using field_op = int (*)(FILE *stream, void *destination, int size, int kind);
int io_read(FILE *stream, void *destination, int size, int kind);
int io_size(FILE *stream, void *destination, int size, int kind);
// Writes one field from SOURCE: integers little-endian, blocks as they are.
// Errors stay on the stream for the caller's ferror.
int io_write(FILE *stream, void *source, int size, int kind);
int header_fields(FILE *stream, field_op op, db_header *header);
int header_size();
