// Stand-in until the C scanner lands: the row exists but refuses to scan.
#include <cstdio>

#include "core/scanners/scanner_args.h"
#include "core/support/error.h"

c_args c_default_args = {0, nullptr};

void *c_parse_args(char **, int) { return &c_default_args; }

token_rec *c_get_token(FILE *, void *, uint32_t *) {
  fatal_error(0, "the C scanner is not available yet");
}

void c_help() { fputs("C language:\n", stdout); }
