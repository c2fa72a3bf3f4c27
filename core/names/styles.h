// The three styles in which ozfiles and ozwhere print a list of names, and
// the relative names they print.
#pragma once
#include <cstddef>
#include <cstring>

#include "core/containers/flat_table.h"
#include "core/names/names.h"

enum separator_style { style_unset = 1, style_braces = 2, style_space = 3, style_newline = 4,
                       // Each name followed by a NUL, for xargs -0: no grouping, no
                       // final newline, and no name can be mistaken for two.
                       style_null = 5,
                       // One JSON object per line (see sink.h); no -S word names it.
                       style_json = 6 };

separator_style parse_separator_style(const char *text);

// The style a run prints in, once its options are read: STYLE as -S left
// it, NULL_ENDS for -0, JSON for --json.  --json and -0 each win over -S,
// whatever the order; without any, braces on a terminal and newline
// elsewhere.  --json with -0 is refused through usage_error: a NUL would
// end no line of JSON, and letting the later one win would hide a slip.
separator_style output_style(separator_style style, bool null_ends, bool json);

// A name to print.  Database names stay out of the tree unless they must
// go in (see name_table): NODE is then null, and no interned node can be
// this name, the start directory's chain least of all.
struct listed_name {
  const name_node *dir;   // the directory that holds it; a root's is itself
  const char *leaf;       // its own component
  const name_node *node;  // its node, or null
};

inline listed_name listed(const name_node *n) { return {n->parent, n->name, n}; }

// The text of a name relative to the start directory, as relative_name
// gives it, in two pieces: HEAD, the part that every plain name of one
// directory shares, and TAIL.  Either may be empty.
struct name_text {
  const char *head;
  size_t head_length;
  const char *tail;
  size_t tail_length;
};

// Makes name_texts; each directory's part is made once and kept (within a
// bound on the memory kept: the parts of a deep tree could outgrow any).
struct name_texts {
  explicit name_texts(const name_node *start);
  ~name_texts();
  name_texts(const name_texts &) = delete;
  name_texts &operator=(const name_texts &) = delete;

  // Valid until the next call.
  name_text text(const listed_name &name);
  // The text of directory DIR relative to the start directory.
  const char *dir_text(const name_node *dir);

  const name_node *start;

 private:
  // A directory whose part is kept, and where in PARTS.
  struct kept_part {
    const name_node *dir;  // null: empty
    size_t offset;
    size_t length;
  };
  static size_t dir_hash(const name_node *dir);
  const char *dir_part(const name_node *dir, size_t *length);
  const name_node *stand_in(const name_node *dir, const char *leaf, size_t length);
  bool on_start_chain(const name_node *n) const;

  name_buffer work;
  // By directory; no slots until the first.
  flat_table<pointer_key_policy<kept_part, &kept_part::dir, &dir_hash>> kept;
  text_buffer parts;      // the kept parts, back to back
  const name_node *last_dir = nullptr;
  text_buffer last_part;  // LAST_DIR's, kept or not
  name_node *fake = nullptr;  // a node record that no table holds
  size_t fake_room = 0;
};

// Writes the COUNT names of LIST to standard output through the sink of
// STYLE, relative to the start directory (the one the program started in)
// of TEXTS.
void print_names(const listed_name *list, size_t count, separator_style style,
                 name_texts *texts);
// The same for the null-terminated LIST of nodes, relative to START.
void print_names(name_node *const *list, separator_style style,
                 const name_node *start);

const char *name_stem(const char *component);
// Inline: the braces style asks it twice for every name it prints.
inline const char *name_suffix(const char *component) {
  const char *dot = strrchr(component, '.');
  return dot ? dot : component + strlen(component);
}
bool same_group(const name_node *a, const name_node *b);
