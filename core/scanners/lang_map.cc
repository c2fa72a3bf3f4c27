// The language map: which scanner reads which file.  The map is read whole
// into one buffer and parsed in place; every accepted line becomes a
// lang_binding in lang_args_arena, which lives until the program ends.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/scanners/lang_map.h"

#include "core/names/names.h"
#include "core/scanners/scanner_args.h"
#include "core/scanners/scanners.h"
#include "core/support/alloc.h"
#include "core/support/arena.h"
#include "core/support/buffer.h"
#include "core/support/error.h"
#include "core/support/read_to_end.h"
#include "core/support/start_dir.h"

// Set when the build was configured with a fixed installation root; empty
// means "find it from where the program lies".
#ifndef OZKIT_ROOT
#define OZKIT_ROOT ""
#endif
// The last resort when the program cannot tell where it lies.
#ifndef OZKIT_INSTALL_PREFIX
#define OZKIT_INSTALL_PREFIX "/usr/local"
#endif

constinit language_map the_map;
constinit lang_binding *&map_bindings = the_map.map_bindings;
constinit lang_binding *&default_binding = the_map.default_binding;

static const char map_below_root[] = "/share/oz-lang.map";

// ---- Where the default map lies -------------------------------------------

// The running program's own file name, absolute, or false.
static bool program_file(text_buffer *out) {
  for (size_t size = 512;; size = checked_size(size, 2)) {
    out->reserve(size);
    ssize_t n = readlink("/proc/self/exe", out->data, size);
    if (n < 0) break;
    if (static_cast<size_t>(n) < size) {
      out->length = static_cast<size_t>(n);
      out->data[n] = '\0';
      return true;
    }
  }
  // Without /proc, a program started by a name with a "/" in it can still
  // be found from that name; one found through PATH cannot.
  if (program_name == nullptr || strchr(program_name, '/') == nullptr)
    return false;
  char *real = realpath(program_name, nullptr);
  if (real == nullptr) return false;
  out->clear();
  out->append(real);
  free(real);
  return true;
}

const char *default_map_file() {
  char *&name = the_map.default_map;
  if (name != nullptr) return name;
  text_buffer root;
  root.clear();
  if (OZKIT_ROOT[0] != '\0') {
    root.append(OZKIT_ROOT);
  } else if (program_file(&root)) {
    // <root>/bin/oztokens: drop the program's name and its directory.  The
    // build tree keeps bin/ and share/ side by side for the same reason.
    for (int drop = 0; drop < 2; drop++) {
      char *slash = strrchr(root.data, '/');
      if (slash == nullptr) break;
      root.truncate(static_cast<size_t>(slash - root.data));
    }
  } else {
    root.append(OZKIT_INSTALL_PREFIX);
  }
  while (root.length > 1 && root.data[root.length - 1] == '/')
    root.truncate(root.length - 1);
  if (root.length == 1) root.clear();  // "/" + "/share" would double the slash
  root.append(map_below_root);
  name = root.release();
  return name;
}

// ---- Reading a map file ---------------------------------------------------

static bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}
static bool is_blank(char c) { return c == ' ' || c == '\t'; }
static bool is_line_end(char c) {
  return c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Opens NAME with the first "$(VAR)" or "${VAR}" in it replaced by VAR's
// value; null when there is none to replace, VAR is not set (ERRNUM left
// alone) or the expanded name cannot be opened either (ERRNUM says why).
static FILE *open_expanded(const char *name, int *errnum) {
  const char *start = strstr(name, "$(");
  char close = ')';
  if (start == nullptr) {
    start = strstr(name, "${");
    close = '}';
  }
  if (start == nullptr) return nullptr;
  const char *end = strchr(start + 2, close);
  if (end == nullptr) return nullptr;
  text_buffer variable;
  variable.clear();
  variable.append(start + 2, static_cast<size_t>(end - start - 2));
  const char *value = getenv(variable.data);
  if (value == nullptr) return nullptr;
  text_buffer expanded;
  expanded.clear();
  expanded.append(name, static_cast<size_t>(start - name));
  expanded.append(value);
  expanded.append(end + 1);
  FILE *f = open_from_start(expanded.data, "rb");
  if (f == nullptr) *errnum = errno;
  return f;
}

[[noreturn]] static void out_of_memory() {
  fatal_error(0, "can't allocate language args: memory exhausted");
}

// Opens the map NAME, trying one environment reference in it when the name
// as written cannot be opened, and fills ST with the file's status.
static FILE *open_map_file(const char *name, struct stat *st) {
  FILE *f = open_from_start(name, "rb");
  if (f == nullptr) {
    int errnum = errno;
    f = open_expanded(name, &errnum);
    if (f == nullptr)
      fatal_error(errnum, "can't open language map file `%s'", name);
  }
  if (fstat(fileno(f), st) != 0)
    fatal_error(errno, "can't get size of map file `%s'", name);
  return f;
}

// Reads the open map F whole, to its end: pipes and devices report no size,
// and a file may change between the status and the read.  Refuses a map of
// more than ROOM bytes, which *COUNTED receives otherwise.  Closes F.
static char *read_map_text(FILE *f, const char *name, const struct stat &st,
                           size_t room, size_t *counted) {
  int fd = fileno(f);
  read_limits limits;
  // Reading stops one byte past the room: that byte tells a map that fits
  // from one that does not, whatever its source, before memory runs out.
  limits.most = room + 1;
  // A NUL ends the map, so nothing after it matters: a map read from an
  // endless source of zero bytes ends there instead of filling memory.
  limits.stop_at_nul = true;
  limits.room = 2;  // the LF and the NUL that end the text
  // The size is only a first guess at the room needed: one byte more than
  // the file and the LF and NUL, so that the read which finds the end needs
  // no growing.
  limits.first = 4096;
  if (S_ISREG(st.st_mode) && st.st_size > 0)
    limits.first = static_cast<size_t>(
                       std::min<uintmax_t>(static_cast<uintmax_t>(st.st_size), limits.most)) +
                   3;
  uint8_t *bytes;
  size_t length;
  switch (read_to_end(read_from_fd, &fd, limits, &bytes, &length)) {
    case read_status::done: break;
    case read_status::failed: fatal_error(errno, "can't read language map file `%s'", name);
    case read_status::no_memory: out_of_memory();
  }
  auto *text = reinterpret_cast<char *>(bytes);
  const void *nul = memchr(text, '\0', length);
  *counted = nul != nullptr ? static_cast<size_t>(static_cast<const char *>(nul) - text) : length;
  if (*counted > room)
    fatal_error(0,
                "language map file `%s' is too large: a map and its includes may "
                "hold at most %zu MiB",
                name, map_text_limit >> 20);
  fclose(f);
  text[length] = '\n';
  text[length + 1] = '\0';
  return text;
}

char *language_map_read(const char *file_name) {
  struct stat st;
  FILE *f = open_map_file(file_name, &st);
  size_t counted;
  return read_map_text(f, file_name, st, map_text_limit, &counted);
}

// ---- Parsing --------------------------------------------------------------

// The files whose parse is under way, innermost first: a file that shows up
// here again would include itself for ever.
struct open_map {
  dev_t device;
  ino_t inode;
  const open_map *outer;
};

static size_t word_length(const char *p) {
  size_t n = 0;
  while (p[n] != '\0' && !is_space(p[n])) n++;
  return n;
}

static char *copy_text(const char *p, size_t n) {
  arena *a = &the_map.lang_args_arena;
  arena_grow(a, p, n);
  arena_grow_byte(a, '\0');
  return static_cast<char *>(arena_finish(a));
}

static const char *skip_to_line_end(const char *p) {
  while (*p != '\0' && !is_line_end(*p)) p++;
  return p;
}

// The options object of binding B, made from its arguments; the map keeps
// every object that is not a scanner's shared default, for the reset.
static void *entry_options(lang_binding *b) {
  void *options = b->scanner->parse_args(&b->args, 0);
  if (options != &c_default_args && options != &asm_default_args &&
      options != &text_default_args)
    the_map.made.push({b->scanner, options});
  return options;
}

void free_scanner_options(const scanner_def *row, void *options) {
  const void *classes, *built_in;
  parse_args_fn parse = row->parse_args;
  if (parse == c_parse_args) {
    classes = static_cast<c_args *>(options)->classes;
    built_in = c_builtin_classes.data();
  } else if (parse == asm_parse_args) {
    classes = static_cast<asm_args *>(options)->classes;
    built_in = asm_builtin_classes.data();
  } else if (parse == text_parse_args) {
    classes = static_cast<text_args *>(options)->classes;
    built_in = text_builtin_classes.data();
  } else {
    return;
  }
  if (classes != built_in) free(const_cast<void *>(classes));
  free(options);
}

// Few maps are ever included; the small-sizes build starts the table tiny
// so that its growth runs.
#ifdef OZKIT_SMALL_SIZES
constexpr size_t ended_maps_slots = 2;
#else
constexpr size_t ended_maps_slots = 128;
#endif

static void begin_arena() {
  if (the_map.arena_begun) return;
  arena_begin(&the_map.lang_args_arena);
  the_map.ended_maps.reset(ended_maps_slots);
  the_map.arena_begun = true;
}

// The slot of the map file of IDENTITY in the ended maps, or the vacant one
// where it belongs.
static by_identity<bool> *ended_slot(const inode_rec &identity) {
  return the_map.ended_maps.find(inode_primary_hash(&identity),
                                 [&identity](const by_identity<bool> &s) {
                                   return inode_compare(&identity, &s.identity) == 0;
                                 });
}

// Notes that the parse of the file ST has ended.
static void note_ended_map(const struct stat &st) {
  inode_rec identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        nullptr};
  by_identity<bool> *s = ended_slot(identity);
  if (!s->value) the_map.ended_maps.fill(s, {identity, true});
}

lang_binding **language_map_parse(const char *file_name, lang_binding **tail) {
  begin_arena();
  arena *args_arena = &the_map.lang_args_arena;
  // Checked before the file is opened, so that a chain of includes without
  // end stops here whatever its files hold, with the stack still shallow.
  if (the_map.open_count > map_include_depth_limit)
    fatal_error(0, "language map file `%s' is included more than %u levels deep",
                file_name, static_cast<unsigned>(map_include_depth_limit));
  struct stat st;
  FILE *f = open_map_file(file_name, &st);
  for (const open_map *m = the_map.open_maps; m != nullptr; m = m->outer)
    if (m->device == st.st_dev && m->inode == st.st_ino)
      fatal_error(0, "language map file `%s' includes itself", file_name);
  inode_rec identity = {static_cast<uint64_t>(st.st_dev),
                        static_cast<uint64_t>(st.st_ino), nullptr};
  if (ended_slot(identity)->value) {
    fclose(f);
    return tail;
  }
  size_t counted;
  char *text = read_map_text(f, file_name, st, map_text_limit - the_map.text_bytes,
                             &counted);
  the_map.text_bytes += counted;
  open_map self = {st.st_dev, st.st_ino, the_map.open_maps};
  the_map.open_maps = &self;
  the_map.open_count++;

  char *p = text;
  for (;;) {
    // A NUL inside the file ends the map as the terminator does.
    while (is_space(*p)) p++;
    if (*p == '#') {
      p = const_cast<char *>(skip_to_line_end(p));
      continue;
    }
    if (*p == '\0') break;
    size_t n = word_length(p);

    if (n == 3 && memcmp(p, "***", 3) == 0) {
      p += 3;
      while (is_blank(*p)) p++;
      if (is_space(*p)) {
        tail = language_map_parse(default_map_file(), tail);
        continue;
      }
      if (*p == '\0') break;
      size_t m = word_length(p);
      char *name = p;
      bool more = p[m] != '\0';
      p[m] = '\0';
      tail = language_map_parse(name, tail);
      p += m + (more ? 1 : 0);
      continue;
    }

    auto *b = static_cast<lang_binding *>(
        arena_alloc(args_arena, sizeof(lang_binding)));
    b->scanner = nullptr;
    b->pattern = copy_text(p, n);
    // A pattern with a "/" is matched against the absolute name, where a
    // backslash is a name's own byte, not an escape.
    {
      const bool no_escape = memchr(p, '/', n) != nullptr;
      auto *room = static_cast<uint8_t *>(arena_alloc(args_arena, byte_glob_room(b->pattern)));
      byte_glob_plan(b->pattern, no_escape, room, &b->glob);
    }
    b->args = nullptr;
    b->options = nullptr;
    b->sequence = 0;
    b->next = nullptr;
    p += n;
    while (is_blank(*p)) p++;

    if (is_space(*p) || *p == '\0') {
      report_error(0, 0, "language name expected following `%s' in file `%s'",
                   b->pattern, file_name);
      arena_release(args_arena, b);
      continue;
    }

    size_t m = word_length(p);
    char *language = p;
    char ended_by = p[m];
    p += m;
    if (ended_by != '\0') *p++ = '\0';
    while (is_blank(*p)) p++;
    b->scanner = find_scanner(language);

    if (*p == '#') {
      p = const_cast<char *>(skip_to_line_end(p));
    } else if (!is_space(*p) && *p != '\0' && is_blank(ended_by)) {
      const char *end = skip_to_line_end(p);
      b->args = copy_text(p, static_cast<size_t>(end - p));
      p = const_cast<char *>(end);
    }

    if (b->scanner != nullptr) b->options = entry_options(b);

    if (strcmp(b->pattern, "**") == 0) {
      // The first "**" line binds what no pattern does; a later one is
      // dropped, with its texts.  An options object made for it stays with
      // the map's others, for the reset to free.
      if (default_binding == nullptr) {
        // Files bound by default come after every file bound by a pattern.
        b->sequence = INT32_MAX;
        default_binding = b;
      } else {
        arena_release(args_arena, b);
      }
      continue;
    }
    b->sequence = the_map.next_sequence++;
    *tail = b;
    tail = &b->next;
  }

  the_map.open_maps = self.outer;
  the_map.open_count--;
  note_ended_map(st);
  free(text);
  return tail;
}

void language_map_load(const char *file_name) {
  // A second load (a host that runs several) starts from an empty map.  The
  // bindings of the first stay in the arena until a reset: members made
  // from them may still point at them.
  begin_arena();
  map_bindings = nullptr;
  default_binding = nullptr;
  the_map.next_sequence = 0;
  the_map.open_maps = nullptr;
  the_map.open_count = 0;
  the_map.ended_maps.clear();
  the_map.text_bytes = 0;
  language_map_parse(file_name ? file_name : default_map_file(), &map_bindings);
}

void reset_language_map() {
  for (size_t i = 0; i < the_map.made.count; i++) free_scanner_options(the_map.made[i].scanner, the_map.made[i].options);
  the_map.made.release();
  arena_release(&the_map.lang_args_arena, nullptr);
  the_map.lang_args_arena = arena{};
  the_map.ended_maps.release();
  the_map.arena_begun = false;
  the_map.map_bindings = nullptr;
  the_map.default_binding = nullptr;
  the_map.next_sequence = 0;
  the_map.open_maps = nullptr;
  the_map.open_count = 0;
  the_map.text_bytes = 0;
}

// ---- Lookup ---------------------------------------------------------------

lang_binding *language_map_lookup(const name_node *node) {
  static name_buffer absolute;
  bool have_absolute = false;
  for (lang_binding *b = map_bindings; b != nullptr; b = b->next) {
    int result;
    if (strchr(b->pattern, '/') != nullptr) {
      if (!have_absolute) {
        absolute_name(&absolute, node);
        have_absolute = true;
      }
      result = b->glob.by_bytes
                   ? !byte_glob_match(b->glob, reinterpret_cast<const uint8_t *>(absolute.text.data),
                                      strlen(absolute.text.data))
                   : fnmatch(b->pattern, absolute.text.data, FNM_NOESCAPE);
    } else {
      result = b->glob.by_bytes
                   ? !byte_glob_match(b->glob, reinterpret_cast<const uint8_t *>(node->name),
                                      strlen(node->name))
                   : fnmatch(b->pattern, node->name, 0);
    }
    if (result == 0) return b->scanner != nullptr ? b : nullptr;
  }
  if (default_binding != nullptr && default_binding->scanner != nullptr)
    return default_binding;
  return nullptr;
}
