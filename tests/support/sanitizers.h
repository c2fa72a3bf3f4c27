// Which sanitizer the tests were built under, for the few tests that cannot
// run under one: such a test skips at its start, its reason beside the check,
// so that the test command runs every other test under each sanitizer.
#pragma once

#if defined(__has_feature)
#define OZKIT_HAS_FEATURE(name) __has_feature(name)
#else
#define OZKIT_HAS_FEATURE(name) 0
#endif

constexpr bool under_thread_sanitizer() {
#if defined(__SANITIZE_THREAD__) || OZKIT_HAS_FEATURE(thread_sanitizer)
  return true;
#else
  return false;
#endif
}

constexpr bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || OZKIT_HAS_FEATURE(address_sanitizer)
  return true;
#else
  return false;
#endif
}
