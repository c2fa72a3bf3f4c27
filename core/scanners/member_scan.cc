#include "core/scanners/member_scan.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/containers/flat_table.h"
#include "core/containers/text_hash.h"
#include "core/names/names.h"
#include "core/names/workdir.h"
#include "core/scanners/member_definitions.h"
#include "core/scanners/scanners.h"
#include "core/support/alloc.h"
#include "core/support/buffer.h"
#include "core/support/error.h"
#include "core/support/file_window.h"
#include "core/support/line_positions.h"
#include "core/support/member_dirs.h"
#include "core/support/ordered_pool.h"
#include "core/support/regular_file.h"

namespace {

// The texts one member has given so far, by their place in its token
// buffer.  A table kept from member to member and emptied by a new round
// number, so that a small file does not pay for clearing a large table.
struct seen_texts {
  struct entry {
    uint32_t round;
    uint32_t hash;
    size_t offset;
    size_t length;
    uint32_t number;  // the text's place among the member's distinct texts
  };
  flat_table<round_policy<entry>> table;
  static constexpr size_t keep_at_most = 1u << 15;

  void begin() {
    table.vacated();
    // A table that one member with many texts blew up is given back, as
    // the buffers are, so that every worker does not keep the largest.
    if (table.size() > keep_at_most) {
      table.release();
      table.policy.round = 0;
    }
    if (table.slots == nullptr) table.reset(1024);
    if (++table.policy.round == 0) {  // the counter came round: old rounds must not match
      table.clear();
      table.policy.round = 1;
    }
  }

  // True when the text at OFFSET is new in this member, and then given
  // NUMBER; *NUMBER is the text's number either way.
  bool add(const char *base, size_t offset, size_t length, uint32_t hash, uint32_t number,
           uint32_t *found) {
    entry *e = table.find(hash, [&](const entry &s) {
      return s.hash == hash && s.length == length &&
             memcmp(base + s.offset, base + offset, length) == 0;
    });
    if (!table.policy.vacant(*e)) {
      *found = e->number;
      return false;
    }
    table.fill(e, {table.policy.round, hash, offset, length, number});
    *found = number;
    return true;
  }

  // The number of the text of LENGTH bytes at TEXT, when the member has
  // given it (BASE as for add); the table is left as it was.
  bool find(const char *base, const char *text, size_t length, uint32_t *number) const {
    const uint32_t hash = text_hash(text, length);
    const entry *e = table.find(hash, [&](const entry &s) {
      return s.hash == hash && s.length == length && memcmp(base + s.offset, text, length) == 0;
    });
    if (table.policy.vacant(*e)) return false;
    *number = e->number;
    return true;
  }
};

// Bytes copied at once for a short token.
constexpr size_t copy_block = 16;
static_assert(copy_block <= window_room, "a token's block must lie in the window");

// One member on its way: set up in member order, opened, read and scanned by
// any worker, handed over in member order.
struct job : pool_slot {
  scan_member *member = nullptr;
  size_t index = 0;
  held_dir *dir = nullptr;  // null: nothing to open
  int fd = -1;
  uint64_t size = 0;    // the open file's size
  file_status status = {};
  bool tried = false;   // opening was tried, successfully or not
  bool opened = false;
  // Not null: the earlier member whose scan stands for this one's, which is
  // then neither entered nor opened.
  scan_member *scanned_as = nullptr;
  int read_errno = 0;
  byte_buffer tokens;
  grow_array<uint32_t> hashes;  // for a distinct consumer, one per text
  size_t longest = 0;
  // For a consumer of positions: each text's use record, in the order of
  // the texts, and the member's line starts; none when POSITIONS is false.
  bool positions = false;
  grow_array<uint8_t> uses;
  grow_array<uint8_t> line_starts;
};

// A use of text NUMBER on LINE, as the scan meets it, and the kind of
// definition it is (0: none).
struct text_line {
  uint32_t number;
  uint32_t line;
  uint32_t kind;
};

// A member's tokens wait in the ring beside those of many others, and a
// worker's arrays serve every member it reads: a large one does not leave
// them as large.
constexpr size_t keep_tokens = 1u << 18;

template <typename T>
void give_back_if_large(grow_array<T> *a) {
  if (a->capacity > keep_tokens) a->release();
  a->clear();
}

// What each worker keeps from member to member.
struct scan_worker {
  file_window window;
  seen_texts seen;
  line_recorder lines;
  grow_array<text_line> uses;    // each text's lines, in the order met
  grow_array<uint32_t> last;     // per text, the line of its last use (0: none)
  grow_array<uint32_t> starts;   // per text, where its lines begin in ORDERED
  grow_array<uint32_t> ordered;  // the lines, text after text
  grow_array<uint32_t> ordered_kinds;  // and their kinds
  definition_reader definitions;
};

// The bytes leaving the window are counted for their lines and read for
// their definitions: the member is read once for the tokens and both.
void count_passing(void *context, const char *bytes, size_t n, uint64_t offset) {
  auto *worker = static_cast<scan_worker *>(context);
  worker->lines.count(bytes, n, offset);
  if (worker->definitions.active()) worker->definitions.feed(bytes, n, offset);
}

// Gives each definition found its use: a name the member never gave as a
// text defines nothing.  TEXTS is the member's token buffer, which the
// worker's seen texts point into.
void mark_definitions(scan_worker *worker, const char *texts) {
  const definition_reader &d = worker->definitions;
  grow_array<text_line> &uses = worker->uses;
  for (size_t k = 0; k < d.found.count; k++) {
    const member_definition &def = d.found[k];
    uint32_t number;
    if (!worker->seen.find(texts, d.names.items + def.name_at, def.name_length, &number)) continue;
    mark_definition(uses.items, uses.count, def,
                    [&](const text_line &u) { return u.number == number; });
  }
}

// The use records of a member's texts, from the uses met in file order:
// grouped by text, each text's lines in the order they came, which is
// increasing.  With KINDS, a text whose uses define it records their kinds.
void encode_uses(scan_worker *worker, size_t texts, bool kinds, grow_array<uint8_t> *out) {
  grow_array<uint32_t> &starts = worker->starts;
  starts.clear();
  starts.reserve(texts + 1);
  starts.count = texts + 1;
  memset(starts.items, 0, (texts + 1) * sizeof(uint32_t));
  for (size_t k = 0; k < worker->uses.count; k++) starts[worker->uses[k].number + 1]++;
  for (size_t t = 0; t < texts; t++) starts[t + 1] += starts[t];
  grow_array<uint32_t> &ordered = worker->ordered;
  ordered.clear();
  ordered.reserve(worker->uses.count);
  ordered.count = worker->uses.count;
  grow_array<uint32_t> &ordered_kinds = worker->ordered_kinds;
  ordered_kinds.clear();
  if (kinds) {
    ordered_kinds.reserve(worker->uses.count);
    ordered_kinds.count = worker->uses.count;
  }
  // Placed by moving each text's start on, then the starts put back.
  for (size_t k = 0; k < worker->uses.count; k++) {
    const size_t at = starts[worker->uses[k].number]++;
    ordered[at] = worker->uses[k].line;
    if (kinds) ordered_kinds[at] = worker->uses[k].kind;
  }
  for (size_t t = texts; t > 0; t--) starts[t] = starts[t - 1];
  starts[0] = 0;
  for (size_t t = 0; t < texts; t++) {
    const size_t from = starts[t], count = starts[t + 1] - from;
    put_use_record(out, ordered.items + from, count, kinds ? ordered_kinds.items + from : nullptr);
  }
}

// Enters the member's directory as one thread always has, so every route
// and every message is the one a lone thread makes, and holds it open.
int enter_dir(void *, const void *node) {
  if (!chdir_to_node(static_cast<name_node *>(const_cast<void *>(node)))) {
    errno = 0;  // chdir_to_node has said why
    return -1;
  }
  int fd = open(".", held_dir_flags);
  // Without a descriptor (none left, say) the member is opened from the
  // working directory, which stays here until it is.
  return fd >= 0 ? fd : AT_FDCWD;
}

// Opens the member in its directory; a failure is reported.  The walk saw a
// regular file, but the name may lead elsewhere by now: it is opened without
// waiting (a FIFO would hold the run) and without taking a terminal, and
// read only if the open file is still a regular one.
void open_job(job *j) {
  if (j->tried) return;
  j->tried = true;
  const char *name = j->member->node->name;
  struct stat st;
  int fd = open_held_member(j->dir, name, name, &st);
  if (fd >= 0) {
    j->status = status_of(st);
    j->size = j->status.size;
  }
  j->opened = fd >= 0;
  j->fd = fd;
}

// The file through the worker's window, up to the size it had when it was
// opened: one that grows meanwhile (a log, a file that never ends) is cut
// there.  A read that fails, or finds the file shorter than it was, keeps
// what came before it (see take_job).
void scan_job(job *j, scan_worker *worker, char terminator, bool distinct, bool positions,
              bool definitions) {
  file_window &w = worker->window;
  window_open(&w, j->fd, j->size);
  j->fd = -1;
  lang_binding *binding = j->member->lang;
  get_token_fn get_token = binding->scanner->get_token;
  void *options = binding->options;
  // A listing takes about as many bytes as the file; the distinct texts
  // of a member, far fewer.  The buffer grows when a token needs it.
  byte_buffer &out = j->tokens;
  out.reserve(distinct ? 0 : (j->size < w.piece ? static_cast<size_t>(j->size) : w.piece) + 1);
  char *at = out.data, *limit = out.data + out.capacity;
  auto room_for = [&](size_t n) {
    if (static_cast<size_t>(limit - at) > n) return;
    size_t used = static_cast<size_t>(at - out.data);
    out.reserve(checked_add(used, checked_add(n, 1)));
    at = out.data + used;
    limit = out.data + out.capacity;
  };
  window_scan source;
  scan_input input = scan_input_over_window(&source, &w);
  token_rec token;
  uint32_t flags;
  if (distinct) {
    seen_texts *seen = &worker->seen;
    seen->begin();
    line_recorder &lines = worker->lines;
    if (positions) {
      lines.begin(j->size);
      if (definitions) worker->definitions.begin(get_token, options);
      w.passing = count_passing;
      w.passing_context = worker;
      give_back_if_large(&worker->uses);
      give_back_if_large(&worker->last);
      give_back_if_large(&worker->starts);
      give_back_if_large(&worker->ordered);
      give_back_if_large(&worker->ordered_kinds);
    }
    while (get_token(&input, options, &token, &flags)) {
      room_for(token.length);
      size_t offset = static_cast<size_t>(at - out.data);
      memcpy(at, token.text, token.length);
      uint32_t hash = text_hash(at, token.length);
      uint32_t number;
      const bool fresh = seen->add(out.data, offset, token.length, hash,
                                   static_cast<uint32_t>(j->hashes.count), &number);
      if (positions) {
        if (fresh) worker->last.push(0);
        // A token's line is the one that holds its first byte, as the line
        // reader of ozwhere -n counts it; a text given from anywhere but
        // the file's bytes has none there, and none here.
        const char *bytes = w.bytes.data;
        if (token.text >= bytes && token.text <= bytes + w.bytes.length) {
          const uint64_t from = w.offset + static_cast<uint64_t>(token.text - bytes);
          lines.count(bytes, static_cast<size_t>(from - w.offset), w.offset);
          if (lines.line > UINT32_MAX) lines.lost = true;
          const auto line = static_cast<uint32_t>(lines.line);
          if (!lines.lost && worker->last[number] != line) {
            // A use count that outgrows its record's varint loses the
            // positions as a line beyond 32 bits does: no use is held
            // past it.
            if (worker->uses.count >= use_record_most_lines) {
              lines.lost = true;
            } else {
              worker->last[number] = line;
              worker->uses.push({number, line, 0});
            }
          }
        }
      }
      if (!fresh) continue;
      j->hashes.push(hash);
      if (token.length > j->longest) j->longest = token.length;
      at += token.length;
      *at++ = terminator;
    }
    if (positions) {
      // The lines after the last token still have starts to record, and
      // the bytes after it may complete a definition.
      lines.count(w.bytes.data, w.bytes.length, w.offset);
      w.passing = nullptr;
      w.passing_context = nullptr;
      j->positions = !lines.lost && w.failure == 0;
      definition_reader &found = worker->definitions;
      const bool kinds = j->positions && found.active();
      if (found.active()) {
        if (j->positions) found.feed(w.bytes.data, w.bytes.length, w.offset);
        found.finish();
        if (j->positions) mark_definitions(worker, out.data);
      }
      if (j->positions) {
        encode_uses(worker, j->hashes.count, kinds, &j->uses);
        lines.encode(&j->line_starts);
      }
    }
  } else {
    // Most tokens are short: one copy of a fixed sixteen bytes, which the
    // window always has room for past its last byte, instead of a call per
    // token.
    while (get_token(&input, options, &token, &flags)) {
      room_for(token.length < copy_block ? copy_block : token.length);
      const auto from = reinterpret_cast<uintptr_t>(token.text);
      const auto first = reinterpret_cast<uintptr_t>(w.bytes.data);
      if (token.length <= copy_block && from >= first &&
          from <= first + w.bytes.capacity - copy_block)
        memcpy(at, token.text, copy_block);
      else
        memcpy(at, token.text, token.length);
      at += token.length;
      *at++ = terminator;
    }
  }
  out.length = static_cast<size_t>(at - out.data);
  j->read_errno = w.failure;
  window_close(&w);
}

member_tokens tokens_of(const job &j) {
  return {j.member, j.index, j.tokens.data, j.tokens.length,
          j.hashes.count ? j.hashes.items : nullptr, j.longest, j.opened,
          j.status, j.read_errno, j.scanned_as, j.positions,
          j.uses.items, j.uses.count, j.line_starts.items, j.line_starts.count};
}

// For each member, the member whose scan stands for its own: itself, or an
// earlier one that a caller found to name the same file with the same
// binding.  A chain is followed to its first member, and a source that does
// not come earlier is taken for the member itself, so that no member waits
// for a scan that comes after it.
struct scan_sources {
  size_t *source = nullptr;  // null: every member is scanned

  scan_sources() = default;
  scan_sources(const scan_sources &) = delete;
  scan_sources &operator=(const scan_sources &) = delete;
  ~scan_sources() { free(source); }

  void begin(const size_t *given, size_t count) {
    if (given == nullptr) return;
    bool any = false;
    for (size_t i = 0; i < count && !any; i++) any = given[i] < i;
    if (!any) return;
    source = static_cast<size_t *>(alloc_or_exit(checked_size(count, sizeof(size_t))));
    for (size_t i = 0; i < count; i++) source[i] = given[i] < i ? source[given[i]] : i;
  }
  scan_member *scanned_as(scan_member *const *members, size_t i) const {
    return source != nullptr && source[i] != i ? members[source[i]] : nullptr;
  }
};

struct scan_run {
  scan_member *const *members;
  const member_consumer *consumer;
  scan_sources sources;
  job *ring = nullptr;
  scan_worker *workers = nullptr;
  dir_holder dirs{enter_dir, nullptr};
};

pool_slot *slot_of(void *context, size_t s) { return &static_cast<scan_run *>(context)->ring[s]; }

// Readies member I: its directory entered and held, its buffers emptied.
// A member whose scan is another's is not entered.  A directory held
// without a descriptor is the working directory, which moves on with the
// next set-up: the member is opened now.
void set_up(void *context, pool_slot *slot, size_t i) {
  auto *run = static_cast<scan_run *>(context);
  auto *j = static_cast<job *>(slot);
  j->member = run->members[i];
  j->index = i;
  j->tried = false;
  j->opened = false;
  j->scanned_as = run->sources.scanned_as(run->members, i);
  j->fd = -1;
  j->size = 0;
  j->status = {};
  j->read_errno = 0;
  j->tokens.trim(keep_tokens);
  j->hashes.clear();
  j->longest = 0;
  j->positions = false;
  // A member of many texts does not leave every slot of the ring as large.
  give_back_if_large(&j->uses);
  give_back_if_large(&j->line_starts);
  j->line_starts.clear();
  j->dir = nullptr;
  if (j->scanned_as != nullptr) {
    j->tried = true;  // nothing to open: a worker passes it by
    return;
  }
  j->dir = hold_dir(&run->dirs, j->member->node->parent);
  if (j->dir->fd < 0) open_job(j);
}

void run_job(void *context, pool_slot *slot, size_t worker) {
  auto *run = static_cast<scan_run *>(context);
  auto *j = static_cast<job *>(slot);
  open_job(j);
  if (j->opened)
    scan_job(j, &run->workers[worker], run->consumer->terminator, run->consumer->distinct,
             run->consumer->distinct && run->consumer->positions,
             run->consumer->distinct && run->consumer->positions && run->consumer->definitions);
}

// A read that stopped part way is said after the member's tokens.  A member
// whose scan is another's says nothing: what opening and reading the file
// came to was said once, at the turn of the member that read it.
void take_job(void *context, pool_slot *slot) {
  auto *run = static_cast<scan_run *>(context);
  auto *j = static_cast<job *>(slot);
  run->consumer->take(run->consumer->context, tokens_of(*j));
  report_read_failure(j->read_errno, j->member->node->name);
  if (run->consumer->parts == 0) j->tokens.trim(keep_tokens);
  if (j->dir != nullptr) let_go_dir(&run->dirs, j->dir);
  j->dir = nullptr;
}

void merge_job(void *context, size_t part, pool_slot *slot) {
  auto *run = static_cast<scan_run *>(context);
  run->consumer->merge(run->consumer->context, part, tokens_of(*static_cast<job *>(slot)));
}

void finish_part(void *context, size_t part) {
  auto *run = static_cast<scan_run *>(context);
  run->consumer->finish(run->consumer->context, part);
}

}  // namespace

static bool more_from_window(scan_source *self, scan_input *input, const unsigned char **keep) {
  file_window *w = reinterpret_cast<window_scan *>(self)->window;
  size_t at = static_cast<size_t>(*keep - reinterpret_cast<const unsigned char *>(w->bytes.data));
  bool got = window_more(w, &at);
  const auto *data = reinterpret_cast<const unsigned char *>(w->bytes.data);
  *keep = data + at;
  input->end = data + w->bytes.length;
  return got;
}

scan_input scan_input_over_window(window_scan *scan, file_window *w) {
  // The first piece is read now, so that a file that fits the window is
  // read as a whole one, without asking for more, and by the readers' own
  // code for whole files.
  if (w->bytes.length == 0) {
    size_t keep = 0;
    window_more(w, &keep);
  }
  scan->source.more = more_from_window;
  scan->window = w;
  scan_input input = scan_input_over(w->bytes.data, w->bytes.length);
  // A window that holds the rest of the file is read as bytes in memory.
  if (w->offset + w->bytes.length < w->size) input.source = &scan->source;
  return input;
}

void scan_members(scan_member *const *members, size_t count, int jobs,
                  const member_consumer &consumer, const size_t *source) {
  scan_run run;
  run.members = members;
  run.consumer = &consumer;
  run.sources.begin(source, count);
  const size_t workers = pool_workers(jobs, count);
  pool_user user = {&run, slot_of, set_up, run_job, take_job,
                    consumer.parts, merge_job, consumer.finish != nullptr ? finish_part : nullptr};
  run.ring = new job[pool_ring_size(user, workers)];
  run.workers = new scan_worker[workers];
  run_in_order(user, count, workers);
  delete[] run.workers;
  delete[] run.ring;
}
