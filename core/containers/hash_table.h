// Open-addressing table of item pointers with double hashing.  Sizes are
// powers of two and every probe step is odd, so a probe can reach every slot
// without a prime-sized table.  The table never owns its items.
#pragma once
#include <cstdint>
#include <cstdio>

using hash_fn = uint32_t (*)(const void *item);
using compare_fn = int (*)(const void *key, const void *stored);
using item_fn = void (*)(void *item);
using qsort_fn = int (*)(const void *, const void *);

// The value of a slot whose item was removed: a word that holds its own
// address, so it can never be an item.
extern void *const removed_marker;

struct hash_table {
  void **slots;
  uint32_t slot_count;       // a power of two
  uint32_t grow_limit;       // live_count reaching it after a placement grows
  uint32_t live_count;       // items stored
  uint32_t collision_count;  // probe steps that met another item
  uint32_t lookup_count;     // probes started
  int32_t growth_count;      // doublings so far
  hash_fn primary_hash;
  hash_fn step_hash;
  compare_fn item_compare;
  // Slots holding removed_marker.  They count toward the load: otherwise a
  // run of removals could leave no empty slot, and a probe for an absent key
  // would have nowhere to stop.
  uint32_t marker_count;
};

inline bool slot_vacant(void *const *slot) {
  return *slot == nullptr || *slot == removed_marker;
}

uint32_t power_of_two_above(uint32_t value);

void hash_table_init(hash_table *t, uint32_t size, hash_fn primary,
                     hash_fn step, compare_fn compare);
void **hash_table_probe(hash_table *t, const void *key);
void *hash_table_lookup(hash_table *t, const void *key);
void *hash_table_place(hash_table *t, void *item, void **slot);
void *hash_table_add(hash_table *t, void *item);
void hash_table_add_all(hash_table *t, void *first, uint32_t count,
                        size_t distance);
void *hash_table_remove_at(hash_table *t, void **slot);
void *hash_table_remove(hash_table *t, const void *key);
void hash_table_each(hash_table *t, item_fn fn);
void **hash_table_to_array(hash_table *t, void **array, qsort_fn compare);
void hash_table_release_items(hash_table *t);
void hash_table_clear(hash_table *t);
void hash_table_destroy(hash_table *t, bool free_items);
void hash_table_grow(hash_table *t);
void hash_table_report(const hash_table *t, FILE *stream);

// For code that re-keys items in place by walking `slots`: turn an item's
// slot into a marker, and store an item into a slot that a probe returned,
// without touching live_count.  After such a walk, hash_table_settle restores
// the load invariant (it may rebuild the table, so slot pointers go stale).
void hash_table_mark_removed(hash_table *t, void **slot);
void hash_table_store(hash_table *t, void **slot, void *item);
void hash_table_settle(hash_table *t);
