#include "macros.inc"
	.globl _start
_start:
	mov $1, %eax    ; semicolon is no comment here
	movl __x, %ebx
	jmp L1
L1:	ret 123h
#if DEBUG
	nop
#endif
