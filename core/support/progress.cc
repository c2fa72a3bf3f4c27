#include "core/support/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>

#include "core/support/error.h"

namespace {

// Whether a line is on the screen, for the reporter's wipe: one per
// process, as there is one standard error.
std::atomic<bool> line_on_screen;

uint64_t nanoseconds(const timespec &t) {
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

uint64_t since(const timespec &then) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t a = nanoseconds(then), b = nanoseconds(now);
  return b > a ? b - a : 0;
}

void wipe() {
  if (!line_on_screen.exchange(false)) return;
  fputs("\r\033[K", stderr);
  fflush(stderr);
}

// Thousands parted by commas, as people read counts.
void append_count(text_buffer *out, uint64_t n) {
  char digits[32];
  int length = snprintf(digits, sizeof digits, "%" PRIu64, n);
  for (int i = 0; i < length; i++) {
    if (i > 0 && (length - i) % 3 == 0) out->append(',');
    out->append(digits[i]);
  }
}

void append_mib(text_buffer *out, uint64_t bytes) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  out->append(text);
}

size_t terminal_width() {
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void draw(progress_line *p) {
  // One column short of the width: a line that fills it would wrap on some
  // terminals, and the next draw would then overwrite only its second half.
  progress_text(&p->text, program_name ? program_name : "ozkit", p->files_done,
                p->files_total, p->bytes_done, p->bytes_total, since(p->started),
                terminal_width() - 1);
  fputc('\r', stderr);
  fwrite(p->text.data, 1, p->text.length, stderr);
  fputs("\033[K", stderr);
  fflush(stderr);
  line_on_screen = true;
  clock_gettime(CLOCK_MONOTONIC, &p->drawn);
}

}  // namespace

void progress_text(text_buffer *out, const char *program, size_t files_done,
                   size_t files_total, uint64_t bytes_done, uint64_t bytes_total,
                   uint64_t elapsed_ns, size_t width) {
  out->clear();
  out->append(program);
  out->append(": ");
  append_count(out, files_done);
  out->append(" of ");
  append_count(out, files_total);
  out->append(files_total == 1 ? " file, " : " files, ");
  append_mib(out, bytes_done);
  out->append(" of ");
  append_mib(out, bytes_total);
  out->append(" MiB");
  // A rate from the first moments would say more of the clock than of the
  // work.
  if (elapsed_ns >= 100000000u) {
    out->append(", ");
    append_mib(out, static_cast<uint64_t>(static_cast<double>(bytes_done) * 1e9 /
                                          static_cast<double>(elapsed_ns)));
    out->append(" MiB/s");
  }
  if (width != 0 && out->length > width) out->truncate(width);
}

void progress_begin(progress_line *p, bool wanted, size_t files, uint64_t bytes) {
  p->on = wanted && isatty(STDERR_FILENO);
  p->files_total = files;
  p->bytes_total = bytes;
  p->files_done = 0;
  p->bytes_done = 0;
  clock_gettime(CLOCK_MONOTONIC, &p->started);
  p->drawn = {};
  if (!p->on) return;
  before_message = wipe;
  draw(p);
}

void progress_step(progress_line *p, uint64_t bytes) {
  p->files_done++;
  p->bytes_done += bytes;
  if (!p->on) return;
  // After a message wiped it, the line comes back with the next file.
  if (line_on_screen && since(p->drawn) < 100000000u) return;
  draw(p);
}

void progress_end(progress_line *p) {
  if (!p->on) return;
  wipe();
  before_message = nullptr;
  p->on = false;
}
