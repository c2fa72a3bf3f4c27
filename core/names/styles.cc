#include "core/names/styles.h"

#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "core/names/sink.h"
#include "core/support/alloc.h"
#include "core/support/buffer.h"
#include "core/support/error.h"

separator_style parse_separator_style(const char *text) {
  static const struct {
    const char *word;
    separator_style style;
  } words[] = {{"braces", style_braces}, {"space", style_space}, {"newline", style_newline}};
  // A style may be abbreviated to any beginning of its word, even none.
  for (const auto &w : words)
    if (strncmp(w.word, text, strlen(text)) == 0) return w.style;
  report_error(0, 0, "invalid `--separator' style: `%s'", text);
  usage_error();
}

separator_style output_style(separator_style style, bool null_ends, bool json) {
  if (json && null_ends) {
    report_error(0, 0, "--json and -0 cannot be combined");
    usage_error();
  }
  if (json) return style_json;
  if (null_ends) return style_null;
  if (style != style_unset) return style;
  return isatty(STDOUT_FILENO) ? style_braces : style_newline;
}

const char *name_stem(const char *component) {
  static text_buffer stem;
  const char *dot = strrchr(component, '.');
  size_t n = dot ? static_cast<size_t>(dot - component) : strlen(component);
  stem.clear();
  stem.append(component, n);
  return stem.data;
}

bool same_group(const name_node *a, const name_node *b) {
  return a->parent == b->parent &&
         strcmp(name_suffix(a->name), name_suffix(b->name)) == 0;
}

// ---- Relative names ---------------------------------------------------------

// A directory's part is kept only while it is short and the parts kept are
// few: in a tree a million levels deep every part would be long, and
// keeping them all would need memory of the square of the depth.  Others
// are made again when asked for; the last one is always at hand.
#ifdef OZKIT_SMALL_SIZES
constexpr size_t kept_part_max = 16;
constexpr size_t kept_parts_bytes = 256;
constexpr size_t first_slots = 4;
#else
constexpr size_t kept_part_max = 4096;
constexpr size_t kept_parts_bytes = size_t{32} << 20;
// Small: a lookup that prints a few names should not clear pages of slots.
constexpr size_t first_slots = 32;
#endif

size_t name_texts::dir_hash(const name_node *dir) {
  uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(dir)) >> 3;
  v *= 0x9E3779B97F4A7C15u;
  return static_cast<size_t>(v >> 32);
}

name_texts::name_texts(const name_node *start_dir) : start(start_dir) { parts.clear(); }

name_texts::~name_texts() {
  free(fake);
}

// A child of DIR named LEAF that no table holds.  relative_name looks at a
// node's text, its parent chain and the start directory's, never at a
// table, so the child gives the text that an interned node of that name
// would give, as long as that node would not be on the start directory's
// chain, which a name without a node of its own cannot be.
const name_node *name_texts::stand_in(const name_node *dir, const char *leaf, size_t length) {
  size_t need = node_record_size(length);
  if (need > fake_room) {
    free(fake);
    fake = static_cast<name_node *>(alloc_or_exit(need));
    fake_room = need;
  }
  fake->parent = const_cast<name_node *>(dir);
  fake->flags = 0;
  memcpy(fake->name, leaf, length);
  fake->name[length] = '\0';
  return fake;
}

bool name_texts::on_start_chain(const name_node *n) const {
  for (const name_node *d = start;; d = d->parent) {
    if (d == n) return true;
    if (node_is_root(d)) return false;
  }
}

// Whatever relative_name puts before a plain name (one that is neither
// empty nor holds a separator) of DIR's, for a name not on the start
// directory's chain: it depends on DIR alone, so a stand-in child shows it.
const char *name_texts::dir_part(const name_node *dir, size_t *length) {
  if (dir == last_dir) {
    *length = last_part.length;
    return last_part.data;
  }
  if (kept.slots != nullptr) {
    const kept_part *k = kept.find(dir_hash(dir), [dir](const kept_part &s) { return s.dir == dir; });
    if (k->dir != nullptr) {
      last_dir = dir;
      last_part.clear();
      last_part.append(parts.data + k->offset, k->length);
      *length = last_part.length;
      return last_part.data;
    }
  }
  const char *text = relative_name(&work, stand_in(dir, "x", 1), start);
  size_t n = strlen(text) - 1;
  last_dir = dir;
  last_part.clear();
  last_part.append(text, n);

  if (n <= kept_part_max) {
    if (parts.length + n > kept_parts_bytes) {
      // Start again rather than grow without end.
      parts.clear();
      kept.clear();
    }
    if (kept.slots == nullptr) kept.reset(first_slots);
    // DIR is not held (the probe above missed).
    kept.fill(kept.vacancy(dir_hash(dir)), {dir, parts.length, n});
    parts.append(last_part.data, n);
  }
  *length = n;
  return last_part.data;
}

name_text name_texts::text(const listed_name &name) {
  // The separators of is_separator.
  size_t length = strcspn(name.leaf, "/\\");
  bool plain = name.leaf[length] == '\0' && length != 0;
  if (name.leaf[length] != '\0') length += strlen(name.leaf + length);
  if (plain && name.node != nullptr)
    plain = !node_is_root(name.node) && !on_start_chain(name.node);
  if (!plain) {
    const name_node *n = name.node ? name.node : stand_in(name.dir, name.leaf, length);
    const char *whole = relative_name(&work, n, start);
    // The cached part lives in LAST_PART, not in WORK: it stays good.
    return {"", 0, whole, strlen(whole)};
  }
  size_t head_length;
  const char *head = dir_part(name.dir, &head_length);
  return {head, head_length, name.leaf, length};
}

const char *name_texts::dir_text(const name_node *dir) {
  return relative_name(&work, dir, start);
}

// ---- Printing ---------------------------------------------------------------

void print_names(const listed_name *list, size_t count, separator_style style,
                 name_texts *texts) {
  output_sink out(style, texts);
  result_sink *sink = &out.sink;
  for (size_t i = 0; i < count; i++) sink->def->name(sink, list[i]);
  sink->def->end(sink);
}

void print_names(name_node *const *list, separator_style style, const name_node *start) {
  grow_array<listed_name> names;
  for (; *list != nullptr; list++) names.push(listed(*list));
  name_texts texts(start);
  print_names(names.items, names.count, style, &texts);
}
