#include "oztokens/listing.h"

#include <cstdio>
#include <cstdlib>

#include "core/database/index_ctx.h"
#include "core/names/walker.h"
#include "core/scanners/member_scan.h"
#include "core/support/output.h"

static void print_token(void *, const char *text) {
  // Nobody is reading any more: stop now rather than scan on for nothing.
  if (puts(text) == EOF) check_output_now();
}

void list_member_tokens(scan_member *member) {
  scan_member_tokens(member, print_token, nullptr);
}

void list_all_tokens(index_ctx *ctx) {
  void **members =
      hash_table_to_array(&ctx->member_table, nullptr, member_order);
  for (void **m = members; *m != nullptr; m++)
    list_member_tokens(static_cast<scan_member *>(*m));
  free(members);
}
