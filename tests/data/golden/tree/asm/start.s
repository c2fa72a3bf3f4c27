; leading comment
loop: dec ecx ; trailing
  jnz loop
#include "" empty operand runs on
"next quote
#include
multi
<line.inc> after
#include "two
lines.inc" rest
