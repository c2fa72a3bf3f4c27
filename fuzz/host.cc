#include "fuzz/host.h"

#include <sanitizer/allocator_interface.h>

#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/support/error.h"

const char *program_name = "ozkit_fuzz";

namespace fuzz {

jmp_buf *escape;

[[noreturn]] static void jump_back() {
  if (escape == nullptr) fail("a fatal path outside a guarded run");
  longjmp(*escape, 1);
}

void fail(const char *what) {
  fprintf(stderr, "ozkit_fuzz: check failed: %s\n", what);
  abort();
}

// The blocks made during a run and not yet freed: open addressing on the
// address, a slot emptied by a free marked as such so that probes go on
// past it.  The hooks may not allocate, so the table is fixed; when it
// fills, tracking stops for the run and an escaped run's losses are then
// the leak checker's to report.  (Freeing a block that the state still
// held would not pass unseen: the address checker reports its next use.)
namespace {
constexpr size_t slot_count = size_t{1} << 18;
const void *const gone = reinterpret_cast<const void *>(1);
// Mapped, not static: the leak checker scans every global for pointers,
// and would then also take a moment on each check to read these.
const void **slots;
size_t *used_slots;  // the slots written this run, to clear them
size_t used_count;
bool tracking, overflowed;

size_t slot_of(const void *p) {
  auto h = reinterpret_cast<uintptr_t>(p);
  h ^= h >> 17;
  h *= 0x9E3779B97F4A7C15u;
  return static_cast<size_t>(h >> 46) & (slot_count - 1);
}

void on_malloc(const volatile void *ptr, size_t) {
  if (!tracking || overflowed) return;
  const void *p = const_cast<const void *>(ptr);
  if (used_count == slot_count / 2) {
    overflowed = true;
    return;
  }
  size_t i = slot_of(p);
  while (slots[i] != nullptr && slots[i] != gone) i = (i + 1) & (slot_count - 1);
  if (slots[i] == nullptr) used_slots[used_count++] = i;
  slots[i] = p;
}

void on_free(const volatile void *ptr) {
  if (!tracking || ptr == nullptr) return;
  const void *p = const_cast<const void *>(ptr);
  for (size_t i = slot_of(p); slots[i] != nullptr; i = (i + 1) & (slot_count - 1))
    if (slots[i] == p) {
      slots[i] = gone;
      return;
    }
}

bool hooks_installed;

// The streams opened during a run and not yet closed.  Their blocks are
// libc's own list entries: freed without fclose they would stay linked, and
// the flush at exit would walk freed memory.  An escaped run closes them
// first; a run holds a handful at most (a map and its includes).
constexpr size_t stream_room = 256;
FILE *open_streams[stream_room];
size_t open_stream_count;

FILE *note_stream(FILE *f) {
  if (f != nullptr && tracking) {
    if (open_stream_count == stream_room) fail("more streams open in one run than noted");
    open_streams[open_stream_count++] = f;
  }
  return f;
}
}  // namespace

void begin_tracking() {
  if (!hooks_installed) {
    void *room = mmap(nullptr, slot_count * (sizeof *slots + sizeof *used_slots),
                      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) fail("no room for the block table");
    slots = static_cast<const void **>(room);
    used_slots = reinterpret_cast<size_t *>(slots + slot_count);
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    hooks_installed = true;
  }
  tracking = true;
  overflowed = false;
}

void end_tracking(bool escaped) {
  if (escaped)
    while (open_stream_count > 0) fclose(open_streams[open_stream_count - 1]);
  open_stream_count = 0;
  tracking = false;
  for (size_t k = 0; k < used_count; k++) {
    size_t i = used_slots[k];
    if (escaped && slots[i] != gone) free(const_cast<void *>(slots[i]));
    slots[i] = nullptr;
  }
  used_count = 0;
}

}  // namespace fuzz

// The openers and fclose, by the link's --wrap, so that the streams of a
// run are known (note_stream).
extern "C" {
FILE *__real_fopen(const char *, const char *);
FILE *__real_fdopen(int, const char *);
FILE *__real_fmemopen(void *, size_t, const char *);
int __real_fclose(FILE *);

FILE *__wrap_fopen(const char *name, const char *mode) {
  return fuzz::note_stream(__real_fopen(name, mode));
}
FILE *__wrap_fdopen(int fd, const char *mode) {
  return fuzz::note_stream(__real_fdopen(fd, mode));
}
FILE *__wrap_fmemopen(void *buffer, size_t size, const char *mode) {
  return fuzz::note_stream(__real_fmemopen(buffer, size, mode));
}
int __wrap_fclose(FILE *f) {
  for (size_t i = fuzz::open_stream_count; i-- > 0;)
    if (fuzz::open_streams[i] == f) {
      fuzz::open_streams[i] = fuzz::open_streams[--fuzz::open_stream_count];
      break;
    }
  return __real_fclose(f);
}
}

void usage_error() { fuzz::jump_back(); }

// The two reporters, by the link's --wrap.  The message is still made, so
// that a format and its arguments are checked as the program would use
// them, and then dropped: the fuzzer's output stays its own.
static void format_and_drop(const char *format, va_list args) {
  char text[256];
  vsnprintf(text, sizeof text, format, args);
}

extern "C" [[noreturn]] void __wrap__Z11fatal_erroriPKcz(int, const char *format, ...) {
  va_list args;
  va_start(args, format);
  format_and_drop(format, args);
  va_end(args);
  fuzz::jump_back();
}

extern "C" void __wrap__Z12report_erroriiPKcz(int status, int, const char *format, ...) {
  va_list args;
  va_start(args, format);
  format_and_drop(format, args);
  va_end(args);
  if (status != 0) fuzz::jump_back();
}
