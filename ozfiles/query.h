// Patterns and matching of the query program.
#pragma once
#include "core/names/names.h"

// The patterns to try for the pattern arguments ARGS[0..COUNT): each one,
// followed by its "*/" companion when it has one; ended by null.  With no
// arguments, the single pattern "*".
char **build_patterns(char *const *args, int count);

// The members of the null-terminated MEMBERS whose names relative to START
// match one of PATTERNS, in member order; ended by null; the caller frees it.
name_node **match_members(name_node *const *members, char *const *patterns,
                          const name_node *start);
