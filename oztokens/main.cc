// oztokens: walk files and directories, choose each file's language through
// the language map, and print every token its scanner finds, one per line.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>

#include "core/database/index_ctx.h"
#include "core/names/walk_run.h"
#include "core/scanners/scanners.h"
#include "core/support/error.h"
#include "core/support/output.h"
#include "core/support/start_dir.h"
#include "core/support/version.h"
#include "oztokens/listing.h"

const char *program_name;

void usage_error() {
  fprintf(stderr, "Try `%s --help' for more information.\n", program_name);
  exit(1);
}

[[noreturn]] static void print_help() {
  printf("Usage: %s [OPTION]... [FILE]...\n", program_name);
  fputs("Print all tokens found in a source file.\n"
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
        "The following arguments apply to the language-specific scanners:\n",
        stdout);
  print_language_help();
  exit(0);
}

int main(int argc, char **argv) {
  program_name = argv[0] ? argv[0] : "oztokens";
  check_output_at_exit();
  buffer_output_in_large_blocks();
  remember_start_dir();
  // Found now, while the working directory is still where we started: the
  // program's own name may be all there is to go by.
  (void)default_map_file();
  setlocale(LC_ALL, "");

  static int show_help, show_version;
  static const struct option long_options[] = {
      WALK_LONG_OPTIONS,
      {"help", no_argument, &show_help, 1},
      {"version", no_argument, &show_version, 1},
      {nullptr, 0, nullptr, 0},
  };
  walk_request walk;
  for (int c; (c = getopt_long(argc, argv, WALK_SHORT_OPTIONS, long_options, nullptr)) != -1;)
    if (c != 0 && !take_walk_option(&walk, c, optarg)) usage_error();
  if (show_version) {
    printf("%s - %s\n", program_name, ozkit_version);
    exit(0);
  }
  if (show_help) print_help();

  // The operands are taken before the scanners' option parsers restart
  // getopt_long.
  run_walk(&walk, argv + optind, argc - optind);

  list_all_tokens(&the_index, walk.jobs);
  return 0;
}
