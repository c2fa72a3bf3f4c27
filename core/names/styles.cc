#include "core/names/styles.h"

#include <cstdio>
#include <cstring>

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

const char *name_stem(const char *component) {
  static text_buffer stem;
  const char *dot = strrchr(component, '.');
  size_t n = dot ? static_cast<size_t>(dot - component) : strlen(component);
  stem.clear();
  stem.append(component, n);
  return stem.data;
}

const char *name_suffix(const char *component) {
  const char *dot = strrchr(component, '.');
  return dot ? dot : component + strlen(component);
}

bool same_group(const name_node *a, const name_node *b) {
  return a->parent == b->parent &&
         strcmp(name_suffix(a->name), name_suffix(b->name)) == 0;
}

// Shell brace expansion gives ",", "{" and "}" a meaning: a name holding one,
// or sitting in a directory whose name holds one, could not be written back
// into a group that expands to exactly the names it stands for.
static bool brace_safe(const char *text) { return strpbrk(text, ",{}") == nullptr; }

namespace {
struct printer {
  const name_node *start;
  name_buffer names;
  const name_node *checked_dir = nullptr;  // last directory tested for safety
  bool dir_safe = false;

  bool groupable(const name_node *a, const name_node *b) {
    if (!same_group(a, b) || !brace_safe(a->name) || !brace_safe(b->name)) return false;
    if (a->parent != checked_dir) {
      checked_dir = a->parent;
      dir_safe = a->parent == start || brace_safe(relative_name(&names, a->parent, start));
    }
    return dir_safe;
  }
};
}  // namespace

void print_names(name_node *const *list, separator_style style,
                 const name_node *start) {
  printer p{start, {}};
  bool open = false;
  const char *separator = style == style_newline ? "\n" : " ";
  for (; *list != nullptr; list++) {
    const name_node *c = list[0];
    const name_node *n = list[1];
    if (n != nullptr && style == style_braces && p.groupable(c, n)) {
      if (!open) {
        if (c->parent != start) {
          const char *dir = relative_name(&p.names, c->parent, start);
          fputs(dir, stdout);
          size_t len = strlen(dir);
          if (len == 0 || !is_separator(dir[len - 1])) putchar('/');
        }
        printf("{%s", name_stem(c->name));
      } else {
        printf(",%s", name_stem(c->name));
      }
      open = true;
      continue;
    }
    if (open)
      printf(",%s}%s", name_stem(c->name), name_suffix(c->name));
    else
      fputs(relative_name(&p.names, c, start), stdout);
    open = false;
    if (n == nullptr) break;
    fputs(separator, stdout);
  }
  putchar('\n');
}
