// The assembly scanner over any bytes, with options from the first ones.
#include "fuzz/scanner_target.h"

// Hands the shared scanner body the assembly scanner's option table, entry points and class
// tables, which it drives over each input.
static const fuzz::scanner_option asm_options[] = {
    {'c', "comment", true},           {'k', "keep", true}, {'i', "ignore", true},
    {'u', "strip-underscore", false}, {'n', "no-cpp", false}};

// run_scanner frees this table with an object of its own, unless it is the built-in one.
static const void *asm_classes(void *object) {
  return static_cast<asm_args *>(object)->classes;
}

// The 5 must match asm_options: a byte modulo it picks the option, so 7 picks entry 2, `i'.
static const fuzz::scanner_target asm_target = {
    "asm",       asm_parse_args, asm_get_token, asm_options, 5, &asm_default_args,
    asm_classes, asm_builtin_classes.data()};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzz::run_scanner(asm_target, data, size);
}
