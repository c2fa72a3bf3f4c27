/*
 * Hands scan_members either one member or the whole member table as a sorted array, with a
 * consumer that copies the token bytes to standard output.
 */
#include "oztokens/listing.h"

#include <cstdio>
#include <cstdlib>

#include "core/database/index_ctx.h"
#include "core/names/walker.h"
#include "core/scanners/member_scan.h"
#include "core/support/output.h"

// Adds no line ends of its own: the bytes must arrive with them.
static void print_tokens(void *, const member_tokens &t) {
  // Nobody is reading any more: stop now rather than scan on for nothing.
  if (t.length != 0 && fwrite(t.bytes, 1, t.length, stdout) != t.length)
    check_output_now();
}

static const member_consumer printer = {'\n', false, print_tokens, nullptr, 0, nullptr, nullptr};

void list_member_tokens(scan_member *member) {
  scan_members(&member, 1, 1, printer);
}

void list_all_tokens(index_ctx *ctx, int jobs) {
  void **members =
      hash_table_to_array(&ctx->member_table, nullptr, member_order);
  scan_members(reinterpret_cast<scan_member **>(members),
               ctx->member_table.live_count, jobs, printer);
  // Frees only the array of pointers; the members themselves stay in the table.
  free(members);
}
