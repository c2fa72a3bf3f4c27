/*
 * Checks the hash table's sizes, growth, replacement, markers, sorted listing and report, then the
 * growth and trimming of ptr_vector. The table fixture owns a large array of items numbered by
 * init, and the tests hand pointers into it, or to local items, to a table that never frees them.
 * Choosing the hash functions decides where keys land: identity_hash spreads them out, while
 * constant_hash with one_hash puts them all on one path of neighbouring slots, so the expected
 * slots and counts can be worked out by hand.
 */
#include "core/containers/hash_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/containers/ptr_vector.h"

namespace {

// Items are ints keyed by their value; the hashes can be forced to collide.
struct item {
  uint32_t key;
};

uint32_t identity_hash(const void *p) { return static_cast<const item *>(p)->key; }
// Already odd, so the probe's step stays 1 and a walk goes through neighbouring slots.
uint32_t one_hash(const void *) { return 1; }
uint32_t constant_hash(const void *) { return 7; }
// Compares rather than subtracts, since the difference of two unsigned keys would lose its sign.
int compare_items(const void *a, const void *b) {
  uint32_t x = static_cast<const item *>(a)->key, y = static_cast<const item *>(b)->key;
  return x == y ? 0 : (x < y ? -1 : 1);
}

struct table : ::testing::Test {
  // Zeroed because TearDown destroys it even after a test that never calls init, where the slots
  // must be null for free.
  hash_table t{};
  std::vector<item> items = std::vector<item>(400000);
  // Must run before a test uses t or items: until then the table has no slots and every key is 0.
  void init(uint32_t size, hash_fn primary = identity_hash, hash_fn step = one_hash) {
    hash_table_init(&t, size, primary, step, compare_items);
    for (uint32_t i = 0; i < items.size(); i++) items[i].key = i;
  }
  // The items belong to the vector or to the test's stack, so the table must not free them.
  void TearDown() override { hash_table_destroy(&t, false); }
};

TEST_F(table, sizing_of_requests) {
  struct {
    uint32_t request, slots, limit;
  } cases[] = {
      {0, 1, 0},
      {16384, 32768, 30720},
      {131071, 131072, 122880},
      {131072, 131072, 122880},
      {300000, 262144, 245760},
  };
  for (const auto &c : cases) {
    // A table of its own for each case, since the request is what varies; the fixture's t stays
    // unused here.
    hash_table h;
    hash_table_init(&h, c.request, identity_hash, one_hash, compare_items);
    EXPECT_EQ(h.slot_count, c.slots) << c.request;
    EXPECT_EQ(h.grow_limit, c.limit) << c.request;
    EXPECT_EQ(h.live_count, 0u);
    hash_table_destroy(&h, false);
  }
  EXPECT_EQ(power_of_two_above(0), 1u);
  EXPECT_EQ(power_of_two_above(1), 2u);
  EXPECT_EQ(power_of_two_above(3), 4u);
  EXPECT_EQ(power_of_two_above(16384), 32768u);
}

TEST_F(table, growth_sequence_from_size_zero) {
  init(0);
  // After placement number N (1-based) the table has these slots and limit.
  struct {
    int placed;
    uint32_t slots, limit;
    // Growth follows the placement that reaches the limit: the single starting slot has limit 0,
    // so item 1 doubles it to 2 slots, item 2 to 4, item 4 to 8 and item 8 to 16. From 16 slots on
    // the limit falls below the size, so item 15 brings 32.
    int growths;
  } steps[] = {{1, 2, 2, 1}, {2, 4, 4, 2}, {3, 4, 4, 2}, {4, 8, 8, 3},
               {7, 8, 8, 3}, {8, 16, 15, 4}, {14, 16, 15, 4}, {15, 32, 30, 5}};
  int placed = 0;
  for (const auto &s : steps) {
    while (placed < s.placed) {
      EXPECT_EQ(hash_table_add(&t, &items[placed]), &items[placed]);
      placed++;
    }
    EXPECT_EQ(t.slot_count, s.slots) << "after " << placed;
    EXPECT_EQ(t.grow_limit, s.limit) << "after " << placed;
    EXPECT_EQ(t.growth_count, s.growths) << "after " << placed;
    EXPECT_EQ(t.live_count, static_cast<uint32_t>(placed));
  }
  // Items placed before a doubling must still be found after being placed again in the new array.
  for (int i = 0; i < placed; i++) EXPECT_EQ(hash_table_lookup(&t, &items[i]), &items[i]);
}

TEST_F(table, programs_size_doubles_at_its_limit) {
  init(16384);
  // One short of the limit of 30720, which is fifteen sixteenths of 32768; the next item doubles
  // the table.
  for (uint32_t i = 0; i < 30719; i++) hash_table_add(&t, &items[i]);
  EXPECT_EQ(t.slot_count, 32768u);
  EXPECT_EQ(t.growth_count, 0);
  hash_table_add(&t, &items[30719]);
  EXPECT_EQ(t.slot_count, 65536u);
  EXPECT_EQ(t.grow_limit, 61440u);
  EXPECT_EQ(t.growth_count, 1);
  for (uint32_t i = 0; i < 30720; i++) ASSERT_EQ(hash_table_lookup(&t, &items[i]), &items[i]);
}

TEST_F(table, place_replaces_an_equal_key) {
  init(16);
  item first{5}, second{5};
  hash_table_add(&t, &first);
  // The displaced item comes back, and the count stays at 1 because the slot was already occupied.
  EXPECT_EQ(hash_table_add(&t, &second), &first);
  EXPECT_EQ(t.live_count, 1u);
  EXPECT_EQ(hash_table_lookup(&t, &first), &second);
}

TEST_F(table, removal_leaves_a_marker_that_probes_pass_and_reuse) {
  // Every key starts at the same slot, so all share one probe path.
  init(16, constant_hash, one_hash);
  item a{1}, b{2}, c{3}, d{4};
  // The request for 16 gives 32 slots, so a takes slot 7 and b, one step on, slot 8.
  hash_table_add(&t, &a);
  hash_table_add(&t, &b);
  void **slot_a = hash_table_probe(&t, &a);
  EXPECT_EQ(hash_table_remove(&t, &a), &a);
  EXPECT_EQ(*slot_a, removed_marker);
  EXPECT_EQ(t.live_count, 1u);
  EXPECT_EQ(hash_table_lookup(&t, &b), &b);  // found beyond the marker
  // The probe passes the marker in slot 7 and b in slot 8, meets null in slot 9, and only then
  // falls back to the marker.
  EXPECT_EQ(hash_table_probe(&t, &c), slot_a);  // a new key reuses it
  hash_table_add(&t, &c);
  EXPECT_EQ(*slot_a, &c);

  // Removing an absent key: nothing changes but the statistics.
  uint32_t lookups = t.lookup_count, collisions = t.collision_count;
  EXPECT_EQ(hash_table_remove(&t, &d), nullptr);
  EXPECT_EQ(t.live_count, 2u);
  EXPECT_EQ(t.lookup_count, lookups + 1);
  EXPECT_EQ(t.collision_count, collisions + 2);  // met c and b
}

TEST_F(table, probes_end_however_many_markers_accumulate) {
  init(16, constant_hash, one_hash);
  // Remove-and-add cycles with fresh keys leave markers behind on one path.
  for (uint32_t i = 0; i < 5000; i++) {
    // Each fresh key takes over the marker left in slot 7 by the removal before it, so the markers
    // do not pile up.
    hash_table_add(&t, &items[i]);
    EXPECT_EQ(hash_table_remove(&t, &items[i]), &items[i]);
  }
  EXPECT_EQ(t.live_count, 0u);
  EXPECT_EQ(hash_table_lookup(&t, &items[6000]), nullptr);
  EXPECT_LE(t.slot_count, 32u) << "markers alone should not grow the table";

  // A table handed nothing but markers by in-place re-keying still answers.
  hash_table full;
  hash_table_init(&full, 16, constant_hash, one_hash, compare_items);
  // With no null slot left, a probe can end only by its count of visits, after all 32 slots, and
  // then returns the first marker.
  for (uint32_t i = 0; i < full.slot_count; i++) hash_table_mark_removed(&full, &full.slots[i]);
  EXPECT_EQ(hash_table_lookup(&full, &items[1]), nullptr);
  void **slot = hash_table_probe(&full, &items[1]);
  EXPECT_EQ(*slot, removed_marker);
  // No items and 32 markers against a limit of 30: the table is rebuilt at its own size, which
  // drops the markers.
  hash_table_settle(&full);
  EXPECT_EQ(full.marker_count, 0u);
  hash_table_destroy(&full, false);
}

TEST_F(table, to_array_lists_items_and_sorts_them) {
  init(16);
  // Even an empty table yields an allocated array, holding just the closing null, which the caller
  // frees.
  void **empty = hash_table_to_array(&t, nullptr, nullptr);
  EXPECT_EQ(empty[0], nullptr);
  free(empty);
  item keys[] = {{9}, {3}, {27}, {1}};
  for (auto &k : keys) hash_table_add(&t, &k);
  // qsort passes the addresses of array elements, so one more dereference is needed to reach the
  // items.
  auto by_key = [](const void *a, const void *b) {
    return compare_items(*static_cast<void *const *>(a), *static_cast<void *const *>(b));
  };
  void **sorted = hash_table_to_array(&t, nullptr, by_key);
  std::vector<uint32_t> got;
  for (void **p = sorted; *p; p++) got.push_back(static_cast<item *>(*p)->key);
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 3, 9, 27}));
  free(sorted);
}

TEST_F(table, statistics_line) {
  init(16384);
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  hash_table_report(&t, f);
  // The stream must be closed, or flushed, before text and size can be read; the buffer is then
  // the test's to free.
  fclose(f);
  EXPECT_STREQ(text, "Load=0/32768=0%, Rehash=0, Collisions=0/0=0%");
  free(text);

  for (uint32_t i = 0; i < 8192; i++) hash_table_add(&t, &items[i]);
  f = open_memstream(&text, &size);
  hash_table_report(&t, f);
  fclose(f);
  // Only the load is compared, 8192 of 32768 slots being 25%; the growth and collision figures lie
  // beyond these 26 characters.
  EXPECT_EQ(std::string(text).substr(0, 26), "Load=8192/32768=25%, Rehas");
  free(text);
}

TEST(ptr_vector, grows_by_doubling_and_trims) {
  ptr_vector *v = ptr_vector_new(32);
  int x[40];
  // The 33rd push finds all 32 places taken and doubles the capacity to 64, which the trim then
  // cuts to the 33 in use.
  for (int i = 0; i < 33; i++) EXPECT_EQ(ptr_vector_push(v, &x[i]), &x[i]);
  EXPECT_EQ(v->capacity, 64u);
  EXPECT_EQ(v->count, 33u);
  ptr_vector_trim(v);
  EXPECT_EQ(v->capacity, 33u);
  for (int i = 0; i < 33; i++) EXPECT_EQ(v->items[i], &x[i]);
  ptr_vector_free(v);

  // A trimmed empty vector can still be pushed to.
  v = ptr_vector_new(32);
  ptr_vector_trim(v);
  EXPECT_EQ(v->capacity, 0u);
  // Doubling a capacity of 0 would leave it at 0, so this push covers growth from nothing.
  ptr_vector_push(v, &x[0]);
  EXPECT_EQ(v->count, 1u);
  ptr_vector_free(v);
}

}  // namespace
