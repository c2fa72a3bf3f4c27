/* A binary tree node; it stores a pointer to its key, not the characters, so the text must outlive
   the node's use of it. */
struct tree {
  struct tree *left, *right;
  const char *key;
};
