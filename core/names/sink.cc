#include "core/names/sink.h"

#include <cstdio>
#include <cstring>

#include "core/support/json_text.h"
#include "core/support/output.h"

namespace {

// What a sink to standard output gathers before it writes: large blocks,
// so that a long listing costs few writes, and a failed write ends the
// program at once, the way the exit check would have ended it.
#ifdef OZKIT_SMALL_SIZES
constexpr size_t flush_size = 64;
#else
constexpr size_t flush_size = size_t{1} << 18;
#endif

void flush(result_sink *s) {
  if (s->out->length == 0) return;
  fwrite(s->out->data, 1, s->out->length, stdout);
  s->out->clear();
  check_output_now();
}

// After each record: a sink to standard output writes what it has once
// that is enough.
void record_done(result_sink *s) {
  if (s->to_output && s->out->length >= flush_size) flush(s);
}

inline void put(result_sink *s, const char *text, size_t length) {
  s->out->append(text, length);
}
inline void put(result_sink *s, const char *text) { put(s, text, strlen(text)); }
inline void put(result_sink *s, char c) { put(s, &c, 1); }

void put_name(result_sink *s, const listed_name &name) {
  name_text t = s->texts->text(name);
  put(s, t.head, t.head_length);
  put(s, t.tail, t.tail_length);
}

// ---- Names ------------------------------------------------------------------

// Shell brace expansion gives ",", "{" and "}" a meaning: a name holding one,
// or sitting in a directory whose name holds one, could not be written back
// into a group that expands to exactly the names it stands for.
bool brace_safe(const char *text) { return strpbrk(text, ",{}") == nullptr; }

size_t stem_length(const char *leaf) {
  const char *dot = strrchr(leaf, '.');
  return dot ? static_cast<size_t>(dot - leaf) : strlen(leaf);
}

bool groupable(result_sink *s, const listed_name &a, const listed_name &b) {
  if (a.dir != b.dir || strcmp(name_suffix(a.leaf), name_suffix(b.leaf)) != 0 ||
      !brace_safe(a.leaf) || !brace_safe(b.leaf))
    return false;
  if (a.dir != s->checked_dir) {
    s->checked_dir = a.dir;
    s->dir_safe = a.dir == s->texts->start || brace_safe(s->texts->dir_text(a.dir));
  }
  return s->dir_safe;
}

// Writes C, the name held, now that N, the one after it, is known (null:
// C is the last).  C joins N in a group, or is written on its own or as
// the last of a group, followed by a blank when another name comes.
void braces_write(result_sink *s, const listed_name &c, const listed_name *n) {
  if (n != nullptr && groupable(s, c, *n)) {
    if (!s->open) {
      if (c.dir != s->texts->start) {
        const char *dir = s->texts->dir_text(c.dir);
        size_t length = strlen(dir);
        put(s, dir, length);
        if (length == 0 || !is_separator(dir[length - 1])) put(s, '/');
      }
      put(s, '{');
    } else {
      put(s, ',');
    }
    put(s, c.leaf, stem_length(c.leaf));
    s->open = true;
    return;
  }
  if (s->open) {
    put(s, ',');
    put(s, c.leaf, stem_length(c.leaf));
    put(s, '}');
    put(s, name_suffix(c.leaf));
  } else {
    put_name(s, c);
  }
  s->open = false;
  if (n != nullptr) put(s, ' ');
}

void braces_name(result_sink *s, const listed_name &name) {
  if (s->named) braces_write(s, s->held, &name);
  s->held = name;
  s->named = true;
  record_done(s);
}

void spaced_name(result_sink *s, const listed_name &name) {
  if (s->named) put(s, s->separator);
  put_name(s, name);
  s->named = true;
  record_done(s);
}

void null_name(result_sink *s, const listed_name &name) {
  put_name(s, name);
  put(s, '\0');
  record_done(s);
}

void json_name(result_sink *s, const listed_name &name) {
  name_text t = s->texts->text(name);
  s->scratch->clear();
  s->scratch->append(t.head, t.head_length);
  s->scratch->append(t.tail, t.tail_length);
  put(s, "{\"path\":");
  append_json_data(s->out, s->scratch->data, s->scratch->length);
  put(s, "}\n");
  record_done(s);
}

// ---- Tokens and lines --------------------------------------------------------

void append_escaped_token(text_buffer *out, const uint8_t *text, size_t length) {
  const char *p = reinterpret_cast<const char *>(text), *end = p + length;
  while (p < end) {
    const char *run = p;
    while (p < end && *p != '\t' && *p != '\n' && *p != '\\') p++;
    out->append(run, static_cast<size_t>(p - run));
    if (p == end) break;
    out->append(*p == '\t' ? "\\t" : *p == '\n' ? "\\n" : "\\\\", 2);
    p++;
  }
}

// TEXT, a tab and the count, and END.
void plain_token(result_sink *s, const uint8_t *text, size_t length, uint64_t files, char end) {
  char count[24];
  int digits = snprintf(count, sizeof count, "\t%llu", static_cast<unsigned long long>(files));
  append_escaped_token(s->out, text, length);
  put(s, count, static_cast<size_t>(digits));
  put(s, end);
  s->records = true;
  record_done(s);
}

void text_token(result_sink *s, const uint8_t *text, size_t length, uint64_t files) {
  plain_token(s, text, length, files, '\n');
}

void null_token(result_sink *s, const uint8_t *text, size_t length, uint64_t files) {
  plain_token(s, text, length, files, '\0');
}

void json_token(result_sink *s, const uint8_t *text, size_t length, uint64_t files) {
  put(s, "{\"token\":");
  append_json_data(s->out, reinterpret_cast<const char *>(text), length);
  put(s, ",\"");
  put(s, s->count_name);
  put(s, "\":");
  append_json_number(s->out, files);
  put(s, "}\n");
  s->records = true;
  record_done(s);
}

// FILE:LINE:TEXT, as grep -n writes it, and END.
void plain_line(result_sink *s, const line_result &l, char end) {
  char number[24];
  int digits = snprintf(number, sizeof number, ":%zu:", l.number);
  put(s, l.path, l.path_length);
  put(s, number, static_cast<size_t>(digits));
  put(s, l.text, l.text_length);
  put(s, end);
  s->records = true;
  record_done(s);
}

void text_line(result_sink *s, const line_result &l) { plain_line(s, l, '\n'); }
void null_line(result_sink *s, const line_result &l) { plain_line(s, l, '\0'); }

void json_line(result_sink *s, const line_result &l) {
  put(s, "{\"path\":");
  append_json_data(s->out, l.path, l.path_length);
  put(s, ",\"line\":");
  append_json_number(s->out, l.number);
  put(s, ",\"text\":");
  append_json_data(s->out, l.text, l.text_length);
  put(s, ",\"token\":");
  append_json_data(s->out, l.token, l.token_length);
  if (l.kind != nullptr) {
    put(s, ",\"kind\":\"");
    put(s, l.kind);
    put(s, '"');
  }
  put(s, "}\n");
  s->records = true;
  record_done(s);
}

// ---- Ends --------------------------------------------------------------------

void braces_end(result_sink *s) {
  if (!s->records) {
    if (s->named) braces_write(s, s->held, nullptr);
    put(s, '\n');
  }
  flush(s);
}

void spaced_end(result_sink *s) {
  if (!s->records) put(s, '\n');
  flush(s);
}

void plain_end(result_sink *s) { flush(s); }

const sink_def braces_sink = {braces_name, text_token, text_line, braces_end};
const sink_def space_sink = {spaced_name, text_token, text_line, spaced_end};
const sink_def newline_sink = {spaced_name, text_token, text_line, spaced_end};
const sink_def null_sink = {null_name, null_token, null_line, plain_end};
const sink_def json_sink = {json_name, json_token, json_line, plain_end};

}  // namespace

const sink_def *style_sink(separator_style style) {
  switch (style) {
    case style_braces: return &braces_sink;
    case style_space: return &space_sink;
    case style_null: return &null_sink;
    case style_json: return &json_sink;
    case style_unset:
    case style_newline: break;
  }
  return &newline_sink;
}

result_sink records_into(const sink_def *def, text_buffer *out) {
  result_sink s = {};
  s.def = def;
  s.out = out;
  s.separator = '\n';
  return s;
}

output_sink::output_sink(separator_style style, name_texts *texts)
    : sink(records_into(style_sink(style), &buffer)) {
  sink.to_output = true;
  sink.texts = texts;
  sink.scratch = &scratch;
  sink.separator = style == style_space ? ' ' : '\n';
}

void escape_token(const uint8_t *text, uint32_t length, text_buffer *out) {
  out->clear();
  append_escaped_token(out, text, length);
}
