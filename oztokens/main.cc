// oztokens: walk files and directories, choose each file's language through
// the language map, and print every token its scanner finds, one per line.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>

#include "core/database/index_ctx.h"
#include "core/support/start_dir.h"
#include "core/names/walker.h"
#include "core/names/workdir.h"
#include "core/scanners/scanners.h"
#include "core/support/error.h"
#include "core/support/output.h"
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
        "  -i, --include=LANGS     include languages in LANGS (default: \"C C++ asm\")\n"
        "  -x, --exclude=LANGS     exclude languages in LANGS\n"
        "  -l, --lang-option=L:OPT pass OPT as a default for language L (see below)\n"
        "  -m, --lang-map=MAPFILE  use MAPFILE to map file names onto source language\n"
        "  -d, --default-lang=LANG make LANG the default source language\n"
        "  -p, --prune=NAMES       exclude the named files and/or directories\n"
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
  remember_start_dir();
  // Found now, while the working directory is still where we started: the
  // program's own name may be all there is to go by.
  (void)default_map_file();
  setlocale(LC_ALL, "");

  static int show_help, show_version;
  static const struct option long_options[] = {
      {"include", required_argument, nullptr, 'i'},
      {"exclude", required_argument, nullptr, 'x'},
      {"lang-option", required_argument, nullptr, 'l'},
      {"lang-map", required_argument, nullptr, 'm'},
      {"default-lang", required_argument, nullptr, 'd'},
      {"prune", required_argument, nullptr, 'p'},
      {"help", no_argument, &show_help, 1},
      {"version", no_argument, &show_version, 1},
      {nullptr, 0, nullptr, 0},
  };
  const char *map_file = nullptr;
  name_node *start = nullptr;
  for (int c; (c = getopt_long(argc, argv, "i:x:l:m:d:p:", long_options,
                               nullptr)) != -1;) {
    switch (c) {
      case 0: break;
      case 'i': add_include_langs(optarg); break;
      case 'x': add_exclude_langs(optarg); break;
      case 'l': add_language_option(optarg); break;
      case 'm': map_file = optarg; break;
      // Taken and ignored: the map's "**" line is the only default language.
      case 'd': break;
      case 'p':
        if (start == nullptr) start = init_index_ctx(&the_index);
        prune_names(optarg, start);
        break;
      default: usage_error();
    }
  }
  if (show_version) {
    printf("%s - %s\n", program_name, ozkit_version);
    exit(0);
  }
  if (show_help) print_help();

  // Kept before the scanners' option parsers restart getopt_long.
  static char dot[] = ".";
  static char *default_operands[] = {dot};
  char **operands = argv + optind;
  int operand_count = argc - optind;
  if (operand_count == 0) {
    operands = default_operands;
    operand_count = 1;
  }

  apply_language_options();
  if (start == nullptr) start = init_index_ctx(&the_index);
  language_map_load(map_file);

  for (int i = 0; i < operand_count; i++) {
    name_node *n = parse_path(operands[i], start);
    if (n != nullptr) walk_entry(n, nullptr);
  }
  number_members(&the_index);

  arena_begin(&token_arena);
  list_all_tokens(&the_index);
  return 0;
}
