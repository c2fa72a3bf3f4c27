// An open-addressing table whose slots hold the items themselves, for the
// tables of our own beside the index context's hash_table: a probe reads one
// run of neighbouring slots and follows no pointer until a slot's own fields
// say the item may be the one.  Linear probing over a power of two of
// slots, never more than half of them full, so runs stay short.
//
// POLICY says what a slot is and tells its table three things:
//   using slot = ...;                    a plain record; fresh slots are zeroed,
//                                        and a slot of zero bytes must be vacant
//   bool vacant(const slot &) const;     true for a slot that holds no item
//   size_t hash(const slot &) const;     the hash that placed the item (growth
//                                        places every item again by it)
// and, when the table must not grow past a size, a static max_slots and a
// static too_large() that ends the program with the caller's message.  The
// policy is an object of the table: a table emptied by a new round number
// keeps that number in it, and vacant() compares a slot's round with it.
//
// Items are never removed one by one; clear() or a new round empties all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/support/alloc.h"

template <typename Policy>
struct flat_table {
  using slot = typename Policy::slot;

  slot *slots = nullptr;
  size_t mask = 0;   // slots less one; 0 also while there are none
  size_t count = 0;  // items held
  [[no_unique_address]] Policy policy;

  flat_table() = default;
  flat_table(const flat_table &) = delete;
  flat_table &operator=(const flat_table &) = delete;
  // Moved, for a state record that is put back to the start by assigning
  // a fresh one to it: the slots go along.
  flat_table(flat_table &&o) noexcept
      : slots(o.slots), mask(o.mask), count(o.count), policy(o.policy) {
    o.slots = nullptr;
    o.mask = o.count = 0;
  }
  flat_table &operator=(flat_table &&o) noexcept {
    if (this != &o) {
      free(slots);
      slots = o.slots;
      mask = o.mask;
      count = o.count;
      policy = o.policy;
      o.slots = nullptr;
      o.mask = o.count = 0;
    }
    return *this;
  }
  ~flat_table() { free(slots); }

  size_t size() const { return slots != nullptr ? mask + 1 : 0; }

  // Gives back the slots and starts over with SIZE (a power of two) of them.
  void reset(size_t size) {
    free(slots);
    slots = fresh(size);
    mask = size - 1;
    count = 0;
  }
  // Gives back the slots; reset makes the table usable again.
  void release() {
    free(slots);
    slots = nullptr;
    mask = 0;
    count = 0;
  }
  // Forgets the count once the policy has made every slot vacant (a new
  // round), without touching them.
  void vacated() { count = 0; }
  // Empties every slot, keeping them.
  void clear() {
    if (slots != nullptr) memset(static_cast<void *>(slots), 0, (mask + 1) * sizeof(slot));
    count = 0;
  }

  // The first slot of HASH's run, for a prefetch.
  const slot *home(size_t hash) const { return &slots[hash & mask]; }

  // The slot of the item for which SAME (called on occupied slots of the
  // run, most often only those whose stored hash matches) is true, or the
  // vacant slot where that item belongs.  The table must have slots.
  template <typename Same>
  slot *find(size_t hash, Same same) {
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      slot &s = slots[i];
      if (policy.vacant(s) || same(s)) return &s;
    }
  }
  template <typename Same>
  const slot *find(size_t hash, Same same) const {
    return const_cast<flat_table *>(this)->find(hash, same);
  }

  // The vacant slot at the end of HASH's run, for an item known to be absent.
  slot *vacancy(size_t hash) {
    return find(hash, [](const slot &) { return false; });
  }

  // Stores ITEM into AT, a vacant slot that find returned with no change
  // since; then doubles the table once it is more than half full, after
  // which slot pointers are stale.
  void fill(slot *at, const slot &item) {
    *at = item;
    if (++count * 2 > mask + 1) grow();
  }

 private:
  static slot *fresh(size_t size) {
    auto *s = static_cast<slot *>(alloc_or_exit(checked_size(size, sizeof(slot))));
    memset(static_cast<void *>(s), 0, size * sizeof(slot));
    return s;
  }

  void grow() {
    size_t old_size = mask + 1;
    size_t size = checked_size(old_size, 2);
    if constexpr (requires { Policy::max_slots; })
      if (size > Policy::max_slots) Policy::too_large();
    slot *old = slots;
    slots = fresh(size);
    mask = size - 1;
    for (size_t i = 0; i < old_size; i++) {
      if (policy.vacant(old[i])) continue;
      size_t at = policy.hash(old[i]) & mask;
      while (!policy.vacant(slots[at])) at = (at + 1) & mask;
      slots[at] = old[i];
    }
    free(old);
  }
};

// The common slot: an item's number in an array beside the table, with its
// hash, so that a probe which misses reads no item.
struct numbered_slot {
  uint32_t hash;
  uint32_t number;  // one more than the item's place; 0 for a vacant slot
};
struct numbered_policy {
  using slot = numbered_slot;
  bool vacant(const numbered_slot &s) const { return s.number == 0; }
  size_t hash(const numbered_slot &s) const { return s.hash; }
};

// Slots that hold their key in the pointer member KEY (null in a vacant
// slot), placed by HASH of that pointer.
template <typename Slot, auto Key, auto Hash>
struct pointer_key_policy {
  using slot = Slot;
  bool vacant(const Slot &s) const { return s.*Key == nullptr; }
  size_t hash(const Slot &s) const { return Hash(s.*Key); }
};

// Slots emptied all at once by a new round: a slot holds an item while its
// member ROUND is the policy's round, and keeps its HASH.  Zeroed slots are
// vacant while the round is not 0.
template <typename Slot>
struct round_policy {
  using slot = Slot;
  uint32_t round = 0;
  bool vacant(const Slot &s) const { return s.round != round; }
  size_t hash(const Slot &s) const { return s.hash; }
};
