/*
 * Keeps item pointers in a slot array which lookups, additions and removals by key reach through
 * hash_table_probe: it yields the slot of an equal item, or the vacant slot where one belongs.
 * Adding passes that slot to hash_table_place, which updates the counts and then grows or settles
 * the table; removing leaves a marker there. After a placement, items and markers together stay
 * below grow_limit, so a null slot remains to end a probe. A placement may rebuild the array,
 * which makes earlier slot pointers stale.
 */
#include "core/containers/hash_table.h"

#include <cstdlib>

#include "core/support/alloc.h"
#include "core/support/error.h"

static void *marker_word = &marker_word;
void *const removed_marker = &marker_word;

// Doubles once for each bit of VALUE, so the result is strictly greater: 0 gives 1, 3 gives 4,
// 16384 gives 32768.
uint32_t power_of_two_above(uint32_t value) {
  uint32_t result = 1;
  for (; value != 0; value >>= 1) result <<= 1;
  return result;
}

static void **allocate_slots(uint32_t count) {
  void **slots = static_cast<void **>(calloc(count, sizeof(void *)));
  if (slots == nullptr)
    fatal_error(0, "can't allocate %ld bytes for hash table: memory exhausted",
                4L * static_cast<long>(count));
  return slots;
}

void hash_table_init(hash_table *t, uint32_t size, hash_fn primary,
                     hash_fn step, compare_fn compare) {
  uint32_t count = power_of_two_above(size);
  // A large table may start with fewer slots than SIZE: 300000 rounds up to 524288 and is halved
  // to 262144.
  if (count > 131072) count >>= 1;
  t->slot_count = count;
  t->slots = allocate_slots(count);
  // Fifteen sixteenths, rounded down: 32 slots give 30, and a single slot gives 0, so its first
  // placement already grows it.
  t->grow_limit = (count * 16 - count) >> 4;
  t->live_count = t->collision_count = t->lookup_count = 0;
  t->growth_count = 0;
  t->marker_count = 0;
  t->primary_hash = primary;
  t->step_hash = step;
  t->item_compare = compare;
}

void **hash_table_probe(hash_table *t, const void *key) {
  uint32_t position = t->primary_hash(key);
  uint32_t step = 0;
  void **first_marker = nullptr;
  t->lookup_count++;
  // An odd step over a power-of-two table visits every slot once per
  // slot_count steps; stopping there bounds the probe however many markers
  // the table holds.  The load invariant guarantees a vacant slot exists.
  for (uint32_t visited = 0; visited < t->slot_count; visited++) {
    void **slot = &t->slots[position & (t->slot_count - 1)];
    void *item = *slot;
    if (item == nullptr) return first_marker ? first_marker : slot;
    if (item == removed_marker) {
      // The earliest marker is where an absent key would go, but the walk continues because an
      // equal item may lie beyond it.
      if (first_marker == nullptr) first_marker = slot;
    } else if (item == key || t->item_compare(key, item) == 0) {
      return slot;
    } else {
      t->collision_count++;
    }
    // Hashed only when the first slot did not settle the search; the set low bit also keeps the
    // step from being 0 again.
    if (step == 0) step = t->step_hash(key) | 1;
    position += step;
  }
  if (first_marker != nullptr) return first_marker;
  // Only a table whose every slot holds an item gets here, which the load
  // limit rules out; refuse rather than overwrite an item.
  abort();
}

void *hash_table_lookup(hash_table *t, const void *key) {
  void **slot = hash_table_probe(t, key);
  return slot_vacant(slot) ? nullptr : *slot;
}

// Re-places every item into a fresh array of NEW_COUNT slots; markers vanish.
static void rebuild(hash_table *t, uint32_t new_count) {
  void **old_slots = t->slots;
  uint32_t old_count = t->slot_count;
  t->slots = allocate_slots(new_count);
  t->slot_count = new_count;
  // Rounds up, unlike hash_table_init: 8 slots get a limit of 8, so the placement that fills the
  // last one must grow the table at once.
  t->grow_limit = new_count - new_count / 16;
  t->marker_count = 0;
  for (uint32_t i = 0; i < old_count; i++) {
    void *item = old_slots[i];
    if (item == nullptr || item == removed_marker) continue;
    *hash_table_probe(t, item) = item;
  }
  free(old_slots);
}

void hash_table_grow(hash_table *t) {
  // Doubling 2^31 slots would wrap a 32-bit count to 0.
  if (t->slot_count > UINT32_MAX / 2)
    fatal_error(0, "can't allocate %ld bytes for hash table: memory exhausted",
                8L * static_cast<long>(t->slot_count));
  t->growth_count++;
  rebuild(t, t->slot_count * 2);
}

void hash_table_settle(hash_table *t) {
  // With a limit of 30, 3 items and 27 markers rebuild at the same size, while 15 of each double
  // the table.
  if (t->live_count + t->marker_count < t->grow_limit) return;
  // Mostly markers: the items fit, they just need their paths cleared.
  if (t->live_count < t->grow_limit / 2)
    rebuild(t, t->slot_count);
  else
    hash_table_grow(t);
}

// SLOT must come from a probe for ITEM with no change to the table since. Returns ITEM if its key
// was new, otherwise the equal item it displaced, which the caller still has to dispose of.
void *hash_table_place(hash_table *t, void *item, void **slot) {
  void *result = item;
  if (*slot == nullptr) {
    t->live_count++;
  } else if (*slot == removed_marker) {
    t->live_count++;
    t->marker_count--;
  } else {
    result = *slot;
  }
  *slot = item;
  if (t->live_count >= t->grow_limit)
    hash_table_grow(t);
  else
    hash_table_settle(t);
  return result;
}

void *hash_table_add(hash_table *t, void *item) {
  return hash_table_place(t, item, hash_table_probe(t, item));
}

// Stores pointers into the caller's array, DISTANCE bytes apart, so the array must outlive its use
// here; of equal keys the last one stays.
void hash_table_add_all(hash_table *t, void *first, uint32_t count,
                        size_t distance) {
  char *p = static_cast<char *>(first);
  for (uint32_t i = 0; i < count; i++, p += distance) hash_table_add(t, p);
}

// A null here would cut off items placed further along the same probe path, hence the marker.
// Nothing is rebuilt, so other slot pointers stay valid.
void *hash_table_remove_at(hash_table *t, void **slot) {
  if (slot_vacant(slot)) return nullptr;
  void *item = *slot;
  *slot = removed_marker;
  t->live_count--;
  t->marker_count++;
  return item;
}

void *hash_table_remove(hash_table *t, const void *key) {
  return hash_table_remove_at(t, hash_table_probe(t, key));
}

void hash_table_mark_removed(hash_table *t, void **slot) {
  if (*slot != removed_marker) t->marker_count++;
  *slot = removed_marker;
}

void hash_table_store(hash_table *t, void **slot, void *item) {
  if (*slot == removed_marker) t->marker_count--;
  *slot = item;
}

// FN may remove the item it is given, but must not add any: growth would move items in the middle
// of the walk.
void hash_table_each(hash_table *t, item_fn fn) {
  for (uint32_t i = 0; i < t->slot_count; i++)
    if (!slot_vacant(&t->slots[i])) fn(t->slots[i]);
}

// A caller's ARRAY needs room for live_count + 1 pointers; a null one is allocated here, for the
// caller to free. COMPARE receives pointers to the array's elements, not the items.
void **hash_table_to_array(hash_table *t, void **array, qsort_fn compare) {
  if (array == nullptr)
    array = static_cast<void **>(alloc_or_exit(
        checked_size(static_cast<size_t>(t->live_count) + 1, sizeof(void *))));
  size_t n = 0;
  for (uint32_t i = 0; i < t->slot_count; i++)
    if (!slot_vacant(&t->slots[i])) array[n++] = t->slots[i];
  array[n] = nullptr;
  if (compare != nullptr && n > 1) qsort(array, n, sizeof(void *), compare);
  return array;
}

// Items must have come from malloc or its kin. The slot array and its size are kept, and so are
// the statistics.
void hash_table_release_items(hash_table *t) {
  for (uint32_t i = 0; i < t->slot_count; i++) {
    if (!slot_vacant(&t->slots[i])) free(t->slots[i]);
    t->slots[i] = nullptr;
  }
  t->live_count = 0;
  t->marker_count = 0;
}

// Drops the items without freeing them, and resets the statistics as well.
void hash_table_clear(hash_table *t) {
  for (uint32_t i = 0; i < t->slot_count; i++) t->slots[i] = nullptr;
  t->live_count = t->collision_count = t->lookup_count = 0;
  t->growth_count = 0;
  t->marker_count = 0;
}

void hash_table_destroy(hash_table *t, bool free_items) {
  if (free_items) hash_table_release_items(t);
  free(t->slots);
  t->slots = nullptr;
  t->live_count = 0;
  t->grow_limit = 0;
  t->marker_count = 0;
}

void hash_table_report(const hash_table *t, FILE *stream) {
  fprintf(stream, "Load=%ld/%ld=%.0f%%, ", static_cast<long>(t->live_count),
          static_cast<long>(t->slot_count),
          100.0 * t->live_count / t->slot_count);
  fprintf(stream, "Rehash=%d, ", t->growth_count);
  fprintf(stream, "Collisions=%ld/%ld=%.0f%%",
          static_cast<long>(t->collision_count),
          static_cast<long>(t->lookup_count),
          t->lookup_count == 0
              ? 0.0
              : 100.0 * t->collision_count / t->lookup_count);
}
