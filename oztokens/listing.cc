#include "oztokens/listing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/database/index_ctx.h"
#include "core/names/walker.h"
#include "core/names/workdir.h"
#include "core/scanners/scanners.h"
#include "core/support/error.h"
#include "core/support/output.h"

void list_member_tokens(scan_member *member) {
  lang_binding *binding = member->lang;
  name_node *node = member->node;
  if (!chdir_to_node(node->parent)) return;
  FILE *stream = fopen(node->name, "r");
  if (stream == nullptr) {
    report_error(0, errno, "can't open `%s'", node->name);
    return;
  }
  get_token_fn get_token = binding->scanner->get_token;
  uint32_t flags;
  for (;;) {
    // A reader stops at a read error as at the end; errno then tells which
    // error it met, and only this call's.
    errno = 0;
    token_rec *token = get_token(stream, binding->options, &flags);
    if (token == nullptr) break;
    // Nobody is reading any more: stop now rather than scan on for nothing.
    if (puts(token->text) == EOF) check_output_now();
    arena_release(&token_arena, token);
  }
  if (ferror(stream)) report_error(0, errno, "can't read `%s'", node->name);
  fclose(stream);
}

void list_all_tokens(index_ctx *ctx) {
  void **members =
      hash_table_to_array(&ctx->member_table, nullptr, member_order);
  for (void **m = members; *m != nullptr; m++)
    list_member_tokens(static_cast<scan_member *>(*m));
  free(members);
}
