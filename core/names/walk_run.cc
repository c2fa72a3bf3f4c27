#include "core/names/walk_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/database/index_ctx.h"
#include "core/names/walker.h"
#include "core/names/workdir.h"
#include "core/scanners/member_scan.h"
#include "core/scanners/scanners.h"
#include "core/support/error.h"
#include "core/support/jobs.h"
#include "core/support/regular_file.h"
#include "core/support/start_dir.h"

static void need_start(walk_request *w) {
  if (w->start == nullptr) w->start = init_index_ctx(&the_index);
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
      need_start(w);
      prune_names(argument, w->start);
      return true;
    default: return false;
  }
}

void prune_name(walk_request *w, char *name) {
  need_start(w);
  name_node *n = parse_path(name, w->start);
  if (n != nullptr) n->flags |= NODE_PRUNED;
}

// What a failed resolution of TEXT (a copy taken before parse_path split
// it) was: true when it was reported, false for a name that exists and is
// neither a directory nor a regular file, which is passed over without a
// word as it is inside a tree.
static bool failure_reported(const char *text) {
  struct stat st;
  return stat_from_start(text, &st) != 0 || S_ISDIR(st.st_mode) || S_ISREG(st.st_mode);
}

// Whether the operand N, just walked, was read: a directory entered and
// read to its end, a member file opened (its failure reported as a
// member's would be).
static bool operand_read(name_node *n) {
  if (the_walker.first_unread == n) return false;
  if ((n->flags & NODE_KIND) != NODE_FILE || find_member(n) == nullptr) return true;
  if (!chdir_to_node(n->parent)) return false;
  struct stat st;
  int fd = open_regular_reported(AT_FDCWD, n->name, n->name, &st);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool run_walk(walk_request *w, char **operands, int count) {
  apply_language_options();
  need_start(w);
  language_map_load(w->map_file);
  static char dot[] = ".";
  static char *default_operands[] = {dot};
  if (count == 0) {
    operands = default_operands;
    count = 1;
  }
  the_walker.entry_walked = w->progress;
  bool all_read = true;
  text_buffer copy;
  for (int i = 0; i < count; i++) {
    if (w->operands_must_be_read) {
      copy.clear();
      copy.append(operands[i]);
    }
    name_node *n = parse_path(operands[i], w->start);
    if (n == nullptr) {
      if (w->operands_must_be_read && failure_reported(copy.data)) all_read = false;
      continue;
    }
    w->operand_nodes.push(n);
    the_walker.first_unread = nullptr;
    walk_entry(n, nullptr);
    if (w->operands_must_be_read && !operand_read(n)) all_read = false;
  }
  the_walker.entry_walked = nullptr;
  if (!all_read) return false;
  number_members(&the_index);
  if (w->jobs == 0) w->jobs = default_jobs();
  return true;
}
