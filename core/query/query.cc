#include "core/query/query.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/names/names.h"
#include "core/query/lookup.h"
#include "core/query/token_regexp.h"
#include "core/scanners/member_lines.h"
#include "core/scanners/scanners.h"
#include "core/support/buffer.h"
#include "core/support/file_window.h"
#include "core/support/read_to_end.h"

struct query_scanner {
  const scanner_def *row;  // null: not made yet
  line_scanner scanner;
};

// In the order of query_fault_code.
static const char *const fault_texts[] = {
    "no fault",
    "memory exhausted",
    "the database cannot be opened",
    "the database cannot be read",
    "the database is not a regular file",
    "the database's header or file-name table is damaged",
    "the database has no token index",
    "the database's token index is of a version this build does not read",
    "the database's token index is damaged",
    "the database's positions are damaged",
    "a member's scanner settings name an unknown language",
    "a member's scanner settings hold words its scanner does not take",
    "no database is open",
    "a member or token number past the database's",
    "the member cannot be opened or read",
    "the index records no definitions: run ozindex --full",
    "invalid regular expression",
};
static_assert(sizeof fault_texts / sizeof fault_texts[0] ==
                  static_cast<size_t>(query_fault_code::bad_regexp) + 1,
              "a text for every fault");

const char *query_fault_text(query_fault_code code) {
  return fault_texts[static_cast<size_t>(code)];
}

static bool fail(query_db *q, query_fault_code code, int errnum = 0) {
  q->fault = query_fault{};
  q->fault.code = code;
  q->fault.errnum = errnum;
  return false;
}

// *ITEMS, room for *CAPACITY items of SIZE bytes, grown to hold NEED
// without ending the program: false when the memory cannot be had, the
// items as they were.
static bool grow(void **items, size_t *capacity, size_t need, size_t size) {
  if (need <= *capacity) return true;
  void *grown = try_grow_room(*items, capacity, need, 16, SIZE_MAX, size);
  if (grown == nullptr) return false;
  *items = grown;
  return true;
}

// ---- Opening and closing ----------------------------------------------------

// Everything that belongs to the file open now, not to the object.
static void let_file_go(query_db *q) {
  unmap_file(&q->file);
  q->header = db_header{};
  q->member_count = 0;
  q->index = token_index_view{};
  q->open = false;
  free(q->entry_ends);
  free(q->member_entries);
  q->entry_ends = nullptr;
  q->member_entries = nullptr;
  q->selected_count = 0;
}

// The scanners made for the settings records of the file open now.
static void let_scanners_go(query_db *q, uint32_t setting_count) {
  if (q->scanners != nullptr)
    for (uint32_t k = 0; k < setting_count; k++)
      if (q->scanners[k].row != nullptr)
        free_scanner_options(q->scanners[k].row, q->scanners[k].scanner.options);
  free(q->scanners);
  q->scanners = nullptr;
  delete q->setting_starts;
  q->setting_starts = nullptr;
}

static void close_file(query_db *q) {
  let_scanners_go(q, q->index.setting_count);
  let_file_go(q);
}

// The header as the reader decodes it, from the first bytes of the file;
// *WHOLE false when the file ends inside it.  False when no stream could
// be had to decode it from.
static bool header_of(const uint8_t *data, size_t size, db_header *h, bool *whole) {
  uint8_t bytes[42] = {};
  // The one list of fields sets the size: a header that grew must not be
  // decoded from a copy cut short.
  if (header_size() != static_cast<int>(sizeof bytes)) return false;
  size_t have = size < sizeof bytes ? size : sizeof bytes;
  if (have != 0) memcpy(bytes, data, have);
  // The one list of fields decodes it, from a stream over the copy.
  FILE *stream = fmemopen(bytes, sizeof bytes, "rb");
  if (stream == nullptr) return false;
  header_fields(stream, io_read, h);
  fclose(stream);
  *whole = have == sizeof bytes;
  return true;
}

// The file-name table's first byte and the bytes from there to the end.
static const uint8_t *table_start(const query_db *q, size_t *size) {
  size_t offset = q->header.name_table_offset;
  if (offset > q->file.size) offset = q->file.size;
  *size = q->file.size - offset;
  return q->file.data + offset;
}

static bool names_fault(query_db *q, const db_fault &fault) {
  fail(q, query_fault_code::names);
  q->fault.names = fault;
  return false;
}

// Checks the header of the bytes now in Q.
static bool check_header(query_db *q) {
  bool whole;
  if (!header_of(q->file.data, q->file.size, &q->header, &whole))
    return fail(q, query_fault_code::no_memory);
  db_fault fault = check_db_header(q->header, whole);
  return fault.code == db_fault_code::none || names_fault(q, fault);
}

// Walks the file-name table through the name cursor; *MEMBERS receives
// the number of its members.
static bool check_names(query_db *q, uint32_t *members) {
  size_t size;
  const uint8_t *table = table_start(q, &size);
  name_cursor c;
  if (name_cursor_begin(&c, table, size, q->header)) {
    name_entry e;
    while (name_cursor_next(&c, &e)) {}
  }
  *members = c.members;
  return c.fault.code == db_fault_code::none || names_fault(q, c.fault);
}

// Opens the token index of the bytes now in Q, for a file-name table of
// MEMBER_COUNT members.
static bool open_tokens(query_db *q, uint32_t member_count) {
  switch (open_token_index(q->file.data, q->file.size, q->header.token_section_offset, member_count,
                           &q->index)) {
    case token_index_status::ok: break;
    case token_index_status::absent: return fail(q, query_fault_code::no_token_index);
    case token_index_status::unknown_version:
      fail(q, query_fault_code::token_version);
      q->fault.version = q->index.version;
      return false;
    case token_index_status::damaged:
      fail(q, query_fault_code::token_index);
      q->fault.tokens = q->index.fault;
      return false;
  }
  // Positions that cannot be trusted refuse the database as damage of its
  // token index does: a cut file shows here, before any answer.
  switch (open_positions(q->file.data, q->file.size, q->index, &q->positions)) {
    case positions_status::ok: q->has_positions = true; break;
    case positions_status::absent:
    case positions_status::unknown_version: q->has_positions = false; break;
    case positions_status::damaged:
      fail(q, query_fault_code::positions);
      q->fault.positions = q->positions.fault;
      return false;
  }
  q->member_count = member_count;
  q->open = true;
  q->opened++;
  q->fault = query_fault{};
  return true;
}

// Maps or reads the regular file on FD (its status ST) into Q.
static bool map_bytes(query_db *q, int fd, const struct stat &st) {
  q->device = st.st_dev;
  q->inode = st.st_ino;
  q->size = st.st_size;
  q->mtime = st.st_mtim;
  switch (map_file_quietly(fd, &q->file)) {
    case read_status::done: return true;
    case read_status::failed: return fail(q, query_fault_code::cannot_read, errno);
    case read_status::no_memory: return fail(q, query_fault_code::no_memory);
  }
  return false;
}

// Takes the file on FD into Q and checks it as the programs do, in the
// order they do: the header, the file-name table, the token index.
static bool take_file(query_db *q, int fd, const struct stat &st) {
  uint32_t members;
  if (map_bytes(q, fd, st) && check_header(q) && check_names(q, &members) &&
      open_tokens(q, members))
    return true;
  let_file_go(q);
  return false;
}

// The status of the regular file on FD, or a fault.
static bool regular_status(query_db *q, int fd, struct stat *st) {
  if (fstat(fd, st) != 0) return fail(q, query_fault_code::cannot_read, errno);
  if (S_ISDIR(st->st_mode)) return fail(q, query_fault_code::not_regular, EISDIR);
  if (!S_ISREG(st->st_mode)) return fail(q, query_fault_code::not_regular);
  return true;
}

// Opens the file that Q->path names now.
static bool open_path(query_db *q) {
  close_file(q);
  // Without waiting: a FIFO in its place must not hold the caller.
  int fd = open(q->path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(q, query_fault_code::cannot_open, errno);
  struct stat st;
  bool ok = regular_status(q, fd, &st) && take_file(q, fd, st);
  close(fd);
  return ok;
}

bool query_open(query_db *q, const char *path) {
  query_close(q);
  size_t length = strlen(path);
  q->path = static_cast<char *>(malloc(length + 1));
  if (q->path == nullptr) return fail(q, query_fault_code::no_memory);
  memcpy(q->path, path, length + 1);
  return open_path(q);
}

bool query_open_fd(query_db *q, int fd) {
  query_close(q);
  struct stat st;
  return regular_status(q, fd, &st) && take_file(q, fd, st);
}

bool query_map_fd(query_db *q, int fd) {
  query_close(q);
  struct stat st;
  if (regular_status(q, fd, &st) && map_bytes(q, fd, st) && check_header(q)) return true;
  let_file_go(q);
  return false;
}

bool query_open_tokens(query_db *q, uint32_t member_count) {
  if (q->open || q->file.data == nullptr) return fail(q, query_fault_code::not_open);
  if (open_tokens(q, member_count)) return true;
  let_file_go(q);
  return false;
}

void query_close(query_db *q) {
  close_file(q);
  free(q->path);
  free(q->chain);
  free(q->name);
  free(q->selected);
  free(q->regexp_refusal);
  *q = query_db{};
}

bool query_refresh(query_db *q) {
  if (q->path == nullptr) return q->open ? true : fail(q, query_fault_code::not_open);
  struct stat st;
  if (q->open && stat(q->path, &st) == 0 && st.st_dev == q->device && st.st_ino == q->inode &&
      st.st_size == q->size && st.st_mtim.tv_sec == q->mtime.tv_sec &&
      st.st_mtim.tv_nsec == q->mtime.tv_nsec)
    return true;
  return open_path(q);
}

// ---- Tokens -----------------------------------------------------------------

static bool fault_of_view(query_db *q) {
  fail(q, query_fault_code::token_index);
  q->fault.tokens = q->index.fault;
  return false;
}

static bool usable(query_db *q) {
  q->fault = query_fault{};
  return q->open ? true : fail(q, query_fault_code::not_open);
}

bool query_select(query_db *q, const char *argument, bool fixed) {
  query_how how;
  how.fixed = fixed;
  return query_select_as(q, argument, how);
}

bool query_select_as(query_db *q, const char *argument, const query_how &how) {
  free(q->regexp_refusal);
  q->regexp_refusal = nullptr;
  if (!query_refresh(q)) return false;
  q->selected_count = 0;
  select_options options;
  options.fixed = how.fixed;
  options.ignore_case = how.ignore_case;
  token_regexp *re = nullptr;
  if (how.regexp) {
    text_buffer why;
    re = compile_token_regexp(argument, how.ignore_case, &why);
    if (re == nullptr) {
      q->regexp_refusal = strdup(why.data);
      return fail(q, q->regexp_refusal != nullptr ? query_fault_code::bad_regexp
                                                  : query_fault_code::no_memory);
    }
    options.regexp = re;
  }
  auto keep = [](void *context, uint32_t token) {
    auto *db = static_cast<query_db *>(context);
    if (!grow(reinterpret_cast<void **>(&db->selected), &db->selected_capacity,
              db->selected_count + 1, sizeof(uint32_t)))
      return false;
    db->selected[db->selected_count++] = token;
    return true;
  };
  const bool ok = select_tokens(&q->index, argument, options, keep, q);
  free_token_regexp(re);
  if (ok) return true;
  if (q->index.fault == token_fault::none) return fail(q, query_fault_code::no_memory);
  q->selected_count = 0;
  return fault_of_view(q);
}

bool query_token_text(query_db *q, uint32_t token, const uint8_t **text, uint32_t *length) {
  if (!usable(q)) return false;
  if (token >= q->index.token_count) return fail(q, query_fault_code::out_of_range);
  return token_text(&q->index, token, text, length) || fault_of_view(q);
}

// ---- Names ------------------------------------------------------------------

// Each entry's NUL and each member's entry, from a walk of the cursor over
// the table that the opening found sound.
static bool index_names(query_db *q) {
  if (q->entry_ends != nullptr) return true;
  const db_header &h = q->header;
  // The opening showed that the table's entries fit the file's bytes, so
  // these are never larger than the file.
  q->entry_ends = static_cast<uint64_t *>(malloc((h.name_count ? h.name_count : 1) * sizeof(uint64_t)));
  q->member_entries = static_cast<uint32_t *>(
      malloc((q->member_count ? q->member_count : 1) * sizeof(uint32_t)));
  if (q->entry_ends == nullptr || q->member_entries == nullptr) {
    free(q->entry_ends);
    free(q->member_entries);
    q->entry_ends = nullptr;
    q->member_entries = nullptr;
    return fail(q, query_fault_code::no_memory);
  }
  size_t size;
  const uint8_t *table = table_start(q, &size);
  name_cursor c;
  name_cursor_begin(&c, table, size, h);
  name_entry e;
  uint32_t members = 0;
  while (name_cursor_next(&c, &e)) {
    if (e.flags & NODE_MEMBER) {
      if (members == q->member_count) break;
      q->member_entries[members++] = e.index;
    }
    q->entry_ends[e.index] = static_cast<uint64_t>(e.name - table) + e.length;
  }
  // A host that read the table itself (query_map_fd) may have counted
  // wrong; nothing past what the walk shows is trusted.
  if (c.fault.code == db_fault_code::none && members == q->member_count && c.next == c.entry_count)
    return true;
  free(q->entry_ends);
  free(q->member_entries);
  q->entry_ends = nullptr;
  q->member_entries = nullptr;
  if (c.fault.code != db_fault_code::none) return names_fault(q, c.fault);
  return names_fault(q, {db_fault_code::too_many_members, c.next, q->member_count});
}

static uint32_t parent_of(const query_db *q, uint32_t i) {
  size_t size;
  const uint8_t *p = table_start(q, &size) + q->entry_ends[i] + 2;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16;
}
static const char *text_of(const query_db *q, uint32_t i, size_t *length) {
  size_t begin = i == 0 ? 0 : q->entry_ends[i - 1] + 5;
  *length = q->entry_ends[i] - begin;
  size_t size;
  return reinterpret_cast<const char *>(table_start(q, &size) + begin);
}

// Entry I's absolute name into Q->name, as the name tree writes it: the
// root's text ("/" for any that begins with a separator), then the
// components, each after a "/".
static const char *entry_name(query_db *q, uint32_t i, size_t *length) {
  size_t depth = 0, bytes = 1;
  // A loop, not recursion: a hostile table may be millions of levels deep.
  // Every parent comes before its entry, so the walk ends at a root.
  for (uint32_t at = i;; at = parent_of(q, at)) {
    if (!grow(reinterpret_cast<void **>(&q->chain), &q->chain_capacity, depth + 1,
              sizeof(uint32_t)))
      return fail(q, query_fault_code::no_memory), nullptr;
    q->chain[depth++] = at;
    size_t n;
    text_of(q, at, &n);
    bytes += n + 1;
    if (parent_of(q, at) == at) break;
  }
  if (!grow(reinterpret_cast<void **>(&q->name), &q->name_capacity, bytes, 1))
    return fail(q, query_fault_code::no_memory), nullptr;
  char *out = q->name;
  size_t n;
  const char *root = text_of(q, q->chain[depth - 1], &n);
  if (root[0] == '/' || root[0] == '\\') n = 1;
  memcpy(out, root, n);
  out += n;
  for (size_t k = depth - 1; k-- > 0;) {
    const char *part = text_of(q, q->chain[k], &n);
    if (k != depth - 2 || (out[-1] != '/' && out[-1] != '\\')) *out++ = '/';
    memcpy(out, part, n);
    out += n;
  }
  *out = '\0';
  *length = static_cast<size_t>(out - q->name);
  return q->name;
}

const char *query_member_name(query_db *q, uint32_t member, size_t *length) {
  if (!usable(q)) return nullptr;
  if (member >= q->member_count) return fail(q, query_fault_code::out_of_range), nullptr;
  if (!index_names(q)) return nullptr;
  return entry_name(q, q->member_entries[member], length);
}

bool query_token_members(query_db *q, uint32_t token, query_member_fn each, void *context,
                         uint32_t *count) {
  if (!usable(q)) return false;
  if (token >= q->index.token_count) return fail(q, query_fault_code::out_of_range);
  member_list list;
  if (!token_member_list(&q->index, token, &list)) return fault_of_view(q);
  // The whole list is decoded before the first member is given: damage
  // found part way must not leave half an answer behind.
  member_list check = list;
  uint32_t member;
  while (member_list_next(&check, &member)) {}
  if (!member_list_done(&check)) {
    q->index.fault = token_fault::posting_list;
    return fault_of_view(q);
  }
  if (count != nullptr) *count = list.count;
  if (each == nullptr) return true;
  if (!index_names(q)) return false;
  while (member_list_next(&list, &member)) {
    size_t length;
    const char *name = entry_name(q, q->member_entries[member], &length);
    if (name == nullptr) return false;
    each(context, member, name, length);
  }
  return true;
}

// ---- Lines ------------------------------------------------------------------

namespace {

// What one member looks for: the texts of the tokens asked for, in byte
// order, as the token numbers in increasing order give them.
struct wanted_texts {
  token_index_view *view;
  const uint32_t *tokens;
  size_t count;
};

bool text_wanted(const void *context, const char *text, size_t length) {
  auto *w = static_cast<const wanted_texts *>(context);
  size_t low = 0, high = w->count;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    const uint8_t *t;
    uint32_t n;
    // Every text was checked before the member was opened.
    if (!token_text_bytes(w->view, w->tokens[mid], &t, &n)) return false;
    int order = compare_token_texts(t, n, reinterpret_cast<const uint8_t *>(text),
                                    static_cast<uint32_t>(length));
    if (order == 0) return true;
    if (order < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return false;
}

// What the caller asked each line to go to.
struct line_handoff {
  query_line_fn each;
  void *context;
};

void hand_line(void *context, const member_line &line) {
  auto *h = static_cast<line_handoff *>(context);
  h->each(h->context, line.number, line.text, line.length, line.token, line.token_length);
}

}  // namespace

// The scanner of member MEMBER's settings record, made on first use.
static const line_scanner *member_scanner(query_db *q, uint32_t member) {
  token_index_view *view = &q->index;
  if (q->setting_starts == nullptr) {
    auto *starts = new (std::nothrow) token_setting_starts;
    if (starts == nullptr) return fail(q, query_fault_code::no_memory), nullptr;
    // The check keeps one place per record read whole, of three bytes at
    // least: room for that many made here, where a lack of memory is a
    // fault, means that it never grows the array, which would end the
    // program instead.
    size_t room = view->settings_length / 3 + 1;
    if (room > view->setting_count) room = view->setting_count ? view->setting_count : 1;
    starts->at.items = static_cast<uint32_t *>(malloc(room * sizeof(uint32_t)));
    if (starts->at.items == nullptr) {
      delete starts;
      return fail(q, query_fault_code::no_memory), nullptr;
    }
    starts->at.capacity = room;
    if (!check_token_settings(view, starts)) {
      delete starts;
      return fault_of_view(q), nullptr;
    }
    // The check has shown the block to hold every record it counts.
    auto *scanners = static_cast<query_scanner *>(
        calloc(view->setting_count ? view->setting_count : 1, sizeof(query_scanner)));
    if (scanners == nullptr) {
      delete starts;
      return fail(q, query_fault_code::no_memory), nullptr;
    }
    q->setting_starts = starts;
    q->scanners = scanners;
  }
  token_setting setting;
  if (!member_token_setting(view, q->setting_starts, member, &setting))
    return fault_of_view(q), nullptr;
  query_scanner *s = &q->scanners[setting.number];
  if (s->row != nullptr) return &s->scanner;
  const scanner_def *row = find_scanner(setting.language);
  if (row == nullptr) return fail(q, query_fault_code::unknown_language), nullptr;
  // The recorded words are a map entry's argument text.
  size_t bytes = 1;
  const char *word = setting.words;
  for (uint32_t k = 0; k < setting.word_count; k++) {
    size_t n = strlen(word) + 1;
    bytes += n;
    word += n;
  }
  char *text = static_cast<char *>(malloc(bytes));
  if (text == nullptr) return fail(q, query_fault_code::no_memory), nullptr;
  char *out = text;
  word = setting.words;
  for (uint32_t k = 0; k < setting.word_count; k++) {
    size_t n = strlen(word);
    if (k != 0) *out++ = ' ';
    memcpy(out, word, n);
    out += n;
    word += n + 1;
  }
  *out = '\0';
  // The parser would end the program on a word it refuses: it is asked
  // first whether it would.
  if (scanner_words_refused(row, text)) {
    free(text);
    return fail(q, query_fault_code::settings_refused), nullptr;
  }
  int saved_opterr = opterr;
  opterr = 0;
  char *args = text;
  void *options = row->parse_args(&args, 0);
  opterr = saved_opterr;
  free(text);
  s->row = row;
  s->scanner = {row->get_token, options};
  return &s->scanner;
}

bool query_member_lines(query_db *q, uint32_t member, const uint32_t *tokens, size_t count,
                        query_line_fn each, void *context) {
  if (!usable(q)) return false;
  if (member >= q->member_count) return fail(q, query_fault_code::out_of_range);
  for (size_t k = 0; k < count; k++) {
    const uint8_t *t;
    uint32_t n;
    if (tokens[k] >= q->index.token_count) return fail(q, query_fault_code::out_of_range);
    if (!token_text(&q->index, tokens[k], &t, &n)) return fault_of_view(q);
  }
  const line_scanner *scanner = member_scanner(q, member);
  if (scanner == nullptr) return false;
  if (!index_names(q)) return false;
  size_t length;
  const char *name = entry_name(q, q->member_entries[member], &length);
  if (name == nullptr) return false;

  int fd = open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(q, query_fault_code::member_unreadable, errno);
  struct stat st;
  if (!regular_status(q, fd, &st)) {
    close(fd);
    q->fault.code = query_fault_code::member_unreadable;
    return false;
  }
  // The window owns the descriptor from here on.
  file_window w;
  window_open(&w, fd, static_cast<uint64_t>(st.st_size));
  wanted_texts wanted = {&q->index, tokens, count};
  line_handoff handoff = {each, context};
  bool read = read_member_lines(&w, *scanner, text_wanted, &wanted, hand_line, &handoff);
  int failure = w.failure;
  window_close(&w);
  if (!read)
    return fail(q, query_fault_code::member_unreadable,
                failure == window_cut_short ? 0 : failure);
  return true;
}

// ---- Definitions and references ----------------------------------------------

bool query_records_definitions(const query_db *q) {
  return q->open && q->has_positions && records_definitions(&q->positions);
}

bool query_token_uses(query_db *q, uint32_t token, const use_filter &filter, query_use_fn each,
                      void *context) {
  if (!usable(q)) return false;
  if (token >= q->index.token_count) return fail(q, query_fault_code::out_of_range);
  // Every use is every use, told apart or not; any other question needs
  // the kinds.
  const bool every = filter.definitions && filter.references && filter.kinds == 0;
  if (!q->has_positions || (!every && !records_definitions(&q->positions)))
    return fail(q, query_fault_code::no_definitions);
  auto none = [](void *, const token_use &) {};
  struct handoff {
    query_use_fn each;
    void *context;
  } h = {each, context};
  auto give = [](void *c, const token_use &use) {
    auto *to = static_cast<handoff *>(c);
    to->each(to->context, use.member, use.line, use.kind);
  };
  // Checked whole first: damage found part way must not leave half an
  // answer behind.
  for (int pass = 0; pass < 2; pass++) {
    if (token_uses(&q->index, &q->positions, token, filter, nullptr, pass == 0 ? none : give,
                   &h))
      continue;
    if (q->positions.fault != positions_fault::none) {
      fail(q, query_fault_code::positions);
      q->fault.positions = q->positions.fault;
      return false;
    }
    return fault_of_view(q);
  }
  return true;
}

bool query_member_changed(query_db *q, uint32_t member, bool *changed) {
  if (!usable(q)) return false;
  if (member >= q->member_count) return fail(q, query_fault_code::out_of_range);
  if (!index_names(q)) return false;
  size_t length;
  const char *name = entry_name(q, q->member_entries[member], &length);
  if (name == nullptr) return false;
  struct stat st;
  if (stat(name, &st) != 0) {
    *changed = true;
    return true;
  }
  if (q->index.statuses != nullptr) {
    member_status was;
    if (!read_member_status(&q->index, member, &was)) return fault_of_view(q);
    *changed = differs_from_record(st, was);
    return true;
  }
  *changed = changed_since_indexing(st, q->mtime);
  return true;
}
