// The walk that oztokens and ozindex share: the options that say what is
// walked and how each language is scanned, and the steps from the options
// to the numbered members.
#pragma once
#include <getopt.h>

#include <cstddef>

struct name_node;

// The walk's entries of a program's long-option table, in table order.
#define WALK_LONG_OPTIONS                                 \
  {"include", required_argument, nullptr, 'i'},           \
      {"exclude", required_argument, nullptr, 'x'},       \
      {"lang-option", required_argument, nullptr, 'l'},   \
      {"lang-map", required_argument, nullptr, 'm'},      \
      {"default-lang", required_argument, nullptr, 'd'},  \
      {"prune", required_argument, nullptr, 'p'},         \
      {"jobs", required_argument, nullptr, 'j'}
#define WALK_SHORT_OPTIONS "i:x:l:m:d:p:j:"

// The help line of -j, the same in every program that walks.
#define WALK_JOBS_HELP \
  "  -j, --jobs=N            scan N files at a time (default: one per processor)\n"

struct walk_request {
  const char *map_file = nullptr;  // -m; null for the default map
  name_node *start = nullptr;      // the start directory, once known
  int jobs = 0;                    // -j; 0 until given
  // Called as the walk goes on, with the members found so far; null: no
  // one asks.  Cheap calls only: it comes once per directory entry.
  void (*progress)(size_t members) = nullptr;
};

// Acts on option C (as getopt_long returned it) with ARGUMENT when it is
// one of the walk's; false for any other.
bool take_walk_option(walk_request *w, int c, char *argument);

// After the options: the per-language options, the index context, the map,
// the walk of each of OPERANDS[0..COUNT) ("." when COUNT is 0) and the numbering of the members.
void run_walk(walk_request *w, char **operands, int count);
