// The map that tests/data/index-tree is indexed with: every language bound,
// entries with options of their own beside entries that take the -l
// defaults, a language that hides its files, and no "**" line, so that a
// file no pattern names stays out.
#pragma once

inline constexpr char index_tree_map[] =
    "*.c     C\n"
    "*.h     C\n"
    "*.cc    C++\n"
    "*.hh    C++   --strip-underscore\n"
    "*.s     asm\n"
    "*.S     asm   --comment=@\n"
    "README  text  --include=-\n"
    "*.txt   text\n"
    "*.md    text\n"
    "*.bin   none\n";
