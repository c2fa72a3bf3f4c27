#include "core/containers/flat_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/support/error.h"

namespace {

// Keys of 64 bits (0 stands for an empty slot) with a value beside them;
// the hash is whatever the test sets, so that it can be made poor.
struct pair_slot {
  uint64_t key;
  uint64_t value;
};
size_t (*pair_hash)(uint64_t) = nullptr;

struct pair_policy {
  using slot = pair_slot;
  bool vacant(const pair_slot &s) const { return s.key == 0; }
  size_t hash(const pair_slot &s) const { return pair_hash(s.key); }
};

size_t mixed(uint64_t k) { return static_cast<size_t>((k * 0x9E3779B97F4A7C15u) >> 20); }
size_t constant(uint64_t) { return 5; }
size_t last_slot(uint64_t) { return SIZE_MAX; }  // every run starts at the end

struct flat_table_pairs : ::testing::Test {
  flat_table<pair_policy> t;
  void SetUp() override { pair_hash = mixed; }

  // Stores KEY with VALUE, or overwrites the value of a KEY held: what
  // every caller does with find and fill.
  void put(uint64_t key, uint64_t value) {
    pair_slot *s = t.find(pair_hash(key), [key](const pair_slot &p) { return p.key == key; });
    if (s->key == key)
      s->value = value;
    else
      t.fill(s, {key, value});
  }
  const pair_slot *get(uint64_t key) const {
    const pair_slot *s = t.find(pair_hash(key), [key](const pair_slot &p) { return p.key == key; });
    return s->key == key ? s : nullptr;
  }
  // Every key from 1 to N held with its value, and a few absent ones not.
  void expect_held(uint64_t n) {
    EXPECT_EQ(t.count, n);
    for (uint64_t k = 1; k <= n; k++) {
      const pair_slot *s = get(k);
      ASSERT_NE(s, nullptr) << "key " << k;
      EXPECT_EQ(s->value, k * 3) << "key " << k;
    }
    for (uint64_t k : {n + 1, n + 1000, uint64_t{1} << 40}) EXPECT_EQ(get(k), nullptr);
  }
};

TEST_F(flat_table_pairs, finds_what_was_filled_and_overwrites_in_place) {
  t.reset(8);
  for (uint64_t k = 1; k <= 20; k++) put(k, k * 3);
  expect_held(20);
  put(7, 99);
  EXPECT_EQ(t.count, 20u);
  EXPECT_EQ(get(7)->value, 99u);
}

// The table doubles as soon as more than half of it is full, never before.
TEST_F(flat_table_pairs, grows_past_half_full) {
  struct {
    uint64_t items;
    size_t size;
  } points[] = {{1, 4}, {2, 4}, {3, 8}, {4, 8}, {5, 16}, {8, 16}, {9, 32}, {17, 64}};
  for (auto p : points) {
    t.reset(4);
    for (uint64_t k = 1; k <= p.items; k++) put(k, k * 3);
    EXPECT_EQ(t.size(), p.size) << p.items << " items";
    expect_held(p.items);
  }
}

// A hash that places every key on one slot, and one that places it on the
// last (so that each run wraps round to the first): the runs hold it all,
// through every doubling.
TEST_F(flat_table_pairs, poor_hashes_still_find_every_key) {
  for (auto hash : {constant, last_slot}) {
    pair_hash = hash;
    t.reset(2);
    for (uint64_t k = 1; k <= 300; k++) put(k, k * 3);
    EXPECT_EQ(t.size(), 1024u);
    expect_held(300);
  }
}

TEST_F(flat_table_pairs, many_items) {
  t.reset(16);
  const uint64_t n = 300000;
  for (uint64_t k = 1; k <= n; k++) put(k, k * 3);
  EXPECT_EQ(t.size(), size_t{1} << 20);
  expect_held(n);
}

TEST_F(flat_table_pairs, clear_release_and_a_moved_table) {
  t.reset(4);
  for (uint64_t k = 1; k <= 10; k++) put(k, k * 3);
  t.clear();
  EXPECT_EQ(t.count, 0u);
  EXPECT_EQ(t.size(), 32u);  // the slots are kept
  EXPECT_EQ(get(3), nullptr);
  for (uint64_t k = 1; k <= 4; k++) put(k, k * 3);
  expect_held(4);

  flat_table<pair_policy> moved(static_cast<flat_table<pair_policy> &&>(t));
  EXPECT_EQ(t.slots, nullptr);
  EXPECT_EQ(t.size(), 0u);
  EXPECT_EQ(moved.count, 4u);
  t = static_cast<flat_table<pair_policy> &&>(moved);
  expect_held(4);

  t.release();
  EXPECT_EQ(t.slots, nullptr);
  EXPECT_EQ(t.count, 0u);
  t.reset(4);
  put(1, 3);
  expect_held(1);
}

// A table emptied by a new round: the slots of an earlier round are vacant
// to probes and to growth, which leaves them behind.
struct round_slot {
  uint32_t round;
  uint32_t hash;  // the key's rest by 3, so that keys share runs
  uint32_t key;
};

TEST(flat_table_rounds, a_new_round_forgets_the_last) {
  flat_table<round_policy<round_slot>> t;
  t.policy.round = 1;
  t.reset(4);
  auto add = [&t](uint32_t key) {
    round_slot *s = t.find(key % 3, [key](const round_slot &r) { return r.key == key; });
    if (!t.policy.vacant(*s)) return false;
    t.fill(s, {t.policy.round, key % 3, key});
    return true;
  };
  for (uint32_t k = 1; k <= 3; k++) EXPECT_TRUE(add(k));
  EXPECT_FALSE(add(2));
  t.policy.round++;
  t.vacated();
  EXPECT_EQ(t.count, 0u);
  for (uint32_t k = 2; k <= 9; k++) EXPECT_TRUE(add(k)) << k;  // grows with old slots about
  EXPECT_EQ(t.count, 8u);
  EXPECT_EQ(t.size(), 16u);
  for (uint32_t k = 2; k <= 9; k++) EXPECT_FALSE(add(k)) << k;
  EXPECT_TRUE(add(1));
}

// A policy with a bound: the doubling that would pass it is refused.
struct bounded_policy : numbered_policy {
  static constexpr size_t max_slots = 8;
  static void too_large() { fatal_error(0, "too many items for the table"); }
};

TEST(flat_table_bound, growth_past_the_bound_ends_the_program) {
  flat_table<bounded_policy> t;
  t.reset(2);
  auto add = [&t](uint32_t n) {
    t.fill(t.vacancy(n), {n, n});
  };
  for (uint32_t n = 1; n <= 4; n++) add(n);
  EXPECT_EQ(t.size(), 8u);
  EXPECT_EXIT(add(5), ::testing::ExitedWithCode(1), "too many items for the table");
}

}  // namespace
