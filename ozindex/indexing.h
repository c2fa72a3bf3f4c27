// What ozindex does after the walk: every member scanned in member order
// into the token index, and the database written.
#pragma once
#include <cstddef>

#include "core/database/token_writer.h"
#include "core/database/writer.h"

struct index_ctx;
struct file_replacement;
struct scan_member;

struct index_run {
  scan_member **members = nullptr;  // in member order, ended by null
  size_t count = 0;
  token_index_builder tokens;
  name_table_plan names;
};

// Scans the members of CTX, JOBS at a time, merging each member's tokens
// into RUN->tokens in member order.
void index_members(index_ctx *ctx, index_run *run, int jobs = 1);

// Writes the database (header, file-name table, token section) to OUT and
// puts it in place.  Ends the program when the index does not fit the
// format or the file cannot be written.
void write_index(index_run *run, file_replacement *out);
