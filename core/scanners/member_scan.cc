#include "core/scanners/member_scan.h"

#include <cerrno>
#include <cstdio>

#include "core/names/names.h"
#include "core/names/workdir.h"
#include "core/scanners/scanners.h"
#include "core/support/error.h"

bool scan_member_tokens(scan_member *member, token_sink sink, void *context) {
  lang_binding *binding = member->lang;
  name_node *node = member->node;
  if (!chdir_to_node(node->parent)) return false;
  FILE *stream = fopen(node->name, "r");
  if (stream == nullptr) {
    report_error(0, errno, "can't open `%s'", node->name);
    return false;
  }
  get_token_fn get_token = binding->scanner->get_token;
  uint32_t flags;
  for (;;) {
    // A reader stops at a read error as at the end; errno then tells which
    // error it met, and only this call's.
    errno = 0;
    token_rec *token = get_token(stream, binding->options, &flags);
    if (token == nullptr) break;
    sink(context, token->text);
    arena_release(&token_arena, token);
  }
  if (ferror(stream)) report_error(0, errno, "can't read `%s'", node->name);
  fclose(stream);
  return true;
}
