/* A linked node that holds an int, with one function that returns a list pointer and another that
   takes an int, not a list. */
struct list { struct list *next; int value; };
struct list *list_new(void);
int list_count(int n);
