// The C and C++ definition reader: a lexer that takes its bytes in pieces
// and keeps every state across a piece's end, and over it a parser that
// knows only enough of declarations to tell which name a declarator
// introduces.  Function bodies and initialisers are passed over by their
// brackets, so the time goes where the scanner's does: through the bytes.
#include "core/scanners/c_definitions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/support/alloc.h"

namespace {

constexpr size_t name_room = 128;  // a longer name is never a definition
constexpr int scope_room = 64;
constexpr int condition_room = 32;

// Its text is not cleared: only LENGTH bytes of it are ever read, and
// only those are copied.
struct name_slot {
  uint32_t line = 0;
  uint8_t length = 0;
  bool valid = false;
  char text[name_room];
  name_slot() {}
  name_slot(const name_slot &o) { *this = o; }
  name_slot &operator=(const name_slot &o) {
    line = o.line;
    length = o.length;
    valid = o.valid;
    memcpy(text, o.text, o.length);
    return *this;
  }
};


enum token_type : uint8_t { T_IDENT, T_NUMBER, T_STRING, T_PUNCT, T_SCOPE };

enum scope_kind : uint8_t { S_FILE, S_NAMESPACE, S_RECORD, S_ENUM, S_SKIP };

// One statement of a declarative scope, as far as it has come.
struct statement {
  statement() {}
  name_slot cand;       // the declarator's name so far
  name_slot prev;       // the name before it, when that may have been the one
  name_slot tag;        // the tag after struct, union, enum or class
  name_slot param;      // the first name in the parameter list
  uint8_t record_kw = 0;     // the kind of the record keyword, 0 none
  uint8_t record_state = 0;  // 1 tag expected, 2 tag read, 3 base clause
  bool typed = false;        // a type came before the declarator
  bool is_typedef = false, is_extern = false, extern_string = false;
  bool is_namespace = false, is_using = false, is_friend = false, is_operator = false;
  bool func = false;          // the declarator has a parameter list
  bool after_params = false;  // ... and it has closed
  bool params_fresh = false;  // the first token in the parentheses is next
  bool params_plain = true;   // only names and commas in them, as in K&R
  uint8_t params_words = 0;
  uint8_t knr_words = 0;      // names and stars of a K&R declaration so far
  bool knr = false;           // K&R parameter declarations until the body
  bool closed = false;        // the declarator's name is settled
  bool qualified = false, tilde = false;
  bool after_scope = false, after_tilde = false, last_was_cand = false;
  bool attr_pending = false;  // an attribute word: its parentheses follow
  bool ctor_init = false;
  bool emitted = false;       // the declarator is given (a bit-field's)
  bool skip_to_end = false;   // an initialiser or bit-field width: to , or ;
  bool enum_expect = true;
  bool after_body = false;    // a record's body has closed: what follows declares
  bool in_requires = false;   // a requires-clause's expression
  bool name_group = false;    // the declarator is a name in parentheses: T (name)
  uint8_t last_type = T_PUNCT;
  char last_punct = 0;
  int depth = 0;        // parentheses and brackets
  int group = 0;        // the depth of a (*name) group, 0 none
  int skip_depth = 0;   // the depth that ends a skipped group, 0 none
  int nest = 0;         // brackets inside an initialiser
  int angle = 0;
};

struct scope {
  scope_kind kind;
  uint8_t record_kw;
  int braces;  // for S_SKIP: braces open inside it
  name_slot name;
  statement outer;  // the statement the scope interrupts
};

struct condition {
  int depth;       // the scope depth at the #if
  int braces;
  statement saved;
  uint8_t mode;    // 0 live, 1 dead branch, 2 wholly dead, 3 unsure: ignored,
                   // 4 an assembler's: its directives read, no C
  bool taken_assembly_else;  // #ifndef __ASSEMBLY__: what follows #else is an assembler's
  bool taken_dead_else;  // #if 1: what follows #else is dead
};

enum lex_state : uint8_t {
  L_NORMAL, L_IDENT, L_NUMBER, L_SLASH, L_LINE_COMMENT, L_BLOCK, L_BLOCK_STAR,
  L_STRING, L_STRING_ESC, L_CHAR, L_CHAR_ESC, L_COLON, L_RAW_LINE,
};

enum prose_state : uint8_t {
  P_NONE,
  P_CONTINUED_NEXT,  // the passed-over line ends with a backslash
  P_COMMENT_NEXT,    // ... with a comment open
  P_CONTINUED,       // prose, to a newline without a backslash before it
  P_COMMENT,         // prose, to the line of a "*/"
  P_ENDS_HERE,       // prose, to this line's end
};

enum directive_state : uint8_t {
  D_NONE,     // program text
  D_NAME,     // after '#': the directive's name comes
  D_DEFINE,   // the macro's name comes
  D_BODY,     // the rest of a lexed directive line, ignored
  D_IF,       // an #if's expression: is it 0 or 1?
  D_IFDEF,    // an #ifdef's name
  D_IFNDEF,   // an #ifndef's name
};

// A list of words, each with its length, so that a name is compared only
// with the words of its own length and first letter.
struct word_list {
  struct word {
    const char *text;
    size_t length;
  };
  word words[40];
  size_t count = 0;
  uint64_t lengths = 0;  // bit L: a word of L bytes
  template <size_t N>
  constexpr word_list(const char *const (&list)[N]) : words{} {
    for (size_t k = 0; k < N; k++) {
      size_t n = 0;
      while (list[k][n] != '\0') n++;
      words[count++] = {list[k], n};
      lengths |= uint64_t{1} << (n & 63);
    }
  }
};

// No small letter in it: a macro's name, by the convention of C code.
bool capitals(const name_slot &w) {
  if (!w.valid) return false;
  for (uint8_t k = 0; k < w.length; k++)
    if (w.text[k] >= 'a' && w.text[k] <= 'z') return false;
  return true;
}

bool among(const char *text, size_t n, const word_list &list) {
  if (n >= 64 || !(list.lengths >> n & 1)) return false;
  for (size_t k = 0; k < list.count; k++)
    if (list.words[k].length == n && list.words[k].text[0] == text[0] &&
        memcmp(list.words[k].text, text, n) == 0)
      return true;
  return false;
}

constexpr const char *const qualifier_words_text[] = {
    "static", "extern", "inline", "__inline", "__inline__", "const", "volatile", "register",
    "virtual", "explicit", "constexpr", "consteval", "constinit", "mutable", "thread_local",
    "_Thread_local", "__thread", "restrict", "__restrict", "__restrict__", "__extension__",
    "__const", "__volatile__", "_Noreturn"};
constexpr word_list qualifier_words(qualifier_words_text);
constexpr const char *const type_words_text[] = {
    "int", "char", "short", "long", "unsigned", "signed", "float", "double", "void", "bool",
    "_Bool", "auto", "wchar_t", "char8_t", "char16_t", "char32_t", "_Complex", "__int128",
    "__signed__", "__unsigned__"};
constexpr word_list type_words(type_words_text);
constexpr const char *const attribute_words_text[] = {
    "__attribute__", "__attribute", "__declspec", "alignas", "_Alignas", "__aligned",
    "__section", "__printf", "__scanf", "__alloc_size", "__acquires", "__releases",
    "__must_hold", "__cond_acquires", "__counted_by", "__nonnull", "__asm__", "__asm", "asm",
    "__REDIRECT", "__REDIRECT_NTH", "__attr_access", "__attribute_format_arg__",
    "__attribute_alloc_size__", "__diagnose_if", "_Static_assert", "static_assert",
    "__typeof__", "__typeof", "typeof", "decltype", "noexcept", "throw", "__THROW"};
constexpr word_list attribute_words(attribute_words_text);
constexpr const char *const after_params_words_text[] = {
    "const", "volatile", "override", "final", "noexcept", "throw", "requires", "try",
    "void"};
constexpr word_list after_params_words(after_params_words_text);
constexpr const char *const access_words_text[] = {"public", "private", "protected", "signals", "slots",
                                    "Q_SIGNALS", "Q_SLOTS"};
constexpr word_list access_words(access_words_text);

}  // namespace

struct c_definitions_state {
  c_definitions *owner;
  // The lexer.
  lex_state lex = L_NORMAL;
  directive_state directive = D_NONE;
  bool line_start = true;     // only blanks since the line began
  bool line_first = true;     // nothing read of the line yet
  bool hash_first = false;    // the directive's "#" was its line's first byte
  uint8_t backslash = 0;      // the last bytes were 1 "\\", 2 "\\\r": a newline next continues
  bool continued = false;     // a directive line goes on after a backslash
  uint8_t raw_tail = 0;       // a passed-over line's last bytes: 1 "\\", 2 "\\\r"
  bool raw_slash = false;     // ... its last byte was "/"
  bool raw_star = false;      // ... its last byte was "*"
  bool raw_comment = false;   // ... it opened a comment that is still open
  // The scanner ends a passed-over directive line at its newline; the
  // compiler reads a continued #error's text on, and a comment opened on
  // an #endif line to its end.  What follows there is prose: it is read
  // by the scanner's rules, so that the lexing stays the scanner's, but
  // defines nothing, until the line that ends it.
  uint8_t prose = 0;
  bool prose_star = false;    // the last byte of program text was "*"
  uint32_t line = 1;
  uint32_t token_line = 1;
  name_slot word;             // the name being read
  bool word_wanted = false;
  uint8_t if_tokens = 0;
  int if_value = -1;          // the #if's single number: 0, 1, or -1
  name_slot directive_name;
  // The parser.
  scope scopes[scope_room];
  int depth = 0;   // scopes in use above the file's
  int lost = 0;    // braces past the room: ignored until closed
  statement st;
  // The last token was a "__" word after the declarator's name, held back
  // as an annotation: a "(" next makes it the name (int __must_check __f(...)).
  name_slot late;
  bool late_pending = false;
  // The last token was a name right after a record's tag: a "{" next makes
  // the tag an annotation and the name the tag (struct __packed s {).
  bool tag_name_pending = false;
  // The last token was "template": no "<" next makes it an instantiation,
  // which defines nothing new.
  bool template_pending = false;
  condition conditions[condition_room];
  int condition_depth = 0;
  int lost_conditions = 0;
  int dead = 0;    // > 0: the parser sees nothing
  int assembler = 0;  // > 0: in an assembler's branches: no C, macros still

  void reset() {
    lex = L_NORMAL;
    directive = D_NONE;
    line_start = line_first = true;
    backslash = 0;
    continued = false;
    line = 1;
    word.valid = false;
    late_pending = tag_name_pending = template_pending = false;
    raw_tail = 0;
    raw_slash = raw_star = raw_comment = prose_star = false;
    prose = P_NONE;
    depth = 0;
    lost = 0;
    fresh_statement();
    scopes[0].kind = S_FILE;
    scopes[0].braces = 0;
    condition_depth = 0;
    lost_conditions = 0;
    dead = 0;
    assembler = 0;
  }

  scope &top() { return scopes[depth]; }

  void fresh_statement() {
    st.~statement();
    new (&st) statement();
  }

  void emit(const name_slot &s, uint8_t kind) {
    if (!s.valid || kind == C_DEF_NONE) return;
    c_definitions *o = owner;
    if (o->names.count > UINT32_MAX - name_room) return;
    const auto at = static_cast<uint32_t>(o->names.count);
    o->names.reserve(checked_add(o->names.count, s.length));
    memcpy(o->names.items + o->names.count, s.text, s.length);
    o->names.count += s.length;
    o->found.push({s.line, at, s.length, kind});
  }

  // ---- Scopes ----

  void push(scope_kind kind, uint8_t record_kw, const name_slot *name, const statement &outer) {
    if (depth + 1 >= scope_room) {
      lost = 1;
      return;
    }
    depth++;
    scope &s = scopes[depth];
    s.kind = kind;
    s.record_kw = record_kw;
    s.braces = 0;
    if (name != nullptr)
      s.name = *name;
    else
      s.name.valid = false;
    s.outer = outer;
    fresh_statement();
  }

  void pop() {
    if (depth == 0) {  // an unmatched brace: the file's scope starts again
      fresh_statement();
      return;
    }
    scope &s = scopes[depth];
    const bool record = s.kind == S_RECORD || s.kind == S_ENUM;
    statement outer = s.outer;
    depth--;
    st = outer;
    if (!record) fresh_statement();
    else st.after_body = true;
  }

  // ---- Statements ----

  void end_declarator() {
    statement &t = st;
    if (!t.emitted && t.cand.valid && !t.is_namespace && !t.is_friend && !t.is_operator &&
        !(t.is_using && !t.is_typedef)) {
      const scope &s = top();
      if (t.is_typedef) {
        emit(t.cand, C_DEF_TYPEDEF);
      } else if (t.func) {
        const bool ctor = s.kind == S_RECORD &&
                          ((s.name.valid && s.name.length == t.cand.length &&
                            memcmp(s.name.text, t.cand.text, t.cand.length) == 0) ||
                           t.tilde);
        if (t.typed || t.qualified || ctor) emit(t.cand, C_DEF_PROTOTYPE);
      } else if (t.typed) {
        // A::x out of line defines a static member.
        emit(t.cand, s.kind == S_RECORD || t.qualified ? C_DEF_MEMBER
                     : t.is_extern      ? C_DEF_EXTERNVAR
                                        : C_DEF_VARIABLE);
      }
    }
    // The next declarator shares the type and the storage.
    t.cand.valid = false;
    t.prev.valid = false;
    t.func = t.after_params = t.params_fresh = t.knr = t.closed = false;
    t.qualified = t.tilde = t.emitted = t.skip_to_end = t.ctor_init = false;
    t.params_plain = true;
    t.params_words = 0;
    t.group = 0;
    t.nest = 0;
    t.last_was_cand = false;
  }

  void end_statement() {
    end_declarator();
    fresh_statement();
  }

  void open_brace() {
    statement &t = st;
    if (t.record_state != 0) {
      if (t.record_state >= 2 && t.tag.valid && !t.is_friend) emit(t.tag, t.record_kw);
      statement outer = t;
      outer.record_state = 0;
      outer.typed = true;
      outer.cand.valid = false;
      outer.prev.valid = false;
      push(t.record_kw == C_DEF_ENUM ? S_ENUM : S_RECORD, t.record_kw,
           t.record_state >= 2 ? &t.tag : nullptr, outer);
      return;
    }
    if (t.is_namespace) {
      if (t.cand.valid) emit(t.cand, C_DEF_NAMESPACE);
      push(S_NAMESPACE, 0, nullptr, statement{});
      return;
    }
    if (t.is_extern && t.extern_string && !t.cand.valid) {
      push(S_NAMESPACE, 0, nullptr, statement{});
      return;
    }
    if (t.func && (t.after_params || t.knr || t.ctor_init)) {
      if (!t.is_typedef && !t.is_operator && !t.is_friend) emit(t.cand, C_DEF_FUNCTION);
      push(S_SKIP, 0, nullptr, statement{});
      top().braces = 1;
      return;
    }
    if (t.cand.valid && t.typed && !t.func) {
      // A brace initialiser: the declarator ends at its , or ;.
      t.skip_to_end = true;
      t.nest = 1;
      return;
    }
    push(S_SKIP, 0, nullptr, statement{});
    top().braces = 1;
  }

  void name_token(const name_slot &w) {
    statement &t = st;
    const char *text = w.text;
    const size_t n = w.length;
    const bool after_scope = t.after_scope, after_tilde = t.after_tilde;
    t.after_scope = t.after_tilde = false;
    if (t.record_state == 3) return;  // a base clause
    if (t.record_state == 1) {
      if (t.record_kw == C_DEF_ENUM &&
          ((n == 5 && memcmp(text, "class", 5) == 0) || (n == 6 && memcmp(text, "struct", 6) == 0)))
        return;
      if (among(text, n, attribute_words)) {
        t.attr_pending = true;
        return;
      }
      t.tag = w;
      t.record_state = 2;
      return;
    }
    if (t.record_state == 2) {
      if (after_scope) {
        t.tag = w;
        return;
      }
      if (n == 5 && memcmp(text, "final", 5) == 0) return;
      if (among(text, n, attribute_words)) {
        t.attr_pending = true;
        return;
      }
      t.record_state = 0;
      t.typed = true;
      if (!after_scope) {
        t.cand = w;
        t.last_was_cand = true;
        tag_name_pending = true;
        return;
      }
    }
    if (t.after_params) {
      if (t.params_plain && t.params_words > 0 && !t.knr && n > 0 && t.typed &&
          !among(text, n, after_params_words) && !(n >= 2 && text[0] == '_' && text[1] == '_') &&
          !among(text, n, attribute_words) && top().kind == S_FILE)
        t.knr = true, t.knr_words = 1;
      // A call with no type before it and a name after it, or any call and
      // a type after it: the call was a macro's, with no ";" of its own, and
      // a new declaration begins.  (Not after "->", a trailing return type.)
      const bool type_next = among(text, n, type_words) || among(text, n, qualifier_words) ||
                             (n == 6 && (memcmp(text, "struct", 6) == 0 || memcmp(text, "static", 6) == 0)) ||
                             (n == 5 && memcmp(text, "union", 5) == 0) ||
                             (n == 4 && memcmp(text, "enum", 4) == 0);
      // typedef MAP(key, value) name;
      if (t.is_typedef && !t.knr && !capitals(w) && !among(text, n, after_params_words) &&
          !among(text, n, attribute_words)) {
        t.func = t.after_params = false;
        t.cand = w;
        t.last_was_cand = true;
        return;
      }
      // A call in capitals between the type and a name is an annotation
      // macro's: union tree_node GTY((tag ("0"))) generic;
      if (t.typed && !t.knr && !t.qualified && !type_next && capitals(t.cand) &&
          !among(text, n, after_params_words) && !among(text, n, attribute_words)) {
        t.func = t.after_params = false;
        t.params_plain = true;
        t.params_words = 0;
        t.cand = w;
        t.last_was_cand = true;
        return;
      }
      if ((!t.typed || type_next) && !t.qualified && !t.knr && !t.is_typedef &&
          !t.is_operator && t.last_punct != '>' && top().kind != S_RECORD &&
          !among(text, n, after_params_words) && !among(text, n, attribute_words)) {
        const bool is_extern = t.is_extern;
        fresh_statement();
        st.is_extern = is_extern;
        name_token(w);
        return;
      }
      if (among(text, n, attribute_words)) t.attr_pending = true;
      return;
    }
    if (among(text, n, attribute_words)) {
      t.attr_pending = true;
      if (n == 8 && memcmp(text, "decltype", 8) == 0) t.typed = true;
      if (text[0] == 't' || text[2] == 't') t.typed = true;  // typeof forms
      return;
    }
    if (t.closed) return;  // annotations after a declarator
    if (t.in_requires) {
      const bool keyword = (n == 5 && (memcmp(text, "class", 5) == 0 || memcmp(text, "union", 5) == 0)) ||
                           (n == 6 && memcmp(text, "struct", 6) == 0) || among(text, n, type_words) ||
                           among(text, n, qualifier_words);
      if (!keyword) return;
      t.in_requires = false;
    }
    switch (text[0]) {
      case 't':
        if (n == 7 && memcmp(text, "typedef", 7) == 0) {
          t.is_typedef = true;
          return;
        }
        if (n == 8 && memcmp(text, "template", 8) == 0) {
          // Nothing before it belongs to the declaration: a macro's use
          // without its semicolon (_GLIBCXX_BEGIN_NAMESPACE_CXX11).
          fresh_statement();
          template_pending = true;
          return;
        }
        if (n == 8 && memcmp(text, "typename", 8) == 0) return;
        break;
      case 'e':
        if (n == 6 && memcmp(text, "extern", 6) == 0) {
          t.is_extern = true;
          return;
        }
        if (n == 4 && memcmp(text, "enum", 4) == 0) {
          t.record_kw = C_DEF_ENUM;
          t.record_state = 1;
          return;
        }
        break;
      case 's':
        if (n == 6 && memcmp(text, "struct", 6) == 0) {
          if (t.record_kw == C_DEF_ENUM && t.record_state == 1) return;
          t.record_kw = C_DEF_STRUCT;
          t.record_state = 1;
          return;
        }
        break;
      case 'u':
        if (n == 5 && memcmp(text, "union", 5) == 0) {
          t.record_kw = C_DEF_UNION;
          t.record_state = 1;
          return;
        }
        if (n == 5 && memcmp(text, "using", 5) == 0) {
          t.is_using = true;
          return;
        }
        break;
      case 'c':
        if (n == 7 && memcmp(text, "concept", 7) == 0) {
          t.is_friend = true;  // a concept is no variable: the statement defines nothing
          return;
        }
        if (n == 5 && memcmp(text, "class", 5) == 0 && !t.typed) {
          if (t.record_kw == C_DEF_ENUM && t.record_state == 1) return;
          t.record_kw = C_DEF_CLASS;
          t.record_state = 1;
          return;
        }
        break;
      case 'n':
        if (n == 9 && memcmp(text, "namespace", 9) == 0) {
          t.is_namespace = true;
          t.cand.valid = false;  // a macro before it: _GLIBCXX_BEGIN_NAMESPACE_VERSION
          return;
        }
        break;
      case 'r':
        if (n == 8 && memcmp(text, "requires", 8) == 0) {
          // A template's constraint: its names are an expression's, until
          // the declaration's keyword or type.
          t.in_requires = true;
          return;
        }
        break;
      case 'f':
        if (n == 6 && memcmp(text, "friend", 6) == 0) {
          t.is_friend = true;
          return;
        }
        break;
      case 'o':
        if (n == 8 && memcmp(text, "operator", 8) == 0) {
          t.is_operator = true;
          t.cand.valid = false;
          t.func = true;  // the parentheses that follow the operator are its own
          return;
        }
        break;
      default: break;
    }
    if (t.is_operator) return;
    if (among(text, n, qualifier_words)) return;
    if (among(text, n, type_words)) {
      if (t.cand.valid && !after_scope) t.typed = true;
      t.typed = true;
      t.cand.valid = false;
      return;
    }
    if (t.is_namespace && t.cand.valid && !after_scope) return;  // namespace std MACRO(x) {
    // A name: the declarator's, until another follows it.
    const bool reserved = n >= 2 && text[0] == '_' && text[1] == '_';
    if (reserved && t.after_body && !t.cand.valid) {  // } __packed; } __mode(byte);
      t.attr_pending = true;
      return;
    }
    const bool qualified = after_scope && t.cand.valid;
    if (t.cand.valid) {
      if (after_scope) {
      } else if (reserved && t.typed && t.last_was_cand) {
        late = w;  // an annotation after the name (int x __read_mostly), or the name
        late_pending = true;
        return;
      } else {
        t.typed = true;
        t.prev = t.cand;
      }
    }
    t.cand = w;
    t.qualified = qualified;
    t.tilde = after_tilde;
    t.last_was_cand = true;
  }

  void punct(char ch) {
    statement &t = st;
    const bool last_cand = t.last_was_cand;
    t.last_was_cand = false;
    if (ch != ':') t.after_scope = false;
    // A tag followed by anything but its body or a base clause is a type.
    if (t.depth == 0 && ch != '(' && ch != ':' && ch != '{' && ch != '<' && ch != '>') {
      if (t.record_state == 2) {
        t.record_state = 0;
        t.typed = true;
      } else if (t.record_state == 1) {
        t.record_state = 0;
      }
    }
    if (ch == '(' && t.depth == 0 && t.record_state == 2) {
      // A tag in capitals with arguments is a macro's annotation (struct
      // GTY(()) s {); any other is a type before a declarator in parentheses.
      bool lower = false;
      for (uint8_t k = 0; k < t.tag.length && !lower; k++)
        lower = t.tag.text[k] >= 'a' && t.tag.text[k] <= 'z';
      if (lower || !t.tag.valid) {
        t.record_state = 0;
        t.typed = true;
      } else {
        t.tag.valid = false;
        t.record_state = 1;
        t.attr_pending = true;
      }
    }
    switch (ch) {
      case '(':
        t.depth++;
        if (t.attr_pending) {
          t.attr_pending = false;
          t.skip_depth = t.depth;
          return;
        }
        if (t.depth != 1) return;
        if (t.func && t.after_params && !t.typed && t.params_plain && t.params_words == 1 &&
            t.param.valid && !t.qualified) {
          // T (name)(...): the first parentheses held the declarator.
          t.typed = true;
          t.cand = t.param;
        }
        if (t.closed && t.name_group && !t.func) t.func = t.after_params = true;  // T (name)(...)
        if (t.after_params || t.closed || (t.is_operator && t.after_params)) {
          t.skip_depth = 1;
          return;
        }
        if (t.is_operator) {
          t.params_fresh = true;
          return;
        }
        if (last_cand && t.cand.valid) {
          t.func = true;
          t.params_fresh = true;
          t.params_plain = true;
          t.params_words = 0;
          return;
        }
        // A group: (*name) or (&name), or something else, passed over.
        t.params_fresh = true;
        t.group = -1;  // decided by the first token inside
        return;
      case ')':
        if (t.depth == 0) return;
        if (t.skip_depth == t.depth) t.skip_depth = 0;
        t.depth--;
        if (t.depth == 0) {
          if (t.group > 0) {
            t.group = 0;
            t.closed = true;
            if (t.func) t.after_params = false, t.func = true;
            return;
          }
          if (t.func) t.after_params = true;
        }
        return;
      case '[':
        t.depth++;
        if (t.depth == 1 && t.cand.valid && !t.func) t.closed = true;
        if (t.depth == 1) t.skip_depth = 1;
        return;
      case ']':
        if (t.depth == 0) return;
        if (t.skip_depth == t.depth) t.skip_depth = 0;
        t.depth--;
        return;
      default: break;
    }
  }

  // A token at the statement's own level (no parentheses open).
  void token(token_type type, const name_slot *w, char ch) {
    statement &t = st;
    if (lost > 0) {
      if (type == T_PUNCT && ch == '{') lost++;
      if (type == T_PUNCT && ch == '}') lost--;
      return;
    }
    const scope_kind kind = top().kind;
    if (t.is_operator && !t.after_params && t.depth == 0 && type == T_PUNCT && ch != '(' &&
        kind != S_SKIP)
      return;  // the operator's own signs
    if (kind == S_SKIP) {
      if (type != T_PUNCT) return;
      if (ch == '{') {
        top().braces++;
      } else if (ch == '}') {
        if (--top().braces == 0) pop();
      }
      return;
    }
    if (kind == S_ENUM) {
      if (type == T_PUNCT) {
        if (ch == '(' || ch == '[' || ch == '{') t.nest++;
        else if ((ch == ')' || ch == ']') && t.nest > 0) t.nest--;
        else if (ch == '}') {
          if (t.nest > 0) t.nest--;
          else pop();
        } else if (ch == ',' && t.nest == 0) t.enum_expect = true;
        return;
      }
      if (type == T_IDENT && t.enum_expect && t.nest == 0) {
        emit(*w, C_DEF_ENUMERATOR);
        t.enum_expect = false;
      }
      return;
    }
    // Inside parentheses or brackets.
    if (t.depth > 0) {
      if (type == T_PUNCT && (ch == '(' || ch == ')' || ch == '[' || ch == ']')) {
        const bool fresh = t.params_fresh;
        t.params_fresh = false;
        if (fresh && t.group == -1) t.group = 0;  // (( or ([: passed over
        if (fresh && t.group == 0 && t.func && ch == ')' ) {
          // f(): no parameters
        } else if (fresh) {
          t.params_plain = false;
        }
        if (fresh && t.group == 0 && !t.func && t.skip_depth == 0) t.skip_depth = 1;
        if (t.group > 0 && t.depth == t.group && ch == '(' && t.last_was_cand && t.cand.valid)
          t.func = true;
        punct(ch);
        return;
      }
      if (t.params_fresh) {
        t.params_fresh = false;
        const bool pointer = type == T_PUNCT && (ch == '*' || ch == '&' || ch == '^');
        if (t.group == -1) {
          if (type == T_IDENT && t.typed && !t.cand.valid && t.depth == 1) {
            t.group = 1;  // T (name): the name in parentheses is the declarator's
            t.name_group = true;
            t.cand = *w;
            t.last_was_cand = true;
            return;
          }
          t.group = pointer ? 1 : 0;
          if (!pointer) t.skip_depth = 1;
          if (pointer) {
            if (t.cand.valid) t.typed = true;
            t.cand.valid = false;
          }
          return;
        }
        if (t.func && !t.is_operator && t.depth == 1) {
          if (pointer) {  // u32 (*fp)(...): the name before was a type
            t.func = false;
            t.typed = true;
            t.cand.valid = false;
            t.group = 1;
            return;
          }
          if (type == T_NUMBER || type == T_STRING) {
            // No parameters: a variable's initialiser (T name("x"), in
            // C++), or after the name a macro's arguments, in capitals.
            t.func = false;
            if (capitals(t.cand)) t.cand = t.prev;
            t.skip_depth = 1;
            return;
          }
        }
      }
      if (t.skip_depth > 0) return;
      if (t.group > 0 && t.depth == t.group) {
        if (type == T_IDENT) {
          t.cand = *w;
          t.last_was_cand = true;
        } else {
          t.last_was_cand = false;
        }
        return;
      }
      if (t.func && t.depth == 1) {
        if (type == T_IDENT) {
          if (t.last_type == T_IDENT || (t.params_words == 1 && t.last_punct != ',')) {
            t.params_plain = false;
          }
          if (among(w->text, w->length, type_words)) t.params_plain = false;
          if (t.params_words == 0) t.param = *w;
          if (t.params_words < 255) t.params_words++;
        } else if (!(type == T_PUNCT && ch == ',')) {
          t.params_plain = false;
        }
      }
      return;
    }
    // An initialiser or a bit-field's width, to its , or ;.
    if (t.skip_to_end) {
      if (type != T_PUNCT) return;
      if (ch == '(' || ch == '[' || ch == '{') {
        t.nest++;
      } else if (ch == ')' || ch == ']') {
        if (t.nest > 0) t.nest--;
      } else if (ch == '}') {
        if (t.nest > 0) {
          t.nest--;
        } else {
          end_statement();
          pop();
        }
      } else if (t.nest == 0 && (ch == ';' || (ch == ',' && !t.is_using))) {
        // An alias has one name: the commas of its type's template
        // arguments (using m = map<K, V>;) end nothing.
        if (ch == ',') end_declarator();
        else end_statement();
      }
      return;
    }
    if (t.knr) {
      if (type == T_IDENT || (type == T_PUNCT && ch == '*')) {
        if (t.knr_words < 255) t.knr_words++;
      } else if (type == T_PUNCT && ch == ';') {
        // A declaration of one word is none: f(a, b) ATTRIBUTE_UNUSED;
        if (t.knr_words < 2) end_statement();
        else t.knr_words = 0;
        return;
      }
      if (type == T_PUNCT && ch == '{') open_brace();
      else if (type == T_PUNCT && ch == '}') {
        end_statement();
        pop();
      }
      return;
    }
    if (t.ctor_init) {
      if (type != T_PUNCT) {
        t.last_type = type;
        return;
      }
      if (ch == '(' || ch == '[') t.nest++;
      else if ((ch == ')' || ch == ']') && t.nest > 0) t.nest--;
      else if (ch == '{') {
        if (t.nest == 0 && (t.last_type != T_IDENT && t.last_punct != '>')) open_brace();
        else t.nest++;
      } else if (ch == '}') {
        if (t.nest > 0) t.nest--;
      } else if (ch == ';' && t.nest == 0) {
        end_statement();
      }
      t.last_type = T_PUNCT;
      t.last_punct = ch;
      return;
    }
    if (t.angle > 0 && type == T_PUNCT && ch != '{' && ch != '}' && ch != ';') {
      if (ch == '<') t.angle++;
      else if (ch == '>') t.angle--;
      return;
    }
    if (t.angle > 0 && type != T_PUNCT) return;
    t.angle = 0;
    switch (type) {
      case T_IDENT: name_token(*w); break;
      case T_STRING:
        if (t.is_extern) t.extern_string = true;
        t.last_was_cand = false;
        break;
      case T_NUMBER: t.last_was_cand = false; break;
      case T_SCOPE:
        t.after_scope = true;
        t.last_was_cand = false;
        if (t.record_state == 2) t.record_state = 2;
        break;
      case T_PUNCT:
        switch (ch) {
          case '{': open_brace(); break;
          case '}':
            // What a "}" cuts off had no ";": no declaration, but a macro's
            // call (_GLIBCXX_END_NAMESPACE_VERSION) before it.
            fresh_statement();
            pop();
            break;
          case ';':
            if (t.record_state == 1 || t.record_state == 2 || t.record_state == 3) {
              t.record_state = 0;
              t.tag.valid = false;
            }
            end_statement();
            break;
          case ',':
            if (t.record_state == 3) break;
            end_declarator();
            break;
          case '=':
            if (t.record_state == 3) break;
            if (t.is_using && t.cand.valid) t.is_typedef = true;
            t.skip_to_end = true;
            t.nest = 0;
            break;
          case ':':
            if (t.record_state >= 1) {
              t.record_state = t.record_state == 1 && !t.tag.valid ? 3 : 3;
              break;
            }
            if (t.after_params && t.func) {
              t.ctor_init = true;
              t.nest = 0;
              t.last_type = T_PUNCT;
              t.last_punct = ':';
              break;
            }
            if (t.cand.valid && among(t.cand.text, t.cand.length, access_words)) {
              fresh_statement();
              break;
            }
            if (t.cand.valid && top().kind == S_RECORD) {
              end_declarator_keep();
              break;
            }
            t.skip_to_end = true;
            t.nest = 0;
            break;
          case '<':
            if (t.record_state == 3) break;
            if (!t.is_operator) t.angle = 1;
            break;
          case '~': t.after_tilde = true; break;
          default:
            punct(ch);
            break;
        }
        break;
    }
  }

  // A bit-field: the member is given at its colon; the width follows.
  void end_declarator_keep() {
    statement &t = st;
    if (t.typed && !t.func) emit(t.cand, C_DEF_MEMBER);
    t.emitted = true;
    t.skip_to_end = true;
    t.nest = 0;
  }

  void parser_token(token_type type, const name_slot *w, char ch) {
    if (dead > 0 || assembler > 0 || prose >= P_CONTINUED) return;
    statement &t = st;
    const bool held = late_pending, tag_name = tag_name_pending;
    if (template_pending && !(type == T_PUNCT && ch == '<') && top().kind != S_SKIP)
      t.is_friend = true;  // names nothing new, as a friend declaration does
    late_pending = tag_name_pending = template_pending = false;
    if (type == T_PUNCT && held && ch == '(' && t.depth == 0 && t.cand.valid) {
      t.prev = t.cand;
      t.cand = late;
      t.last_was_cand = true;
    }
    if (type == T_PUNCT && tag_name && ch == '{' && t.cand.valid && t.depth == 0 &&
        t.record_kw != 0) {
      t.tag = t.cand;
      t.cand.valid = false;
      t.record_state = 2;
      t.typed = false;
    }
    if (type == T_PUNCT && (ch == '(' || ch == '[') && top().kind != S_SKIP &&
        top().kind != S_ENUM && t.depth == 0 && !t.skip_to_end && !t.knr && !t.ctor_init &&
        t.angle == 0 && lost == 0) {
      punct(ch);
    } else {
      token(type, w, ch);
    }
    if (top().kind != S_SKIP) {
      statement &u = st;
      u.last_type = type;
      if (type == T_PUNCT) u.last_punct = ch;
    }
  }

  // ---- Directives ----

  void directive_word(const name_slot &w) {
    const char *t = w.text;
    const size_t n = w.length;
    auto is = [&](const char *s) { return strlen(s) == n && memcmp(t, s, n) == 0; };
    if (is("define")) {
      directive = D_DEFINE;
      return;
    }
    if (is("if") || is("ifdef") || is("ifndef")) {
      open_condition();
      directive = is("if") ? D_IF : is("ifdef") ? D_IFDEF : D_IFNDEF;
      if_tokens = 0;
      if_value = -1;
      return;
    }
    if (is("elif")) {
      else_condition();
      directive = D_BODY;
      return;
    }
    // The scanner reads these lines as program text, as it reads any
    // directive whose name begins with "if".
    if (is("undef") || (n > 2 && t[0] == 'i' && t[1] == 'f')) {
      directive = D_BODY;
      return;
    }
    if (is("else")) else_condition();
    else if (is("endif")) end_condition();
    // The scanner passes over the rest of these lines as they stand, when
    // the "#" is the line's first byte; else it reads them as program text.
    if (hash_first) {
      directive = D_NONE;
      lex = L_RAW_LINE;
    } else {
      directive = D_BODY;
    }
  }

  void open_condition() {
    if (condition_depth >= condition_room) {
      lost_conditions++;
      return;
    }
    condition &c = conditions[condition_depth++];
    c.depth = depth;
    c.braces = top().braces;
    c.saved = st;
    c.mode = dead > 0 ? 2 : 0;
    c.taken_dead_else = false;
    c.taken_assembly_else = false;
    if (c.mode == 2) dead++;
  }

  // What only an assembler's reading of the file holds is no C: a
  // compiler defines __ASSEMBLER__ when it preprocesses assembly, and the
  // kernel's builds __ASSEMBLY__.  Their branches' macros are defined all
  // the same.
  void assembly_condition(bool ifdef) {
    if (condition_depth == 0 || lost_conditions > 0) return;
    condition &c = conditions[condition_depth - 1];
    const bool assembly = (word.length == 12 && memcmp(word.text, "__ASSEMBLY__", 12) == 0) ||
                          (word.length == 13 && memcmp(word.text, "__ASSEMBLER__", 13) == 0);
    if (c.mode != 0 || !assembly) return;
    if (ifdef) {
      c.mode = 4;
      assembler++;
    } else {
      c.taken_assembly_else = true;
    }
  }

  // The #if's expression is known at its line's end.
  void settle_if() {
    if (condition_depth == 0 || lost_conditions > 0) return;
    condition &c = conditions[condition_depth - 1];
    if (c.mode != 0 || if_tokens != 1) return;
    if (if_value == 0) {
      c.mode = 1;
      dead++;
    } else if (if_value == 1) {
      c.taken_dead_else = true;
    }
  }

  void else_condition() {
    if (lost_conditions > 0 || condition_depth == 0) return;
    condition &c = conditions[condition_depth - 1];
    if (c.mode == 2) return;
    if (c.mode == 4) {  // the assembler's branch ends: C goes on from before it
      c.mode = 0;
      assembler--;
      return;
    }
    if (c.taken_assembly_else) {
      c.taken_assembly_else = false;
      c.mode = 4;
      assembler++;
      return;
    }
    if (c.mode == 1) {  // the dead branch ends
      c.mode = 0;
      dead--;
      return;
    }
    if (c.mode == 3) {
      c.mode = 0;
      dead--;
    }
    if (c.taken_dead_else) {
      c.mode = 1;
      dead++;
      return;
    }
    // Each branch starts from where the first did.
    if (depth > c.depth) {
      depth = c.depth;
      lost = 0;
    }
    if (depth == c.depth) {
      st = c.saved;
      top().braces = c.braces;
    } else {
      c.mode = 3;
      dead++;
    }
  }

  void end_condition() {
    if (lost_conditions > 0) {
      lost_conditions--;
      return;
    }
    if (condition_depth == 0) return;
    condition &c = conditions[--condition_depth];
    if (c.mode == 4) assembler--;
    else if (c.mode != 0) dead--;
  }

  // ---- Lexer ----

  bool wants_words() const {
    return directive != D_NONE || (dead == 0 && scopes[depth].kind != S_SKIP);
  }

  void give_word() {
    token_line = word.line;
    switch (directive) {
      case D_NONE: parser_token(T_IDENT, &word, 0); break;
      case D_NAME: directive_word(word); break;
      case D_DEFINE:
        if (dead == 0 && prose < P_CONTINUED) emit(word, C_DEF_MACRO);
        directive = D_BODY;
        break;
      case D_IF: if_tokens++; break;
      case D_IFDEF:
      case D_IFNDEF:
        assembly_condition(directive == D_IFDEF);
        directive = D_BODY;
        break;
      case D_BODY: break;
    }
  }

  void give_other(token_type type, char ch, const char *text, size_t n) {
    switch (directive) {
      case D_NONE: parser_token(type, nullptr, ch); break;
      case D_NAME:
        // No name after the "#": the scanner reads on as program text.
        directive = D_NONE;
        if (dead == 0) parser_token(type, nullptr, ch);
        break;
      case D_DEFINE: directive = D_BODY; break;
      case D_IFDEF:
      case D_IFNDEF: directive = D_BODY; break;
      case D_IF:
        if_tokens++;
        if (type == T_NUMBER && n == 1) if_value = text[0] == '0' ? 0 : text[0] == '1' ? 1 : -1;
        break;
      case D_BODY: break;
    }
  }

  void end_directive() {
    if (directive == D_IF) settle_if();
    directive = D_NONE;
  }

  void newline(bool escaped) {
    switch (prose) {
      case P_CONTINUED_NEXT: prose = P_CONTINUED; break;
      case P_COMMENT_NEXT: prose = P_COMMENT; break;
      case P_CONTINUED: if (!escaped) prose = P_NONE; break;
      case P_ENDS_HERE: prose = P_NONE; break;
      default: break;
    }
    prose_star = false;
    line++;
    if (directive != D_NONE && !continued) end_directive();
    continued = false;
    line_start = line_first = true;
  }

  void feed(const unsigned char *p, const unsigned char *end);
};

namespace {

enum : uint8_t { B_OTHER, B_LETTER, B_DIGIT, B_BLANK, B_NEWLINE, B_SLASH, B_QUOTE, B_DQUOTE,
                 B_BACKSLASH, B_PUNCT, B_HASH, B_COLON };

struct byte_classes {
  uint8_t c[256];
  bool number[256];
  bool stop[256];  // the bytes a body's reading stops at
  bool ident[256];  // the bytes a name goes on with
  constexpr byte_classes() : c{}, number{}, stop{}, ident{} {
    for (const char *q = "{}\"'/\n\\"; *q != '\0'; q++) stop[static_cast<unsigned char>(*q)] = true;
    for (int i = 'a'; i <= 'z'; i++) c[i] = B_LETTER, ident[i] = true;
    for (int i = 'A'; i <= 'Z'; i++) c[i] = B_LETTER, ident[i] = true;
    c[uint8_t{'_'}] = B_LETTER;
    ident[uint8_t{'_'}] = true;
    for (int i = '0'; i <= '9'; i++) c[i] = B_DIGIT, number[i] = true, ident[i] = true;
    for (const char *q = "ABCDEFLXabcdeflx"; *q != '\0'; q++)
      number[static_cast<unsigned char>(*q)] = true;
    for (const char *q = " \t\r\f\v"; *q != '\0'; q++) c[static_cast<unsigned char>(*q)] = B_BLANK;
    c[uint8_t{'\n'}] = B_NEWLINE;
    c[uint8_t{'/'}] = B_SLASH;
    c[uint8_t{'\''}] = B_QUOTE;
    c[uint8_t{'"'}] = B_DQUOTE;
    c[uint8_t{'\\'}] = B_BACKSLASH;
    c[uint8_t{'#'}] = B_HASH;
    c[uint8_t{':'}] = B_COLON;
    for (const char *q = "{}()[];,=<>*&^~"; *q != '\0'; q++) c[static_cast<unsigned char>(*q)] = B_PUNCT;
  }
};

constexpr byte_classes classes{};

// The first byte at or after P that a body's reading stops at, or END.
// Eight bytes are tried with one branch: most of a body is names, blanks
// and signs that open and close nothing.
const unsigned char *past_body_bytes(const unsigned char *p, const unsigned char *end) {
  while (end - p >= 8) {
    if (classes.stop[p[0]] | classes.stop[p[1]] | classes.stop[p[2]] | classes.stop[p[3]] |
        classes.stop[p[4]] | classes.stop[p[5]] | classes.stop[p[6]] | classes.stop[p[7]])
      break;
    p += 8;
  }
  while (p < end && !classes.stop[*p]) p++;
  return p;
}

}  // namespace

void c_definitions_state::feed(const unsigned char *p, const unsigned char *end) {
  while (p < end) {
    switch (lex) {
      case L_IDENT: {
        const unsigned char *start = p;
        while (p < end && classes.ident[*p]) p++;
        if (word_wanted) {
          const size_t n = static_cast<size_t>(p - start);
          if (word.length + n > name_room) {
            word.valid = false;
          } else {
            memcpy(word.text + word.length, start, n);
            word.length = static_cast<uint8_t>(word.length + n);
          }
        }
        if (p == end) return;
        lex = L_NORMAL;
        if (word_wanted && word.valid) give_word();
        else if (word_wanted && directive == D_DEFINE) directive = D_BODY;
        else if (word_wanted && directive == D_NAME) {
          directive = D_NONE;
          lex = L_RAW_LINE;
        }
        continue;
      }
      case L_NUMBER: {
        const unsigned char *start = p;
        while (p < end && classes.number[*p]) p++;
        if (word.length + static_cast<size_t>(p - start) <= name_room) {
          memcpy(word.text + word.length, start, static_cast<size_t>(p - start));
          word.length = static_cast<uint8_t>(word.length + (p - start));
        }
        if (p == end) return;
        lex = L_NORMAL;
        if (directive != D_NONE || dead == 0)
          give_other(T_NUMBER, 0, word.text, word.length);
        continue;
      }
      case L_SLASH:
        if (*p == '/') {
          lex = L_LINE_COMMENT;
          p++;
          continue;
        }
        if (*p == '*') {
          lex = L_BLOCK;
          p++;
          continue;
        }
        lex = L_NORMAL;
        line_start = false;
        continue;
      case L_LINE_COMMENT: {
        const void *nl = memchr(p, '\n', static_cast<size_t>(end - p));
        if (nl == nullptr) return;
        p = static_cast<const unsigned char *>(nl);
        lex = L_NORMAL;
        continue;  // the newline is read as program text's
      }
      case L_RAW_LINE: {
        while (p < end && *p != '\n') {
          const unsigned char c = *p++;
          if (raw_comment) {
            raw_comment = !(raw_star && c == '/');
            raw_star = c == '*';
          } else if (raw_slash && c == '*') {
            raw_comment = true;
            raw_star = false;
          }
          raw_slash = c == '/';
          raw_tail = c == '\\' ? 1 : (c == '\r' && raw_tail == 1) ? 2 : 0;
        }
        if (p == end) return;
        if (raw_comment) prose = P_COMMENT_NEXT;
        else if (raw_tail != 0) prose = P_CONTINUED_NEXT;
        raw_tail = 0;
        raw_slash = raw_star = raw_comment = false;
        lex = L_NORMAL;  // the newline is read as program text's
        continue;
      }
      case L_BLOCK: {
        const void *star = memchr(p, '*', static_cast<size_t>(end - p));
        const unsigned char *stop = star != nullptr ? static_cast<const unsigned char *>(star) : end;
        uint32_t lines = 0;
        for (const unsigned char *q = p; q < stop; q++) lines += *q == '\n';
        line += lines;
        p = stop;
        if (p == end) return;
        p++;
        lex = L_BLOCK_STAR;
        continue;
      }
      case L_BLOCK_STAR:
        if (*p == '/') {
          lex = L_NORMAL;
          if (prose == P_COMMENT) prose = P_ENDS_HERE;  // a "*/" the compiler may end it at
          p++;
          backslash = 0;
          continue;
        }
        lex = *p == '*' ? L_BLOCK_STAR : L_BLOCK;
        if (*p == '\n') line++;
        p++;
        continue;
      case L_STRING:
        while (p < end && *p != '"' && *p != '\\' && *p != '\n') p++;
        if (p == end) return;
        if (*p == '\\') {
          lex = L_STRING_ESC;
          p++;
          continue;
        }
        lex = L_NORMAL;
        if (*p == '"') {
          p++;
          if (directive != D_NONE || dead == 0) give_other(T_STRING, 0, nullptr, 0);
        }
        continue;  // a newline ends it unclosed and is read again
      case L_STRING_ESC:
        if (*p == '\n') line++;
        p++;
        lex = L_STRING;
        continue;
      case L_CHAR:
        while (p < end && *p != '\'' && *p != '\\' && *p != '\n') p++;
        if (p == end) return;
        if (*p == '\\') {
          lex = L_CHAR_ESC;
          p++;
          continue;
        }
        lex = L_NORMAL;
        if (*p == '\'') p++;
        continue;
      case L_CHAR_ESC:
        if (*p == '\n') line++;
        p++;
        lex = L_CHAR;
        continue;
      case L_COLON:
        lex = L_NORMAL;
        if (*p == ':') {
          p++;
          if (directive != D_NONE || dead == 0) give_other(T_SCOPE, 0, nullptr, 0);
          continue;
        }
        if (directive != D_NONE || dead == 0) give_other(T_PUNCT, ':', nullptr, 0);
        continue;
      case L_NORMAL: break;
    }
    // Program text, one character at a time, until a run of another state.
    while (p < end && lex == L_NORMAL) {
    // In a body, or in a dead branch, only what opens or closes something
    // matters: the bytes between go by at once.  A line's first bytes are
    // read one by one, for a directive.
    if (directive == D_NONE && prose == P_NONE && (dead > 0 || scopes[depth].kind == S_SKIP)) {
      // Past the indentation, what begins the line is passed as the rest
      // is, unless it is a directive's "#".
      if (line_start && backslash == 0 && !classes.stop[*p] && classes.c[*p] != B_BLANK &&
          *p != '#') {
        line_start = false;
        continued = false;
      }
      if (!line_start) {
        p = past_body_bytes(p, end);
        if (p == end) return;
      }
    } else if (directive == D_BODY && prose == P_NONE && !line_start && backslash == 0) {
      // The rest of a directive line means nothing but where it ends.
      p = past_body_bytes(p, end);
      if (p == end) return;
    }
    const unsigned char ch = *p;
    const uint8_t k = classes.c[ch];
    if (k == B_BLANK && backslash == 0) {
      // Indentation: nothing in it but that the line's first byte is gone.
      do p++;
      while (p < end && classes.c[*p] == B_BLANK);
      line_first = false;
      continue;
    }
    bool escaped = false;
    if (backslash != 0) {
      // Judged on the byte after it, which may come in the next piece.
      if (ch == '\r' && backslash == 1) {
        backslash = 2;
        p++;
        continue;
      }
      if (ch == '\n') continued = directive != D_NONE, escaped = true;
      backslash = 0;
    }
    if (k == B_BLANK) {
      p++;
      line_first = false;  // what else comes first clears line_start, which "#" asks first
      continue;
    }
    if (k == B_NEWLINE) {
      p++;
      newline(escaped);
      backslash = 0;
      continue;
    }
    const bool at_line_start = line_start;
    line_start = false;
    if (k == B_BACKSLASH) {
      p++;
      // A directive goes on past a newline that follows it; the scanner
      // passes over it while it looks for a directive's name.
      if (directive != D_NAME) backslash = 1;
      continue;
    }
    // While the scanner looks for a directive's name it passes over what
    // is not significant to it; the first significant byte that is no
    // letter ends the search, and program text goes on from it.
    if (directive == D_NAME && k != B_LETTER) {
      if (k == B_PUNCT || k == B_COLON || k == B_HASH || k == B_OTHER) {
        p++;
        continue;
      }
      directive = D_NONE;
    }
    continued = false;
    bool star = false;
    if (prose != P_NONE) {
      star = prose_star;
      prose_star = ch == '*';
    }
    switch (k) {
      case B_LETTER:
        word.length = 0;
        word.valid = true;
        word.line = line;
        word_wanted = wants_words();
        lex = L_IDENT;
        continue;
      case B_DIGIT:
        word.length = 0;
        lex = L_NUMBER;
        continue;
      case B_SLASH:
        p++;
        lex = L_SLASH;
        if (star && prose == P_COMMENT) prose = P_ENDS_HERE;
        continue;
      case B_QUOTE:
        p++;
        lex = L_CHAR;
        continue;
      case B_DQUOTE:
        p++;
        lex = L_STRING;
        continue;
      case B_COLON:
        p++;
        lex = L_COLON;
        continue;
      case B_HASH:
        p++;
        if (at_line_start) {
          // A directive continued onto this line ends here for the
          // scanner, which knows no continued lines: a new one begins.
          if (directive != D_NONE) end_directive();
          directive = D_NAME;
          hash_first = line_first;
        }
        continue;
      case B_PUNCT:
        p++;
        if (directive == D_NONE && dead == 0) parser_token(T_PUNCT, nullptr, static_cast<char>(ch));
        else if (directive != D_NONE) give_other(T_PUNCT, static_cast<char>(ch), nullptr, 0);
        continue;
      default:
        p++;
        continue;
    }
    }
  }
}

const char *c_definition_kind_name(unsigned kind) {
  static const char *const names[] = {
      nullptr,     "macro",  "function",  "prototype",  "struct",   "union",    "enum",
      "class",     "namespace", "typedef", "enumerator", "variable", "externvar", "member"};
  return kind < sizeof names / sizeof names[0] ? names[kind] : nullptr;
}

c_definitions::c_definitions() {
  state = static_cast<c_definitions_state *>(alloc_or_exit(sizeof(c_definitions_state)));
  new (state) c_definitions_state();
  state->owner = this;
  state->reset();
}

c_definitions::~c_definitions() {
  state->~c_definitions_state();
  free(state);
}

void c_definitions::begin() {
  found.clear();
  names.clear();
  state->reset();
}

void c_definitions::feed(const char *bytes, size_t n) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes);
  state->feed(p, p + n);
}

namespace {

// The same name as the same kind.
bool same_name(const c_definitions &r, const c_definition &a, const c_definition &b) {
  return a.kind == b.kind && a.name_length == b.name_length &&
         memcmp(r.names.items + a.name_at, r.names.items + b.name_at, a.name_length) == 0;
}

}  // namespace

// A declarator begun before an #if and ended in each of its branches is
// given once for each, and after what the branches define: the list is put
// back in file order, each name once on its line as each kind.
static void in_file_order(c_definitions &r) {
  bool ordered = true;
  for (size_t k = 1; k < r.found.count && ordered; k++) ordered = r.found[k - 1].line <= r.found[k].line;
  if (!ordered)
    std::stable_sort(r.found.items, r.found.items + r.found.count,
                     [](const c_definition &a, const c_definition &b) { return a.line < b.line; });
  size_t kept = 0;
  for (size_t k = 0; k < r.found.count; k++) {
    bool seen = false;
    for (size_t j = kept; j > 0 && r.found[j - 1].line == r.found[k].line && !seen; j--)
      seen = same_name(r, r.found[j - 1], r.found[k]);
    if (!seen) r.found[kept++] = r.found[k];
  }
  r.found.count = kept;
}

void c_definitions::finish() {
  // The last name or number has its end here.
  c_definitions_state &s = *state;
  if (s.lex == L_IDENT) {
    s.lex = L_NORMAL;
    if (s.word_wanted && s.word.valid) s.give_word();
  } else if (s.lex == L_NUMBER) {
    s.lex = L_NORMAL;
  }
  if (s.directive != D_NONE) s.end_directive();
  if (s.dead == 0) s.end_statement();
  in_file_order(*this);
}
