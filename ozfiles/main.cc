// ozfiles: print the member files of an OZ database that match shell-style
// wildcards, relative to the directory where it was started.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>

#include "core/database/reader.h"
#include "core/support/start_dir.h"
#include "core/support/error.h"
#include "core/support/output.h"
#include "core/support/version.h"
#include "ozfiles/query.h"
#include "core/names/styles.h"

// Turns the command line into a pattern list, opens the database, collects the members whose
// relative names match and prints them. The open must come before the matching: it is handed
// run.start and run.table to fill, and the name texts and match_table then read them. Help and
// version requests end the run before a database is opened.
const char *program_name;

// What one run builds; it lives until the program ends.
static struct {
  char **patterns;
  name_node *start;
  mapped_file file;
  name_table table;
} run;

// For a bad option getopt_long has already printed its own complaint; this adds the hint and exits
// with status 1.
void usage_error() {
  fprintf(stderr, "Try `%s --help' for more information.\n", program_name);
  exit(1);
}

[[noreturn]] static void print_help() {
  printf("Usage: %s [OPTION]... [PATTERN]...\n", program_name);
  fputs("Print constituent file names that match PATTERN,\n"
        "using shell-style wildcards.\n"
        "  -f, --file=FILE        file name of OZ database\n"
        "  -S, --separator=STYLE  STYLE is one of `braces', `space' or `newline'\n"
        "  -0, --null             end each name with a NUL, not grouped (for xargs -0)\n"
        "  -A, --anchored         anchor each PATTERN at the current directory\n"
        "      --json             print each name as a line of JSON\n"
        "      --help             display this help and exit\n"
        "      --version          output version information and exit\n",
        stdout);
  exit(0);
}

int main(int argc, char **argv) {
  program_name = argv[0] ? argv[0] : "ozfiles";
  check_output_at_exit();
  remember_start_dir();
  the_index.file_name = nullptr;
  // Must run before the matching: fnmatch and the choice between byte comparison and fnmatch
  // follow the locale set here.
  setlocale(LC_ALL, "");

  static int show_help, show_version, json;
  static const struct option long_options[] = {
      {"file", required_argument, nullptr, 'f'},
      {"separator", required_argument, nullptr, 'S'},
      {"null", no_argument, nullptr, '0'},
      {"anchored", no_argument, nullptr, 'A'},
      {"json", no_argument, &json, 1},
      {"help", no_argument, &show_help, 1},
      {"version", no_argument, &show_version, 1},
      {nullptr, 0, nullptr, 0},
  };
  separator_style style = style_unset;
  bool null_ends = false;  // -0: whatever -S says
  bool anchored = false;   // -A: no "*/" companions, no leading "./"
  for (int c; (c = getopt_long(argc, argv, "f:S:0A", long_options, nullptr)) != -1;) {
    switch (c) {
      // getopt_long has already stored 1 through the option's flag pointer (json, show_help or
      // show_version).
      case 0: break;
      case 'f': the_index.file_name = optarg; break;
      case 'S': style = parse_separator_style(optarg); break;
      case '0': null_ends = true; break;
      case 'A': anchored = true; break;
      default: usage_error();
    }
  }
  // Tested after the loop, so a bad option anywhere still ends in usage_error, and the version
  // wins over help.
  if (show_version) {
    printf("%s - %s\n", program_name, ozkit_version);
    exit(0);
  }
  if (show_help) print_help();
  style = output_style(style, null_ends, json);

  run.patterns = build_patterns(argv + optind, argc - optind, anchored);

  open_located_database(the_index.file_name, &the_index, &run.start, &run.file, &run.table);

  name_texts texts(run.start);
  grow_array<listed_name> matches;
  // All matches are gathered before any is printed, so damage found through the index leaves no
  // partial listing.
  match_table(&run.table, run.patterns, &texts, &matches);
  print_names(matches.items, matches.count, style, &texts);
  return 0;
}
