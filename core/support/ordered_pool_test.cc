/*
 * Runs the pool over a table of worker, job, follower and ring sizes, and compares its merged
 * output and the followers' logs with what a plain loop gives. The callbacks share one counting
 * object: take and follow keep running counts in it, and set_up holds those against the job number
 * to catch a slot reused too early. The flags and logs are read only once run_in_order has
 * returned.
 */
#include "core/support/ordered_pool.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "core/support/error.h"
#include "tests/support/process.h"

namespace {

struct job : pool_slot {
  size_t number = 0;
  size_t result = 0;
};

// Jobs whose results, messages and followers show the order they were
// handed over in, and where the set-up stood against the hand-over.
struct counting {
  std::vector<job> ring;
  size_t workers = 1;
  size_t followers = 0;
  std::atomic<size_t> handed{0};
  // Sized here for good, since atomics can be neither copied nor moved. The four entries, here and
  // in the two vectors below, bound the followers a case may ask for.
  std::vector<std::atomic<size_t>> followed = std::vector<std::atomic<size_t>>(4);
  std::vector<std::string> follower_log = std::vector<std::string>(4);
  std::vector<int> finished = std::vector<int>(4);
  std::atomic<bool> too_far_ahead{false}, bad_worker{false}, slot_still_needed{false};

  static counting *of(void *c) { return static_cast<counting *>(c); }

  static pool_slot *slot(void *c, size_t s) { return &of(c)->ring.at(s); }
  static void set_up(void *c, pool_slot *s, size_t i) {
    counting *k = of(c);
    if (i >= k->handed + k->ring.size()) k->too_far_ahead = true;
    for (size_t f = 0; f < k->followers; f++)
      if (i >= k->followed[f] + k->ring.size()) k->slot_still_needed = true;
    auto *j = static_cast<job *>(s);
    j->number = i;
    if (i % 5 == 0) report_error(0, 0, "set up %zu", i);
  }
  static void run(void *c, pool_slot *s, size_t worker) {
    if (worker >= of(c)->workers) of(c)->bad_worker = true;
    // The sleep ranges from 0 to 600 microseconds: 7919 leaves 2 on division by 13, so job 6 waits
    // 600 and job 7 only 50, and 7 can overtake 6 on another worker.
    auto *j = static_cast<job *>(s);
    // Later jobs are quicker, so that they finish out of order.
    usleep(static_cast<useconds_t>((j->number * 7919) % 13 * 50));
    j->result = j->number * j->number;
    if (j->number % 7 == 0) report_error(0, 0, "ran %zu", j->number);
  }
  static void take(void *c, pool_slot *s) {
    auto *j = static_cast<job *>(s);
    printf("%zu=%zu\n", j->number, j->result);
    of(c)->handed++;
  }
  static void follow(void *c, size_t f, pool_slot *s) {
    auto *j = static_cast<job *>(s);
    of(c)->follower_log[f] += std::to_string(j->number) + " ";
    // Counted last, after the slot is read, so that set_up cannot see a job as followed while its
    // slot is still in use.
    of(c)->followed[f]++;
  }
  static void finish(void *c, size_t f) { of(c)->finished[f]++; }
};

// What one thread gives for COUNT jobs: each job's set-up and run messages
// before its result.
std::string one_thread(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; i++) {
    // Job 35 gives all three lines: "set up 35", "ran 35" and "35=1225".
    if (i % 5 == 0) s += "ozkit_tests: set up " + std::to_string(i) + "\n";
    if (i % 7 == 0) s += "ozkit_tests: ran " + std::to_string(i) + "\n";
    s += std::to_string(i) + "=" + std::to_string(i * i) + "\n";
  }
  return s;
}

TEST(ordered_pool, hands_results_and_messages_over_in_job_order) {
  temp_dir dir;
  struct {
    int jobs;
    size_t count;
    size_t followers;
    size_t depth;  // of the ring per worker; 0: the usual
  } cases[] = {
      {1, 0, 0, 0},   {1, 1, 0, 0},   {1, 40, 2, 0},  {2, 40, 0, 0},  {3, 1, 0, 0},
      {4, 200, 0, 0}, {4, 200, 1, 0}, {7, 200, 3, 0}, {64, 20, 2, 0},
      // Deep rings, refilled in batches larger than the workers, and a shallow one.
      {7, 2000, 0, 32}, {7, 2000, 2, 32}, {3, 500, 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("-j " + std::to_string(c.jobs) + ", " + std::to_string(c.count) + " jobs, " +
                 std::to_string(c.followers) + " followers, depth " + std::to_string(c.depth));
    counting k;
    k.workers = pool_workers(c.jobs, c.count);
    k.followers = c.followers;
    // With no jobs the bound is 1, as the count itself would demand zero workers.
    EXPECT_LE(k.workers, c.count > 0 ? c.count : 1);
    pool_user user = {&k,           counting::slot, counting::set_up,  counting::run,
                      counting::take, c.followers,   counting::follow, counting::finish};
    user.depth = c.depth;
    // Comes after the depth is set, which the ring size depends on, and before the run, whose slot
    // callback hands out pointers into this vector.
    k.ring = std::vector<job>(pool_ring_size(user, k.workers));
    std::string out =
        merged_output_of(dir / "merged", [&] { run_in_order(user, c.count, k.workers); });
    EXPECT_EQ(out, one_thread(c.count));
    std::string in_order;
    for (size_t i = 0; i < c.count; i++) in_order += std::to_string(i) + " ";
    for (size_t f = 0; f < c.followers; f++) {
      EXPECT_EQ(k.follower_log[f], in_order) << "follower " << f;
      EXPECT_EQ(k.finished[f], 1) << "follower " << f;
    }
    EXPECT_FALSE(k.too_far_ahead) << "the set-up ran more than a ring ahead";
    EXPECT_FALSE(k.slot_still_needed) << "a slot was set up before every follower had it";
    EXPECT_FALSE(k.bad_worker);
  }
}

}  // namespace
