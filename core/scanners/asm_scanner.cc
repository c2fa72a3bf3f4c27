// Stand-in until the assembly scanner lands: the row exists but refuses to
// scan.
#include <cstdio>

#include "core/scanners/scanner_args.h"
#include "core/support/error.h"

asm_args asm_default_args = {1, 0, nullptr};

void *asm_parse_args(char **, int) { return &asm_default_args; }

token_rec *asm_get_token(FILE *, void *, uint32_t *) {
  fatal_error(0, "the assembly scanner is not available yet");
}

void asm_help() { fputs("Assembly language:\n", stdout); }
