/*
 * Declares a packed key and name record, a lookup over such records and a swap macro, with C
 * linkage under C++.
 */
#pragma once
#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long long oz_u64;
/* With 4-byte ints and 8-byte pointers, packing puts name at offset 4, and the alignment rounds
   the 12 bytes up to 16. */
typedef struct oz_pair {
  int key;
  const char *name;
} __attribute__((__packed__, __aligned__(8))) oz_pair_t;

enum oz_kind { OZ_KIND_NONE = 0, OZ_KIND_FILE = 'f', OZ_KIND_DIR = '\x64' };

[[deprecated("use oz_find2")]] int oz_find(const oz_pair_t *p, oz_u64 n)
    __attribute__((__nonnull__(1)));

/* The loop makes the swap one statement, usable under a bare if; each argument is evaluated twice. */
#define OZ_SWAP(a, b) \
  do { oz_u64 t_ = (a); (a) = (b); (b) = t_; } while (0)

static const char oz_banner[] = "ozkit" "-" "headers";

#ifdef __cplusplus
}
#endif
