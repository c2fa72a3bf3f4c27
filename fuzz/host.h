// What every fuzz target shares: the host side that the library asks of a
// program (program_name, usage_error), and a way back from its fatal paths.
//
// The library ends the process on damage (fatal_error, report_error with a
// status, usage_error), as the programs must.  Here the link wraps the two
// reporters (cmake/fuzz.cmake), and the wrappers, like usage_error, jump
// back to the guarded_run that the target is inside: a refused input is
// one more input, and the fuzzer goes on.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Set while a guarded run is in progress.
extern jmp_buf *escape;

// What jumping out leaves behind: the frames between the fatal call and the
// guarded run never unwind, so the blocks they own are lost, as they would
// be in a program that exits there.  Every block made during a run is
// noted until its CLEANUP has given back what the state owns; when the run
// ended that way, the blocks still held then are the lost ones, and are
// freed.  A run that returns normally is left to the leak checker in full.
void begin_tracking();
void end_tracking(bool escaped);

// Runs BODY (a callable) with the fatal paths leading back here, then
// CLEANUP, which puts the library's state back to the start.  True when
// BODY returned, false when a fatal path ended it.
template <typename F, typename G>
bool guarded_run(F &&body, G &&cleanup) {
  jmp_buf here;
  jmp_buf *outer = escape;
  escape = &here;
  begin_tracking();
  if (setjmp(here) != 0) {
    escape = outer;
    cleanup();
    end_tracking(true);
    return false;
  }
  body();
  escape = outer;
  cleanup();
  end_tracking(false);
  return true;
}

// A check that the target makes of the code under test: a failure is a
// fault of that code, and stops the fuzzer with WHAT.
[[noreturn]] void fail(const char *what);
inline void check(bool ok, const char *what) {
  if (!ok) fail(what);
}

// Reads the input from its start: a byte at a time, then the rest.
struct input_reader {
  const uint8_t *p;
  const uint8_t *end;
  uint8_t byte() { return p < end ? *p++ : 0; }
  size_t left() const { return static_cast<size_t>(end - p); }
};

// The TOKEN arguments of the targets that look tokens up: a byte N, then N
// bytes of them parted by newlines.
inline std::vector<std::string> token_arguments(input_reader *in) {
  size_t n = in->byte();
  if (n > in->left()) n = in->left();
  std::vector<std::string> arguments;
  std::string all(reinterpret_cast<const char *>(in->p), n);
  in->p += n;
  for (size_t at = 0; at <= all.size();) {
    size_t nl = all.find('\n', at);
    if (nl == std::string::npos) nl = all.size();
    arguments.push_back(all.substr(at, nl - at));
    at = nl + 1;
  }
  return arguments;
}

}  // namespace fuzz
