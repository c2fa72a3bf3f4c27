#include <crlf.h>
#define CR_LF 1
  int x;
#if CR
#endif gone
"word"
// comment
"cr
#include "after_cr.h"
