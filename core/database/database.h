// The OZ database as far as ozkit reads it (the 42-byte header and the
// file-name table), and the index context that both programs keep for the
// file-name tree, the walker and the reader.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/containers/hash_table.h"
#include "core/names/names.h"
#include "core/support/arena.h"

struct db_header {
  uint8_t magic[2];
  uint8_t version;
  uint16_t value_4;            // not interpreted
  uint32_t name_count;
  uint32_t file_count;
  uint32_t value_14;           // not interpreted
  uint32_t value_18;           // not interpreted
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

struct index_ctx {
  db_header header;
  const char *file_name;
  hash_table member_table;
  hash_table node_table;
  arena member_arena;
  arena node_arena;
  hash_table inode_table;
  arena inode_arena;
  FILE *stream;
};

// The one index context of the program.
extern index_ctx the_index;

enum io_kind { io_int = 0, io_string = 1, io_block = 2 };

using field_op = int (*)(FILE *stream, void *destination, int size, int kind);
int io_read(FILE *stream, void *destination, int size, int kind);
int io_size(FILE *stream, void *destination, int size, int kind);
int header_fields(FILE *stream, field_op op, db_header *header);
int header_size();
void read_header(index_ctx *ctx);

void init_arenas(index_ctx *ctx);
void init_tables(index_ctx *ctx);
name_node *init_index_ctx(index_ctx *ctx);

// The member list: the nodes of the entries flagged NODE_MEMBER, in table
// order, ended by null; the caller owns the array.
name_node **try_read_database(const char *path, index_ctx *ctx);
name_node **read_database(const char *path, index_ctx *ctx);
name_node **read_name_table(index_ctx *ctx);

// The database name to open: absolute names as given, relative ones looked
// for in the start directory and then upwards.  Null when none was found.
const char *locate_database(const char *name);

// Opens NAME for reading relative to the directory the program started in,
// wherever the tree code has moved the working directory since.
FILE *open_from_start(const char *name, const char *mode);
int stat_from_start(const char *name, struct stat *st);
// Records the start directory; main calls it before anything moves.
void remember_start_dir();
