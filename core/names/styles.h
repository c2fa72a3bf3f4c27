// The three styles in which ozfiles and ozwhere print a list of names.
#pragma once
#include "core/names/names.h"

enum separator_style { style_unset = 1, style_braces = 2, style_space = 3, style_newline = 4 };

separator_style parse_separator_style(const char *text);

// Writes the null-terminated LIST to standard output, each name relative to
// START (the directory the program started in).
void print_names(name_node *const *list, separator_style style,
                 const name_node *start);

const char *name_stem(const char *component);
const char *name_suffix(const char *component);
bool same_group(const name_node *a, const name_node *b);
