/*
 * Builds a database image in memory and writes it to a file. The tree builder turns absolute names
 * into entries that point to their parent by index, and the image is the header followed by those
 * entries in the same order. Header fields left unset are worked out from the entries.
 */
#include "tests/support/oz_writer.h"

#include <fstream>

// Lowest byte first on any host: 0x1234 in two bytes comes out as 34 12.
static void put(std::string &out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; i++) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string oz_database_bytes(const std::vector<oz_entry> &entries,
                              const oz_header &h) {
  uint32_t members = 0;
  size_t longest = 0;
  for (const auto &e : entries) {
    if (e.flags & 0x04) members++;
    longest = std::max(longest, e.name.size() + 1);
  }
  std::string out;
  out += static_cast<char>(h.magic[0]);
  out += static_cast<char>(h.magic[1]);
  out += static_cast<char>(h.filler);
  out += static_cast<char>(h.version);
  put(out, h.value_4, 2);
  put(out, h.name_count.value_or(static_cast<uint32_t>(entries.size())), 4);
  put(out, h.file_count.value_or(members), 4);
  put(out, h.token_section_offset, 4);
  put(out, h.value_18, 4);
  put(out, h.value_22, 4);
  put(out, h.value_26, 4);
  // The fields put before the gap add up to 42 bytes.
  put(out, h.name_table_offset.value_or(42 + h.gap), 4);
  put(out, h.value_34, 4);
  put(out, h.name_bytes_max.value_or(static_cast<uint16_t>(longest)), 2);
  put(out, h.value_40, 2);
  out.append(h.gap, '\x5A');
  for (const auto &e : entries) {
    out += e.name;
    out += '\0';
    out += static_cast<char>(e.flags);
    put(out, e.parent, 3);
  }
  return out;
}

void write_oz_database(const std::string &path,
                       const std::vector<oz_entry> &entries,
                       const oz_header &header) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << oz_database_bytes(entries, header);
}

uint32_t oz_tree::find_or_add(uint32_t parent, const std::string &name,
                              uint8_t flags) {
  // The root is its own parent; i != parent keeps it from being found as its own child.
  for (uint32_t i = 0; i < entries_.size(); i++)
    if (entries_[i].parent == parent && entries_[i].name == name && i != parent)
      return i;
  entries_.push_back({name, flags, parent});
  return static_cast<uint32_t>(entries_.size() - 1);
}

oz_tree &oz_tree::add(const std::string &absolute_name, uint8_t flags) {
  if (entries_.empty()) entries_.push_back({"/", 0x20, 0});
  uint32_t at = 0;
  size_t start = 1;
  while (start <= absolute_name.size()) {
    size_t end = absolute_name.find('/', start);
    if (end == std::string::npos) end = absolute_name.size();
    std::string piece = absolute_name.substr(start, end - start);
    bool last = end == absolute_name.size();
    if (!piece.empty()) {
      if (last) {
        // "/a/b.c" in an empty tree gives "/" 0, "a" 1 and "b.c" 2 with parent 1. The last piece
        // is added without a lookup, so a name given twice makes two entries.
        entries_.push_back({piece, flags, at});
        break;
      }
      at = find_or_add(at, piece, 0x20);
    }
    start = end + 1;
  }
  return *this;
}
