/*
 * Exercises the arena as a stack of objects: allocation moves forward, and releasing an address
 * gives back that object and what came after it. The fixture begins an arena before each test and
 * releases it whole afterwards with a null address. The tests go from single allocations to runs
 * over many chunks, then to an object grown in place.
 */
#include "core/support/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct arenas : ::testing::Test {
  arena a{};
  void SetUp() override { arena_begin(&a); }
  void TearDown() override { arena_release(&a, nullptr); }
};

TEST_F(arenas, objects_are_aligned_and_kept_apart) {
  std::vector<char *> objects;
  for (size_t n : {1, 3, 9, 0, 17, 100}) {
    auto *p = static_cast<char *>(arena_alloc(&a, n));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % arena_default_alignment, 0u) << n;
    memset(p, 'x', n);
    objects.push_back(p);
  }
  // Equality is allowed because the object of 0 bytes may share its address with the 17-byte one
  // after it.
  for (size_t i = 1; i < objects.size(); i++) EXPECT_GE(objects[i], objects[i - 1]);
}

TEST_F(arenas, releasing_an_object_releases_everything_after_it) {
  char *first = static_cast<char *>(arena_alloc(&a, 16));
  strcpy(first, "kept");
  char *second = static_cast<char *>(arena_alloc(&a, 16));
  arena_alloc(&a, 16);
  arena_release(&a, second);
  EXPECT_EQ(arena_object_base(&a), second);
  EXPECT_EQ(arena_object_size(&a), 0u);
  // The next object takes the released place.
  EXPECT_EQ(arena_alloc(&a, 8), second);
  EXPECT_STREQ(first, "kept");
}

TEST_F(arenas, releasing_across_chunks_frees_the_later_ones) {
  char *mark = static_cast<char *>(arena_alloc(&a, 8));
  // Far more than one chunk, in many objects and in one huge one.
  for (int i = 0; i < 2000; i++) memset(arena_alloc(&a, 100), i & 0xFF, 100);
  char *huge = static_cast<char *>(arena_alloc(&a, 100000));
  memset(huge, 'h', 100000);
  EXPECT_TRUE(arena_contains(&a, huge + 99999));
  arena_release(&a, mark);
  // The address is only compared here, never read: its chunk may be gone.
  EXPECT_FALSE(arena_contains(&a, huge));
  EXPECT_TRUE(arena_contains(&a, mark));
  EXPECT_EQ(arena_alloc(&a, 8), mark);
}

TEST_F(arenas, a_growing_object_moves_whole_when_the_chunk_is_full) {
  std::string expected;
  for (int i = 0; i < 10000; i++) {
    char c = static_cast<char>('a' + i % 26);
    arena_grow_byte(&a, c);
    expected += c;
  }
  // Continues the object that the single bytes began, so its size becomes 10001.
  arena_grow(&a, "!", 1);
  expected += '!';
  EXPECT_EQ(arena_object_size(&a), expected.size());
  auto *p = static_cast<char *>(arena_finish(&a));
  EXPECT_EQ(std::string(p, expected.size()), expected);

  // Reserving room up front lets bytes go in without a check each.
  arena_blank(&a, 4);
  arena_make_room(&a, 5000);
  EXPECT_GE(arena_room(&a), 5000u);
  // Taken after the room is made, since that may move the object; the 5000 fast bytes must then
  // leave it in place, 4 + 5000 = 5004 in all.
  char *base = arena_object_base(&a);
  for (int i = 0; i < 5000; i++) arena_grow_byte_fast(&a, 'z');
  EXPECT_EQ(arena_object_base(&a), base);
  EXPECT_EQ(arena_object_size(&a), 5004u);
  arena_release(&a, base);  // an unfinished object can be given back too
  EXPECT_EQ(arena_object_size(&a), 0u);
}

TEST_F(arenas, chunk_size_and_alignment_can_be_chosen) {
  arena small;
  arena_begin(&small, 64, 16);
  // Aligned to 16, a hundred objects span over 1500 bytes, far more than one chunk of 64.
  for (int i = 0; i < 100; i++) {
    auto *p = arena_alloc(&small, 5);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  }
  arena_release(&small, nullptr);
  // An emptied arena starts over on the next object.
  EXPECT_NE(arena_alloc(&small, 10), nullptr);
  // The fixture releases only its own arena, so this one is released here.
  arena_release(&small, nullptr);
}

}  // namespace
