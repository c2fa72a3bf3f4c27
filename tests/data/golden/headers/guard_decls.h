/* A made-up library's header: the words of comments are no tokens.  */
#ifndef _OZ_GUARD_DECLS_H
#define _OZ_GUARD_DECLS_H 1

#include <features.h>

#define __need_size_t
#include <stddef.h>

__BEGIN_DECLS

/* A block that is freed when the caller returns.  */
extern void *oz_stack_alloc (size_t __size) __THROW;

#ifdef __GNUC__
# define oz_stack_alloc(size) __builtin_alloca (size)
#endif /* GCC.  */

__END_DECLS

#endif /* guard_decls.h */
