// ozwhere: print the member files of an OZ database that hold a token, from
// the token index that ozindex wrote, relative to where it was started.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sys/stat.h>

#include "core/database/locate.h"
#include "core/database/reader.h"
#include "core/database/token_section.h"
#include "core/names/sink.h"
#include "core/names/styles.h"
#include "core/names/workdir.h"
#include "core/scanners/member_scan.h"
#include "core/support/alloc.h"
#include "core/support/error.h"
#include "core/support/jobs.h"
#include "core/support/mapped_file.h"
#include "core/support/output.h"
#include "core/support/start_dir.h"
#include "core/support/version.h"
#include "ozwhere/lines.h"
#include "core/query/lookup.h"
#include "core/query/query.h"
#include "core/query/token_regexp.h"
#include "core/scanners/definition_kinds.h"

const char *program_name;

// What one run builds; it lives until the program ends.  The database's
// bytes and its token index are the query library's; the names it prints
// come from the file-name table parsed into the tree.
static struct {
  name_node *start;
  query_db db;
  name_table table;
  size_t member_count;
} run;

// As grep: 2 for trouble, so that 1 can mean "nothing matched".
constexpr int trouble = 2;

void usage_error() {
  // The scanner options of a settings record come from the database.
  if (reading_recorded_settings()) refuse_recorded_settings();
  fprintf(stderr, "Try `%s --help' for more information.\n", program_name);
  exit(trouble);
}

[[noreturn]] static void print_help() {
  printf("Usage: %s [OPTION]... TOKEN...\n"
         "  or:  %s [OPTION]... -e RE... [TOKEN]...\n", program_name, program_name);
  fputs("Print constituent file names that hold TOKEN, a token's text\n"
        "or a shell-style wildcard over the token texts.\n"

        "  -f, --file=FILE        file name of OZ database\n"
        "  -S, --separator=STYLE  STYLE is one of `braces', `space' or `newline'\n"
        "  -0, --null             end each name with a NUL, not grouped (for xargs -0)\n"
        "  -F, --fixed            take every TOKEN literally, wildcards too\n"
        "  -e, --regexp=RE        select the tokens that the regular expression RE\n"
        "                         matches anywhere in their text, as a TOKEN would\n"
        "  -i, --ignore-case      ignore case (ASCII in TOKEN, as RE2 folds in RE)\n"
        "  -a, --all              print only files that hold a match of every TOKEN\n"
        "  -t, --tokens           print the matching tokens and their file counts\n"
        "  -n, --lines            print each line that uses a TOKEN, as FILE:LINE:TEXT\n"
        "  -d, --definitions      print each line that defines a TOKEN, as -n does\n"
        "  -r, --references       print each line that uses a TOKEN but defines none\n"
        "      --kind=KIND,...    with -d, only definitions of these kinds\n"
        "  -j, --jobs=N           " JOBS_HELP_TEXT
        "      --json             print each result as a line of JSON\n"
        "      --help             display this help and exit\n"
        "      --version          output version information and exit\n"
        "\n"
        "Exit status is 0 if anything is printed, 1 if nothing matches,\n"
        "2 on trouble.\n",
        stdout);
  exit(0);
}

[[noreturn]] static void refuse_tokens(token_fault fault, const char *path) {
  fatal_error(0, "`%s' has a damaged token index: %s", path, token_fault_text(fault));
}

[[noreturn]] static void refuse_positions(positions_fault fault, const char *path) {
  fatal_error(0, "`%s' has a damaged token index: %s", path, positions_fault_text(fault));
}

[[noreturn]] static void damaged() {
  if (run.db.positions.fault != positions_fault::none)
    refuse_positions(run.db.positions.fault, the_index.file_name);
  refuse_tokens(run.db.index.fault, the_index.file_name);
}

// Ends the program with the message of the query library's fault F of
// the database PATH.
[[noreturn]] static void refuse_query(const query_fault &f, const char *path) {
  switch (f.code) {
    case query_fault_code::no_memory: memory_exhausted();
    case query_fault_code::names: refuse_db_fault(f.names, path);
    case query_fault_code::no_token_index: fatal_error(0, "no token index in `%s'", path);
    case query_fault_code::token_version:
      fatal_error(0, "`%s' has a token index of version %lu, but I only read versions 1 to %lu",
                  path, static_cast<unsigned long>(f.version),
                  static_cast<unsigned long>(token_section_version));
    case query_fault_code::token_index: refuse_tokens(f.tokens, path);
    case query_fault_code::positions: refuse_positions(f.positions, path);
    case query_fault_code::not_regular: refuse_not_regular(path, f.errnum);
    default: fatal_error(f.errnum, "can't read `%s'", path);
  }
}

// The kinds of --kind=LIST, a comma between each two, added to *KINDS (a
// bit 1 << kind each).  A word that names no kind is a command-line error
// that lists the kinds, so that the user need not look them up.
static void parse_kinds(const char *list, uint32_t *kinds) {
  for (const char *at = list;;) {
    const char *end = strchr(at, ',');
    size_t length = end != nullptr ? static_cast<size_t>(end - at) : strlen(at);
    unsigned kind;
    if (!definition_kind_from_name(at, length, &kind)) {
      text_buffer known;
      known.clear();
      for (unsigned k = 1; k <= definition_kind_last; k++) {
        if (k != 1) known.append(", ");
        known.append(definition_kind_name(k));
      }
      if (length == 0)
        report_error(0, 0, "no kind named in `--kind=%s'; the kinds are %s", list, known.data);
      else
        report_error(0, 0, "unknown kind `%.*s'; the kinds are %s", static_cast<int>(length), at,
                     known.data);
      usage_error();
    }
    *kinds |= uint32_t{1} << kind;
    if (end == nullptr) return;
    at = end + 1;
  }
}

// Finds the database as ozfiles does, opens it through the query library
// and parses its file-name table into the tree, nodes made only where they
// must be.  Every failure ends the program, with the message it has had.
static void open_database(const char *name) {
  the_index.file_name = locate_database(name);
  // The name searched for may be another; the message names OZ all the same.
  if (the_index.file_name == nullptr) fatal_error(errno, "can't locate `OZ'");
  init_arenas(&the_index);
  init_tables(&the_index);
  run.start = get_cwd_node();
  const char *path = the_index.file_name;
  // Opened without waiting: a FIFO in its place would hold the run.
  bool not_regular;
  the_index.stream = open_located(path, &not_regular);
  if (not_regular) refuse_not_regular(path, errno);
  if (the_index.stream == nullptr) fatal_error(errno, "can't open `%s'", path);
  guard_mapping(path);
  // The header is checked first, then the table as the tree reads it, and
  // the token index last: the order of the messages as they have been.
  if (!query_map_fd(&run.db, fileno(the_index.stream))) refuse_query(run.db.fault, path);
  the_index.header = run.db.header;
  const mapped_file &file = run.db.file;
  db_fault fault = open_name_table(file.data, file.size, &the_index, &run.table, run.start);
  if (fault.code != db_fault_code::none) refuse_db_fault(fault, path);
  if (!query_open_tokens(&run.db, run.table.member_count)) refuse_query(run.db.fault, path);
  run.member_count = run.table.member_count;
}

// The tokens that any argument selects, each once, in byte order.  Every
// list and text is read before the first record goes out: damage found
// part way must not leave half a listing behind its message.
// With DEFINITIONS (-t -d), each token's count is that of the definitions
// FILTER accepts, and a token without one is left out.  False when none
// is printed.
static bool print_tokens(const grow_array<uint32_t> &selected, const use_filter *definitions,
                         result_sink *sink) {
  struct found {
    const uint8_t *text;
    uint32_t length;
    uint64_t count;
  };
  grow_array<found> tokens;
  for (size_t k = 0; k < selected.count; k++) {
    found t;
    if (!token_text(&run.db.index, selected[k], &t.text, &t.length)) damaged();
    if (definitions == nullptr) {
      uint32_t files;
      if (!token_file_count(&run.db.index, selected[k], &files)) damaged();
      t.count = files;
    } else if (!count_token_uses(&run.db.index, &run.db.positions, selected[k], *definitions,
                                 &t.count)) {
      damaged();
    } else if (t.count == 0) {
      continue;
    }
    tokens.push(t);
  }
  if (tokens.count == 0) return false;
  if (definitions != nullptr) sink->count_name = "definitions";
  for (size_t k = 0; k < tokens.count; k++)
    sink->def->token(sink, tokens[k].text, tokens[k].length, tokens[k].count);
  sink->def->end(sink);
  return true;
}

int main(int argc, char **argv) {
  program_name = argv[0] ? argv[0] : "ozwhere";
  exit_failure = trouble;
  check_output_at_exit();
  remember_start_dir();
  the_index.file_name = nullptr;
  setlocale(LC_ALL, "");

  static int show_help, show_version, json;
  static const struct option long_options[] = {
      {"file", required_argument, nullptr, 'f'},
      {"separator", required_argument, nullptr, 'S'},
      {"null", no_argument, nullptr, '0'},
      {"fixed", no_argument, nullptr, 'F'},
      {"regexp", required_argument, nullptr, 'e'},
      {"ignore-case", no_argument, nullptr, 'i'},
      {"all", no_argument, nullptr, 'a'},
      {"tokens", no_argument, nullptr, 't'},
      {"lines", no_argument, nullptr, 'n'},
      {"definitions", no_argument, nullptr, 'd'},
      {"references", no_argument, nullptr, 'r'},
      {"kind", required_argument, nullptr, 'k'},
      {"jobs", required_argument, nullptr, 'j'},
      {"json", no_argument, &json, 1},
      {"help", no_argument, &show_help, 1},
      {"version", no_argument, &show_version, 1},
      {nullptr, 0, nullptr, 0},
  };
  separator_style style = style_unset;
  bool null_ends = false;  // -0: whatever -S says
  bool fixed = false, all = false, tokens = false, lines = false, ignore_case = false;
  grow_array<const char *> expressions;  // -e
  use_filter uses;  // -d, -r, --kind
  int jobs = 0;  // -j: the readers of -n; 0 until given
  for (int c; (c = getopt_long(argc, argv, "f:S:Fatn0j:dre:i", long_options, nullptr)) != -1;) {
    switch (c) {
      case 0: break;
      case 'f': the_index.file_name = optarg; break;
      case 'S': style = parse_separator_style(optarg); break;
      case '0': null_ends = true; break;
      case 'F': fixed = true; break;
      case 'e': expressions.push(optarg); break;
      case 'i': ignore_case = true; break;
      case 'a': all = true; break;
      case 't': tokens = true; break;
      case 'n': lines = true; break;
      case 'd': uses.definitions = true; break;
      case 'r': uses.references = true; break;
      case 'k': parse_kinds(optarg, &uses.kinds); break;
      case 'j': jobs = parse_jobs(optarg); break;
      default: usage_error();
    }
  }
  if (show_version) {
    printf("%s - %s\n", program_name, ozkit_version);
    exit(0);
  }
  if (show_help) print_help();
  if (optind == argc && expressions.count == 0) {
    report_error(0, 0, "no TOKEN given");
    usage_error();
  }
  if (lines && tokens) {
    report_error(0, 0, "-n and -t cannot be combined");
    usage_error();
  }
  // parse_kinds sets a bit or exits, so any --kind leaves one.
  if (uses.kinds != 0 && !uses.definitions) {
    report_error(0, 0, "--kind applies to -d only");
    usage_error();
  }
  if (tokens && uses.references) {
    report_error(0, 0, "-r and -t cannot be combined");
    usage_error();
  }
  const bool by_use = uses.definitions || uses.references;
  style = output_style(style, null_ends, json);

  // Each -e, and then each TOKEN, is one selection: what -a asks of every
  // TOKEN it asks of every expression too.  The expressions are compiled
  // before the database is opened: a refused one is the command line's
  // error.
  char **arguments = argv + optind;
  const size_t argument_count = static_cast<size_t>(argc - optind);
  const size_t selection_count = expressions.count + argument_count;
  // Held to the end of the run, whichever way it ends.
  static struct compiled_set : grow_array<token_regexp *> {
    ~compiled_set() {
      for (size_t k = 0; k < count; k++) free_token_regexp(items[k]);
    }
  } compiled;
  for (size_t k = 0; k < expressions.count; k++) {
    text_buffer why;
    token_regexp *re = compile_token_regexp(expressions[k], ignore_case, &why);
    if (re == nullptr) {
      report_error(0, 0, "invalid regular expression `%s': %s", expressions[k], why.data);
      usage_error();
    }
    compiled.push(re);
  }
  const int workers = jobs != 0 ? jobs : default_jobs();
  // Selection I's options and argument.
  auto selection = [&](size_t i, const char **argument) {
    select_options how;
    how.fixed = fixed;
    how.ignore_case = ignore_case;
    how.jobs = workers;
    *argument = nullptr;
    if (i < compiled.count)
      how.regexp = compiled[i];
    else
      *argument = arguments[i - compiled.count];
    return how;
  };

  open_database(the_index.file_name);
  if (by_use && !query_records_definitions(&run.db))
    fatal_error(0, "the index `%s' records no definitions: run `ozindex --full'",
                the_index.file_name);

  if (tokens) {
    grow_array<uint32_t> selected;
    for (size_t i = 0; i < selection_count; i++) {
      const char *argument;
      const select_options how = selection(i, &argument);
      if (!select_tokens(&run.db.index, argument, how, &selected)) damaged();
    }
    std::sort(selected.items, selected.items + selected.count);
    size_t unique = std::unique(selected.items, selected.items + selected.count) - selected.items;
    selected.count = unique;
    if (selected.count == 0) return 1;
    output_sink out(style, nullptr);
    return print_tokens(selected, uses.definitions ? &uses : nullptr, &out.sink) ? 0 : 1;
  }

  // Each argument marks the members that hold one of its tokens.  Without
  // -a each marks straight into the kept set, which ends with those that
  // any argument marked; with -a the first does, and each later one keeps
  // only the members that it marked too.
  size_t mark_bytes = checked_add(run.member_count, 1);
  auto *kept = static_cast<uint8_t *>(memset(alloc_or_exit(mark_bytes), 0, mark_bytes));
  uint8_t *marks = nullptr;
  if (all && selection_count > 1) marks = static_cast<uint8_t *>(alloc_or_exit(mark_bytes));
  grow_array<uint32_t> every;  // for -n: what any argument selects
  for (size_t i = 0; i < selection_count; i++) {
    grow_array<uint32_t> selected;
    const char *argument;
    const select_options how = selection(i, &argument);
    if (!select_tokens(&run.db.index, argument, how, &selected)) damaged();
    if (lines || by_use)
      for (size_t k = 0; k < selected.count; k++) every.push(selected[k]);
    if (marks == nullptr || i == 0) {
      if (!mark_members(&run.db.index, selected, kept)) damaged();
      continue;
    }
    memset(marks, 0, run.member_count);
    if (!mark_members(&run.db.index, selected, marks)) damaged();
    for (size_t m = 0; m < run.member_count; m++) kept[m] &= marks[m];
  }
  free(marks);
  if (lines || by_use) {
    std::sort(every.items, every.items + every.count);
    every.count = std::unique(every.items, every.items + every.count) - every.items;
    lines_run request = {&run.db.index, &run.table, run.start, the_index.file_name, {},
                         style_sink(style), workers,
                         run.db.has_positions ? &run.db.positions : nullptr};
    struct stat st;
    if (fstat(fileno(the_index.stream), &st) != 0)
      fatal_error(errno, "can't read `%s'", the_index.file_name);
    request.written = st.st_mtim;
    if (by_use) request.uses = &uses;
    int status;
    if (!print_token_lines(request, every, kept, &status)) damaged();
    free(kept);
    return status;
  }
  // Only the names printed are looked at: their directories become nodes,
  // nothing else of the table does.
  grow_array<listed_name> matched;
  for (size_t m = 0; m < run.member_count; m++)
    if (kept[m]) matched.push(table_member(&run.table, static_cast<uint32_t>(m)));
  free(kept);
  if (matched.count == 0) return 1;
  name_texts texts(run.start);
  print_names(matched.items, matched.count, style, &texts);
  return 0;
}
