#include "multi
line.inc"
@ this whole line is a comment_word
	.section .text
_boot:	mov r0, #0x1F   @ trailing comment dropped
	b _boot
#define BOOT_MAGIC 0xB007
