#include "core/names/walk_run.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/database/index_ctx.h"
#include "core/names/walker.h"
#include "core/names/workdir.h"
#include "core/scanners/member_scan.h"
#include "core/scanners/scanners.h"
#include "core/support/error.h"

// A count of workers: a whole number from 1 up, written in decimal.
static int parse_jobs(const char *text) {
  char *end;
  errno = 0;
  long n = strtol(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || n < 1 ||
      n > INT_MAX) {
    report_error(0, 0, "invalid number of jobs: `%s'", text);
    usage_error();
  }
  return static_cast<int>(n);
}

bool take_walk_option(walk_request *w, int c, char *argument) {
  switch (c) {
    case 'i': add_include_langs(argument); return true;
    case 'x': add_exclude_langs(argument); return true;
    case 'l': add_language_option(argument); return true;
    case 'm': w->map_file = argument; return true;
    // Taken and ignored: the map's "**" line is the only default language.
    case 'd': return true;
    case 'j': w->jobs = parse_jobs(argument); return true;
    case 'p':
      if (w->start == nullptr) w->start = init_index_ctx(&the_index);
      prune_names(argument, w->start);
      return true;
    default: return false;
  }
}

void run_walk(walk_request *w, char **operands, int count) {
  apply_language_options();
  if (w->start == nullptr) w->start = init_index_ctx(&the_index);
  language_map_load(w->map_file);
  static char dot[] = ".";
  static char *default_operands[] = {dot};
  if (count == 0) {
    operands = default_operands;
    count = 1;
  }
  the_walker.entry_walked = w->progress;
  for (int i = 0; i < count; i++) {
    name_node *n = parse_path(operands[i], w->start);
    if (n != nullptr) walk_entry(n, nullptr);
  }
  the_walker.entry_walked = nullptr;
  number_members(&the_index);
  if (w->jobs == 0) w->jobs = default_jobs();
}
