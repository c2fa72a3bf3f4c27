#include "core/query/token_regexp.h"

#include <cstring>
#include <langinfo.h>
#include <new>
#include <re2/re2.h>

struct token_regexp {
  RE2 *re = nullptr;
  literal_runs runs;
  bool ignore_case = false;
};

// The memory that one compiled expression may take, its program and the
// matching automata that RE2 builds as it goes.  An expression too large
// for it is refused when it is compiled; a match that fills the
// automata's share falls back to RE2's slower linear matcher, never
// beyond the budget.
const int64_t token_regexp_memory = int64_t{64} << 20;

static bool locale_is_utf8() {
  return strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

token_regexp *compile_token_regexp(const char *re, bool ignore_case, text_buffer *why) {
  why->clear();
  const bool utf8 = locale_is_utf8();
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(token_regexp_memory);
  options.set_case_sensitive(!ignore_case);
  // Bytes that are no character of the locale are its characters all the
  // same in a locale of one byte each.
  options.set_encoding(utf8 ? RE2::Options::EncodingUTF8 : RE2::Options::EncodingLatin1);
  auto *r = new (std::nothrow) token_regexp;
  if (r == nullptr) {
    why->append("memory exhausted");
    return nullptr;
  }
  r->re = new (std::nothrow) RE2(re, options);
  if (r->re == nullptr || !r->re->ok()) {
    why->append(r->re == nullptr ? "memory exhausted" : r->re->error().c_str());
    free_token_regexp(r);
    return nullptr;
  }
  r->ignore_case = ignore_case;
  find_regexp_literals(re, ignore_case, utf8, &r->runs);
  return r;
}

void free_token_regexp(token_regexp *re) {
  if (re == nullptr) return;
  delete re->re;
  delete re;
}

token_regexp *copy_token_regexp(const token_regexp *re, int64_t memory) {
  auto *r = new (std::nothrow) token_regexp;
  if (r == nullptr) return nullptr;
  RE2::Options options = re->re->options();
  options.set_max_mem(memory);
  r->re = new (std::nothrow) RE2(re->re->pattern(), options);
  if (r->re == nullptr || !r->re->ok()) {
    free_token_regexp(r);
    return nullptr;
  }
  r->ignore_case = re->ignore_case;
  // The literals are the original's to give; this one only matches.
  return r;
}

bool token_regexp_matches(const token_regexp *re, const uint8_t *text, uint32_t length) {
  return RE2::PartialMatch(re2::StringPiece(reinterpret_cast<const char *>(text), length),
                           *re->re);
}

regexp_literals token_regexp_literals(const token_regexp *re) {
  regexp_literals l;
  l.needle = reinterpret_cast<const uint8_t *>(re->runs.needle.data);
  l.needle_length = static_cast<uint32_t>(re->runs.needle.length);
  l.prefix = reinterpret_cast<const uint8_t *>(re->runs.prefix.data);
  l.prefix_length = static_cast<uint32_t>(re->runs.prefix.length);
  l.folded = re->ignore_case;
  return l;
}

namespace {

bool is_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Skips a bracket expression from its "[" at RE[I]: the index past its "]".
size_t skip_brackets(const char *re, size_t i) {
  i++;
  if (re[i] == '^') i++;
  if (re[i] == ']') i++;
  while (re[i] != '\0' && re[i] != ']') {
    if (re[i] == '\\' && re[i + 1] != '\0') {
      i += 2;
    } else if (re[i] == '[' && re[i + 1] == ':') {
      const char *end = strstr(re + i + 2, ":]");
      i = end != nullptr ? static_cast<size_t>(end - re) + 2 : i + 1;
    } else {
      i++;
    }
  }
  return re[i] == ']' ? i + 1 : i;
}

// Skips a group from its "(" at RE[I]: the index past its ")".
size_t skip_group(const char *re, size_t i) {
  int depth = 0;
  while (re[i] != '\0') {
    if (re[i] == '\\' && re[i + 1] != '\0') {
      i += 2;
      continue;
    }
    if (re[i] == '[') {
      i = skip_brackets(re, i);
      continue;
    }
    if (re[i] == '(') depth++;
    if (re[i] == ')' && --depth == 0) return i + 1;
    i++;
  }
  return i;
}

// Skips an escape from its backslash at RE[I] that is no literal
// character: a class, an assertion, a character by its number.
size_t skip_escape(const char *re, size_t i) {
  const char c = re[i + 1];
  i += 2;
  if (c == 'x' || c == 'p' || c == 'P') {
    if (re[i] == '{') {
      const char *end = strchr(re + i, '}');
      return end != nullptr ? static_cast<size_t>(end - re) + 1 : strlen(re);
    }
    if (c != 'x') return re[i] != '\0' ? i + 1 : i;
    for (int k = 0; k < 2 && is_alnum(static_cast<unsigned char>(re[i])); k++) i++;
    return i;
  }
  if (c >= '0' && c <= '7')
    for (int k = 0; k < 2 && re[i] >= '0' && re[i] <= '7'; k++) i++;
  return i;
}

// Past the count that opens at I ("{", digits, an optional comma and more
// digits, "}"); past the "{" alone when it opens none.
size_t skip_count(const char *re, size_t i) {
  size_t k = i + 1;
  const size_t digits = k;
  while (re[k] >= '0' && re[k] <= '9') k++;
  if (k == digits) return i + 1;
  if (re[k] == ',')
    for (k++; re[k] >= '0' && re[k] <= '9';) k++;
  return re[k] == '}' ? k + 1 : i + 1;
}

}  // namespace

// Only what is sure counts: a run is broken by anything but a plain
// character, a character that a quantifier may leave out is dropped, a
// group counts for nothing, and an alternation at the top, a flag group
// (which changes how the characters after it match) or a quoted stretch
// gives up on the whole expression.  Under IGNORE_CASE a letter that RE2
// folds together with a character beyond ASCII (in UTF-8, "k" with the
// Kelvin sign, "s" with the long s) ends a run, since a search that folds
// ASCII alone would miss those texts; a character beyond ASCII always
// does.
void find_regexp_literals(const char *re, bool ignore_case, bool in_utf8, literal_runs *out) {
  out->needle.clear();
  out->prefix.clear();
  text_buffer run;
  run.clear();
  size_t i = 0;
  bool first = re[0] == '^';  // the present run is the one after the "^"
  if (first) i = 1;
  auto close_run = [&] {
    if (first && !ignore_case) out->prefix.append(run.data, run.length);
    if (run.length > out->needle.length) {
      out->needle.clear();
      out->needle.append(run.data, run.length);
    }
    first = false;
    run.clear();
  };
  auto give_up = [&] {
    out->needle.clear();
    out->prefix.clear();
  };
  while (re[i] != '\0') {
    const unsigned char c = static_cast<unsigned char>(re[i]);
    if (c == '|') return give_up();
    if (c == '(' && re[i + 1] == '?' && re[i + 2] != ':' && re[i + 2] != 'P') return give_up();
    if (c == '\\' && re[i + 1] == 'Q') return give_up();
    size_t next;    // past this character
    bool literal;   // a character that matches only itself (up to case)
    if (c == '\\' && re[i + 1] != '\0' && !is_alnum(static_cast<unsigned char>(re[i + 1])) &&
        static_cast<unsigned char>(re[i + 1]) < 0x80) {
      next = i + 2;
      literal = true;
    } else if (c == '\\') {
      next = re[i + 1] != '\0' ? skip_escape(re, i) : i + 1;
      literal = false;
    } else if (c == '[') {
      next = skip_brackets(re, i);
      literal = false;
    } else if (c == '(') {
      next = skip_group(re, i);
      literal = false;
    } else if (c == '{') {
      // A count ("{2}", "{2,}", "{2,3}") is no character of a run, nor are
      // its digits and comma.
      next = skip_count(re, i);
      literal = false;
    } else if (c >= 0x80 || strchr(".^$*+?{}[]()", c) != nullptr) {
      next = i + 1;
      literal = false;
    } else {
      next = i + 1;
      literal = true;
    }
    const char ch = re[next - 1];
    if (literal && ignore_case && in_utf8 && ((ch | 0x20) == 'k' || (ch | 0x20) == 's'))
      literal = false;
    const char q = re[next];
    if (!literal || q == '*' || q == '?' || q == '{') {
      // Not a plain character, or one that may be absent: the run ends
      // before it.
      close_run();
    } else {
      run.append(ch);
      if (q == '+') close_run();
    }
    i = next;
  }
  close_run();
}
