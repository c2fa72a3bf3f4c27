#include "core/scanners/member_lines.h"

#include <cstring>

#include "core/containers/flat_table.h"
#include "core/containers/text_hash.h"
#include "core/scanners/member_definitions.h"
#include "core/scanners/member_scan.h"
#include "core/support/buffer.h"

namespace {

// How far the lines are counted: the newlines before COUNTED (a file
// offset), so that LINE is the number of the line that holds it, which
// begins at LINE_START.  Tokens come in the order of the file, so each byte
// is counted once: in the window up to each token shown, and as it leaves
// the window for the rest.
struct line_count {
  uint64_t counted = 0;
  uint64_t line_start = 0;
  size_t line = 1;
};

// Counts the newlines of the N bytes at BYTES, which lie at OFFSET in the
// file, that are not counted yet.
void count_lines(line_count *c, const char *bytes, size_t n, uint64_t offset) {
  const uint64_t stop = offset + n;
  if (c->counted >= stop) return;
  const char *p = bytes + (c->counted > offset ? c->counted - offset : 0);
  const char *end = bytes + n;
  while (const void *newline = memchr(p, '\n', static_cast<size_t>(end - p))) {
    c->line++;
    p = static_cast<const char *>(newline) + 1;
    c->line_start = offset + static_cast<uint64_t>(p - bytes);
  }
  c->counted = stop;
}

void count_passing(void *context, const char *bytes, size_t n, uint64_t offset) {
  count_lines(static_cast<line_count *>(context), bytes, n, offset);
}

// The line that holds the token at AT (TEXT in the window), without its
// newline, in *LINE and *LENGTH: in the window where it lies there whole,
// else copied into COPY from its start, which may have left the window, to
// its end, which may lie past it.  False when the file cannot give them.
bool line_of(file_window *w, const line_count &count, uint64_t at, const char *text,
             text_buffer *copy, const char **line, size_t *length) {
  const char *window_end = w->bytes.data + w->bytes.length;
  const void *newline = memchr(text, '\n', static_cast<size_t>(window_end - text));
  if (count.line_start >= w->offset && newline != nullptr) {
    *line = w->bytes.data + (count.line_start - w->offset);
    *length = static_cast<size_t>(static_cast<const char *>(newline) - *line);
    return true;
  }
  copy->clear();
  if (!window_copy(w, count.line_start, static_cast<size_t>(at - count.line_start), copy))
    return false;
  if (newline != nullptr) {
    copy->append(text, static_cast<size_t>(static_cast<const char *>(newline) - text));
  } else {
    copy->append(text, static_cast<size_t>(window_end - text));
    // A line longer than the rest of the window is read on from the file:
    // it is output waiting its turn, however long it is.
    for (uint64_t from = w->offset + w->bytes.length; from < w->size;) {
      const uint64_t left = w->size - from;
      const size_t n = left < w->piece ? static_cast<size_t>(left) : w->piece;
      const size_t before = copy->length;
      if (!window_copy(w, from, n, copy)) return false;
      if (const void *end = memchr(copy->data + before, '\n', n)) {
        copy->truncate(static_cast<size_t>(static_cast<const char *>(end) - copy->data));
        break;
      }
      from += n;
    }
  }
  *line = copy->data;
  *length = copy->length;
  return true;
}

// The place in the file of TOKEN, a token that WANTED accepts, with COUNT
// brought up to it; false for a token not wanted, or not one of the
// window's bytes (a reader hands out views of the bytes it was given:
// anything else is no place in this file).
bool wanted_token_at(const file_window *w, const token_rec &token, token_wanted_fn wanted,
                     const void *wanted_context, line_count *count, uint64_t *at) {
  const char *bytes = w->bytes.data;
  if (token.text < bytes || token.text > bytes + w->bytes.length) return false;
  if (!wanted(wanted_context, token.text, token.length)) return false;
  *at = w->offset + static_cast<uint64_t>(token.text - bytes);
  count_lines(count, bytes, static_cast<size_t>(*at - w->offset), w->offset);
  return true;
}

}  // namespace

bool read_member_lines(file_window *w, const line_scanner &scanner, token_wanted_fn wanted,
                       const void *wanted_context, member_line_fn each, void *context) {
  line_count count;
  w->passing = count_passing;
  w->passing_context = &count;
  window_scan source;
  scan_input input = scan_input_over_window(&source, w);
  text_buffer copy;
  size_t shown = 0;
  bool whole = true;
  token_rec token;
  uint32_t flags;
  while (scanner.get_token(&input, scanner.options, &token, &flags)) {
    uint64_t at;
    if (!wanted_token_at(w, token, wanted, wanted_context, &count, &at)) continue;
    if (count.line == shown) continue;
    shown = count.line;
    const char *line;
    size_t length;
    if (!line_of(w, count, at, token.text, &copy, &line, &length)) {
      whole = false;
      break;
    }
    each(context, {count.line, line, length, token.text, token.length});
  }
  w->passing = nullptr;
  w->passing_context = nullptr;
  return whole && w->failure == 0;
}

namespace {

// A text asked for, met on a line: its bytes at TEXT_AT in the texts kept.
struct wanted_use {
  uint64_t line;
  uint64_t line_start;
  size_t text_at;
  size_t length;
  unsigned kind;
};

struct definitions_pass {
  line_count count;
  definition_reader reader;
};

void count_and_read(void *context, const char *bytes, size_t n, uint64_t offset) {
  auto *pass = static_cast<definitions_pass *>(context);
  count_lines(&pass->count, bytes, n, offset);
  if (pass->reader.active()) pass->reader.feed(bytes, n, offset);
}

// The line that begins at START, without its newline, into OUT, from the
// bytes the scan read: false when they cannot be had again, or when the
// line's end never came (the file ended before its size).
bool line_at(file_window *w, uint64_t start, text_buffer *out) {
  out->clear();
  const uint64_t known = w->offset + w->bytes.length;
  // Most lines are short: a small first read, doubled for a long one.
  size_t step = 256 < w->piece ? 256 : w->piece;
  for (uint64_t from = start; from < known; step = step < w->piece / 2 ? step * 2 : w->piece) {
    const uint64_t left = known - from;
    const size_t n = left < step ? static_cast<size_t>(left) : step;
    const size_t before = out->length;
    if (!window_copy(w, from, n, out)) return false;
    if (const void *end = memchr(out->data + before, '\n', out->length - before)) {
      out->truncate(static_cast<size_t>(static_cast<const char *>(end) - out->data));
      return true;
    }
    from += n;
  }
  return known == w->size;
}

}  // namespace

bool read_member_definitions(file_window *w, const line_scanner &scanner, token_wanted_fn wanted,
                             const void *wanted_context, member_line_fn each, void *context) {
  definitions_pass pass;
  pass.reader.begin(scanner.get_token, scanner.options);
  w->passing = count_and_read;
  w->passing_context = &pass;
  window_scan source;
  scan_input input = scan_input_over_window(&source, w);
  grow_array<wanted_use> uses;
  text_buffer texts;
  // Each text's last use, by its hash: a text that stands again on its line
  // is that use, however many texts the line holds.
  flat_table<numbered_policy> last;
  last.reset(64);
  bool numbered_out = false;
  token_rec token;
  uint32_t flags;
  while (scanner.get_token(&input, scanner.options, &token, &flags)) {
    uint64_t at;
    if (!wanted_token_at(w, token, wanted, wanted_context, &pass.count, &at)) continue;
    const uint32_t hash = text_hash(token.text, token.length);
    numbered_slot *seen = last.find(hash, [&](const numbered_slot &e) {
      const wanted_use &u = uses[e.number - 1];
      return e.hash == hash && u.length == token.length &&
             memcmp(texts.data + u.text_at, token.text, token.length) == 0;
    });
    const bool known = !last.policy.vacant(*seen);
    if (known && uses[seen->number - 1].line == pass.count.line) continue;
    if (uses.count >= UINT32_MAX) {  // no number for it: the lines so far are given
      numbered_out = true;
      break;
    }
    // A text is kept once, however many lines use it.
    size_t text_at = texts.length;
    if (known)
      text_at = uses[seen->number - 1].text_at;
    else
      texts.append(token.text, token.length);
    uses.push({pass.count.line, pass.count.line_start, text_at, token.length, 0});
    const numbered_slot now = {hash, static_cast<uint32_t>(uses.count)};
    if (known)
      *seen = now;
    else
      last.fill(seen, now);
  }
  w->passing = nullptr;
  w->passing_context = nullptr;
  const bool whole = w->failure == 0 && !numbered_out;
  definition_reader &reader = pass.reader;
  if (reader.active()) {
    reader.feed(w->bytes.data, w->bytes.length, w->offset);
    reader.finish();
  }
  // Each definition marks its use as the scan for the index marks it.  The
  // recognisers count lines in 32 bits: past that, their lines would name
  // earlier ones, so a member that long gets no kinds, as the index records
  // none for it.
  count_lines(&pass.count, w->bytes.data, w->bytes.length, w->offset);
  const size_t marked = pass.count.line > UINT32_MAX ? 0 : reader.found.count;
  for (size_t k = 0; k < marked; k++) {
    const member_definition &d = reader.found[k];
    const char *name = reader.names.items + d.name_at;
    mark_definition(uses.items, uses.count, d, [&](const wanted_use &u) {
      return u.length == d.name_length && memcmp(texts.data + u.text_at, name, u.length) == 0;
    });
  }
  grow_array<line_use> given;
  text_buffer line;
  for (size_t k = 0; k < uses.count;) {
    size_t end = k;
    given.clear();
    for (; end < uses.count && uses[end].line == uses[k].line; end++)
      given.push({texts.data + uses[end].text_at, uses[end].length, uses[end].kind});
    if (!line_at(w, uses[k].line_start, &line)) return false;
    member_line out = {static_cast<size_t>(uses[k].line), line.data, line.length,
                       given[0].text, given[0].length, given.items, given.count};
    each(context, out);
    k = end;
  }
  return whole;
}
