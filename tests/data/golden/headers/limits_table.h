#ifndef _OZ_LIMITS_TABLE_H
#define _OZ_LIMITS_TABLE_H

#define OZ_NAME_MAX     255	/* # chars in a name */
#define OZ_PATH_MAX    4096	/* # chars in a path, with the nul */
#define OZ_LIST_MAX   65536	/* bytes of a list */
#define OZ_MASK  0x7fffffffUL
#define OZ_SCALE 1.5e3f
#define OZ_SHIFT (1 << 12)
#if OZ_NAME_MAX > 0xff
#error "names too long"
#elif defined OZ_SMALL
#undef OZ_LIST_MAX
#else
#pragma message("large lists")
#endif

#endif
