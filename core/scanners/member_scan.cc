#include "core/scanners/member_scan.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "core/containers/flat_table.h"
#include "core/containers/text_hash.h"
#include "core/names/names.h"
#include "core/names/workdir.h"
#include "core/scanners/scanners.h"
#include "core/support/alloc.h"
#include "core/support/buffer.h"
#include "core/support/error.h"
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

  // True when the text at OFFSET is new in this member.
  bool add(const char *base, size_t offset, size_t length, uint32_t hash) {
    entry *e = table.find(hash, [&](const entry &s) {
      return s.hash == hash && s.length == length &&
             memcmp(base + s.offset, base + offset, length) == 0;
    });
    if (!table.policy.vacant(*e)) return false;
    table.fill(e, {table.policy.round, hash, offset, length});
    return true;
  }
};

// A directory that members are opened in, held open by descriptor while
// any member of it is on its way, so that workers open members relative to
// it and the working directory moves only on the thread that took it there.
struct member_dir {
  int fd = -1;
  size_t users = 0;   // members set up in it and not yet handed over
  bool latest = false;  // the one the next member may still share
};

// Bytes copied at once for a short token.
constexpr size_t copy_block = 16;

// One member on its way: set up in member order, opened, read and scanned by
// any worker, handed over in member order.
struct job {
  scan_member *member = nullptr;
  size_t index = 0;
  member_dir *dir = nullptr;  // null: entering the directory failed
  int fd = -1;
  uint64_t size = 0;    // the open file's size
  file_status status = {};
  bool tried = false;   // opening was tried, successfully or not
  bool opened = false;
  // Not null: the earlier member whose scan stands for this one's, which is
  // then neither entered nor opened.
  scan_member *scanned_as = nullptr;
  bool done = false;
  int read_errno = 0;
  text_buffer notes;  // the messages of entering and opening
  byte_buffer tokens;
  grow_array<uint32_t> hashes;  // for a distinct consumer, one per text
  size_t longest = 0;
};

// The directories of the members on their way.  Only the thread that moves
// the working directory touches it.
struct dir_cache {
  grow_array<member_dir *> free_dirs;
  member_dir *latest = nullptr;
  name_node *latest_node = nullptr;

  ~dir_cache() {
    release_latest();
    for (size_t i = 0; i < free_dirs.count; i++) delete free_dirs[i];
  }
  member_dir *fresh() {
    if (free_dirs.count > 0) return free_dirs[--free_dirs.count];
    return new member_dir;
  }
  void put_back(member_dir *d) {
    if (d->fd >= 0) close(d->fd);
    d->fd = -1;
    free_dirs.push(d);
  }
  void release_latest() {
    if (latest == nullptr) return;
    latest->latest = false;
    if (latest->users == 0) put_back(latest);
    latest = nullptr;
    latest_node = nullptr;
  }
  void done_with(member_dir *d) {
    if (d == nullptr) return;
    if (--d->users == 0 && !d->latest) put_back(d);
  }

  // Enters the member's directory as one thread always has, so every route
  // and every message is the one a lone thread makes, and holds it open.
  member_dir *enter(name_node *parent) {
    if (latest != nullptr && latest_node == parent) {
      latest->users++;
      return latest;
    }
    release_latest();
    if (!chdir_to_node(parent)) return nullptr;
#ifdef O_PATH
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    member_dir *d = fresh();
    // Without a descriptor (none left, say) the member is opened from the
    // working directory, which stays here until it is.
    d->fd = open(".", flags);
    d->users = 1;
    d->latest = true;
    latest = d;
    latest_node = parent;
    return d;
  }
};

// Opens the member in its directory; a failure is reported into its notes.
// The walk saw a regular file, but the name may lead elsewhere by now: it
// is opened without waiting (a FIFO would hold the run) and without taking a
// terminal, and read only if the open file is still a regular one.
void open_job(job *j) {
  if (j->tried) return;
  j->tried = true;
  capture_reports(&j->notes);
  int fd = -1;
  if (j->dir != nullptr) {
    const char *name = j->member->node->name;
    struct stat st;
    fd = open_regular_reported(j->dir->fd >= 0 ? j->dir->fd : AT_FDCWD, name, name, &st);
    if (fd >= 0) {
      j->status = status_of(st);
      j->size = j->status.size;
    }
  }
  capture_reports(nullptr);
  j->opened = fd >= 0;
  j->fd = fd;
}

// The file into CONTENT, up to the size it had when it was opened: one that
// grows meanwhile (a log, a file that never ends) is cut there.  A read
// error keeps what came before it.
void read_job(job *j, byte_buffer *content) {
  // Room for a whole block past any token (see scan_job).
  int failure = read_opened(j->fd, j->size, 1 + copy_block, content);
  if (failure != 0) j->read_errno = failure;
  j->fd = -1;
}

void scan_job(job *j, byte_buffer *content, char terminator, seen_texts *seen) {
  read_job(j, content);
  lang_binding *binding = j->member->lang;
  get_token_fn get_token = binding->scanner->get_token;
  void *options = binding->options;
  // A listing takes about as many bytes as the file; the distinct texts
  // of a member, far fewer.  The buffer grows when a token needs it.
  byte_buffer &out = j->tokens;
  out.reserve(seen != nullptr ? 0 : checked_add(content->length, 1));
  char *at = out.data, *limit = out.data + out.capacity;
  auto room_for = [&](size_t n) {
    if (static_cast<size_t>(limit - at) > n) return;
    size_t used = static_cast<size_t>(at - out.data);
    out.reserve(checked_add(used, checked_add(n, 1)));
    at = out.data + used;
    limit = out.data + out.capacity;
  };
  scan_input input = scan_input_over(content->data, content->length);
  token_rec token;
  uint32_t flags;
  if (seen != nullptr) {
    seen->begin();
    while (get_token(&input, options, &token, &flags)) {
      room_for(token.length);
      size_t offset = static_cast<size_t>(at - out.data);
      memcpy(at, token.text, token.length);
      uint32_t hash = text_hash(at, token.length);
      if (!seen->add(out.data, offset, token.length, hash)) continue;
      j->hashes.push(hash);
      if (token.length > j->longest) j->longest = token.length;
      at += token.length;
      *at++ = terminator;
    }
  } else {
    // Most tokens are short: one copy of a fixed sixteen bytes, when they
    // can be read from the file's buffer, instead of a call per token.
    const auto first = reinterpret_cast<uintptr_t>(content->data);
    const uintptr_t last = first + content->capacity - copy_block;
    while (get_token(&input, options, &token, &flags)) {
      room_for(token.length < copy_block ? copy_block : token.length);
      const auto from = reinterpret_cast<uintptr_t>(token.text);
      if (token.length <= copy_block && from >= first && from <= last)
        memcpy(at, token.text, copy_block);
      else
        memcpy(at, token.text, token.length);
      at += token.length;
      *at++ = terminator;
    }
  }
  out.length = static_cast<size_t>(at - out.data);
  content->trim();
}

member_tokens tokens_of(const job &j) {
  return {j.member, j.index, j.tokens.data, j.tokens.length,
          j.hashes.count ? j.hashes.items : nullptr, j.longest, j.opened,
          j.status, j.read_errno, j.scanned_as};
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

// A member's tokens wait in the ring beside those of many others.
constexpr size_t keep_tokens = 1u << 18;

// A member whose scan is another's says nothing: what opening and reading
// the file came to was said once, at the turn of the member that read it.
void hand_over(job *j, const member_consumer &consumer) {
  show_captured(j->notes);
  consumer.take(consumer.context, tokens_of(*j));
  if (j->read_errno != 0)
    report_error(0, j->read_errno, "can't read `%s'", j->member->node->name);
  if (consumer.parts == 0) j->tokens.trim(keep_tokens);
}

// Readies member I in slot J: its directory entered and held, its notes
// and buffers emptied.  A member whose scan is another's is not entered.
void set_up(job *j, scan_member *member, size_t i, dir_cache *dirs, scan_member *scanned_as) {
  j->member = member;
  j->index = i;
  j->done = false;
  j->tried = false;
  j->opened = false;
  j->scanned_as = scanned_as;
  j->fd = -1;
  j->size = 0;
  j->status = {};
  j->read_errno = 0;
  j->notes.clear();
  j->tokens.trim(keep_tokens);
  j->hashes.clear();
  j->longest = 0;
  if (scanned_as != nullptr) {
    j->dir = nullptr;
    j->tried = true;  // nothing to open: a worker passes it by
    return;
  }
  capture_reports(&j->notes);
  j->dir = dirs->enter(member->node->parent);
  capture_reports(nullptr);
  j->tried = false;
  // A directory held without a descriptor is the working directory, which
  // moves on with the next set-up: the member is opened now.
  if (j->dir == nullptr || j->dir->fd < 0) open_job(j);
}

// The members between setting up and handing over, in a ring: slot I % SIZE
// holds member I.  The set-up stays at most SIZE members ahead of the
// hand-over, so a slow reader of the output holds back the whole run
// instead of piling tokens up in memory.  Members are passed to the workers
// in batches and a worker wakes the taker only for the member it waits on,
// so that a run of small files is not a run of wake-ups.
struct pipeline {
  char terminator = '\n';
  bool distinct = false;
  job *ring = nullptr;
  size_t size = 0;

  std::mutex lock;
  std::condition_variable work;      // members were set up, or the end
  std::condition_variable finished;  // the member waited for was scanned
  size_t ready = 0;    // members [0, ready) are set up
  size_t taken = 0;    // members [0, taken) are claimed by a worker
  size_t idle = 0;     // workers waiting for work
  size_t awaited = SIZE_MAX;  // the member the taker waits for
  bool closing = false;

  // The parts that take a distinct consumer's texts in, each following the
  // hand-over member by member; a slot is free again once every part has
  // had its member.
  const member_consumer *consumer = nullptr;
  size_t parts = 0;
  size_t *merged = nullptr;  // per part: members [0, merged[P]) taken in
  size_t merge_ready = 0;    // members [0, merge_ready) handed over
  size_t parts_idle = 0;
  bool taker_waits = false;
  size_t taker_wants = 0;
  bool parts_closing = false;
  std::condition_variable merge_work;  // members were handed over, or the end
  std::condition_variable merge_done;  // the parts reached what the taker waits for

  job &slot(size_t i) { return ring[i % size]; }

  size_t merged_floor_held() const {  // with LOCK held
    size_t least = merged[0];
    for (size_t k = 1; k < parts; k++)
      if (merged[k] < least) least = merged[k];
    return least;
  }
  size_t merged_floor() {
    std::lock_guard<std::mutex> hold(lock);
    return merged_floor_held();
  }

  void part(size_t p) {
    for (;;) {
      size_t from, to;
      {
        std::unique_lock<std::mutex> hold(lock);
        while (merged[p] == merge_ready && !parts_closing) {
          parts_idle++;
          merge_work.wait(hold);
          parts_idle--;
        }
        if (merged[p] == merge_ready) break;
        from = merged[p];
        to = merge_ready;
      }
      for (size_t i = from; i < to; i++) {
        consumer->merge(consumer->context, p, tokens_of(slot(i)));
        bool wake;
        {
          std::lock_guard<std::mutex> hold(lock);
          merged[p] = i + 1;
          wake = taker_waits && merged_floor_held() >= taker_wants;
        }
        if (wake) merge_done.notify_one();
      }
    }
    if (consumer->finish != nullptr) consumer->finish(consumer->context, p);
  }

  // Opens members [0, upto), handed over, to the parts.
  void publish_merges(size_t upto) {
    size_t sleeping;
    {
      std::lock_guard<std::mutex> hold(lock);
      merge_ready = upto;
      sleeping = parts_idle;
    }
    if (sleeping != 0) merge_work.notify_all();
  }

  void wait_merged(size_t upto) {
    std::unique_lock<std::mutex> hold(lock);
    taker_wants = upto;
    taker_waits = true;
    merge_done.wait(hold, [&] { return merged_floor_held() >= upto; });
    taker_waits = false;
  }

  bool scanned(size_t i) {
    std::lock_guard<std::mutex> hold(lock);
    return slot(i).done;
  }

  void worker() {
    byte_buffer content;
    seen_texts seen;
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> hold(lock);
        while (taken == ready && !closing) {
          idle++;
          work.wait(hold);
          idle--;
        }
        if (taken == ready) return;
        i = taken++;
      }
      job &j = slot(i);
      open_job(&j);
      if (j.opened) scan_job(&j, &content, terminator, distinct ? &seen : nullptr);
      bool wake;
      {
        std::lock_guard<std::mutex> hold(lock);
        j.done = true;
        wake = awaited == i;
      }
      if (wake) finished.notify_one();
    }
  }

  // Makes members [ready, upto) known to the workers.
  void publish(size_t upto) {
    size_t added, sleeping;
    {
      std::lock_guard<std::mutex> hold(lock);
      added = upto - ready;
      ready = upto;
      sleeping = idle;
    }
    if (added == 0 || sleeping == 0) return;
    if (added >= sleeping)
      work.notify_all();
    else
      for (size_t k = 0; k < added; k++) work.notify_one();
  }

  void wait_for(size_t i) {
    std::unique_lock<std::mutex> hold(lock);
    awaited = i;
    finished.wait(hold, [&] { return slot(i).done; });
    awaited = SIZE_MAX;
  }
};

void *run_worker(void *p) {
  static_cast<pipeline *>(p)->worker();
  return nullptr;
}

struct part_start {
  pipeline *p;
  size_t part;
};

void *run_part(void *arg) {
  auto *start = static_cast<part_start *>(arg);
  start->p->part(start->part);
  return nullptr;
}

void scan_alone(scan_member *const *members, size_t count,
                const member_consumer &consumer, const scan_sources &sources) {
  job j;
  dir_cache dirs;
  byte_buffer content;
  seen_texts seen;
  for (size_t i = 0; i < count; i++) {
    set_up(&j, members[i], i, &dirs, sources.scanned_as(members, i));
    open_job(&j);
    if (j.opened)
      scan_job(&j, &content, consumer.terminator, consumer.distinct ? &seen : nullptr);
    hand_over(&j, consumer);
    for (size_t part = 0; part < consumer.parts; part++)
      consumer.merge(consumer.context, part, tokens_of(j));
    dirs.done_with(j.dir);
  }
  if (consumer.finish != nullptr)
    for (size_t part = 0; part < consumer.parts; part++) consumer.finish(consumer.context, part);
}

}  // namespace

void scan_members(scan_member *const *members, size_t count, int jobs,
                  const member_consumer &consumer, const size_t *source) {
  scan_sources sources;
  sources.begin(source, count);
  if (jobs <= 1 || count <= 1) {
    scan_alone(members, count, consumer, sources);
    return;
  }
  size_t workers = static_cast<size_t>(jobs);
  if (workers > count) workers = count;

  pipeline p;
  p.terminator = consumer.terminator;
  p.distinct = consumer.distinct;
  p.size = checked_add(checked_size(workers, 4), 4);
  p.ring = new job[p.size];
  auto *threads = static_cast<pthread_t *>(
      alloc_or_exit(checked_size(workers, sizeof(pthread_t))));
  size_t started = 0;
  while (started < workers &&
         pthread_create(&threads[started], nullptr, run_worker, &p) == 0)
    started++;
  if (started == 0) {
    // No thread to be had: the run still gets done, on this one.
    delete[] p.ring;
    free(threads);
    scan_alone(members, count, consumer, sources);
    return;
  }

  // The parts that get no thread of their own are taken in here, at each
  // member's hand-over.
  p.consumer = &consumer;
  size_t wanted_parts = consumer.parts;
  auto *part_threads = static_cast<pthread_t *>(
      alloc_or_exit(checked_size(wanted_parts ? wanted_parts : 1, sizeof(pthread_t))));
  auto *part_starts = static_cast<part_start *>(
      alloc_or_exit(checked_size(wanted_parts ? wanted_parts : 1, sizeof(part_start))));
  p.merged = static_cast<size_t *>(
      alloc_or_exit(checked_size(wanted_parts ? wanted_parts : 1, sizeof(size_t))));
  size_t threaded_parts = 0;
  while (threaded_parts < wanted_parts) {
    part_starts[threaded_parts] = {&p, threaded_parts};
    p.merged[threaded_parts] = 0;
    // PARTS counts the running ones only; none reads it before its first
    // wait, which the lock orders after this.
    {
      std::lock_guard<std::mutex> hold(p.lock);
      p.parts = threaded_parts + 1;
    }
    if (pthread_create(&part_threads[threaded_parts], nullptr, run_part,
                       &part_starts[threaded_parts]) != 0) {
      std::lock_guard<std::mutex> hold(p.lock);
      p.parts = threaded_parts;
      break;
    }
    threaded_parts++;
  }

  dir_cache dirs;
  size_t set = 0;
  size_t merges_open = 0;  // members opened to the parts
  for (size_t handed = 0; handed < count; handed++) {
    // Refill the ring when half of it is free, in one batch.  A slot is free
    // once its member is handed over and, with parts, taken in by all.
    if (set < count && set - handed <= p.size / 2) {
      for (;;) {
        size_t base = threaded_parts ? p.merged_floor() : handed;
        while (set < count && set - base < p.size) {
          set_up(&p.slot(set), members[set], set, &dirs, sources.scanned_as(members, set));
          set++;
        }
        if (set > handed) break;
        // Every slot holds a member that the parts have still to take in.
        p.publish_merges(handed);
        merges_open = handed;
        p.wait_merged(set - p.size + 1);
      }
      p.publish(set);
    }
    // The parts get what is handed over in batches, and before the taker
    // waits, so that neither waits on the other for long.
    if (threaded_parts && merges_open < handed && !p.scanned(handed)) {
      p.publish_merges(handed);
      merges_open = handed;
    }
    job &j = p.slot(handed);
    p.wait_for(handed);
    hand_over(&j, consumer);
    for (size_t part = threaded_parts; part < wanted_parts; part++)
      consumer.merge(consumer.context, part, tokens_of(j));
    dirs.done_with(j.dir);
    if (threaded_parts && handed + 1 - merges_open >= 16) {
      p.publish_merges(handed + 1);
      merges_open = handed + 1;
    }
  }
  if (threaded_parts) {
    p.publish_merges(count);
    p.wait_merged(count);
  }
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.closing = true;
    p.parts_closing = true;
  }
  p.work.notify_all();
  p.merge_work.notify_all();
  for (size_t t = 0; t < started; t++) pthread_join(threads[t], nullptr);
  for (size_t t = 0; t < threaded_parts; t++) pthread_join(part_threads[t], nullptr);
  if (consumer.finish != nullptr)
    for (size_t part = threaded_parts; part < wanted_parts; part++)
      consumer.finish(consumer.context, part);
  free(threads);
  free(part_threads);
  free(part_starts);
  free(p.merged);
  delete[] p.ring;
}

int default_jobs() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}
