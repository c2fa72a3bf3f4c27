#pragma once
#include <cstdint>

// The text that both programs print after their name for --version.
constexpr const char ozkit_version[] = "Veltra ozkit 3.2";

// Raised whenever the scanners' tokens over the same files with the same
// settings change, so that an index written by a build whose scanners
// differ is rebuilt rather than updated (the version above is the same in
// every build).  tests/scanner_generation_test.cc ties it to the scanners'
// output over the test fixtures and says when it must be raised.
constexpr uint32_t scanner_generation = 1;
