/* A growing list of pointers: list_push adds one at the end. */
struct list {
  void **items;
  int count, room;
};
void list_push(struct list *l, void *item);
void list_push_all(struct list *l, const struct list *from);
