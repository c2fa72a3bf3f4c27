// The positions section of an OZ database, after the token section: for
// every token of every member the lines of its uses, and for every member
// enough of its line starts to reach a line without reading from the
// file's start.  docs/oz-format.md gives the layout byte by byte.
#pragma once
#include <cstdint>

// The section begins with these bytes, at the offset that the token
// section's header gives in its bytes 52 to 59.
constexpr uint8_t positions_signature[8] = {0x89, 'O', 'Z', 'P', 'O', 'S', '\r', '\n'};
constexpr uint32_t positions_version = 1;
