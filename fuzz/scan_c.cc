// The C scanner over any bytes, with options from the first ones.
#include "fuzz/scanner_target.h"

static const fuzz::scanner_option c_options[] = {
    {'k', "keep", true}, {'i', "ignore", true}, {'u', "strip-underscore", false}};

static const void *c_classes(void *object) { return static_cast<c_args *>(object)->classes; }

static const fuzz::scanner_target c_target = {
    "C",      c_parse_args,    c_get_token, c_options, 3, &c_default_args,
    c_classes, c_builtin_classes.data()};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzz::run_scanner(c_target, data, size);
}
