// Patterns and matching of the query program.
#pragma once
#include <cstddef>

#include "core/database/reader.h"
#include "core/names/names.h"
#include "core/names/styles.h"
#include "core/support/buffer.h"
#include "core/support/byte_glob.h"

// The patterns to try for the pattern arguments ARGS[0..COUNT): each one,
// followed by its "*/" companion when it has one; ended by null.  With no
// arguments, the single pattern "*".  ANCHORED: each one alone, without
// its leading "./" (pointing into the argument), so that it matches only
// from the start directory.  The companions are the list's own.
char **build_patterns(char *const *args, int count, bool anchored);

// A pattern ready to be matched as fnmatch (PATTERN, TEXT, 0) matches,
// where a backslash quotes the next character, "*" crosses "/" and a
// leading "." is nothing special.  The common shapes are compared directly.
enum pattern_shape {
  match_anything,  // only stars
  match_literal,   // no wildcard: the text equals LITERAL
  match_suffix,    // stars, then no wildcard: the text ends with LITERAL
  match_prefix,    // no wildcard, then stars: the text begins with LITERAL
  match_infix,     // stars, no wildcard, stars: the text holds LITERAL
  match_wildcard,  // anything else: fnmatch itself
};
struct name_pattern {
  pattern_shape shape;
  const char *pattern;  // as given
  char *literal;        // unquoted; null for anything and wildcard
  size_t length;
  byte_glob glob;       // a wildcard's pieces, matched by bytes when it allows
  uint8_t *glob_room;   // GLOB's pieces; null unless a wildcard was planned
};

// DIRECT: whether the shapes may be compared byte by byte, which holds in a
// locale whose characters are single bytes or UTF-8 (locale_compares_bytes).
void compile_pattern(const char *pattern, bool direct, name_pattern *out);
void free_pattern(name_pattern *p);

// Whether the text HEAD followed by TAIL matches P; SCRATCH holds the text
// joined when fnmatch needs it, made at most once per text (*JOINED).
bool pattern_matches(const name_pattern &p, const name_text &t, text_buffer *scratch,
                     bool *joined);

// The members of the null-terminated MEMBERS whose names relative to START
// match one of PATTERNS, in member order; ended by null; the caller frees it.
name_node **match_members(name_node *const *members, char *const *patterns,
                          const name_node *start);

// The names among COUNT that match one of PATTERNS, into *OUT in order.
// NAME (CONTEXT, I) gives the Ith; TEXTS makes their relative names.
void match_names(listed_name (*name)(void *context, size_t i), void *context, size_t count,
                 char *const *patterns, name_texts *texts, grow_array<listed_name> *out);

// The same over the members of TABLE: through its name index when it has
// one and every pattern gives it something to go on (the end of a
// member's own name, or whole directory names on its chain), so that only
// the members that may match are named and tried; else over every member.
// The output is the same either way.  Damage that the index shows ends
// the program.
void match_table(name_table *table, char *const *patterns, name_texts *texts,
                 grow_array<listed_name> *out);
