// A regular expression over token texts, through RE2: linear in the text
// whatever the expression, so a hostile one costs no more than a plain one.
// RE2 lives behind this header only: nothing else of ours includes it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/support/buffer.h"

struct token_regexp;

// Compiles RE (a NUL-terminated text), case-insensitive with IGNORE_CASE.
// Its characters are the locale's: UTF-8 where the locale's are, else one
// byte each.  Null when RE2 refuses it, with RE2's reason in *WHY (also
// when RE2's memory budget for the compiled expression is exceeded), or
// when no memory is left (*WHY then says so).
token_regexp *compile_token_regexp(const char *re, bool ignore_case, text_buffer *why);
void free_token_regexp(token_regexp *re);
// A second one of RE's, for another thread (one compiled expression shared
// by many threads has them wait on each other for its automata), within
// MEMORY bytes: the copies of one selection share one budget between them.
// Null when no memory is left, or when RE needs more than MEMORY.
token_regexp *copy_token_regexp(const token_regexp *re, int64_t memory);
// The budget of one compiled expression, its copies' together.
extern const int64_t token_regexp_memory;

// Whether RE matches anywhere in TEXT[0..LENGTH).  Safe on several threads
// at once, if slower than one copy each.
bool token_regexp_matches(const token_regexp *re, const uint8_t *text, uint32_t length);

// What RE fixes of every text it matches: a run of bytes that each such
// text holds (ASCII; with FOLDED, in either ASCII case), and a run that
// begins each such text (never with IGNORE_CASE).  Lengths 0 when nothing
// is known.
struct regexp_literals {
  const uint8_t *needle = nullptr;
  uint32_t needle_length = 0;
  const uint8_t *prefix = nullptr;
  uint32_t prefix_length = 0;
  bool folded = false;
};
regexp_literals token_regexp_literals(const token_regexp *re);

// Those runs, unescaped, found by reading RE's text as RE2 would but
// giving up wherever that takes more than plain characters; exposed for
// the tests.  IN_UTF8: the expression's characters are UTF-8.
struct literal_runs {
  text_buffer needle;
  text_buffer prefix;
};
void find_regexp_literals(const char *re, bool ignore_case, bool in_utf8, literal_runs *out);
