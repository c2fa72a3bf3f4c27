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

#include "core/names/names.h"
#include "core/names/workdir.h"
#include "core/scanners/scanners.h"
#include "core/support/alloc.h"
#include "core/support/buffer.h"
#include "core/support/error.h"

namespace {

// Bytes that grow, for a file's contents and for a member's tokens.  Kept
// between members, but a buffer that one large file blew up is given back,
// so that a run holds at most a few ordinary files' worth per worker.
struct byte_buffer {
  char *data = nullptr;
  size_t length = 0;
  size_t capacity = 0;

  byte_buffer() = default;
  byte_buffer(const byte_buffer &) = delete;
  byte_buffer &operator=(const byte_buffer &) = delete;
  ~byte_buffer() { free(data); }

  void reserve(size_t n) {
    if (n <= capacity) return;
    size_t cap = capacity ? capacity : 1 << 16;
    while (cap < n) cap = checked_size(cap, 2);
    data = static_cast<char *>(realloc_or_exit(data, cap));
    capacity = cap;
  }
  void trim() {
    length = 0;
    if (capacity > keep_at_most) {
      free(data);
      data = nullptr;
      capacity = 0;
    }
  }
  static constexpr size_t keep_at_most = 4u << 20;
};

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
  entry *slots = nullptr;
  size_t mask = 0;
  size_t used = 0;
  uint32_t round = 0;

  seen_texts() = default;
  seen_texts(const seen_texts &) = delete;
  seen_texts &operator=(const seen_texts &) = delete;
  ~seen_texts() { free(slots); }

  static uint64_t hash_of(const char *p, size_t n) {
    uint64_t h = 0x9e3779b97f4a7c15u ^ n;
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t w;
      memcpy(&w, p, 8);
      h = (h ^ w) * 0xff51afd7ed558ccdu;
      h ^= h >> 32;
    }
    uint64_t w = 0;
    memcpy(&w, p, n);
    h = (h ^ w) * 0xc4ceb9fe1a85ec53u;
    return h ^ (h >> 29);
  }

  void begin() {
    used = 0;
    if (slots == nullptr) resize(1024);
    if (++round == 0) {  // the counter came round: old rounds must not match
      memset(slots, 0, (mask + 1) * sizeof(entry));
      round = 1;
    }
  }

  void resize(size_t size) {
    entry *old = slots;
    size_t old_size = old ? mask + 1 : 0;
    slots = static_cast<entry *>(alloc_or_exit(checked_size(size, sizeof(entry))));
    memset(slots, 0, size * sizeof(entry));
    mask = size - 1;
    for (size_t i = 0; i < old_size; i++)
      if (old[i].round == round && round != 0) place(old[i]);
    free(old);
  }

  entry *find(uint32_t hash, const char *base, size_t offset, size_t length) {
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      entry &e = slots[i];
      if (e.round != round) return &e;
      if (e.hash == hash && e.length == length &&
          memcmp(base + e.offset, base + offset, length) == 0)
        return &e;
    }
  }
  void place(const entry &e) {
    for (size_t i = e.hash & mask;; i = (i + 1) & mask)
      if (slots[i].round != round) {
        slots[i] = e;
        return;
      }
  }

  // True when the text at OFFSET is new in this member.
  bool add(const char *base, size_t offset, size_t length) {
    auto hash = static_cast<uint32_t>(hash_of(base + offset, length));
    entry *e = find(hash, base, offset, length);
    if (e->round == round) return false;
    *e = {round, hash, offset, length};
    if (++used * 2 > mask + 1) resize(checked_size(mask + 1, 2));
    return true;
  }
};

// One member on its way: opened in member order, scanned by any worker,
// handed over in member order.
struct job {
  scan_member *member = nullptr;
  size_t index = 0;
  int fd = -1;
  bool opened = false;
  bool done = false;
  int read_errno = 0;
  text_buffer notes;  // the messages of entering and opening, made early
  byte_buffer tokens;
};

// Enters the member's directory and opens it by its bare name, as one
// thread always has: the working directory moves only here, in member
// order, so every route and every message is the one a lone thread makes.
void open_job(job *j) {
  j->notes.clear();
  j->fd = -1;
  j->opened = false;
  j->read_errno = 0;
  j->tokens.length = 0;
  capture_reports(&j->notes);
  name_node *node = j->member->node;
  if (chdir_to_node(node->parent)) {
    j->fd = open(node->name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (j->fd < 0)
      report_error(0, errno, "can't open `%s'", node->name);
    else
      j->opened = true;
  }
  capture_reports(nullptr);
}

// The whole file into CONTENT; a read error keeps what came before it.
void read_job(job *j, byte_buffer *content) {
  content->length = 0;
  struct stat st;
  size_t expect = 0;
  if (fstat(j->fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    expect = static_cast<size_t>(st.st_size);
  // One byte beyond the size the file had, so that its end costs no
  // second round of growth.
  content->reserve(checked_add(expect, 1));
  for (;;) {
    if (content->length == content->capacity)
      content->reserve(checked_add(content->capacity, 1));
    ssize_t n = read(j->fd, content->data + content->length,
                     content->capacity - content->length);
    if (n < 0) {
      if (errno == EINTR) continue;
      j->read_errno = errno;
      break;
    }
    if (n == 0) break;
    content->length += static_cast<size_t>(n);
  }
  close(j->fd);
  j->fd = -1;
}

void scan_job(job *j, byte_buffer *content, char terminator, seen_texts *seen) {
  read_job(j, content);
  lang_binding *binding = j->member->lang;
  get_token_fn get_token = binding->scanner->get_token;
  void *options = binding->options;
  // Tokens are disjoint pieces of the file, so the texts and their
  // terminators take at most twice its size: no test per token.
  byte_buffer &out = j->tokens;
  out.reserve(checked_add(checked_size(content->length, 2), 1));
  char *at = out.data;
  scan_input input = scan_input_over(content->data, content->length);
  token_rec token;
  uint32_t flags;
  if (seen != nullptr) {
    seen->begin();
    while (get_token(&input, options, &token, &flags)) {
      size_t offset = static_cast<size_t>(at - out.data);
      memcpy(at, token.text, token.length);
      if (!seen->add(out.data, offset, token.length)) continue;
      at += token.length;
      *at++ = terminator;
    }
  } else {
    while (get_token(&input, options, &token, &flags)) {
      memcpy(at, token.text, token.length);
      at += token.length;
      *at++ = terminator;
    }
  }
  out.length = static_cast<size_t>(at - out.data);
  content->trim();
}

void hand_over(job *j, const member_consumer &consumer) {
  show_captured(j->notes);
  member_tokens t{j->member, j->index, j->tokens.data, j->tokens.length, j->opened};
  consumer.take(consumer.context, t);
  if (j->read_errno != 0)
    report_error(0, j->read_errno, "can't read `%s'", j->member->node->name);
  j->tokens.trim();
}

// The members between opening and handing over, in a ring: slot I % SIZE
// holds member I.  The opener stays at most SIZE members ahead of the
// hand-over, so a slow reader of the output holds back the whole run
// instead of piling tokens up in memory.
struct pipeline {
  char terminator = '\n';
  bool distinct = false;
  job *ring = nullptr;
  size_t size = 0;

  std::mutex lock;
  std::condition_variable work;      // a member was opened, or the end
  std::condition_variable finished;  // a member was scanned
  size_t opened = 0;   // members [0, opened) are open or reported
  size_t taken = 0;    // members [0, taken) are claimed by a worker
  bool closing = false;

  job &slot(size_t i) { return ring[i % size]; }

  void worker() {
    byte_buffer content;
    seen_texts seen;
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> hold(lock);
        work.wait(hold, [&] { return taken < opened || closing; });
        if (taken == opened) return;
        i = taken++;
      }
      job &j = slot(i);
      if (j.opened) scan_job(&j, &content, terminator, distinct ? &seen : nullptr);
      {
        std::lock_guard<std::mutex> hold(lock);
        j.done = true;
      }
      finished.notify_one();
    }
  }
};

void *run_worker(void *p) {
  static_cast<pipeline *>(p)->worker();
  return nullptr;
}

void scan_alone(scan_member *const *members, size_t count,
                const member_consumer &consumer) {
  job j;
  byte_buffer content;
  seen_texts seen;
  for (size_t i = 0; i < count; i++) {
    j.member = members[i];
    j.index = i;
    open_job(&j);
    if (j.opened)
      scan_job(&j, &content, consumer.terminator, consumer.distinct ? &seen : nullptr);
    hand_over(&j, consumer);
  }
}

}  // namespace

void scan_members(scan_member *const *members, size_t count, int jobs,
                  const member_consumer &consumer) {
  if (jobs <= 1 || count <= 1) {
    scan_alone(members, count, consumer);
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
    scan_alone(members, count, consumer);
    return;
  }

  for (size_t handed = 0; handed < count; handed++) {
    // Keep the ring full; opening is quick beside scanning.
    while (p.opened < count && p.opened - handed < p.size) {
      size_t i = p.opened;
      job &j = p.slot(i);
      j.member = members[i];
      j.index = i;
      j.done = false;
      open_job(&j);
      {
        std::lock_guard<std::mutex> hold(p.lock);
        p.opened = i + 1;
      }
      p.work.notify_one();
    }
    job &j = p.slot(handed);
    {
      std::unique_lock<std::mutex> hold(p.lock);
      p.finished.wait(hold, [&] { return j.done; });
    }
    hand_over(&j, consumer);
  }
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.closing = true;
  }
  p.work.notify_all();
  for (size_t t = 0; t < started; t++) pthread_join(threads[t], nullptr);
  free(threads);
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
