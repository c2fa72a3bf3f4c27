label:
	mov	ax, 1	; note
#include "crlf.inc"
