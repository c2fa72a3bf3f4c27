// The text scanner over any bytes, with options from the first ones.
#include "fuzz/scanner_target.h"

static const fuzz::scanner_option text_options[] = {
    {'i', "include", true}, {'x', "exclude", true}, {'\0', "utf8", false}};

static const void *text_classes(void *object) {
  return static_cast<text_args *>(object)->classes;
}

static const fuzz::scanner_target text_target = {
    "text",       text_parse_args, text_get_token, text_options, 3, &text_default_args,
    text_classes, text_builtin_classes.data()};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return fuzz::run_scanner(text_target, data, size);
}
