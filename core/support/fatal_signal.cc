#include "core/support/fatal_signal.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace {

constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Written on the thread that registers, read by the handler on any thread:
// an entry is in place before the count that shows it.
void (*cleanups[4])();
std::atomic<int> cleanup_count;

void on_fatal_signal(int sig) {
  int count = cleanup_count.load(std::memory_order_acquire);
  for (int i = 0; i < count; i++) cleanups[i]();
  // The default action once the handler returns: the status says which
  // signal ended the run, as it would have without the cleanups.
  signal(sig, SIG_DFL);
  raise(sig);
}

void catch_signal(int sig) {
  struct sigaction old;
  if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction sa{};
  sa.sa_handler = on_fatal_signal;
  // A second of them while the first is handled waits: the cleanups run
  // once on this thread.
  sigemptyset(&sa.sa_mask);
  for (int other : fatal_signals) sigaddset(&sa.sa_mask, other);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void at_fatal_signal(void (*cleanup)()) {
  int count = cleanup_count.load(std::memory_order_relaxed);
  for (int i = 0; i < count; i++)
    if (cleanups[i] == cleanup) return;
  if (count == static_cast<int>(sizeof cleanups / sizeof cleanups[0])) abort();
  cleanups[count] = cleanup;
  cleanup_count.store(count + 1, std::memory_order_release);
  if (count == 0)
    for (int sig : fatal_signals) catch_signal(sig);
}
