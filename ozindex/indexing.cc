#include "ozindex/indexing.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "core/database/index_ctx.h"
#include "core/database/name_index.h"
#include "core/database/positions.h"
#include "core/database/token_section.h"
#include "core/names/fs_layer.h"
#include "core/names/walker.h"
#include "core/scanners/member_scan.h"
#include "core/scanners/scanners.h"
#include "core/support/alloc.h"
#include "core/support/error.h"
#include "core/support/line_positions.h"
#include "core/support/replace_file.h"
#include "core/support/varint.h"
#include "core/support/version.h"
#include "ozindex/old_database.h"

// The option words a binding's files are scanned with: the map line's own,
// or else every -l word given to the rows that share its scanner's default
// settings ("C" and "C++" share theirs), in registry order, as they were
// applied.
static uint32_t binding_setting(token_index_builder *b, const lang_binding *binding) {
  grow_array<char *> words;
  text_buffer copy;  // split in place; the map keeps its own text
  char **split = nullptr;
  if (binding->args != nullptr) {
    copy.clear();
    copy.append(binding->args);
    int count;
    split_scanner_args(copy.data, &count, &split);
    for (int i = 1; i < count; i++) words.push(split[i]);  // [0] is the program
  } else {
    for (const scanner_def &row : scanner_registry)
      if (row.parse_args == binding->scanner->parse_args)
        for (int i = 1; i < row.option_count; i++) words.push(row.option_words[i]);
  }
  uint32_t setting = token_builder_setting(b, binding->scanner->name, words.items,
                                           static_cast<int>(words.count));
  free(split);
  return setting;
}

struct binding_setting_pair {
  const lang_binding *binding;
  uint32_t setting;
};

namespace {
struct merging {
  index_run *run;
  // Bindings are few and members many: each binding's record is found once.
  grow_array<binding_setting_pair> known;
  name_buffer name;  // for -v
};
}  // namespace

// -v's line: the member a read was made for, by its name relative to the
// start directory, as ozfiles and ozwhere print it, so that the names the
// user gave read as given.  The progress line is wiped first, as before
// any message; the line carries no program name, so that it is never
// taken for one.
static void name_read(merging *m, const name_node *member) {
  if (before_message != nullptr) before_message();
  fprintf(stderr, "%s\n", relative_name(&m->name, member, m->run->request.start));
}

static uint32_t setting_of(merging *m, const lang_binding *binding) {
  for (size_t k = 0; k < m->known.count; k++)
    if (m->known[k].binding == binding) return m->known[k].setting;
  uint32_t setting = binding_setting(&m->run->tokens, binding);
  m->known.push({binding, setting});
  return setting;
}

namespace {
// A member's use records, one per text in the order of its texts.
struct use_records {
  const uint8_t *at, *end;
  size_t length = 0;  // of the record NEXT gave
  explicit use_records(const member_tokens &t)
      : at(t.positions ? t.uses : nullptr), end(t.positions ? t.uses + t.uses_length : nullptr) {}
  // The next text's record; null when the member has no positions.
  const uint8_t *next() {
    if (at == nullptr) return nullptr;
    length = use_record_length(at, end);
    // The scan wrote one record per text: one that does not read is ours.
    if (length == 0) abort();
    const uint8_t *record = at;
    at += length;
    return record;
  }
};
}  // namespace

// Each member's texts go into the builder B (the whole index, or one part
// of it) at the member's turn, so the lists come out in member order
// whatever the order in which the workers finished; a part takes only the
// texts of its own hashes.
static void add_texts(token_index_builder *b, const member_tokens &t, token_index_builder *whole) {
  token_builder_member(b, static_cast<uint32_t>(t.member->index), 0);
  if (t.scanned_as != nullptr) {
    token_builder_repeat(b, static_cast<uint32_t>(t.scanned_as->index));
    return;
  }
  const char *p = t.bytes, *end = t.bytes + t.length;
  use_records uses(t);
  for (size_t k = 0; p < end; k++) {
    size_t n = strlen(p);  // every text ends with its NUL
    const uint8_t *use = uses.next();
    if (whole == nullptr || token_builder_part(whole, t.hashes[k]) == b)
      token_builder_add(b, p, n, t.hashes[k], use, uses.length);
    p += n + 1;
  }
}

// At each member's hand-over: the settings it was scanned with and, unless
// parts take them, its texts.
static void take_member(void *context, const member_tokens &t) {
  auto *m = static_cast<merging *>(context);
  index_run *run = m->run;
  // Said here, on the thread that may end the run, before any part sees it.
  if (t.longest > UINT32_MAX - 1)
    fatal_error(0, "a token of %zu bytes is longer than the index can hold", t.longest);
  // A member whose scan is an earlier one's was not read.
  if (run->verbose && t.scanned_as == nullptr) name_read(m, t.member->node);
  const file_status &st = t.status;
  progress_step(&run->line, 1, t.scanned_as != nullptr ? 0 : t.member->walked.size);
  // Past the last member the parts sort their texts, on threads of their
  // own, before scan_members returns.
  if (run->line.on && run->tokens.part_count != 0 &&
      run->line.state.done == run->line.state.total)
    progress_begin_phase(&run->line, progress_phase::sorting, 0);
  const size_t index = static_cast<size_t>(t.member->index);
  // One file, one read: the earlier name's status and tokens are this one's.
  if (t.scanned_as != nullptr)
    run->tokens.statuses[index] = run->tokens.statuses[static_cast<size_t>(t.scanned_as->index)];
  else
    run->tokens.statuses[index] = {
        st.device, st.inode, st.size, st.mtime_ns, st.ctime_ns,
        !t.opened || t.read_errno != 0 ? uint32_t{MEMBER_READ_FAILED} : 0u};
  token_builder_member(&run->tokens, static_cast<uint32_t>(t.member->index),
                       setting_of(m, t.member->lang));
  if (run->tokens.positions) {
    if (t.scanned_as != nullptr)
      token_builder_line_starts_of(&run->tokens, static_cast<uint32_t>(t.scanned_as->index));
    else  // a member without positions holds no line starts
      token_builder_line_starts(&run->tokens, t.line_starts, t.positions ? t.line_starts_length : 0);
  }
  if (run->tokens.part_count != 0) return;
  if (t.scanned_as != nullptr) {
    token_builder_repeat(&run->tokens, static_cast<uint32_t>(t.scanned_as->index));
    return;
  }
  const char *p = t.bytes, *end = t.bytes + t.length;
  // The table is far larger than a cache: each slot is asked for a few
  // texts before it is needed.
  constexpr size_t ahead = 8;
  size_t count = 0;
  for (const char *q = p; q < end; q += strlen(q) + 1) count++;
  for (size_t k = 0; k < ahead && k < count; k++) token_builder_expect(&run->tokens, t.hashes[k]);
  use_records uses(t);
  for (size_t k = 0; p < end; k++) {
    if (k + ahead < count) token_builder_expect(&run->tokens, t.hashes[k + ahead]);
    size_t n = strlen(p);  // every text ends with its NUL
    const uint8_t *use = uses.next();
    token_builder_add(&run->tokens, p, n, t.hashes[k], use, uses.length);
    p += n + 1;
  }
}

static void merge_part(void *context, size_t part, const member_tokens &t) {
  index_run *run = static_cast<merging *>(context)->run;
  add_texts(&run->tokens.parts[part], t, &run->tokens);
}

// Each part sorts its own texts and encodes their lists beside the others.
static void finish_part(void *context, size_t part) {
  token_builder_finish(&static_cast<merging *>(context)->run->tokens.parts[part]);
}

// Parts that take the texts in beside the hand-over: with many workers the
// one thread that takes every member in turn would set the pace.
static size_t parts_for(int jobs) {
  if (jobs < 4) return 0;
  size_t parts = static_cast<size_t>(jobs) / 2;
  return parts > 8 ? 8 : parts;
}

int64_t build_start_time() {
  struct timespec now;
  // The clock the file system stamps times from; it may lag the precise
  // one by a tick, never lead it.
#ifdef CLOCK_REALTIME_COARSE
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0)
#endif
    clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// ---- The build record ------------------------------------------------------

static void put_bytes(grow_array<uint8_t> *out, const void *p, size_t n) {
  out->reserve(checked_add(out->count, n));
  if (n) memcpy(out->items + out->count, p, n);
  out->count += n;
}
static void put_text(grow_array<uint8_t> *out, const char *text) {
  put_bytes(out, text, strlen(text) + 1);
}
static void put_count(grow_array<uint8_t> *out, size_t n) {
  uint8_t b[varint_max_bytes];
  if (n > UINT32_MAX) fatal_error(0, "too many settings to record in the index");
  put_bytes(out, b, varint_put(b, static_cast<uint32_t>(n)));
}
static void put_binding(grow_array<uint8_t> *out, const lang_binding *b) {
  put_text(out, b->pattern);
  put_text(out, b->scanner != nullptr ? b->scanner->name : "");
  uint8_t has_args = b->args != nullptr;
  put_bytes(out, &has_args, 1);
  if (has_args) put_text(out, b->args);
}

static int compare_texts(const void *a, const void *b) {
  return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

// The layout of the record written below.  Records of the first layout
// began with the version text; this one begins with an empty text, then
// this number, so that no record of another layout is ever read as one of
// this.
constexpr uint32_t record_layout = 2;

static void put_language_list(grow_array<uint8_t> *out, const language_list &list) {
  uint8_t given = list.names != nullptr;
  put_bytes(out, &given, 1);
  if (!given) return;
  put_count(out, list.count);
  for (size_t i = 0; i < list.count; i++) put_text(out, list.names[i]);
}

// NAME as the user gave it, made absolute against the start directory
// START without resolving anything in it: a link named there is followed
// again whenever the name is.
static void put_absolute(grow_array<uint8_t> *out, const char *name, const name_node *start) {
  if (is_separator(name[0]) || has_drive_prefix(name)) {
    put_text(out, name);
    return;
  }
  char *base = absolute_name(nullptr, start);
  size_t n = strlen(base);
  put_bytes(out, base, n);
  if (n == 0 || !is_separator(base[n - 1])) put_bytes(out, "/", 1);
  put_text(out, name);
  free(base);
}

// What decides the members and their tokens, apart from the files: the
// program's version and its scanners' generation, the map's bindings in map
// order with its default, each scanner's -l words, the -i and -x languages
// and the pruned names.  After those, what the run was asked with, so that
// a run asked nothing can take it up: the map file's name, the -l options
// as given and the operands.  docs/oz-format.md gives the layout.
static void describe_build(index_ctx *ctx, const build_request &request,
                           grow_array<uint8_t> *out) {
  put_text(out, "");
  put_count(out, record_layout);
  put_text(out, ozkit_version);
  put_count(out, scanner_generation);
  size_t bindings = 0;
  for (const lang_binding *b = map_bindings; b != nullptr; b = b->next) bindings++;
  put_count(out, bindings);
  for (const lang_binding *b = map_bindings; b != nullptr; b = b->next) put_binding(out, b);
  uint8_t has_default = default_binding != nullptr;
  put_bytes(out, &has_default, 1);
  if (has_default) put_binding(out, default_binding);
  for (const scanner_def &row : scanner_registry) {
    put_count(out, static_cast<size_t>(row.option_count > 1 ? row.option_count - 1 : 0));
    for (int i = 1; i < row.option_count; i++) put_text(out, row.option_words[i]);
  }
  put_language_list(out, the_walker.include_list);
  put_language_list(out, the_walker.exclude_list);
  // Pruned names by their absolute names, sorted: the same names given from
  // elsewhere, or in another order, prune the same.
  void **nodes = hash_table_to_array(&ctx->node_table, nullptr, nullptr);
  grow_array<char *> pruned;
  for (size_t i = 0; nodes[i] != nullptr; i++) {
    auto *n = static_cast<name_node *>(nodes[i]);
    if (n->flags & NODE_PRUNED) pruned.push(absolute_name(nullptr, n));
  }
  free(nodes);
  if (pruned.count > 1) qsort(pruned.items, pruned.count, sizeof(char *), compare_texts);
  put_count(out, pruned.count);
  for (size_t i = 0; i < pruned.count; i++) {
    put_text(out, pruned[i]);
    free(pruned[i]);
  }

  uint8_t has_map = request.map_file != nullptr;
  put_bytes(out, &has_map, 1);
  if (has_map) put_absolute(out, request.map_file, request.start);
  const grow_array<char *> *lang = request.lang_options;
  put_count(out, lang != nullptr ? lang->count : 0);
  for (size_t i = 0; lang != nullptr && i < lang->count; i++) put_text(out, (*lang)[i]);
  const grow_array<name_node *> *operands = request.operands;
  put_count(out, operands != nullptr ? operands->count : 0);
  for (size_t i = 0; operands != nullptr && i < operands->count; i++) {
    char *name = absolute_name(nullptr, (*operands)[i]);
    put_text(out, name);
    free(name);
  }
}

// ---- Reading a build record back -------------------------------------------

namespace {
// The parts of a record, each where it lies in it: the map and the -l
// options lie in two places each, what they decide and how they were given.
enum record_part {
  part_version,
  part_scanners,
  part_map,
  part_lang,
  part_include,
  part_exclude,
  part_pruned,
  part_map_name,
  part_lang_given,
  part_operands,
  part_count
};
struct record_span {
  const uint8_t *at = nullptr;
  size_t length = 0;
};
struct record_parts {
  record_span part[part_count];
  size_t deciding = 0;  // the bytes before the map's name: all that decides
};

// Reads a record, every count and text checked against its end.
struct record_cursor {
  const uint8_t *p, *end;

  bool text(const char **out = nullptr) {
    const void *nul = memchr(p, 0, static_cast<size_t>(end - p));
    if (nul == nullptr) return false;
    if (out != nullptr) *out = reinterpret_cast<const char *>(p);
    p = static_cast<const uint8_t *>(nul) + 1;
    return true;
  }
  // A count of things that take a byte each at least: never more than
  // the bytes left.
  bool count(uint32_t *n) {
    return varint_get(&p, end, n) && *n <= static_cast<size_t>(end - p);
  }
  bool flag(bool *on) {
    if (p == end || *p > 1) return false;
    *on = *p++ == 1;
    return true;
  }
  // COUNT texts, each copied to INTO when given.
  bool texts(grow_array<char *> *into) {
    uint32_t n;
    if (!count(&n)) return false;
    for (uint32_t i = 0; i < n; i++) {
      const char *t;
      if (!text(&t)) return false;
      if (into != nullptr) into->push(copy_text(t));
    }
    return true;
  }
  bool binding() {
    bool has_args;
    return text() && text() && flag(&has_args) && (!has_args || text());
  }
  static char *copy_text(const char *t) {
    size_t n = strlen(t) + 1;
    auto *c = static_cast<char *>(alloc_or_exit(n));
    memcpy(c, t, n);
    return c;
  }
};
}  // namespace

// Finds the parts of the record DATA[0..LENGTH), and copies what it says
// the run was asked into *ASKED when given.  False unless it is a whole
// record of this layout.
static bool parse_record(const uint8_t *data, size_t length, record_parts *r,
                         recorded_request *asked) {
  record_cursor c{data, data + length};
  const uint8_t *from = c.p;
  auto mark = [&](record_part part) {
    r->part[part] = {from, static_cast<size_t>(c.p - from)};
    from = c.p;
  };
  uint32_t layout, n;
  const char *empty;
  if (!c.text(&empty) || *empty != '\0' || !varint_get(&c.p, c.end, &layout) ||
      layout != record_layout)
    return false;
  from = c.p;
  if (!c.text()) return false;
  mark(part_version);
  if (!varint_get(&c.p, c.end, &n)) return false;
  mark(part_scanners);
  if (!c.count(&n)) return false;
  for (uint32_t i = 0; i < n; i++)
    if (!c.binding()) return false;
  bool on;
  if (!c.flag(&on) || (on && !c.binding())) return false;
  mark(part_map);
  for (size_t row = 0; row < std::size(scanner_registry); row++)
    if (!c.texts(nullptr)) return false;
  mark(part_lang);
  for (record_part part : {part_include, part_exclude}) {
    grow_array<char *> *names = nullptr;
    if (asked != nullptr) names = part == part_include ? &asked->include : &asked->exclude;
    if (!c.flag(&on) || (on && !c.texts(names))) return false;
    if (asked != nullptr) (part == part_include ? asked->has_include : asked->has_exclude) = on;
    mark(part);
  }
  if (!c.texts(asked != nullptr ? &asked->pruned : nullptr)) return false;
  mark(part_pruned);
  r->deciding = static_cast<size_t>(c.p - data);
  const char *map;
  if (!c.flag(&on) || (on && !c.text(&map))) return false;
  if (on && asked != nullptr) asked->map_file = record_cursor::copy_text(map);
  mark(part_map_name);
  if (!c.texts(asked != nullptr ? &asked->lang_options : nullptr)) return false;
  mark(part_lang_given);
  if (!c.texts(asked != nullptr ? &asked->operands : nullptr)) return false;
  mark(part_operands);
  return c.p == c.end;
}

static bool same_span(const record_span &a, const record_span &b) {
  return a.length == b.length && (a.length == 0 || memcmp(a.at, b.at, a.length) == 0);
}

// When the settings that the run was given, rather than the files, make
// the database NAME (built with the record WAS) differ under the record
// NOW in what decides its tokens, says which of them changed.  A map file
// edited under the same name, or another build of the scanners, makes the
// same rebuild without a word.
static void notice_rebuild(const char *name, const record_parts &was, const record_parts &now) {
  auto differs = [&](record_part part) { return !same_span(was.part[part], now.part[part]); };
  if (!(differs(part_map_name) && differs(part_map)) &&
      !(differs(part_lang_given) && differs(part_lang)) && !differs(part_include) &&
      !differs(part_exclude) && !differs(part_pruned))
    return;
  static const struct {
    const char *words;
    record_part part;
  } settings[] = {
      {"the map", part_map_name}, {"-l", part_lang_given}, {"-i", part_include},
      {"-x", part_exclude},       {"-p", part_pruned},     {"the operands", part_operands},
  };
  const char *named[std::size(settings)];
  size_t count = 0;
  for (const auto &s : settings)
    if (differs(s.part)) named[count++] = s.words;
  text_buffer list;
  for (size_t i = 0; i < count; i++) {
    if (i != 0) list.append(i + 1 == count ? " and " : ", ");
    list.append(named[i]);
  }
  report_error(0, 0, "notice: rebuilding `%s' in full: %s changed since it was built", name,
               list.data);
}

// ---- Updating ----------------------------------------------------------------

namespace {
// The database being replaced, when it can be updated: its bytes, and for
// each of its members the member of this run that keeps its tokens.
struct update {
  bool tried = false;   // start_update has run
  bool opened = false;  // OLD holds a version 2 section, its first stage read
  old_database old;
  grow_array<uint32_t> renumber;  // per old member: its new number, or UINT32_MAX
  grow_array<uint8_t> reused;     // per new member: 1 when its tokens are kept
  // Every text and list is read and checked on a thread of its own while
  // the tree is walked; STOP ends both early when they are not needed.
  pthread_t checker;
  pthread_t starter;  // the thread that started the check, and waits for it
  bool checking = false;
  std::atomic<bool> stop{false};
  bool sound = false;
  bool record_equal = false;  // the build record, all of it, is the one the run writes
  int jobs = 1;               // the threads the check may take
};
update the_update;
}  // namespace

void update_jobs(int jobs) { the_update.jobs = jobs; }

// Every text and list sound, read first: see check_old_lists.
static bool check_section(update *u) { return check_old_lists(&u->old, &u->stop, u->jobs); }

static void *run_check(void *) {
  the_update.sound = check_section(&the_update);
  return nullptr;
}

static void stop_check_at_exit() {
  update *u = &the_update;
  if (!u->checking) return;
  u->stop = true;
  // An exit from a thread of the check itself (memory ran out there) must
  // not wait for the check, which waits for that thread.
  if (!pthread_equal(pthread_self(), u->starter)) return;
  pthread_join(u->checker, nullptr);
  u->checking = false;
}

void start_update(const file_replacement *target, bool check) {
  update *u = &the_update;
  if (u->tried) return;
  u->tried = true;
  if (!target->existed) return;
  int fd = openat(target->dir_fd, target->base, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 || !open_old_database(fd, &u->old)) return;
  u->opened = true;
  // Checked, every list and record of it would be read into memory beside
  // the build's own, for nothing.
  if (!check) return;
  u->starter = pthread_self();
  u->checking = pthread_create(&u->checker, nullptr, run_check, nullptr) == 0;
  // A run that ends early (a map that cannot be read, a fatal error) still
  // waits for the check, rather than leave its thread behind.
  if (u->checking) atexit(stop_check_at_exit);
}

recorded_request::~recorded_request() {
  free(map_file);
  for (grow_array<char *> *texts : {&lang_options, &include, &exclude, &pruned, &operands})
    for (size_t i = 0; i < texts->count; i++) free((*texts)[i]);
}

bool recorded_request_of(const file_replacement *target, recorded_request *out, bool check) {
  update *u = &the_update;
  start_update(target, check);
  if (!u->opened) return false;
  record_parts parts;
  // As many operands as a command line can hold, no more.
  return parse_record(u->old.view.build_record, u->old.view.build_record_length, &parts, out) &&
         out->operands.count <= INT_MAX;
}

// Whether the texts and lists are sound; NEEDED false: the answer does not
// matter (there is nothing to update), and a check under way is stopped.
static bool section_sound(update *u, bool needed) {
  if (!u->checking) return needed ? check_section(u) : true;
  if (!needed) u->stop = true;
  pthread_join(u->checker, nullptr);
  u->checking = false;
  return !needed || u->sound;
}

// True when the database's header and file-name table are, byte for byte,
// what this run would write for its members.
static bool names_as_written(const index_run *run, const old_database &d) {
  grow_array<name_node *> nodes;
  for (size_t i = 0; i < run->count; i++) nodes.push(run->members[i]->node);
  name_table_plan plan;
  const char *problem;
  if (!plan_name_table(nodes.items, nodes.count, &plan, &problem)) return false;
  char *bytes = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&bytes, &size);
  if (f == nullptr) return false;
  const uint64_t index_size = name_index_size(plan);
  db_header header = database_header(plan, d.names_end + static_cast<uint32_t>(index_size));
  if (index_size != 0) header.name_index_offset = d.names_end;
  write_names(f, &header, plan);
  if (index_size != 0) write_name_index(f, plan);
  bool same = fclose(f) == 0 && size == d.section_at && memcmp(bytes, d.data, size) == 0;
  free(bytes);
  return same;
}

// The bytes of settings record INDEX: of the old section, whose records
// STARTS gives, or of the builder B.
static void old_record(const token_index_view &v, const token_setting_starts &starts,
                       uint32_t index, const uint8_t **at, size_t *length) {
  uint32_t begin = starts.at[index];
  uint32_t end = index + 1 < starts.at.count ? starts.at[index + 1] : v.settings_length;
  *at = v.settings + begin;
  *length = end - begin;
}
static void new_record(const token_index_builder &b, uint32_t index, const uint8_t **at,
                       size_t *length) {
  size_t begin = index == 0 ? 0 : b.setting_ends[index - 1];
  *at = reinterpret_cast<const uint8_t *>(b.settings.data) + begin;
  *length = b.setting_ends[index] - begin;
}

// True when the section's header and settings are what this run would
// write, its members being the old ones in the same order: the fields
// that readers pass over hold what a build writes there, and the records
// come in the same order and are named by the same numbers.
static bool section_as_written(const index_run *run, const token_index_view &v,
                               const old_database &d, const grow_array<uint32_t> &settings) {
  const uint8_t *h = d.data + d.section_at;
  if (load_u32(h + 12) != token_header_bytes_v2) return false;
  for (uint32_t at : {40u, 44u, 60u})
    if (load_u32(h + at) != 0) return false;
  // The positions right after the section, as a build writes them; their
  // blocks are checked with the lists.
  if (load_u64(h + 52) != (run->tokens.positions ? d.section_end : 0)) return false;
  const token_index_builder &b = run->tokens;
  if (v.setting_count != b.setting_ends.count || v.settings_length != b.settings.length ||
      (v.settings_length != 0 && memcmp(v.settings, b.settings.data, v.settings_length) != 0))
    return false;
  for (uint32_t k = 0; k < v.member_count; k++)
    if (load_u32(v.member_settings + 4 * uint64_t{k}) != settings[k]) return false;
  return true;
}

// Reads the database that TARGET names and decides, member by member, what
// may be kept.  SETTINGS gives the settings record of each member of the
// run.  False: there is nothing to update, and every member is read.  The
// database is checked first, every part of it that the update keeps,
// also when nothing has changed: a damaged one is rebuilt from the tree.
static bool plan_update(index_run *run, const file_replacement *target, update *u,
                        const grow_array<uint32_t> &settings) {
  start_update(target);
  if (!u->opened) return false;
  const old_database &old = u->old;
  const uint32_t file_count = old.file_count;
  // Built otherwise: a rebuild, with a word of why when the settings given
  // made it.  Only the parts that
  // decide the members and their tokens count: what differs beyond them
  // (the map file's name, the -l options as spelled, the operands) changes
  // no member's tokens, and the members that came or went are read or
  // dropped as ever.
  const grow_array<uint8_t> &record = run->tokens.build_record;
  u->record_equal = old.view.build_record_length == record.count &&
                    memcmp(old.view.build_record, record.items, record.count) == 0;
  if (!u->record_equal) {
    record_parts was, now;
    if (!parse_record(record.items, record.count, &now, nullptr))
      fatal_error(0, "can't index into `%s': its build record cannot be read back", target->name);
    if (!parse_record(old.view.build_record, old.view.build_record_length, &was, nullptr)) {
      report_error(0, 0,
                   "notice: rebuilding `%s' in full: it was written by another version of ozindex",
                   target->name);
      return false;
    }
    if (was.deciding != now.deciding ||
        memcmp(old.view.build_record, record.items, now.deciding) != 0) {
      notice_rebuild(target->name, was, now);
      return false;
    }
  }
  // The database's time is the second its build started in, set by that
  // build; any other (the file copied or touched since) says nothing of
  // when its members were read.
  const struct timespec &stamp = old.status.st_mtim;
  if (stamp.tv_nsec != 0) return false;
  // What is kept must hold positions when the run writes them: a database
  // written before them is read again whole.
  if (run->tokens.positions != old.has_positions) return false;
  // Nor may it hold the kinds of other recognisers, or none: one written
  // before definitions, or by recognisers that found otherwise, is read
  // again whole, so that every kind is what today's recognisers give.
  if (old.has_positions && (old.positions.flags != run->tokens.positions_flags ||
                            old.positions.definitions_generation !=
                                run->tokens.definitions_generation))
    return false;
  const int64_t settled = int64_t{stamp.tv_sec} * 1000000000;
  grow_array<scan_member *> members;
  if (!old_members(old, &members)) return false;
  token_index_view v = old.view;  // its own, for the faults the reads record
  token_setting_starts starts;
  if (!check_token_settings(&v, &starts)) return false;

  // A file changed within the second the build started in may show the
  // times it had when it was read: only files older than that are kept.
  u->renumber.reserve(file_count);
  u->reused.reserve(run->count);
  u->reused.count = run->count;
  if (run->count) memset(u->reused.items, 0, run->count);
  int64_t last = -1;
  size_t kept = 0;
  for (uint32_t k = 0; k < file_count; k++) {
    uint32_t to = UINT32_MAX;
    scan_member *m = members[k];
    member_status s;
    // Every status is read whole, kept or not: one that no build writes is
    // damage, as any other.
    if (!read_member_status(&v, k, &s)) return false;
    if (m != nullptr && !(s.flags & MEMBER_READ_FAILED) && s.mtime_ns < settled &&
        s.ctime_ns < settled && !u->reused[static_cast<size_t>(m->index)] &&
        same_file(s, m->walked)) {
      // Members keep their order whatever comes and goes; one that did not
      // would be put back in the wrong place.
      if (m->index <= last) return false;
      // The settings the tokens were read with are the ones the run gives
      // the member, since the build record is the same: other ones are
      // damage.
      const uint8_t *was, *now;
      size_t was_length, now_length;
      old_record(v, starts, load_u32(v.member_settings + 4 * uint64_t{k}), &was, &was_length);
      new_record(run->tokens, settings[static_cast<size_t>(m->index)], &now, &now_length);
      if (was_length != now_length || memcmp(was, now, was_length) != 0) return false;
      last = m->index;
      to = static_cast<uint32_t>(m->index);
      kept++;
      u->reused[static_cast<size_t>(m->index)] = 1;
      run->tokens.statuses[static_cast<size_t>(m->index)] = s;
    }
    u->renumber.push(to);
  }
  // Kept whole, the database is left as it is: it must be byte for byte
  // what this run would write, down to the fields that readers pass over.
  if (kept == run->count && file_count == run->count &&
      (!names_as_written(run, old) || !section_as_written(run, v, old, settings)))
    return false;
  // The texts and lists are kept too, merged or as they are: damage must
  // show now, while a rebuild is still possible.
  // A record that differs beyond what decides is written anew, the old
  // lists merged in; checked all the same when the database is kept.
  if (!section_sound(u, true)) return false;
  // A file cut, grown or written over while it was read, even where it was
  // not read, is not the file that was planned with.
  return old_database_unchanged(&old);
}

// Fills SOURCE with, for each of MEMBERS[0..COUNT) (in member order), the
// position of the first of them that names the same file (as the walk found
// it under each name: device and inode) with the same binding: that
// member's scan stands for all of them, so a file met under several names
// is read once per binding, and each name holds what a scan of the file
// under that binding gives.  A member the walk did not stat stands alone.
// False, SOURCE left alone, when no two share.
static bool shared_scans_of(scan_member *const *members, size_t count, grow_array<size_t> *source) {
  // Sorted side by side, the keys beside one another rather than behind
  // each member's pointer: a tree of many files pays little for it.
  struct file_key {
    uint64_t device, inode;
    uintptr_t binding;
    size_t at;
  };
  grow_array<file_key> keys;
  keys.reserve(count);
  for (size_t i = 0; i < count; i++) {
    const scan_member *m = members[i];
    if (m->walked.inode != 0)
      keys.push({m->walked.device, m->walked.inode, reinterpret_cast<uintptr_t>(m->lang), i});
  }
  auto alike = [](const file_key &x, const file_key &y) {
    return x.device == y.device && x.inode == y.inode && x.binding == y.binding;
  };
  std::sort(keys.items, keys.items + keys.count, [](const file_key &x, const file_key &y) {
    if (x.device != y.device) return x.device < y.device;
    if (x.inode != y.inode) return x.inode < y.inode;
    if (x.binding != y.binding) return x.binding < y.binding;
    return x.at < y.at;
  });
  bool any = false;
  for (size_t k = 1; k < keys.count && !any; k++) any = alike(keys[k - 1], keys[k]);
  if (!any) return false;
  source->clear();
  source->reserve(count);
  for (size_t i = 0; i < count; i++) source->push(i);
  for (size_t k = 1; k < keys.count; k++)
    // The first of a run is its lowest position, and stands for the rest.
    if (alike(keys[k - 1], keys[k])) (*source)[keys[k].at] = (*source)[keys[k - 1].at];
  return true;
}

static void merge_progress(void *context, uint64_t done, uint64_t) {
  progress_set(static_cast<progress_line *>(context), done, 0);
}

void index_members(index_ctx *ctx, index_run *run, int jobs, const file_replacement *target) {
  run->members = reinterpret_cast<scan_member **>(
      hash_table_to_array(&ctx->member_table, nullptr, member_order));
  run->count = ctx->member_table.live_count;
  token_builder_begin(&run->tokens);
  run->tokens.jobs = jobs;  // the section is laid out on as many as read it
  // Positions, with the uses that define their names marked, are written
  // by every build and carried over by updates.
  run->tokens.positions = true;
  run->tokens.positions_flags = positions_records_definitions;
  run->tokens.definitions_generation = definitions_generation;
  describe_build(ctx, run->request, &run->tokens.build_record);
  run->tokens.statuses.reserve(run->count);
  run->tokens.statuses.count = run->count;
  if (run->count)
    memset(run->tokens.statuses.items, 0, run->count * sizeof(member_status));

  merging m{run, {}, {}};
  // Every member's settings in member order, read or not, so that the
  // records come out numbered as a full build numbers them.
  grow_array<uint32_t> settings;
  for (size_t i = 0; i < run->count; i++) settings.push(setting_of(&m, run->members[i]->lang));

  update &u = the_update;
  bool updating =
      !run->full && target != nullptr && target->existed && plan_update(run, target, &u, settings);
  if (u.checking) section_sound(&u, false);  // not wanted after all
  close_old_database(&u.old);
  grow_array<scan_member *> wanted;
  scan_member **to_read = run->members;
  size_t read_count = run->count;
  if (updating) {
    for (size_t i = 0; i < run->count; i++)
      if (!u.reused[i]) wanted.push(run->members[i]);
    to_read = wanted.items;
    read_count = wanted.count;
    // The same members, all kept: the database already says all of it.
    run->unchanged = read_count == 0 && u.old.view.member_count == run->count && u.record_equal;
  }
  if (run->unchanged) return;

  size_t parts = read_count > 1 ? parts_for(jobs) : 0;
  if (parts != 0) token_builder_split(&run->tokens, parts);
  grow_array<size_t> source;
  bool sharing = the_walker.file_met_again && shared_scans_of(to_read, read_count, &source);
  uint64_t bytes = 0;
  for (size_t i = 0; i < read_count; i++)
    if (!sharing || source[i] == i) bytes += to_read[i]->walked.size;
  progress_begin_phase(&run->line, progress_phase::reading, read_count, bytes);
  scan_members(to_read, read_count, jobs,
               {'\0', true, take_member, &m, parts, parts != 0 ? merge_part : nullptr,
                parts != 0 ? finish_part : nullptr, run->tokens.positions,
                run->tokens.positions},
               sharing ? source.items : nullptr);
  token_builder_seal(&run->tokens);
  if (parts == 0) {
    // All on this thread, and on a large tree seconds of it.
    progress_begin_phase(&run->line, progress_phase::sorting, run->tokens.entries.count);
    token_builder_finish(&run->tokens);
  }
  run->tokens.member_settings.clear();
  for (size_t i = 0; i < settings.count; i++) run->tokens.member_settings.push(settings[i]);
  if (updating) {
    const char *problem = nullptr;
    progress_begin_phase(&run->line, progress_phase::merging, u.old.view.token_count);
    run->tokens.progress = merge_progress;
    run->tokens.progress_context = &run->line;
    bool merged = token_builder_merge(&run->tokens, &u.old.view, u.renumber.items, &problem,
                                      u.old.has_positions ? &u.old.positions : nullptr);
    run->tokens.progress = nullptr;
    if (!merged) fatal_error(0, "can't index into `%s': %s", target->name, problem);
  }
}

namespace {
// The line of a write, and where the section begins in the file.
struct writing {
  progress_line *line;
  uint64_t section_offset;
};
}  // namespace

static void write_progress(void *context, uint64_t done, uint64_t) {
  auto *w = static_cast<writing *>(context);
  progress_set(w->line, 0, w->section_offset + done);
}

void write_index(index_run *run, file_replacement *out) {
  if (run->unchanged) {
    replacement_abandon(out);
    return;
  }
  grow_array<name_node *> nodes;
  for (size_t i = 0; i < run->count; i++) nodes.push(run->members[i]->node);
  const char *problem = nullptr;
  if (!plan_name_table(nodes.items, nodes.count, &run->names, &problem))
    fatal_error(0, "can't index into `%s': %s", out->name, problem);
  uint64_t section_size;
  if (!token_section_size(&run->tokens, &section_size, &problem))
    fatal_error(0, "can't index into `%s': %s", out->name, problem);
  // The name index, when the table leaves room for it, between the two.
  const uint64_t names_end = static_cast<uint64_t>(header_size()) + run->names.bytes;
  const uint64_t index_size = name_index_size(run->names);
  uint64_t section_offset = names_end + index_size;
  if (section_offset > UINT32_MAX)
    fatal_error(0, "can't index into `%s': the file-name table exceeds 4 GiB", out->name);
  uint64_t positions_size;
  if (!positions_section_size(&run->tokens, &positions_size, &problem))
    fatal_error(0, "can't index into `%s': %s", out->name, problem);
  run->tokens.section_offset = section_offset;

  db_header header = database_header(run->names, static_cast<uint32_t>(section_offset));
  if (index_size != 0) header.name_index_offset = static_cast<uint32_t>(names_end);
  progress_begin_phase(&run->line, progress_phase::writing, 0,
                       section_offset + section_size + positions_size,
                       out->name);
  write_names(out->stream, &header, run->names);
  if (index_size != 0) write_name_index(out->stream, run->names);
  writing w{&run->line, section_offset};
  if (run->line.on) {
    run->tokens.progress = write_progress;
    run->tokens.progress_context = &w;
  }
  write_token_section(&run->tokens, out->stream);
  run->tokens.progress = nullptr;
  // The build's start, as the second it began in, is the database's time:
  // the next update takes files changed since then for changed.
  replacement_set_time(out, run->start_ns / 1000000000);
  progress_begin_phase(&run->line, progress_phase::syncing, 0, 0, out->name);
  replacement_commit(out);
}
