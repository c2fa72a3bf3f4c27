// A byte at a time where a definition may begin (a statement's start, the
// name after a directive), with the scanner's classes; the rest of a
// statement, comments and strings are passed over in runs, which is where
// nearly all of a member's bytes are.
#include "core/scanners/asm_definitions.h"

#include <algorithm>
#include <cstring>

namespace {

// What the bytes are read as.
enum : uint8_t {
  in_text,
  in_name,
  in_number,
  in_line_comment,
  in_block_comment,
  in_string,
  in_character,
  in_include_open,   // before an include operand's opening quote or "<"
  in_include_first,  // the byte after it, taken whatever it is
  in_include,        // the operand, up to a closing quote or ">"
};

// What the statement has seen: only a name at its start can be a label or
// an assignment, and only a name after exactly one "." a directive.
enum : uint8_t {
  statement_fresh,
  statement_dot,
  statement_other,
};

// The name that the next name on the line will be, after a directive.
enum : uint8_t {
  expect_nothing,
  expect_macro,
  expect_define,
};

// A name that ended at the statement's start, waiting for the byte that
// says what it was.
enum : uint8_t {
  pending_nothing,
  pending_name,         // NAME: a ":" next is a label, blanks may lead to "="
  pending_blank,        // NAME and blanks: "=" may follow
  pending_equals,       // NAME =: a define unless "=" follows
  pending_dotted,       // .NAME: a label before ":", else maybe a directive
  pending_number,       // a number: ":" makes it a local label
  pending_directive,    // the name after "#" that begins a directive line
  pending_set,          // .set NAME: a define when "," follows (.set noreorder sets an option)
};

bool is_blank(unsigned char b) {
  return b == ' ' || b == '\t' || b == '\r' || b == '\f' || b == '\v';
}

bool name_is(const asm_definitions *r, const char *word) {
  size_t n = strlen(word);
  return r->length == n && memcmp(r->name, word, n) == 0;
}

void report(asm_definitions *r, asm_kind kind) {
  if (r->too_long || (r->seen & ASM_IGNORE) || r->length == 0) return;
  const char *name = r->name;
  size_t length = r->length;
  // The scanner returns the name without the one underscore it strips.
  if (r->strip_underscore && length > 1 && name[0] == '_') {
    name++;
    length--;
  }
  r->found(r->context, {r->line, name, length, kind});
}

void new_statement(asm_definitions *r) {
  r->statement = statement_fresh;
  r->expect = expect_nothing;
}

void new_line(asm_definitions *r, bool at_line_start) {
  r->line++;
  r->line_start = at_line_start;
  r->directive = r->directive && r->continued;
  r->continued = false;
  r->pending = pending_nothing;
  new_statement(r);
  if (r->directive) r->statement = statement_other;
}

// A name has ended (the byte after it not yet read): what it does now.
void name_ended(asm_definitions *r) {
  if (r->directive) {
    if (r->pending == pending_directive) {
      r->pending = pending_nothing;
      r->expect = name_is(r, "define") ? expect_define : expect_nothing;
      r->statement = statement_other;
      // The scanner looks for an include operand as far as it takes,
      // across lines, and reads on after it as program text.
      if (name_is(r, "include")) {
        r->directive = false;
        r->state = in_include_open;
      } else if (!name_is(r, "define") && !name_is(r, "undef") &&
                 !(r->length >= 2 && r->name[0] == 'i' && r->name[1] == 'f')) {
        // Any other directive's line the scanner passes over to its end,
        // a "/*" in it too, and no backslash carries it on.
        r->continued = false;
        r->state = in_line_comment;
      }
      return;
    }
    if (r->expect == expect_define) report(r, asm_kind::define);
    r->expect = expect_nothing;
    return;
  }
  if (r->expect != expect_nothing) {
    if (r->expect == expect_macro) report(r, asm_kind::macro);
    else r->pending = pending_set;
    r->expect = expect_nothing;
    r->statement = statement_other;
    return;
  }
  if (r->statement == statement_fresh) {
    r->pending = pending_name;
  } else if (r->statement == statement_dot) {
    r->pending = pending_dotted;
  }
  r->statement = statement_other;
}

// The byte after a pending name: true when it was taken, false when it is
// still to be read as text.
bool resolve(asm_definitions *r, unsigned char b) {
  switch (r->pending) {
    case pending_name:
      if (b == ':') {
        report(r, asm_kind::label);
        r->pending = pending_nothing;
        new_statement(r);
        return true;
      }
      if (b == '=') {
        r->pending = pending_equals;
        return true;
      }
      if (is_blank(b)) {
        r->pending = pending_blank;
        return true;
      }
      break;
    case pending_blank:
      if (is_blank(b)) return true;
      if (b == '=') {
        r->pending = pending_equals;
        return true;
      }
      break;
    case pending_equals:
      r->pending = pending_nothing;
      if (b != '=') report(r, asm_kind::define);
      return b == '=';
    case pending_dotted:
      r->pending = pending_nothing;
      if (b == ':') {
        report(r, asm_kind::label);
        new_statement(r);
        return true;
      }
      if (name_is(r, "macro"))
        r->expect = expect_macro;
      else if (name_is(r, "set") || name_is(r, "equ") || name_is(r, "equiv") ||
               name_is(r, "eqv"))
        r->expect = expect_define;
      return false;
    case pending_set:
      if (is_blank(b)) return true;
      r->pending = pending_nothing;
      if (b == ',') report(r, asm_kind::define);
      return false;
    case pending_number:
      r->pending = pending_nothing;
      if (b == ':') {
        new_statement(r);
        return true;
      }
      return false;
  }
  r->pending = pending_nothing;
  return false;
}

// A byte of program text, outside names and numbers.
void text_byte(asm_definitions *r, unsigned char b, uint8_t cls) {
  if (r->slash) {
    r->slash = false;
    if (b == '*') {
      r->state = in_block_comment;
      r->star = false;
      return;
    }
    if (b == '/') {
      // "//" begins a comment for most assemblers, though not for the
      // scanner: the rest of the line is read as a passed-over directive's
      // is, by the scanner's rules, and defines nothing.
      r->directive = true;
      r->continued = false;
      r->pending = pending_nothing;
      r->expect = expect_nothing;
      r->statement = statement_other;
      r->slash = true;  // the second may open a block comment: "//*"
      return;
    }
    // A lone "/" is an operator: the statement has seen something.
    r->statement = statement_other;
    r->expect = expect_nothing;
  }
  if (r->pending != pending_nothing && r->pending != pending_directive && b != '\n' &&
      resolve(r, b))
    return;
  if (b == '\n') {
    new_line(r, true);
    return;
  }
  const bool line_start = r->line_start;
  r->line_start = false;
  if (line_start && b == '#' && r->handle_cpp && !(cls & ASM_COMMENT)) {
    // A "#" made a name character is read by the scanner as the start of
    // a directive's name, which then is none it knows: the line is passed.
    r->directive = true;
    r->statement = statement_other;
    r->expect = expect_nothing;
    if (cls & ASM_LETTER) {
      r->pending = pending_nothing;
      r->continued = false;
      r->state = in_line_comment;
    } else {
      r->pending = pending_directive;
    }
    return;
  }
  if (cls & ASM_COMMENT) {
    r->state = in_line_comment;
    return;
  }
  const bool seeking_directive = r->directive && r->pending == pending_directive;
  if (b == '/' && !(seeking_directive && (cls & ASM_LETTER))) {
    // The scanner's search for a directive's name stops at a "/", which
    // makes the rest of the line program text to it, a "/*" too.
    if (seeking_directive) r->pending = pending_nothing;
    r->slash = true;
    return;
  }
  if (cls & ASM_LETTER) {
    r->state = in_name;
    r->length = 0;
    r->too_long = false;
    r->continued = false;
    r->name[r->length++] = static_cast<char>(b);
    r->seen = cls;
    return;
  }
  if (cls & ASM_DIGIT) {
    // A number, in a directive's line too: a letter after it is the
    // number's, never a name of its own.
    r->state = in_number;
    r->number_first = !r->directive && r->statement == statement_fresh;
    r->expect = expect_nothing;
    r->statement = statement_other;
    if (r->directive) {
      r->pending = pending_nothing;
      r->continued = false;
    }
    return;
  }
  // The scanner passes over every byte of no class on its way to the
  // directive's name, not only blanks.
  if (r->directive && r->pending == pending_directive) {
    if (!(cls & (ASM_NEWLINE | ASM_COMMENT | ASM_SLASH))) return;
    r->pending = pending_nothing;
  }
  if (r->directive) {
    // A "\" that ends the line carries the directive on to the next.
    if (!is_blank(b)) r->continued = b == '\\';
    if (b == '"') {
      r->state = in_string;
      r->escape = false;
    }
    return;
  }
  if (is_blank(b)) return;
  if (b == ';') {
    new_statement(r);
    return;
  }
  if (b == '.' && r->statement == statement_fresh) {
    r->statement = statement_dot;
    return;
  }
  if (b == '.' && r->expect != expect_nothing) return;
  r->statement = statement_other;
  r->expect = expect_nothing;
  if (b == '"') {
    r->state = in_string;
    r->escape = false;
  } else if (b == '\'') {
    r->state = in_character;
  }
}

// Nothing more on this line or statement can define a name: only the bytes
// in STOPS change that.
bool defines_nothing_more(const asm_definitions *r) {
  return r->statement == statement_other && r->expect == expect_nothing &&
         r->pending == pending_nothing && !r->slash && !r->line_start;
}

// A directive line's last byte that is not blank, in the run [FROM, TO).
void note_continued(asm_definitions *r, const unsigned char *from, const unsigned char *to) {
  while (to > from && is_blank(to[-1])) --to;
  if (to > from) r->continued = to[-1] == '\\';
}

}  // namespace

const char *asm_kind_name(asm_kind kind) {
  switch (kind) {
    case asm_kind::label: return "label";
    case asm_kind::macro: return "macro";
    case asm_kind::define: return "define";
  }
  return "";
}

void asm_definitions_begin(asm_definitions *r, const asm_args *args, asm_definition_fn found,
                           void *context) {
  *r = asm_definitions{};
  r->classes = args->classes;
  r->handle_cpp = args->handle_cpp > 0;
  r->strip_underscore = args->strip_underscore == 1;
  r->found = found;
  r->context = context;
  for (int b = 0; b < 256; b++)
    r->stops[b] = b == '\n' || (r->classes[b + 1] & ASM_COMMENT) != 0 ||
                  ((b == ';' || b == '/' || b == '"' || b == '\'') &&
                   !(r->classes[b + 1] & (ASM_LETTER | ASM_DIGIT)));
}

void asm_definitions_feed(asm_definitions *r, const char *bytes, size_t n) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes);
  const auto *end = p + n;
  while (p < end) {
    switch (r->state) {
      case in_text:
        if (defines_nothing_more(r)) {
          const unsigned char *run = p;
          while (p < end && !r->stops[*p]) ++p;
          if (r->directive) note_continued(r, run, p);
          if (p == end) return;
        }
        break;
      case in_line_comment: {
        const void *nl = memchr(p, '\n', static_cast<size_t>(end - p));
        if (nl == nullptr) return;
        p = static_cast<const unsigned char *>(nl);
        break;
      }
      case in_block_comment:
        if (!r->star) {
          // The lines of a comment change nothing but the count.
          const unsigned char *run = p;
          const void *star = memchr(p, '*', static_cast<size_t>(end - p));
          p = star != nullptr ? static_cast<const unsigned char *>(star) : end;
          const auto lines = std::count(run, p, '\n');
          // The first newline may end a continued directive's line, the
          // second ends the directive whatever came before it.
          if (lines > 0) new_line(r, false);
          if (lines > 1) {
            r->line += static_cast<uint64_t>(lines) - 2;
            new_line(r, false);
          }
        }
        if (p == end) return;
        break;
      case in_string:
        if (!r->escape && !r->slash)
          while (p < end && *p != '"' && *p != '\\' && *p != '\n' && *p != '/' &&
                 !(r->classes[*p + 1] & ASM_COMMENT))
            ++p;
        if (p == end) return;
        break;
    }
    const unsigned char b = *p++;
    const uint8_t cls = r->classes[b + 1];
    switch (r->state) {
      case in_text:
        if ((b == ' ' || b == '\t') && r->pending == pending_nothing && !r->slash &&
            !r->line_start && !(cls & ASM_COMMENT))
          break;
        text_byte(r, b, cls);
        break;
      case in_name:
        // A lone underscore that the scanner strips from nothing is a
        // name of its own.
        if ((cls & (ASM_LETTER | ASM_DIGIT)) &&
            !(r->strip_underscore && r->length == 1 && r->name[0] == '_' &&
              !(cls & ASM_LETTER))) {
          if (r->length < asm_definition_name_most)
            r->name[r->length++] = static_cast<char>(b);
          else
            r->too_long = true;
          r->seen |= cls;
          break;
        }
        // The byte after the name is read again, in what the name made
        // of the reading (an include operand's search begins there).
        r->state = in_text;
        name_ended(r);
        --p;
        break;
      case in_number:
        if (cls & ASM_DIGIT) break;
        r->state = in_text;
        if (!r->directive && r->number_first && r->pending == pending_nothing)
          r->pending = pending_number;
        text_byte(r, b, cls);
        break;
      case in_line_comment:
        if (b == '\n') {
          r->state = in_text;
          new_line(r, true);
        }
        break;
      case in_block_comment:
        if (b == '\n') {
          // The scanner does not take a line that begins inside a comment
          // for a line start: no "#" directive there.
          new_line(r, false);
          r->star = false;
        } else if (r->star && b == '/') {
          r->state = in_text;
          r->star = false;
        } else {
          r->star = b == '*';
        }
        break;
      case in_string:
        // The scanner knows no strings: a "/*" or a comment character in
        // one begins a comment for it, and so for the recogniser.
        if (r->slash) {
          r->slash = false;
          if (b == '*') {
            r->state = in_block_comment;
            r->star = false;
            break;
          }
        }
        if (r->escape && (b == '"' || b == '\\')) {
          r->escape = false;
          break;
        }
        r->escape = false;
        if (b == '\n') {
          r->state = in_text;
          new_line(r, true);
        } else if (cls & ASM_COMMENT) {
          r->state = in_line_comment;
        } else if (b == '/') {
          r->slash = true;
        } else if (b == '\\') {
          r->escape = true;
        } else if (b == '"') {
          r->state = in_text;
        }
        break;
      case in_include_open:
      case in_include_first:
      case in_include:
        if (b == '\n') {
          r->line++;
          r->line_start = false;
        }
        if (r->state == in_include_first)
          r->state = in_include;
        else if (r->state == in_include_open ? b == '"' || b == '<' : b == '"' || b == '>')
          r->state = r->state == in_include_open ? in_include_first : in_text;
        break;
      case in_character:
        r->state = in_text;
        if (b == '\n' || b == '/' || (cls & ASM_COMMENT)) text_byte(r, b, cls);
        break;
    }
  }
}

void asm_definitions_end(asm_definitions *r) {
  if (r->state == in_name) {
    r->state = in_text;
    name_ended(r);
  }
  // As at a line's end, a name still waiting for its ":" or value is none.
  r->pending = pending_nothing;
}
