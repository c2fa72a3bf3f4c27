// What the scanner tests share: feeding a text to a reader the way the
// lister does, and a fixture that gives every test fresh process state.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/scanners/scanner_args.h"
#include "core/scanners/scanners.h"

struct scanned {
  std::string text;
  uint32_t flags;
  bool operator==(const scanned &o) const { return text == o.text && flags == o.flags; }
};

inline void PrintTo(const scanned &t, std::ostream *os) {
  char hex[8];
  snprintf(hex, sizeof hex, "%#04x", t.flags);
  *os << '"' << t.text << "\" " << hex;
}

// A stream over TEXT; fmemopen refuses an empty buffer on some C libraries.
inline FILE *open_text(const std::string &text) {
  if (text.empty()) return fopen("/dev/null", "r");
  return fmemopen(const_cast<char *>(text.data()), text.size(), "r");
}

constexpr uint32_t flags_unset = 0xdeadbeef;

// Reads TEXT to its end with GET_TOKEN and OPTIONS, releasing every token
// at once as the lister does.  Checks what every reader owes its caller:
// the record is the newest object of token_arena, the end of the file
// stores no flags and leaves nothing behind in the arena, and the reader
// stops (a text of n bytes cannot hold more than n tokens).
inline std::vector<scanned> scan_text(get_token_fn get_token, void *options,
                                      const std::string &text) {
  std::vector<scanned> out;
  FILE *stream = open_text(text);
  EXPECT_NE(stream, nullptr);
  if (stream == nullptr) return out;
  for (;;) {
    uint32_t flags = flags_unset;
    token_rec *t = get_token(stream, options, &flags);
    if (t == nullptr) {
      EXPECT_EQ(flags, flags_unset) << "flags stored at the end of the file";
      EXPECT_EQ(arena_object_size(&token_arena), 0u) << "reserved bytes left behind";
      break;
    }
    const char *end = t->text + strlen(t->text) + 1;
    const char *top = arena_object_base(&token_arena);
    EXPECT_TRUE(arena_contains(&token_arena, t));
    EXPECT_TRUE(top >= end)
        << "token is not the arena's newest object";
    out.push_back({t->text, flags});
    arena_release(&token_arena, t);
    if (out.size() > text.size() + 1) {
      ADD_FAILURE() << "reader does not stop";
      break;
    }
  }
  fclose(stream);
  return out;
}

// The scanners never free an options object or a table copy: in a program
// they live as long as the bindings that point at them.  A test gives them
// back when it ends, so that the leak checker keeps its eyes on real leaks.
struct made_object {
  parse_args_fn parse_args;
  void *object;
};
inline std::vector<made_object> made_objects;

inline const void *classes_of(parse_args_fn parse_args, void *object) {
  if (parse_args == c_parse_args) return static_cast<c_args *>(object)->classes;
  if (parse_args == asm_parse_args) return static_cast<asm_args *>(object)->classes;
  return static_cast<text_args *>(object)->classes;
}

inline bool is_built_in(const void *classes) {
  return classes == c_builtin_classes.data() || classes == asm_builtin_classes.data() ||
         classes == text_builtin_classes.data();
}

inline void free_table_copy(const void *classes) {
  if (!is_built_in(classes)) free(const_cast<void *>(classes));
}

// The options object of a map entry with ARGS (null: none), as the map
// loader asks for it.
inline void *map_entry_options(parse_args_fn parse_args, const char *args) {
  char *text = args ? strdup(args) : nullptr;
  void *object = parse_args(&text, 0);
  free(text);
  if (object != &c_default_args && object != &asm_default_args &&
      object != &text_default_args)
    made_objects.push_back({parse_args, object});
  return object;
}

// Every test starts with a begun token arena, the scanners' default options
// at their built-in values and no -l words collected.
struct scanner_test : ::testing::Test {
  c_args saved_c = c_default_args;
  asm_args saved_asm = asm_default_args;
  text_args saved_text = text_default_args;

  void SetUp() override {
    arena_begin(&token_arena);
    for (scanner_def &row : scanner_registry) {
      row.option_count = 0;
      memset(row.option_words, 0, sizeof row.option_words);
    }
  }
  void TearDown() override {
    arena_release(&token_arena, nullptr);
    for (made_object &m : made_objects) {
      free_table_copy(classes_of(m.parse_args, m.object));
      free(m.object);
    }
    made_objects.clear();
    free_table_copy(c_default_args.classes);
    free_table_copy(asm_default_args.classes);
    free_table_copy(text_default_args.classes);
    c_default_args = saved_c;
    asm_default_args = saved_asm;
    text_default_args = saved_text;
    for (scanner_def &row : scanner_registry) {
      row.option_count = 0;
      memset(row.option_words, 0, sizeof row.option_words);
    }
  }
};
