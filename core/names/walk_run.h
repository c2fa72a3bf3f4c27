// The walk that oztokens and ozindex share: the options that say what is
// walked and how each language is scanned, and the steps from the options
// to the numbered members.
#pragma once
#include <getopt.h>

#include <cstddef>

#include "core/support/buffer.h"
#include "core/support/jobs.h"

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
#define WALK_JOBS_HELP "  -j, --jobs=N            " JOBS_HELP_TEXT

struct walk_request {
  const char *map_file = nullptr;  // -m; null for the default map
  name_node *start = nullptr;      // the start directory, once known
  int jobs = 0;                    // -j; 0 until given
  // Called as the walk goes on, with the members found so far; null: no
  // one asks.  Cheap calls only: it comes once per directory entry.
  void (*progress)(size_t members) = nullptr;
  // Set by a program whose operands must all be read (ozindex, which would
  // otherwise write an index that silently lacks them): an operand that
  // does not resolve, cannot be probed, is a directory that cannot be
  // entered or read to its end, or is a member file that cannot be opened
  // makes run_walk fail.  Names below an operand are reported and skipped
  // either way, and an operand that holds no member is no failure.
  bool operands_must_be_read = false;
  // Filled by run_walk: the node each operand resolved to, in command-line
  // order ("." when none was given).
  grow_array<name_node *> operand_nodes;
};

// Acts on option C (as getopt_long returned it) with ARGUMENT when it is
// one of the walk's; false for any other.
bool take_walk_option(walk_request *w, int c, char *argument);

// Prunes NAME alone (not split at white space, as -p's text is), resolved
// against the start directory: for names the program took from elsewhere
// than its command line.
void prune_name(walk_request *w, char *name);

// After the options: the per-language options, the index context, the map,
// the walk of each of OPERANDS[0..COUNT) ("." when COUNT is 0) and the
// numbering of the members.  False, after every operand was tried and each
// failure reported, when W asks for every operand to be read and one was
// not; the members are then not numbered.
bool run_walk(walk_request *w, char **operands, int count);
