/* An addition macro and a string pointer; the outer parentheses make BRACED(1, 2) * 3 give 9, not
   7. */
#define BRACED(a, b) ((a) + (b))
const char *brace_str = "x.y";
