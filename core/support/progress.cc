#include "core/support/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>

#include "core/support/error.h"
#include "core/support/fatal_signal.h"

namespace {

// Whether a line is on the screen, for the wipes: one per process, as there
// is one standard error.  Lock-free, for the signal handler's wipe.
std::atomic<bool> line_on_screen;
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr char wipe_bytes[] = "\r\033[K";

uint64_t clock_ns(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// For the steps, which may come thousands of times a second: the coarse
// clock costs no more than a memory read, and its few milliseconds of grain
// are nothing beside a tenth of a second.
uint64_t coarse_ns() {
#ifdef CLOCK_MONOTONIC_COARSE
  return clock_ns(CLOCK_MONOTONIC_COARSE);
#else
  return clock_ns(CLOCK_MONOTONIC);
#endif
}

void write_all(const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(STDERR_FILENO, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // the terminal is gone: nothing to show it on
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Also run in the handler of a signal that ends the run: write alone is
// safe there.
void wipe() {
  if (line_on_screen.exchange(false)) write_all(wipe_bytes, sizeof wipe_bytes - 1);
}

// ---- The text ---------------------------------------------------------------

// Thousands parted by commas, as people read counts.
void append_count(text_buffer *out, uint64_t n) {
  char digits[32];
  int length = snprintf(digits, sizeof digits, "%" PRIu64, n);
  for (int i = 0; i < length; i++) {
    if (i > 0 && (length - i) % 3 == 0) out->append(',');
    out->append(digits[i]);
  }
}

// A count and its noun: "1 file", "2 files".
void append_counted(text_buffer *out, uint64_t n, const char *noun) {
  append_count(out, n);
  out->append(' ');
  out->append(noun);
  if (n != 1) out->append('s');
}

// The unit that reads best for a figure of up to BYTES.
struct byte_unit {
  const char *name;
  double size;
};
byte_unit unit_for(uint64_t bytes) {
  if (bytes < (uint64_t{1} << 20)) return {"KiB", 1024.0};
  if (bytes < (uint64_t{1} << 30)) return {"MiB", 1024.0 * 1024.0};
  return {"GiB", 1024.0 * 1024.0 * 1024.0};
}

void append_in(text_buffer *out, uint64_t bytes, byte_unit unit) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / unit.size);
  out->append(text);
}

// "45.2 of 216.0 MiB", both in the unit of the larger.
void append_bytes_of(text_buffer *out, uint64_t done, uint64_t total) {
  byte_unit unit = unit_for(done > total ? done : total);
  append_in(out, done, unit);
  out->append(" of ");
  append_in(out, total, unit);
  out->append(' ');
  out->append(unit.name);
}

// Takes one character of S at *AT: its bytes, and its columns (-1 when it
// cannot be shown as it is).  ASCII goes without the locale.
size_t next_char(const char *s, size_t at, size_t end, mbstate_t *state, int *columns) {
  unsigned char c = static_cast<unsigned char>(s[at]);
  if (c < 0x80) {
    *columns = c >= 0x20 && c < 0x7f ? 1 : -1;
    return 1;
  }
  wchar_t wc;
  size_t n = mbrtowc(&wc, s + at, end - at, state);
  if (n == 0 || n > end - at) {  // not a character in this locale
    *state = mbstate_t{};
    *columns = -1;
    return 1;
  }
  *columns = wcwidth(wc);
  return n;
}

// A name as the terminal can show it on one line: what would move the
// cursor or start an escape sequence (a newline, ESC, bytes that are no
// character) is shown as "?".
void append_shown(text_buffer *out, const char *name) {
  mbstate_t state{};
  size_t end = strlen(name);
  for (size_t at = 0; at < end;) {
    int columns;
    size_t n = next_char(name, at, end, &state, &columns);
    if (columns < 0)
      out->append('?');
    else
      out->append(name + at, n);
    at += n;
  }
}

// Columns that S[0..N) takes, made by append_shown or plain ASCII.
size_t columns_of(const char *s, size_t n) {
  mbstate_t state{};
  size_t total = 0;
  for (size_t at = 0; at < n;) {
    int columns;
    at += next_char(s, at, n, &state, &columns);
    total += columns > 0 ? static_cast<size_t>(columns) : 0;
  }
  return total;
}

// The bytes of S that fit in WIDTH columns, ending at a character's end.
size_t bytes_within(const char *s, size_t n, size_t width) {
  mbstate_t state{};
  size_t used = 0, at = 0;
  while (at < n) {
    int columns;
    size_t step = next_char(s, at, n, &state, &columns);
    size_t c = columns > 0 ? static_cast<size_t>(columns) : 0;
    if (used + c > width) break;
    used += c;
    at += step;
  }
  return at;
}

// How readily a part of the line goes when the line is too wide: the
// highest first.
enum part_rank : int {
  rank_keep = 0,       // what the step is, and its measure
  rank_program = 1,    // "ozindex: "
  rank_object = 2,     // what the step works on: " OZ", " the tree"
  rank_secondary = 3,  // byte figures beside a count
  rank_rate = 4,
};

// The line in TEXT as parts in order: each mark ends one.
struct line_parts {
  text_buffer *text = nullptr;
  struct part {
    size_t end;
    part_rank rank;
  } parts[8] = {};
  size_t count = 0;

  void mark(part_rank rank) { parts[count++] = {text->length, rank}; }
};

void compose(line_parts *l, const char *program, const progress_state &s) {
  text_buffer *t = l->text;
  append_shown(t, program);
  t->append(": ");
  l->mark(rank_program);
  switch (s.phase) {
    case progress_phase::walking:
      t->append("walking");
      l->mark(rank_keep);
      t->append(" the tree");
      l->mark(rank_object);
      t->append(", ");
      append_counted(t, s.done, "file");
      t->append(" found");
      l->mark(rank_keep);
      break;
    case progress_phase::reading:
      t->append("reading ");
      append_count(t, s.done);
      t->append(" of ");
      append_counted(t, s.total, "file");
      l->mark(rank_keep);
      t->append(", ");
      append_bytes_of(t, s.bytes_done, s.bytes_total);
      l->mark(rank_secondary);
      // A rate from the first moments would say more of the clock than of
      // the work.
      if (s.elapsed_ns >= 100000000u) {
        auto per_second = static_cast<uint64_t>(static_cast<double>(s.bytes_done) * 1e9 /
                                                static_cast<double>(s.elapsed_ns));
        byte_unit unit = unit_for(per_second);
        t->append(", ");
        append_in(t, per_second, unit);
        t->append(' ');
        t->append(unit.name);
        t->append("/s");
        l->mark(rank_rate);
      }
      break;
    case progress_phase::sorting:
      t->append("sorting ");
      if (s.total != 0)
        append_counted(t, s.total, "token");
      else
        t->append("the tokens");
      l->mark(rank_keep);
      break;
    case progress_phase::merging:
      t->append("merging");
      l->mark(rank_keep);
      t->append(" the old index");
      l->mark(rank_object);
      t->append(", ");
      append_count(t, s.done);
      t->append(" of ");
      append_counted(t, s.total, "token");
      l->mark(rank_keep);
      break;
    case progress_phase::writing:
    case progress_phase::syncing:
      t->append(s.phase == progress_phase::writing ? "writing" : "syncing");
      l->mark(rank_keep);
      if (s.name != nullptr) {
        t->append(' ');
        append_shown(t, s.name);
        l->mark(rank_object);
      }
      if (s.phase == progress_phase::writing) {
        t->append(", ");
        append_bytes_of(t, s.bytes_done, s.bytes_total);
      } else {
        t->append(" to disk");
      }
      l->mark(rank_keep);
      break;
  }
}

size_t terminal_width() {
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void draw(progress_line *p) {
  p->state.elapsed_ns = clock_ns(CLOCK_MONOTONIC) - p->started_ns;
  // One column short of the width: a line that fills it would wrap on some
  // terminals, and the next draw would then overwrite only its second half.
  // The width is asked each time: the terminal may have been resized.
  size_t width = terminal_width();
  progress_text(&p->text, p->program, p->state, width > 1 ? width - 1 : 1);
  // One write: a signal that ends the run finds the line whole or absent.
  text_buffer drawn;
  drawn.clear();
  drawn.append('\r');
  drawn.append(p->text.data, p->text.length);
  drawn.append("\033[K");
  line_on_screen = true;
  write_all(drawn.data, drawn.length);
  p->drawn_ns = coarse_ns();
}

void draw_when_due(progress_line *p) {
  if (coarse_ns() - p->drawn_ns < 100000000u) return;
  draw(p);
}

}  // namespace

void progress_text(text_buffer *out, const char *program, const progress_state &s,
                   size_t width) {
  text_buffer whole;
  whole.clear();
  line_parts l;
  l.text = &whole;
  compose(&l, program, s);
  size_t columns[8], begin = 0;
  for (size_t i = 0; i < l.count; i++) {
    columns[i] = columns_of(whole.data + begin, l.parts[i].end - begin);
    begin = l.parts[i].end;
  }
  // The parts up to the highest rank whose line fits.
  int highest = rank_rate;
  for (; highest > rank_keep; highest--) {
    size_t sum = 0;
    for (size_t i = 0; i < l.count; i++)
      if (l.parts[i].rank <= highest) sum += columns[i];
    if (width == 0 || sum <= width) break;
  }
  out->clear();
  begin = 0;
  for (size_t i = 0; i < l.count; i++) {
    if (l.parts[i].rank <= highest) out->append(whole.data + begin, l.parts[i].end - begin);
    begin = l.parts[i].end;
  }
  if (width != 0) out->truncate(bytes_within(out->data, out->length, width));
}

void progress_begin(progress_line *p, bool wanted) {
  p->on = wanted && isatty(STDERR_FILENO);
  if (!p->on) return;
  // The name the program was run by, without the directories: a long one
  // would leave no room for the rest.
  const char *name = program_name != nullptr && program_name[0] != '\0' ? program_name : "ozkit";
  const char *base = name;
  for (const char *c = name; *c != '\0'; c++)
    if ((*c == '/' || *c == '\\') && c[1] != '\0') base = c + 1;
  p->program = base;
  before_message = wipe;
  at_fatal_signal(wipe);
  static bool exit_wipe;
  if (!exit_wipe) {
    exit_wipe = true;
    atexit(wipe);  // however else the run ends
  }
}

void progress_begin_phase(progress_line *p, progress_phase phase, uint64_t total,
                          uint64_t bytes_total, const char *name) {
  if (!p->on) return;
  p->state = progress_state{phase, 0, total, 0, bytes_total, name, 0};
  p->started_ns = clock_ns(CLOCK_MONOTONIC);
  draw(p);
}

void progress_step(progress_line *p, uint64_t count, uint64_t bytes) {
  if (!p->on) return;
  p->state.done += count;
  p->state.bytes_done += bytes;
  draw_when_due(p);
}

void progress_set(progress_line *p, uint64_t done, uint64_t bytes_done) {
  if (!p->on) return;
  p->state.done = done;
  p->state.bytes_done = bytes_done;
  draw_when_due(p);
}

void progress_end(progress_line *p) {
  if (!p->on) return;
  wipe();
  before_message = nullptr;
  p->on = false;
}
