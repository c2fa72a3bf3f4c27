// Test-only writer of OZ databases: the 42-byte header and the file-name
// table, the parts that ozfiles reads.  Everything the header holds can be
// overridden, so tests can also write the broken files a reader must refuse.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct oz_entry {
  std::string name;  // one component, or a root's text ("/", "c:/")
  uint8_t flags;
  uint32_t parent;   // index of the containing entry; its own for a root
};

struct oz_header {
  uint8_t magic[2] = {0xCF, 0xDA};
  uint8_t filler = 0;
  uint8_t version = 4;
  uint16_t value_4 = 0;
  std::optional<uint32_t> name_count;         // default: entries.size()
  std::optional<uint32_t> file_count;         // default: entries with 0x04
  uint32_t token_section_offset = 0, value_18 = 0, value_22 = 0, value_26 = 0;
  std::optional<uint32_t> name_table_offset;  // default: right after the gap
  uint32_t value_34 = 0;
  std::optional<uint16_t> name_bytes_max;     // default: longest name + 1
  uint16_t value_40 = 0;
  uint32_t gap = 0;  // bytes of other data between header and table
};

std::string oz_database_bytes(const std::vector<oz_entry> &entries,
                              const oz_header &header = {});
void write_oz_database(const std::string &path,
                       const std::vector<oz_entry> &entries,
                       const oz_header &header = {});

// Builds the entries of a tree from absolute names: "/" is entry 0, every
// directory on the way gets an entry (flags 0x20), each name given becomes a
// member file (0x44).  Entries come in the order the names are added.
class oz_tree {
 public:
  oz_tree &add(const std::string &absolute_name, uint8_t flags = 0x44);
  const std::vector<oz_entry> &entries() const { return entries_; }

 private:
  uint32_t find_or_add(uint32_t parent, const std::string &name, uint8_t flags);
  std::vector<oz_entry> entries_;
};
