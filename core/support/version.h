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

// Raised whenever what the definition recognisers find in the same files
// changes, so that an update whose index records the kinds of other
// recognisers reads every member again (the positions header holds it).
// tests/definitions_generation_test.cc ties it to the recognisers' output
// over the test fixtures.
constexpr uint32_t definitions_generation = 1;
