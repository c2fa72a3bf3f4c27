// Jobs done side by side and handed over in order.  Jobs 0, 1, ... are set
// up one after another on the calling thread, run by worker threads in any
// order, and handed over on the calling thread strictly in job order, each
// job's messages at its place: whatever the number of workers, standard
// output and standard error carry the bytes that one thread gives, and one
// thread runs the very same steps, one job after the other.
//
// The jobs wait in a ring of slots between set-up and hand-over, which
// the set-up never runs more than a ring ahead of: a slow reader of the
// output holds back the run instead of piling results up in memory.
#pragma once
#include <cstddef>

#include "core/support/buffer.h"

// What every job carries beside the fields of its own: its messages, the
// reports of status 0 made while it was set up and run, shown at its turn
// before it is taken.
struct pool_slot {
  text_buffer notes;
  bool done = false;  // the pool's own: the job has run
};

struct pool_user {
  void *context;
  // Slot S of the ring, S below pool_ring_size.
  pool_slot *(*slot)(void *context, size_t s);
  // On the calling thread, in job order: readies job JOB in SLOT.
  void (*set_up)(void *context, pool_slot *slot, size_t job);
  // On a worker, or on the calling thread alone: runs the job in SLOT.
  // WORKER, below pool_workers, tells the workers apart, for state that
  // each keeps from job to job.
  void (*run)(void *context, pool_slot *slot, size_t worker);
  // On the calling thread, in job order, after the job's notes are shown:
  // takes its result (and says, after it, what went wrong part way).
  void (*take)(void *context, pool_slot *slot);
  // FOLLOWERS (0: none) take every result in too, after TAKE: FOLLOW is
  // called for every follower F and every job, in job order for each
  // follower, each follower on a thread of its own (or on the calling
  // thread after TAKE, when it gets none).  A slot is set up again only
  // once every follower has had its job.  FINISH, which may be null, is
  // called for each follower after its last job, on the same thread.
  size_t followers;
  void (*follow)(void *context, size_t follower, pool_slot *slot);
  void (*finish)(void *context, size_t follower);
  // Slots of the ring per worker (0: 4).  Jobs that take a few
  // microseconds each want a deeper ring, so that a refill wakes the
  // workers for many of them at once.
  size_t depth = 0;
};

// The workers that COUNT jobs get when JOBS are asked for: at most one per
// job, and 1 for JOBS of 1 or less, which runs everything on the calling
// thread.
size_t pool_workers(int jobs, size_t count);
// The slots of the ring that USER's jobs get on WORKERS: one for a lone
// thread.
size_t pool_ring_size(const pool_user &user, size_t workers);

// Runs jobs [0, COUNT) on WORKERS (from pool_workers); returns when every
// job is handed over and every follower has finished.
void run_in_order(const pool_user &user, size_t count, size_t workers);
