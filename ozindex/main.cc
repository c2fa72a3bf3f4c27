// ozindex: walk files and directories as oztokens does and write the OZ
// database of what it finds: the members' names, which ozfiles reads, and
// every member's tokens, which ozwhere looks up.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "core/database/index_ctx.h"
#include "core/database/locate.h"
#include "core/database/writer.h"
#include "core/names/walk_run.h"
#include "core/names/walker.h"
#include "core/scanners/scanners.h"
#include "core/support/alloc.h"
#include "core/support/error.h"
#include "core/support/jobs.h"
#include "core/support/output.h"
#include "core/support/replace_file.h"
#include "core/support/start_dir.h"
#include "core/support/version.h"
#include "ozindex/indexing.h"

const char *program_name;

// The run, at file scope for the walk's progress.
static index_run run;

static void walk_progress(size_t members) { progress_set(&run.line, members, 0); }

// Each -l as given, recorded or on the command line, for the build record.
static grow_array<char *> lang_options;

// Copies of option texts, which the walk splits in place; they live until
// the program ends, and are freed then.
static struct kept_texts {
  grow_array<char *> texts;
  ~kept_texts() {
    for (size_t i = 0; i < texts.count; i++) free(texts[i]);
  }
  char *copy(const char *text) {
    size_t n = strlen(text) + 1;
    auto *c = static_cast<char *>(alloc_or_exit(n));
    memcpy(c, text, n);
    texts.push(c);
    return c;
  }
} kept;

// The settings of R given to W as the options that say them would be.
static void take_recorded(walk_request *w, recorded_request *r) {
  w->map_file = r->map_file;
  for (size_t i = 0; i < r->lang_options.count; i++) {
    lang_options.push(r->lang_options[i]);
    take_walk_option(w, 'l', kept.copy(r->lang_options[i]));
  }
  const struct {
    bool given;
    int option;
    const grow_array<char *> &names;
  } lists[] = {{r->has_include, 'i', r->include}, {r->has_exclude, 'x', r->exclude}};
  for (const auto &list : lists) {
    if (!list.given) continue;
    // An empty list, given, selects no language at all.
    static char nothing[] = "";
    if (list.names.count == 0) take_walk_option(w, list.option, nothing);
    for (size_t i = 0; i < list.names.count; i++) take_walk_option(w, list.option, list.names[i]);
  }
  // Each alone: an absolute name may hold a blank.
  for (size_t i = 0; i < r->pruned.count; i++) prune_name(w, r->pruned[i]);
}

void usage_error() {
  fprintf(stderr, "Try `%s --help' for more information.\n", program_name);
  exit(1);
}

[[noreturn]] static void print_help() {
  printf("Usage: %s [OPTION]... [FILE]...\n", program_name);
  fputs("Write an OZ database of the files found in FILE (default: .):\n"
        "their names, and every token that their scanners find.\n"
        "  -o, --output=FILE       write the database to FILE\n"
        "      --full              read every file again, even if the index has it\n"
        "  -q, --quiet             show no progress line on a terminal\n"
        "  -v, --verbose           name each file as it is read, on standard error\n"
        "  -i, --include=LANGS     include languages in LANGS (default: all)\n"
        "  -x, --exclude=LANGS     exclude languages in LANGS\n"
        "  -l, --lang-option=L:OPT pass OPT as a default for language L (see below)\n"
        "  -m, --lang-map=MAPFILE  use MAPFILE to map file names onto source language\n"
        "  -d, --default-lang=LANG accepted and ignored\n"
        "  -p, --prune=NAMES       exclude the named files and/or directories\n"
        WALK_JOBS_HELP
        "      --help              display this help and exit\n"
        "      --version           output version information and exit\n"
        "\n"
        "Without -o, the database is the first name in OZPATH, else OZ.\n"
        "\n"
        "The following arguments apply to the language-specific scanners:\n",
        stdout);
  print_language_help();
  exit(0);
}

int main(int argc, char **argv) {
  program_name = argv[0] ? argv[0] : "ozindex";
  check_output_at_exit();
  remember_start_dir();
  // Found now, while the working directory is still where we started.
  (void)default_map_file();
  setlocale(LC_ALL, "");

  static int show_help, show_version, full;
  static const struct option long_options[] = {
      WALK_LONG_OPTIONS,
      {"output", required_argument, nullptr, 'o'},
      {"full", no_argument, &full, 1},
      {"quiet", no_argument, nullptr, 'q'},
      {"verbose", no_argument, nullptr, 'v'},
      {"help", no_argument, &show_help, 1},
      {"version", no_argument, &show_version, 1},
      {nullptr, 0, nullptr, 0},
  };
  static walk_request walk;
  // An index that silently lacks an operand would pass for a whole one.
  walk.operands_must_be_read = true;
  const char *output = nullptr;
  bool quiet = false, verbose = false;
  bool settings_given = false;  // any of the options that say what is indexed
  for (int c; (c = getopt_long(argc, argv, WALK_SHORT_OPTIONS "o:qv", long_options,
                               nullptr)) != -1;) {
    if (c == 'o') {
      output = optarg;
    } else if (c == 'q') {
      quiet = true;
    } else if (c == 'v') {
      verbose = true;
    } else if (c != 0) {
      if (c == 'm' || c == 'l' || c == 'i' || c == 'x' || c == 'p') settings_given = true;
      // Copied first: the option's text is split in place.
      if (c == 'l') lang_options.push(kept.copy(optarg));
      if (!take_walk_option(&walk, c, optarg)) usage_error();
    }
  }
  if (show_version) {
    printf("%s - %s\n", program_name, ozkit_version);
    exit(0);
  }
  if (show_help) print_help();

  // Settled before the walk, so that a target that may not be replaced
  // costs nothing, and neither the old database nor the new one being
  // written ever becomes a member.
  static file_replacement out;
  replacement_begin(&out, database_name(output), looks_like_database,
                    "refusing to replace `%s': it is not an OZ database");
  skip_identity(&out.fresh);
  if (out.existed) skip_identity(&out.old);

  // Asked nothing of what to index, an update indexes what the database
  // was built from, as it was built: the recorded settings are taken as if
  // given, the map read again from its file.
  char **operands = argv + optind;
  int operand_count = argc - optind;
  update_jobs(walk.jobs != 0 ? walk.jobs : default_jobs());
  static recorded_request recorded;
  if (!settings_given && operand_count == 0 && out.existed &&
      recorded_request_of(&out, &recorded, full == 0)) {
    take_recorded(&walk, &recorded);
    operands = recorded.operands.items;
    operand_count = static_cast<int>(recorded.operands.count);
  }

  run.full = full != 0;
  run.verbose = verbose;
  // Before the walk: a file changed from here on may have been read with
  // the times it had before, and must not be taken for unchanged later.
  run.start_ns = build_start_time();
  if (!run.full) start_update(&out);
  progress_begin(&run.line, !quiet);
  progress_begin_phase(&run.line, progress_phase::walking, 0);
  if (run.line.on) walk.progress = walk_progress;
  // The index answers for every name under which the walk meets a file:
  // ozfiles and ozwhere must find a file by whichever name one asks.
  the_walker.every_name = true;
  if (!run_walk(&walk, operands, operand_count)) {
    // Each operand that was not read has been reported; nothing is
    // written, and the database stays as it was.
    progress_end(&run.line);
    exit(exit_failure);
  }
  run.request = {walk.map_file, walk.start, &lang_options, &walk.operand_nodes};

  index_members(&the_index, &run, walk.jobs, &out);
  write_index(&run, &out);
  progress_end(&run.line);
  return 0;
}
