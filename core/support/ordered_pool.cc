#include "core/support/ordered_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "core/support/alloc.h"
#include "core/support/error.h"

size_t pool_workers(int jobs, size_t count) {
  if (jobs <= 1 || count <= 1) return 1;
  return static_cast<size_t>(jobs) < count ? static_cast<size_t>(jobs) : count;
}

size_t pool_ring_size(const pool_user &user, size_t workers) {
  const size_t depth = user.depth != 0 ? user.depth : 4;
  return workers <= 1 ? 1 : checked_add(checked_size(workers, depth), 4);
}

namespace {

void set_up_job(const pool_user &u, pool_slot *s, size_t job) {
  s->done = false;
  s->notes.clear();
  capture_reports(&s->notes);
  u.set_up(u.context, s, job);
  capture_reports(nullptr);
}

void run_job(const pool_user &u, pool_slot *s, size_t worker) {
  capture_reports(&s->notes);
  u.run(u.context, s, worker);
  capture_reports(nullptr);
}

void hand_over(const pool_user &u, pool_slot *s) {
  show_captured(s->notes);
  u.take(u.context, s);
}

void run_alone(const pool_user &u, size_t count) {
  pool_slot *s = u.slot(u.context, 0);
  for (size_t i = 0; i < count; i++) {
    set_up_job(u, s, i);
    run_job(u, s, 0);
    hand_over(u, s);
    for (size_t f = 0; f < u.followers; f++) u.follow(u.context, f, s);
  }
  if (u.finish != nullptr)
    for (size_t f = 0; f < u.followers; f++) u.finish(u.context, f);
}

// Jobs are passed to the workers in batches, and a worker wakes the
// calling thread only for the job it waits on, so that a run of small jobs
// is not a run of wake-ups.  Slot I % SIZE holds job I.
struct pool {
  const pool_user *user = nullptr;
  size_t size = 0;

  std::mutex lock;
  std::condition_variable work;      // jobs were set up, or the end
  std::condition_variable finished;  // the job waited for has run
  size_t ready = 0;    // jobs [0, ready) are set up
  size_t taken = 0;    // jobs [0, taken) are claimed by a worker
  size_t idle = 0;     // workers waiting for work
  size_t awaited = SIZE_MAX;  // the job the calling thread waits for
  bool closing = false;

  // The followers that have threads of their own, each going through the
  // handed-over jobs in order.
  size_t followers = 0;
  size_t *followed = nullptr;  // per follower: jobs [0, followed[F]) had
  size_t follow_ready = 0;     // jobs [0, follow_ready) handed over
  size_t followers_idle = 0;
  bool taker_waits = false;
  size_t taker_wants = 0;
  bool followers_closing = false;
  std::condition_variable follow_work;  // jobs were handed over, or the end
  std::condition_variable follow_done;  // the followers reached what the taker waits for

  pool_slot *slot(size_t i) { return user->slot(user->context, i % size); }

  size_t followed_floor_held() const {  // with LOCK held
    size_t least = followed[0];
    for (size_t k = 1; k < followers; k++)
      if (followed[k] < least) least = followed[k];
    return least;
  }
  size_t followed_floor() {
    std::lock_guard<std::mutex> hold(lock);
    return followed_floor_held();
  }

  void follower(size_t f) {
    for (;;) {
      size_t from, to;
      {
        std::unique_lock<std::mutex> hold(lock);
        while (followed[f] == follow_ready && !followers_closing) {
          followers_idle++;
          follow_work.wait(hold);
          followers_idle--;
        }
        if (followed[f] == follow_ready) break;
        from = followed[f];
        to = follow_ready;
      }
      for (size_t i = from; i < to; i++) {
        user->follow(user->context, f, slot(i));
        bool wake;
        {
          std::lock_guard<std::mutex> hold(lock);
          followed[f] = i + 1;
          wake = taker_waits && followed_floor_held() >= taker_wants;
        }
        if (wake) follow_done.notify_one();
      }
    }
    if (user->finish != nullptr) user->finish(user->context, f);
  }

  // Opens jobs [0, upto), handed over, to the followers.
  void publish_follows(size_t upto) {
    size_t sleeping;
    {
      std::lock_guard<std::mutex> hold(lock);
      follow_ready = upto;
      sleeping = followers_idle;
    }
    if (sleeping != 0) follow_work.notify_all();
  }

  void wait_followed(size_t upto) {
    std::unique_lock<std::mutex> hold(lock);
    taker_wants = upto;
    taker_waits = true;
    follow_done.wait(hold, [&] { return followed_floor_held() >= upto; });
    taker_waits = false;
  }

  bool has_run(size_t i) {
    std::lock_guard<std::mutex> hold(lock);
    return slot(i)->done;
  }

  void worker(size_t w) {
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
      pool_slot *s = slot(i);
      run_job(*user, s, w);
      bool wake;
      {
        std::lock_guard<std::mutex> hold(lock);
        s->done = true;
        wake = awaited == i;
      }
      if (wake) finished.notify_one();
    }
  }

  // Makes jobs [ready, upto) known to the workers.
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
    pool_slot *s = slot(i);
    finished.wait(hold, [&] { return s->done; });
    awaited = SIZE_MAX;
  }
};

struct thread_start {
  pool *p;
  size_t index;  // the worker's or the follower's
};

void *start_worker(void *arg) {
  auto *t = static_cast<thread_start *>(arg);
  t->p->worker(t->index);
  return nullptr;
}

void *start_follower(void *arg) {
  auto *t = static_cast<thread_start *>(arg);
  t->p->follower(t->index);
  return nullptr;
}

}  // namespace

void run_in_order(const pool_user &u, size_t count, size_t workers) {
  if (workers <= 1 || count <= 1) {
    run_alone(u, count);
    return;
  }
  pool p;
  p.user = &u;
  p.size = pool_ring_size(u, workers);
  auto *threads = static_cast<pthread_t *>(
      alloc_or_exit(checked_size(workers, sizeof(pthread_t))));
  auto *worker_starts = static_cast<thread_start *>(
      alloc_or_exit(checked_size(workers, sizeof(thread_start))));
  size_t started = 0;
  while (started < workers) {
    worker_starts[started] = {&p, started};
    if (pthread_create(&threads[started], nullptr, start_worker, &worker_starts[started]) != 0)
      break;
    started++;
  }
  if (started == 0) {
    // No thread to be had: the run still gets done, on this one.
    free(threads);
    free(worker_starts);
    run_alone(u, count);
    return;
  }

  // The followers that get no thread of their own are followed here, at
  // each job's hand-over.
  const size_t wanted = u.followers;
  const size_t room = wanted ? wanted : 1;
  auto *follower_threads =
      static_cast<pthread_t *>(alloc_or_exit(checked_size(room, sizeof(pthread_t))));
  auto *follower_starts =
      static_cast<thread_start *>(alloc_or_exit(checked_size(room, sizeof(thread_start))));
  p.followed = static_cast<size_t *>(alloc_or_exit(checked_size(room, sizeof(size_t))));
  size_t threaded = 0;
  while (threaded < wanted) {
    follower_starts[threaded] = {&p, threaded};
    p.followed[threaded] = 0;
    // FOLLOWERS counts the running ones only; none reads it before its
    // first wait, which the lock orders after this.
    {
      std::lock_guard<std::mutex> hold(p.lock);
      p.followers = threaded + 1;
    }
    if (pthread_create(&follower_threads[threaded], nullptr, start_follower,
                       &follower_starts[threaded]) != 0) {
      std::lock_guard<std::mutex> hold(p.lock);
      p.followers = threaded;
      break;
    }
    threaded++;
  }

  size_t set = 0;
  size_t follows_open = 0;  // jobs opened to the followers
  for (size_t handed = 0; handed < count; handed++) {
    // Refill the ring when half of it is free, in one batch.  A slot is
    // free once its job is handed over and had by every follower.
    if (set < count && set - handed <= p.size / 2) {
      for (;;) {
        size_t base = threaded ? p.followed_floor() : handed;
        while (set < count && set - base < p.size) {
          set_up_job(u, p.slot(set), set);
          set++;
        }
        if (set > handed) break;
        // Every slot holds a job that the followers have still to have.
        p.publish_follows(handed);
        follows_open = handed;
        p.wait_followed(set - p.size + 1);
      }
      p.publish(set);
    }
    // The followers get what is handed over in batches, and before the
    // taker waits, so that neither waits on the other for long.
    if (threaded && follows_open < handed && !p.has_run(handed)) {
      p.publish_follows(handed);
      follows_open = handed;
    }
    pool_slot *s = p.slot(handed);
    p.wait_for(handed);
    hand_over(u, s);
    for (size_t f = threaded; f < wanted; f++) u.follow(u.context, f, s);
    if (threaded && handed + 1 - follows_open >= 16) {
      p.publish_follows(handed + 1);
      follows_open = handed + 1;
    }
  }
  if (threaded) {
    p.publish_follows(count);
    p.wait_followed(count);
  }
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.closing = true;
    p.followers_closing = true;
  }
  p.work.notify_all();
  p.follow_work.notify_all();
  for (size_t t = 0; t < started; t++) pthread_join(threads[t], nullptr);
  for (size_t t = 0; t < threaded; t++) pthread_join(follower_threads[t], nullptr);
  if (u.finish != nullptr)
    for (size_t f = threaded; f < wanted; f++) u.finish(u.context, f);
  free(threads);
  free(worker_starts);
  free(follower_threads);
  free(follower_starts);
  free(p.followed);
}
