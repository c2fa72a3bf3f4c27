#include "core/database/name_cursor.h"

#include <cstdio>

#include "core/names/fs_layer.h"
#include "core/support/buffer.h"

bool root_name_sound(const uint8_t *name, size_t length) {
  return (length == 1 && name[0] == '/') ||
         (length == 3 && drive_index(static_cast<char>(name[0])) >= 0 && name[1] == ':' &&
          (name[2] == '/' || name[2] == '\\'));
}

db_fault check_db_header(const db_header &h, bool whole) {
  if (h.magic[0] != db_magic_0 || h.magic[1] != db_magic_1) return {db_fault_code::bad_magic};
  if (!whole) return {db_fault_code::header_cut};
  if (h.version != db_version) return {db_fault_code::version, 0, h.version};
  return {};
}

bool name_cursor_begin(name_cursor *c, const uint8_t *data, size_t size, uint32_t name_count,
                       uint32_t file_count, size_t name_bytes_max) {
  *c = name_cursor{data, data + size, name_count, 0, file_count, 0, name_bytes_max, {}};
  if (name_count <= size / min_name_entry_bytes) return true;
  c->fault = {db_fault_code::names_cannot_fit, name_count, size};
  return false;
}

void db_fault_text(const db_fault &f, const char *path, text_buffer *out) {
  // Every message names the file first; what follows holds numbers only.
  char rest[160] = "";
  const auto at = static_cast<unsigned long>(f.entry);
  const auto value = static_cast<unsigned long>(f.value);
  switch (f.code) {
    case db_fault_code::none: snprintf(rest, sizeof rest, "is sound"); break;
    case db_fault_code::bad_magic:
      snprintf(rest, sizeof rest, "is not an OZ file! (bad magic #)");
      break;
    case db_fault_code::header_cut:
      snprintf(rest, sizeof rest, "is truncated: it ends inside its header");
      break;
    case db_fault_code::version:
      snprintf(rest, sizeof rest, "is version %d, but I only grok version %d",
               static_cast<int>(f.value), db_version);
      break;
    case db_fault_code::names_cannot_fit:
      snprintf(rest, sizeof rest, "is truncated or corrupt: %lu names cannot fit in %ld bytes", at,
               static_cast<long>(f.value));
      break;
    case db_fault_code::table_cut:
      snprintf(rest, sizeof rest, "is truncated: it ends inside the file-name table");
      break;
    case db_fault_code::name_too_long:
      snprintf(rest, sizeof rest, "is corrupt: name %lu is longer than %zu bytes", at,
               static_cast<size_t>(f.value));
      break;
    case db_fault_code::parent_later:
      snprintf(rest, sizeof rest, "is corrupt: name %lu has parent index %lu", at, value);
      break;
    case db_fault_code::name_empty:
      snprintf(rest, sizeof rest, "is corrupt: name %lu is empty", at);
      break;
    case db_fault_code::not_a_root:
      snprintf(rest, sizeof rest, "is corrupt: name %lu is its own parent but not a root", at);
      break;
    case db_fault_code::name_dot: snprintf(rest, sizeof rest, "is corrupt: name %lu is `.'", at); break;
    case db_fault_code::name_dot_dot:
      snprintf(rest, sizeof rest, "is corrupt: name %lu is `..'", at);
      break;
    case db_fault_code::name_slash:
      snprintf(rest, sizeof rest, "is corrupt: name %lu holds a `/'", at);
      break;
    case db_fault_code::too_many_members:
      snprintf(rest, sizeof rest, "is corrupt: more than %lu member files", value);
      break;
  }
  out->append("`");
  out->append(path);
  out->append("' ");
  out->append(rest);
}
