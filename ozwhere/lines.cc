#include "ozwhere/lines.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include "core/containers/flat_table.h"
#include "core/containers/text_hash.h"
#include "core/names/names.h"
#include "core/names/styles.h"
#include "core/names/workdir.h"
#include "core/scanners/definition_kinds.h"
#include "core/support/alloc.h"
#include "core/support/error.h"
#include "core/support/file_window.h"
#include "core/support/member_dirs.h"
#include "core/support/ordered_pool.h"
#include "core/support/output.h"
#include "core/support/regular_file.h"

// ---- Lines of one file ------------------------------------------------------

namespace {

struct line_target {
  result_sink *sink;
  const char *path;
  size_t path_length;
};

void give_line(void *context, const member_line &line) {
  auto *t = static_cast<line_target *>(context);
  t->sink->def->line(t->sink, {t->path, t->path_length, line.number, line.text, line.length,
                               line.token, line.token_length});
}

}  // namespace

void append_token_lines(file_window *w, const line_scanner &scanner, token_wanted_fn wanted,
                        const void *context, const char *path, size_t path_length,
                        result_sink *sink) {
  line_target target = {sink, path, path_length};
  read_member_lines(w, scanner, wanted, context, give_line, &target);
}

// ---- The member's scanner ----------------------------------------------------

namespace {

// The settings record being parsed, for the message when it is refused.
struct {
  const char *database = nullptr;
  const char *language = nullptr;
  const char *words = nullptr;
  bool active = false;
} recorded;

// The scanners of the database's settings records, at each record's
// number, made when a member first needs one (a null reader: not yet):
// found, not searched for, however many records there are.  Never freed:
// the options objects live until the program ends, as every options object
// does.
line_scanner *made = nullptr;

}  // namespace

bool reading_recorded_settings() { return recorded.active; }

void refuse_recorded_settings() {
  fatal_error(0, "`%s' has scanner settings that this build does not take: `%s' with `%s'",
              recorded.database, recorded.language, recorded.words);
}

// The scanner made from SETTING as a map entry's arguments make one: the
// recorded words are an argument text to the row's option parser, so that
// a record without words gives the built-in settings.
static const line_scanner *scanner_for(const char *database, const token_setting &setting) {
  line_scanner *m = &made[setting.number];
  if (m->get_token != nullptr) return m;
  scanner_def *row = find_scanner(setting.language);
  if (row == nullptr)
    fatal_error(0, "`%s' has scanner settings for an unknown language `%s'", database,
                setting.language);
  text_buffer text;
  text.clear();
  const char *word = setting.words;
  for (uint32_t k = 0; k < setting.word_count; k++) {
    if (k != 0) text.append(' ');
    text.append(word);
    word += strlen(word) + 1;
  }
  recorded = {database, setting.language, text.data, true};
  // The parser's own complaint would name the command line.
  int saved_opterr = opterr;
  opterr = 0;
  char *args = text.data;
  void *options = row->parse_args(&args, 0);
  opterr = saved_opterr;
  recorded.active = false;
  *m = {row->get_token, options};
  return m;
}

// ---- Which tokens are wanted -----------------------------------------------

namespace {

// The texts of the selected tokens, for the workers to look up what a
// scanner returns; read only once they start.
struct selection {
  struct entry {
    const uint8_t *text;
    uint32_t length;
    uint32_t hash;
    uint32_t token;
  };
  grow_array<entry> entries;
  flat_table<numbered_policy> places;
  // The lengths (the last bit for 255 and more) and the first bytes that
  // some selected text has: most scanned tokens fail one of the two, and
  // are never hashed.
  uint64_t lengths[4] = {};
  uint64_t firsts[4] = {};

  static void set(uint64_t *bits, size_t n) { bits[n >> 6] |= uint64_t{1} << (n & 63); }
  static bool has(const uint64_t *bits, size_t n) { return bits[n >> 6] >> (n & 63) & 1; }

  selection() = default;
  selection(const selection &) = delete;
  selection &operator=(const selection &) = delete;

  void build() {
    size_t size = 16;
    while (size < checked_size(entries.count, 2)) size = checked_size(size, 2);
    places.reset(size);
    for (size_t i = 0; i < entries.count; i++) {
      places.fill(places.vacancy(entries[i].hash), {entries[i].hash, static_cast<uint32_t>(i + 1)});
      set(lengths, entries[i].length < 255 ? entries[i].length : 255);
      if (entries[i].length != 0) set(firsts, entries[i].text[0]);
    }
  }

  // The token of TEXT, or UINT32_MAX.
  uint32_t find(const char *text, size_t length) const {
    if (!has(lengths, length < 255 ? length : 255) ||
        (length != 0 && !has(firsts, static_cast<uint8_t>(text[0]))))
      return UINT32_MAX;
    uint32_t hash = text_hash(text, length);
    const numbered_slot *s = places.find(hash, [&](const numbered_slot &p) {
      const entry &e = entries[p.number - 1];
      return p.hash == hash && e.length == length && memcmp(e.text, text, length) == 0;
    });
    return s->number != 0 ? entries[s->number - 1].token : UINT32_MAX;
  }
};

// What one member looks for: the selected tokens that its list holds.
struct member_wants {
  const selection *selected;
  const uint32_t *tokens;  // increasing
  size_t count;
};

bool member_wants_token(const void *context, const char *text, size_t length) {
  auto *w = static_cast<const member_wants *>(context);
  uint32_t token = w->selected->find(text, length);
  return token != UINT32_MAX && std::binary_search(w->tokens, w->tokens + w->count, token);
}

}  // namespace

// ---- Opening and reading ---------------------------------------------------

bool changed_since_indexing(const struct stat &st, const struct timespec &written) {
  auto later = [&](const struct timespec &t) {
    return t.tv_sec > written.tv_sec || (t.tv_sec == written.tv_sec && t.tv_nsec > written.tv_nsec);
  };
  return later(st.st_mtim) || later(st.st_ctim);
}

bool differs_from_record(const struct stat &st, const member_status &was) {
  return !same_file(was, status_of(st));
}

namespace {

// The directory NAME[0..LENGTH), opened as a base for its members: whole
// when the system takes a name that long, else in pieces cut at a "/", each
// opened from the one before.  -1 with errno set.
int open_directory(const char *name, size_t length) {
  constexpr size_t limit = default_route_limit;
  if (length <= limit) return open(name, held_dir_flags);
  text_buffer piece;
  int at = AT_FDCWD;
  size_t begin = 0;
  for (;;) {
    size_t end = length;
    if (length - begin > limit) {
      end = begin + limit;
      while (end > begin && name[end] != '/') end--;
      // A component longer than the system takes: it is asked for whole,
      // and the system says why not.
      if (end == begin) {
        end = begin + 1;
        while (end < length && name[end] != '/') end++;
      }
    }
    piece.clear();
    piece.append(name + begin, end - begin);
    int fd = openat(at, piece.data, held_dir_flags);
    int errnum = errno;
    if (at != AT_FDCWD) close(at);
    if (fd < 0) {
      errno = errnum;
      return -1;
    }
    at = fd;
    if (end >= length) return at;
    begin = end + 1;
  }
}

// What a use defines, as JSON names it: null for a plain use, and a kind
// that a later build recorded and this one cannot name is still one.
const char *kind_word(unsigned kind) {
  if (kind == 0) return nullptr;
  const char *word = definition_kind_name(kind);
  return word != nullptr ? word : "unknown";
}

// A line that the positions give a member, and the selected token on it:
// its place among the selected (the first of them, for a line of several:
// only the JSON sink names it, and a member with such a line is scanned
// for it).
struct plan_line {
  uint32_t line;
  uint32_t entry;
  uint8_t kind;  // with -d and -r: what the use defines
};

// A member set up in member order: its name, scanner and what it looks for.
struct member_plan {
  uint32_t member;
  const line_scanner *scanner;
  size_t first, count;  // its tokens in the plan's token array
  bool recorded;          // the index holds the status of the file it read:
  member_status status;   // this one
  // With positions: its lines in the plan's line array, read where its
  // recorded line starts place them when the file is the one indexed.
  bool positioned;
  size_t lines_first, lines_count;
};

// Reads a file at given offsets, a block at a time, with pread: the window
// reads on from where it stands, these reads jump.  A read stops at the
// end the caller knows the bytes it wants to lie before (the next recorded
// line start), so that a line costs the bytes of its run, not a block.
struct block_reader {
  int fd;
  uint64_t size;
  byte_buffer &block;  // the worker's
  uint64_t at = 0;    // where block.data[0] lies in the file
  int failure = 0;    // errno, or window_cut_short

  // The bytes from OFFSET (below SIZE) on, at least one and at most to
  // UNTIL when that is further, in *BYTES and *LENGTH; false when the file
  // cannot give them.
  bool bytes_at(uint64_t offset, uint64_t until, const char **bytes, size_t *length) {
    if (offset < at || offset >= at + block.length) {
      constexpr size_t piece = size_t{64} << 10;
      block.reserve(piece);
      const uint64_t end = until > offset && until < size ? until : size;
      const uint64_t left = end - offset;
      const size_t want = left < piece ? static_cast<size_t>(left) : piece;
      block.length = 0;
      if (!read_exactly(fd, block.data, want, offset)) {
        failure = errno != 0 ? errno : window_cut_short;
        return false;
      }
      at = offset;
      block.length = want;
    }
    *bytes = block.data + (offset - at);
    *length = static_cast<size_t>(at + block.length - offset);
    return true;
  }
};

enum class recorded_read { done, differs, failed };

// Gives SINK the lines LINES[0..COUNT) (increasing) of the file that R
// reads, reaching each from the last recorded start before it (STARTS) and
// reading it to its newline.  differs: the starts or the lines do not
// describe the file (a start that no newline precedes, a line past its
// end), and nothing should be kept of what was given; failed: the file
// could not be read (R's failure says why).
recorded_read read_recorded_lines(block_reader *r, line_start_cursor starts, const plan_line *lines,
                                  size_t count, const selection *selected, const char *path,
                                  size_t path_length, result_sink *sink, text_buffer *copy) {
  uint64_t line = 1, offset = 0;  // the line that begins at OFFSET
  line_start next;
  bool more = line_starts_next(&starts, &next);
  const char *bytes;
  size_t length;
  for (size_t k = 0; k < count; k++) {
    const uint64_t want = lines[k].line;
    bool jumped = false;
    for (; more && next.line <= want; more = line_starts_next(&starts, &next))
      if (next.line > line) {
        line = next.line;
        offset = next.offset;
        jumped = true;
      }
    // The line lies before the next recorded start, when there is one.
    const uint64_t until = more ? next.offset : r->size;
    if (jumped) {
      if (!r->bytes_at(offset - 1, until, &bytes, &length))
        return r->failure == window_cut_short ? recorded_read::differs : recorded_read::failed;
      if (bytes[0] != '\n') return recorded_read::differs;
    }
    // On to the line, a newline at a time.
    while (line < want) {
      if (offset >= r->size) return recorded_read::differs;
      if (!r->bytes_at(offset, until, &bytes, &length)) return recorded_read::failed;
      const void *newline = memchr(bytes, '\n', length);
      if (newline == nullptr) {
        offset += length;
        continue;
      }
      offset += static_cast<uint64_t>(static_cast<const char *>(newline) - bytes) + 1;
      line++;
    }
    if (offset >= r->size) return recorded_read::differs;
    // The line, to its newline or the file's end.
    copy->clear();
    const char *text = nullptr;
    size_t text_length = 0;
    uint64_t end = offset;
    for (;;) {
      if (end >= r->size) break;
      if (!r->bytes_at(end, until, &bytes, &length)) return recorded_read::failed;
      const void *newline = memchr(bytes, '\n', length);
      const size_t n = newline != nullptr ? static_cast<size_t>(static_cast<const char *>(newline) - bytes)
                                          : length;
      if (end == offset && newline != nullptr) {
        text = bytes;  // whole in the block: no copy
        text_length = n;
      } else {
        copy->append(bytes, n);
      }
      end += n;
      if (newline != nullptr) {
        end++;
        break;
      }
    }
    if (text == nullptr) {
      text = copy->data;
      text_length = copy->length;
    }
    // A listing of uses has a plan line for each use, several on a line.
    for (;; k++) {
      const selection::entry &e = selected->entries[lines[k].entry];
      sink->def->line(sink, {path, path_length, static_cast<size_t>(want), text, text_length,
                             reinterpret_cast<const char *>(e.text), e.length,
                             kind_word(lines[k].kind)});
      if (k + 1 == count || lines[k + 1].line != want) break;
    }
    line = want + 1;
    offset = end;
  }
  return recorded_read::done;
}

struct line_job : pool_slot {
  uint32_t member = 0;
  listed_name name;
  const line_scanner *scanner = nullptr;
  member_wants wants{};
  held_dir *dir = nullptr;
  text_buffer file;  // the name as printed
  text_buffer out;   // the lines
  int read_failure = 0;
  bool failed = false;  // not opened, or not read to its end
  // What the index recorded of the file it read (databases of version 2).
  bool recorded = false;
  member_status status = {};
  // With positions: the lines to read, and the starts to reach them from.
  bool positioned = false;
  const plan_line *lines = nullptr;
  size_t line_count = 0;
  positions_view positions = {};  // its own, for the fault a read records
};

// A recorded use of a selected token (its place among the selected) in a
// member kept for printing.
struct member_use {
  uint32_t member;
  uint32_t line;
  uint32_t entry;
  uint8_t kind;
  bool operator<(const member_use &o) const {
    if (member != o.member) return member < o.member;
    return line != o.line ? line < o.line : entry < o.entry;
  }
};

// What each worker keeps from member to member: the window a member is
// scanned through, the block its recorded lines are read into, and a line
// that leaves the block.
struct line_worker {
  file_window window;
  byte_buffer block;
  text_buffer copy;
  grow_array<member_use> accepted;  // -d and -r: a line's uses, read again
};

// The ring is deep (see print_token_lines): a slot keeps what a usual
// member's lines take, not what the largest one's took.
void give_back_large(text_buffer *b) {
  if (b->capacity <= (size_t{64} << 10)) {
    b->clear();
    return;
  }
  free(b->data);
  b->data = nullptr;
  b->capacity = b->length = 0;
  b->reserve(512);
  b->clear();
}

// The run: members set up in order on this thread, read by the workers,
// handed over in order here.
struct line_run {
  const lines_run *run;
  const selection *selected;
  const member_plan *plans;
  const uint32_t *plan_tokens;
  const plan_line *plan_lines = nullptr;
  name_texts texts;
  name_buffer scratch;
  dir_holder dirs;
  line_job *ring = nullptr;
  line_worker *workers = nullptr;
  bool printed = false, trouble = false;

  line_run(const lines_run *r, const selection *s, const member_plan *p, const uint32_t *t)
      : run(r), selected(s), plans(p), plan_tokens(t), texts(r->start), dirs(open_dir, this) {}

  static int open_dir(void *context, const void *node) {
    auto *l = static_cast<line_run *>(context);
    const char *name = absolute_name(&l->scratch, static_cast<const name_node *>(node));
    return open_directory(name, strlen(name));
  }
};

pool_slot *line_slot(void *context, size_t s) { return &static_cast<line_run *>(context)->ring[s]; }

void set_up_line_job(void *context, pool_slot *slot, size_t i) {
  auto *l = static_cast<line_run *>(context);
  auto &j = *static_cast<line_job *>(slot);
  const member_plan &p = l->plans[i];
  j.member = p.member;
  j.name = table_member(l->run->table, p.member);
  j.scanner = p.scanner;
  j.wants = {l->selected, l->plan_tokens + p.first, p.count};
  j.dir = hold_dir(&l->dirs, j.name.dir);
  j.recorded = p.recorded;
  j.status = p.status;
  j.positioned = p.positioned;
  j.lines = l->plan_lines != nullptr ? l->plan_lines + p.lines_first : nullptr;
  j.line_count = p.lines_count;
  if (j.positioned) j.positions = *l->run->positions;
  name_text t = l->texts.text(j.name);
  j.file.clear();
  j.file.append(t.head, t.head_length);
  j.file.append(t.tail, t.tail_length);
  give_back_large(&j.out);
  j.read_failure = 0;
  j.failed = false;
}

void rescan_uses(const line_run *l, line_job *j, line_worker &own, int fd, const struct stat &st);

// Opens, reads and scans the member; messages go into its notes.  The name
// may lead elsewhere than at indexing: it is opened without waiting and
// read only if it is a regular file, up to the size it has when it is
// opened.
void read_line_job(void *context, pool_slot *slot, size_t worker) {
  auto *l = static_cast<line_run *>(context);
  auto *j = static_cast<line_job *>(slot);
  const char *file = j->file.data;
  struct stat st;
  int fd = open_held_member(j->dir, j->name.leaf, file, &st);
  if (fd < 0) {
    j->failed = true;
    return;
  }
  const bool changed = j->recorded ? differs_from_record(st, j->status)
                                   : changed_since_indexing(st, l->run->written);
  if (changed)
    report_error(0, 0, "`%s' changed since the index was written: its lines are read as they are now",
                 file);
  line_worker &own = l->workers[worker];
  file_window &w = own.window;
  if (!changed && j->positioned) {
    // The file is the one indexed: its lines are read where they stand.
    line_start_cursor starts;
    if (line_starts_begin(&j->positions, j->member, j->status.size, &starts)) {
      own.block.length = 0;  // it holds another file's bytes
      block_reader r{fd, static_cast<uint64_t>(st.st_size), own.block};
      result_sink lines = records_into(l->run->sink, &j->out);
      switch (read_recorded_lines(&r, starts, j->lines, j->line_count, l->selected, j->file.data,
                                  j->file.length, &lines, &own.copy)) {
        case recorded_read::done: close(fd); return;
        case recorded_read::failed:
          j->read_failure = r.failure;
          j->failed = true;
          close(fd);
          return;
        case recorded_read::differs:
          // Read from the start as a changed file is, with the same result.
          j->out.clear();
          break;
      }
    }
  }
  if (l->run->uses != nullptr) {
    rescan_uses(l, j, own, fd, st);
    return;
  }
  window_open(&w, fd, static_cast<uint64_t>(st.st_size));
  result_sink lines = records_into(l->run->sink, &j->out);
  append_token_lines(&w, *j->scanner, member_wants_token, &j->wants, j->file.data, j->file.length,
                     &lines);
  j->read_failure = w.failure;
  if (w.failure != 0) j->failed = true;
  window_close(&w);
}

// ---- -d and -r of a member read again ----------------------------------------

// A member that changed since indexing, or whose positions were lost, read
// again for -d and -r: its lines with its scanner, each with the uses its
// recogniser marks there, as the index would have recorded them.
struct use_rescan {
  const selection *selected;
  const use_filter *filter;
  result_sink *sink;
  const char *path;
  size_t path_length;
  bool each_use;  // JSON: an object for each use, not a line for all
  grow_array<member_use> *accepted;  // one line's, by their places
};

void rescan_line(void *context, const member_line &line) {
  auto *r = static_cast<use_rescan *>(context);
  grow_array<member_use> &accepted = *r->accepted;
  accepted.clear();
  for (size_t k = 0; k < line.use_count; k++) {
    const line_use &u = line.uses[k];
    if (!r->filter->accepts(u.kind)) continue;
    const uint32_t token = r->selected->find(u.text, u.length);
    if (token == UINT32_MAX) continue;
    // Its place among the selected, whose tokens increase with their places.
    const selection::entry *first = r->selected->entries.items;
    const selection::entry *at = std::lower_bound(
        first, first + r->selected->entries.count, token,
        [](const selection::entry &e, uint32_t t) { return e.token < t; });
    accepted.push({0, 0, static_cast<uint32_t>(at - first), static_cast<uint8_t>(u.kind)});
  }
  // In the order the positions give them: by their tokens' bytes.
  std::sort(accepted.items, accepted.items + accepted.count);
  for (size_t k = 0; k < accepted.count; k++) {
    const selection::entry &e = r->selected->entries[accepted[k].entry];
    r->sink->def->line(r->sink, {r->path, r->path_length, line.number, line.text, line.length,
                                 reinterpret_cast<const char *>(e.text), e.length,
                                 kind_word(accepted[k].kind)});
    if (!r->each_use) break;
  }
}

// Reads the member on FD (ST its status) for -d or -r into J's output.
void rescan_uses(const line_run *l, line_job *j, line_worker &own, int fd,
                 const struct stat &st) {
  file_window &w = own.window;
  window_open(&w, fd, static_cast<uint64_t>(st.st_size));
  result_sink lines = records_into(l->run->sink, &j->out);
  use_rescan r = {l->selected, l->run->uses, &lines, j->file.data, j->file.length,
                  l->run->sink == style_sink(style_json), &own.accepted};
  read_member_definitions(&w, *j->scanner, member_wants_token, &j->wants, rescan_line, &r);
  j->read_failure = w.failure;
  if (w.failure != 0) j->failed = true;
  window_close(&w);
}

void take_line_job(void *context, pool_slot *slot) {
  auto *l = static_cast<line_run *>(context);
  auto &j = *static_cast<line_job *>(slot);
  if (j.out.length != 0) {
    fwrite(j.out.data, 1, j.out.length, stdout);
    l->printed = true;
  }
  report_read_failure(j.read_failure, j.file.data);
  if (j.failed) l->trouble = true;
  check_output_now();
  let_go_dir(&l->dirs, j.dir);
  j.dir = nullptr;
}

struct member_token {
  uint32_t member;
  uint32_t token;
  bool operator<(const member_token &o) const {
    return member != o.member ? member < o.member : token < o.token;
  }
};

struct list_walk {
  const uint8_t *kept;
  uint32_t token;
  grow_array<member_token> *pairs;
};

void collect(void *context, uint32_t member) {
  auto *w = static_cast<list_walk *>(context);
  if (w->kept[member]) w->pairs->push({member, w->token});
}

// The recorded uses of selected token ENTRY (token TOKEN) in the members
// KEPT, side by side with its member list; false on damage.
bool collect_uses(const lines_run &run, uint32_t token, uint32_t entry, const uint8_t *kept,
                  grow_array<member_use> *uses) {
  member_list list;
  if (!token_member_list(run.index, token, &list)) return false;
  use_cursor c;
  if (!token_uses_begin(run.positions, token, list.count, &c)) return false;
  for (uint32_t member; member_list_next(&list, &member);) {
    uint32_t lines;
    if (!use_record_begin(&c, &lines)) return false;
    if (kept[member])
      for (uint32_t k = 0, line; k < lines; k++) {
        if (!use_record_line(&c, &line)) return false;
        uses->push({member, line, entry, 0});
      }
    if (!use_record_end(&c)) return false;
  }
  if (!member_list_done(&list)) return token_fail(run.index, token_fault::posting_list);
  return token_uses_done(&c);
}

// The same for -d and -r: the uses that the filter accepts, and, as line
// 0, the members whose records hold no lines.  A member kept for a use
// joins the pairs of the members to read.
bool collect_filtered_uses(const lines_run &run, uint32_t token, uint32_t entry,
                           const uint8_t *kept, grow_array<member_use> *uses,
                           grow_array<member_token> *pairs) {
  struct walk {
    uint32_t token, entry;
    grow_array<member_use> *uses;
    grow_array<member_token> *pairs;
  } w = {token, entry, uses, pairs};
  auto each = [](void *context, const token_use &use) {
    auto *at = static_cast<walk *>(context);
    at->uses->push({use.member, use.line, at->entry, use.kind});
    grow_array<member_token> &p = *at->pairs;
    if (p.count == 0 || p[p.count - 1].member != use.member || p[p.count - 1].token != at->token)
      p.push({use.member, at->token});
  };
  return token_uses(run.index, run.positions, token, *run.uses, kept, each, &w);
}

}  // namespace

bool print_token_lines(const lines_run &run, const grow_array<uint32_t> &tokens,
                       const uint8_t *kept, int *status) {
  token_index_view *view = run.index;
  // Everything the database tells is read and checked before the first
  // line goes out: damage must not leave half a listing behind its message.
  token_setting_starts starts;
  if (!check_token_settings(view, &starts)) return false;
  // The check has shown the block to hold every record it counts.
  made = static_cast<line_scanner *>(
      realloc_or_exit(made, checked_size(view->setting_count, sizeof(line_scanner))));
  for (uint32_t k = 0; k < view->setting_count; k++) made[k] = {nullptr, nullptr};
  selection selected;
  grow_array<member_token> pairs;
  // The recorded lines of every member printed, checked before the first
  // line goes out as the rest is.
  grow_array<member_use> uses;
  const bool by_use = run.uses != nullptr;
  for (size_t k = 0; k < tokens.count; k++) {
    const uint8_t *text;
    uint32_t length, count;
    if (!token_text(view, tokens[k], &text, &length)) return false;
    selected.entries.push({text, length,
                           text_hash(reinterpret_cast<const char *>(text), length), tokens[k]});
    if (by_use) {
      // Only the members where a use is accepted are read.
      if (!collect_filtered_uses(run, tokens[k], static_cast<uint32_t>(k), kept, &uses, &pairs))
        return false;
      continue;
    }
    list_walk walk = {kept, tokens[k], &pairs};
    if (!token_members(view, tokens[k], collect, &walk, &count)) return false;
  }
  selected.build();
  std::sort(pairs.items, pairs.items + pairs.count);
  if (run.positions != nullptr && !by_use)
    for (size_t k = 0; k < tokens.count; k++)
      if (!collect_uses(run, tokens[k], static_cast<uint32_t>(k), kept, &uses)) return false;
  std::sort(uses.items, uses.items + uses.count);
  // A line in JSON names the first selected token on it, which the
  // positions do not order: a member with a line of several is scanned.
  // A listing of uses gives each use in JSON, and a line once otherwise.
  const bool json = run.sink == style_sink(style_json);
  const bool names_token = json && !by_use;
  const bool each_use = json && by_use;
  grow_array<plan_line> plan_lines;
  size_t next_use = 0;

  grow_array<member_plan> plans;
  grow_array<uint32_t> plan_tokens;
  plan_tokens.reserve(pairs.count);
  for (size_t k = 0; k < pairs.count;) {
    uint32_t member = pairs[k].member;
    token_setting setting;
    if (!member_token_setting(view, &starts, member, &setting)) return false;
    // Its status tells whether the file is the one indexed; one that cannot
    // be read as a writer wrote it is damage, found before the first line.
    member_plan p = {member, scanner_for(run.database, setting), k, 0, false, {}, false, 0, 0};
    p.recorded = view->statuses != nullptr;
    if (p.recorded && !read_member_status(view, member, &p.status)) return false;
    for (; k < pairs.count && pairs[k].member == member; k++) plan_tokens.push(pairs[k].token);
    p.count = k - p.first;
    if (run.positions != nullptr && view->statuses != nullptr) {
      // Its line starts are checked whole; a member without them is read
      // from its start.
      line_start_cursor recorded_starts;
      if (!line_starts_begin(run.positions, member, p.status.size, &recorded_starts))
        return false;
      line_start s;
      while (line_starts_next(&recorded_starts, &s)) continue;  // each checked as it comes
      if (!line_starts_done(&recorded_starts)) return false;
      p.positioned = !recorded_starts.none;
      p.lines_first = plan_lines.count;
      while (next_use < uses.count && uses[next_use].member < member) next_use++;
      for (; next_use < uses.count && uses[next_use].member == member; next_use++) {
        const member_use &u = uses[next_use];
        // A record without lines: none to print from the positions.
        if (u.line == 0) continue;
        if (!each_use && plan_lines.count > p.lines_first &&
            plan_lines[plan_lines.count - 1].line == u.line) {
          if (names_token && plan_lines[plan_lines.count - 1].entry != u.entry) p.positioned = false;
          continue;
        }
        plan_lines.push({u.line, u.entry, u.kind});
      }
      p.lines_count = plan_lines.count - p.lines_first;
    }
    plans.push(p);
  }

  *status = 1;
  if (plans.count != 0) {
    buffer_output_in_large_blocks();
    line_run lines(&run, &selected, plans.items, plan_tokens.items);
    lines.plan_lines = plan_lines.items;
    // Threads only as many as the work pays for: starting one and waking
    // it costs about what reading a few hundred members from their
    // positions does; a member that is scanned is worth one of its own.
    uint64_t work = 0;
    for (size_t k = 0; k < plans.count; k++) work += plans[k].positioned ? 1 : 512;
    const size_t workers = pool_workers(run.jobs, static_cast<size_t>(work / 512 + 1));
    pool_user user = {&lines, line_slot, set_up_line_job, read_line_job, take_line_job,
                      0, nullptr, nullptr};
    // A member read from its positions is a few system calls.
    user.depth = 32;
    lines.ring = new line_job[pool_ring_size(user, workers)];
    lines.workers = new line_worker[workers];
    run_in_order(user, plans.count, workers);
    delete[] lines.workers;
    delete[] lines.ring;
    *status = lines.trouble ? 2 : lines.printed ? 0 : 1;
  }
  return true;
}
