#include "boot.inc" trailing words
#include <angle.inc>
#define STACK 0x7c00
#if defined(X86)
#elif OTHER skipped
#ifdef Y
#endif endif_words
#pragma skipped too
  # not a directive
#define
#
_start:
	mov $STACK, %esp    ; semicolon comment words
	call _main
	__double_under
	_1 _ x _
	lea foo$bar, %eax
	$dollar_name
	movl 123h, 1e10
	// slashes are not comments here
	/* block
	   comment */ after_block
@ at_sign_words # hash mid line
end