/* A map looked up by string key, opaque here: callers hold a pointer and cannot reach its fields. */
struct map;
struct map *map_new(void);
void *map_get(const struct map *m, const char *key);
