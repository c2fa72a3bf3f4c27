#include "ozindex/indexing.h"

#include <cstdlib>
#include <cstring>

#include "core/database/index_ctx.h"
#include "core/names/walker.h"
#include "core/scanners/member_scan.h"
#include "core/scanners/scanners.h"
#include "core/support/error.h"
#include "core/support/replace_file.h"

// The option words a binding's files are scanned with: the map line's own,
// or else every -l word given to the rows that share its scanner's default
// settings ("C" and "C++" share theirs), in registry order, as they were
// applied.
static uint32_t binding_setting(token_index_builder *b, const lang_binding *binding) {
  grow_array<char *> words;
  text_buffer copy;  // split in place; the map keeps its own text
  char **split = nullptr;
  if (binding->args != nullptr) {
    copy.clear();
    copy.append(binding->args);
    int count;
    split_scanner_args(copy.data, &count, &split);
    for (int i = 1; i < count; i++) words.push(split[i]);  // [0] is the program
  } else {
    for (const scanner_def &row : scanner_registry)
      if (row.parse_args == binding->scanner->parse_args)
        for (int i = 1; i < row.option_count; i++) words.push(row.option_words[i]);
  }
  uint32_t setting = token_builder_setting(b, binding->scanner->name, words.items,
                                           static_cast<int>(words.count));
  free(split);
  return setting;
}

struct binding_setting_pair {
  const lang_binding *binding;
  uint32_t setting;
};

namespace {
struct merging {
  index_run *run;
  // Bindings are few and members many: each binding's record is found once.
  grow_array<binding_setting_pair> known;
};
}  // namespace

// Each member's texts go into the builder B (the whole index, or one part
// of it) at the member's turn, so the lists come out in member order
// whatever the order in which the workers finished; a part takes only the
// texts of its own hashes.
static void add_texts(token_index_builder *b, const member_tokens &t, token_index_builder *whole) {
  token_builder_member(b, static_cast<uint32_t>(t.index), 0);
  const char *p = t.bytes, *end = t.bytes + t.length;
  for (size_t k = 0; p < end; k++) {
    size_t n = strlen(p);  // every text ends with its NUL
    if (whole == nullptr || token_builder_part(whole, t.hashes[k]) == b)
      token_builder_add(b, p, n, t.hashes[k]);
    p += n + 1;
  }
}

// At each member's hand-over: the settings it was scanned with and, unless
// parts take them, its texts.
static void take_member(void *context, const member_tokens &t) {
  auto *m = static_cast<merging *>(context);
  index_run *run = m->run;
  // Said here, on the thread that may end the run, before any part sees it.
  if (t.longest > UINT32_MAX - 1)
    fatal_error(0, "a token of %zu bytes is longer than the index can hold", t.longest);
  uint32_t setting = UINT32_MAX;
  for (size_t k = 0; k < m->known.count && setting == UINT32_MAX; k++)
    if (m->known[k].binding == t.member->lang) setting = m->known[k].setting;
  if (setting == UINT32_MAX) {
    setting = binding_setting(&run->tokens, t.member->lang);
    m->known.push({t.member->lang, setting});
  }
  token_builder_member(&run->tokens, static_cast<uint32_t>(t.index), setting);
  if (run->tokens.part_count != 0) return;
  const char *p = t.bytes, *end = t.bytes + t.length;
  // The table is far larger than a cache: each slot is asked for a few
  // texts before it is needed.
  constexpr size_t ahead = 8;
  size_t count = 0;
  for (const char *q = p; q < end; q += strlen(q) + 1) count++;
  for (size_t k = 0; k < ahead && k < count; k++) token_builder_expect(&run->tokens, t.hashes[k]);
  for (size_t k = 0; p < end; k++) {
    if (k + ahead < count) token_builder_expect(&run->tokens, t.hashes[k + ahead]);
    size_t n = strlen(p);  // every text ends with its NUL
    token_builder_add(&run->tokens, p, n, t.hashes[k]);
    p += n + 1;
  }
}

static void merge_part(void *context, size_t part, const member_tokens &t) {
  index_run *run = static_cast<merging *>(context)->run;
  add_texts(&run->tokens.parts[part], t, &run->tokens);
}

// Each part sorts its own texts and encodes their lists beside the others.
static void finish_part(void *context, size_t part) {
  token_builder_finish(&static_cast<merging *>(context)->run->tokens.parts[part]);
}

// Parts that take the texts in beside the hand-over: with many workers the
// one thread that takes every member in turn would set the pace.
static size_t parts_for(int jobs) {
  if (jobs < 4) return 0;
  size_t parts = static_cast<size_t>(jobs) / 2;
  return parts > 8 ? 8 : parts;
}

void index_members(index_ctx *ctx, index_run *run, int jobs) {
  run->members = reinterpret_cast<scan_member **>(
      hash_table_to_array(&ctx->member_table, nullptr, member_order));
  run->count = ctx->member_table.live_count;
  token_builder_begin(&run->tokens);
  size_t parts = run->count > 1 ? parts_for(jobs) : 0;
  if (parts != 0) token_builder_split(&run->tokens, parts);
  merging m{run, {}};
  scan_members(run->members, run->count, jobs,
               {'\0', true, take_member, &m, parts, parts != 0 ? merge_part : nullptr,
                parts != 0 ? finish_part : nullptr});
  token_builder_seal(&run->tokens);
}

void write_index(index_run *run, file_replacement *out) {
  grow_array<name_node *> nodes;
  for (size_t i = 0; i < run->count; i++) nodes.push(run->members[i]->node);
  const char *problem = nullptr;
  if (!plan_name_table(nodes.items, nodes.count, &run->names, &problem))
    fatal_error(0, "can't index into `%s': %s", out->name, problem);
  uint64_t section_size;
  if (!token_section_size(&run->tokens, &section_size, &problem))
    fatal_error(0, "can't index into `%s': %s", out->name, problem);
  uint64_t section_offset = static_cast<uint64_t>(header_size()) + run->names.bytes;
  if (section_offset > UINT32_MAX)
    fatal_error(0, "can't index into `%s': the file-name table exceeds 4 GiB", out->name);

  db_header header = database_header(run->names, static_cast<uint32_t>(section_offset));
  write_names(out->stream, &header, run->names);
  write_token_section(&run->tokens, out->stream);
  replacement_commit(out);
}
