/*
 * Judges a database's header, starts the walk over its file-name table and puts faults into words.
 * A begin that refuses the table leaves its fault in the cursor, so name_cursor_next then returns
 * false as well and a caller may look at the fault in one place, after the loop.
 */
#include "core/database/name_cursor.h"

#include <cstdio>

#include "core/names/fs_layer.h"
#include "core/support/buffer.h"

// The length is tested before the bytes, so name[1] and name[2] are read only where they exist;
// "C:" without its slash is two bytes long and no root.
bool root_name_sound(const uint8_t *name, size_t length) {
  return (length == 1 && name[0] == '/') ||
         (length == 3 && drive_index(static_cast<char>(name[0])) >= 0 && name[1] == ':' &&
          (name[2] == '/' || name[2] == '\\'));
}

// The version is looked at only in a whole header, so a cut file with the right magic is reported
// as cut, whatever its version byte holds.
db_fault check_db_header(const db_header &h, bool whole) {
  if (h.magic[0] != db_magic_0 || h.magic[1] != db_magic_1) return {db_fault_code::bad_magic};
  if (!whole) return {db_fault_code::header_cut};
  if (h.version != db_version) return {db_fault_code::version, 0, h.version};
  return {};
}

bool name_cursor_begin(name_cursor *c, const uint8_t *data, size_t size, uint32_t name_count,
                       uint32_t file_count, size_t name_bytes_max) {
  *c = name_cursor{data, data + size, name_count, 0, file_count, 0, name_bytes_max, {}};
  // An entry takes at least 6 bytes, so 60 bytes can hold 10 names and a claim of 11 is refused.
  // Dividing the size, rather than multiplying the count, leaves nothing to overflow. A count of 0
  // passes even with no bytes.
  if (name_count <= size / min_name_entry_bytes) return true;
  c->fault = {db_fault_code::names_cannot_fit, name_count, size};
  return false;
}

namespace {
// What a message shows in place of each %lu of its text.
enum class shown : uint8_t { nothing, entry, value, version_known };
// The two fields fill the format's %lu places in order. A text with fewer places marks the rest as
// nothing; the zero passed for it is ignored by snprintf.
struct fault_words {
  const char *format;  // after "`PATH' "
  shown first, second;
};
}  // namespace

// In the order of db_fault_code.
constexpr fault_words fault_texts[] = {
    {"is sound", shown::nothing, shown::nothing},
    {"is not an OZ file! (bad magic #)", shown::nothing, shown::nothing},
    {"is truncated: it ends inside its header", shown::nothing, shown::nothing},
    {"is version %lu, but I only grok version %lu", shown::value, shown::version_known},
    {"is truncated or corrupt: %lu names cannot fit in %lu bytes", shown::entry, shown::value},
    {"is truncated: it ends inside the file-name table", shown::nothing, shown::nothing},
    {"is corrupt: name %lu is longer than %lu bytes", shown::entry, shown::value},
    {"is corrupt: name %lu has parent index %lu", shown::entry, shown::value},
    {"is corrupt: name %lu is empty", shown::entry, shown::nothing},
    {"is corrupt: name %lu is its own parent but not a root", shown::entry, shown::nothing},
    {"is corrupt: name %lu is `.'", shown::entry, shown::nothing},
    {"is corrupt: name %lu is `..'", shown::entry, shown::nothing},
    {"is corrupt: name %lu holds a `/'", shown::entry, shown::nothing},
    {"is corrupt: more than %lu member files", shown::value, shown::nothing},
    {"is corrupt: its name index does not fit in the file", shown::nothing, shown::nothing},
    {"is corrupt: its name index does not match its file-name table", shown::nothing,
     shown::nothing},
    {"is corrupt: its name index misplaces name %lu", shown::entry, shown::nothing},
    {"is corrupt: its name index misplaces member %lu", shown::entry, shown::nothing},
    {"is corrupt: its name index is out of order at place %lu", shown::entry, shown::nothing},
};
// This compares only the number of texts with the last code: a code added after index_order must
// replace it here, and two texts in swapped places would still compile.
static_assert(sizeof fault_texts / sizeof fault_texts[0] ==
                  static_cast<size_t>(db_fault_code::index_order) + 1,
              "a text for every fault");

void db_fault_text(const db_fault &f, const char *path, text_buffer *out) {
  auto number = [&f](shown s) -> unsigned long {
    switch (s) {
      case shown::nothing: return 0;
      case shown::entry: return static_cast<unsigned long>(f.entry);
      case shown::value: return static_cast<unsigned long>(f.value);
      case shown::version_known: return db_version;
    }
    return 0;
  };
  const fault_words &w = fault_texts[static_cast<size_t>(f.code)];
  // Every message names the file first; what follows holds numbers only.
  char rest[160];
  // The path stays out of this fixed buffer because its length has no bound here; the longest text
  // with two 20-digit numbers fits well within 160 bytes.
  snprintf(rest, sizeof rest, w.format, number(w.first), number(w.second));
  out->append("`");
  out->append(path);
  out->append("' ");
  out->append(rest);
}
