// A shell wildcard taken apart for matching by bytes.  fnmatch, in a
// multibyte locale, turns the pattern and every name into wide characters
// first, which costs more than the match; a pattern of literals and stars
// needs none of it where a literal's bytes can only stand where a
// character begins, and its literal pieces tell a caller where matches can
// lie (a range of sorted names that begin with the first, a search for
// the longest) whatever the pattern holds besides.
#pragma once
#include <cstddef>
#include <cstdint>

struct byte_glob {
  const uint8_t *pieces = nullptr;  // the literal pieces, unescaped, each ended by a NUL
  uint32_t piece_count = 0;
  uint32_t prefix_length = 0;  // the first piece's length, when the pattern begins with it
  uint32_t needle = 0;         // the longest piece: where it begins in PIECES, and its length
  uint32_t needle_length = 0;
  bool stars_only = true;  // nothing but literals and "*"
  bool ends_with_star = false;
  bool by_bytes = false;   // stars only, in a locale whose characters compare as bytes
};

// Whether the locale's characters compare as bytes for a pattern of
// literals and stars: one byte each, or UTF-8, where a literal's bytes can
// begin only where a character begins (fnmatch compares a sequence that
// is not valid UTF-8 as bytes too).  Other multibyte encodings may hide a
// "\" or a "*" inside a character.
bool locale_compares_bytes();

// The bytes of room that the pieces of PATTERN need.
size_t byte_glob_room(const char *pattern);

// Takes PATTERN apart as fnmatch reads it with no flags but, when
// NO_ESCAPE, FNM_NOESCAPE: into *GLOB, its pieces into ROOM
// (byte_glob_room bytes, which must outlive GLOB).  Pieces are collected
// past a plain bracket (characters and ranges only), which matches one
// character, and up to any other "[", whose end is fnmatch's to find; a
// pattern with "?" or "[" is left to fnmatch, its pieces still telling
// where matches lie.  In a locale whose characters do not compare as bytes
// nothing is collected: every name is fnmatch's to judge.
void byte_glob_plan(const char *pattern, bool no_escape, uint8_t *room, byte_glob *glob);

// Whether TEXT[0..LENGTH) matches, as fnmatch would say, for a GLOB whose
// by_bytes is set; with FOLD_CASE, as it would say of the pattern and the
// text with their ASCII letters folded to one case.
bool byte_glob_match(const byte_glob &glob, const uint8_t *text, size_t length,
                     bool fold_case = false);
