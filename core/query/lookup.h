// The questions of ozwhere and the query library to a token index: which tokens a TOKEN argument
// selects, and which members hold them.  Everything works on a checked
// view of the section's bytes, so damage is found, not trusted.
#pragma once
#include <cstdint>
#include <ctime>
#include <sys/stat.h>

#include "core/database/positions.h"
#include "core/database/token_section.h"
#include "core/support/buffer.h"

// How a TOKEN argument selects.  A regular expression (compiled by
// compile_token_regexp, token_regexp.h, which IGNORE_CASE does not
// change) selects every text it matches anywhere; else the argument is a
// text, or unless FIXED a wildcard when it holds one of "*?[".  With
// IGNORE_CASE a text or a wildcard matches without regard to the case of
// ASCII letters: both are compared with those folded to lower case.
// JOBS: the threads that may judge a large table's parts.
struct token_regexp;
struct select_options {
  bool fixed = false;
  bool ignore_case = false;
  const token_regexp *regexp = nullptr;
  int jobs = 1;
};

// Gives EACH the numbers of the tokens that ARGUMENT (unused with a
// regular expression) selects as HOW says, in increasing order (the byte
// order of their texts).  False on damage (VIEW's fault says what; nothing
// is given then), or when EACH returns false, which stops the selection
// (VIEW's fault is then none).
using token_found_fn = bool (*)(void *context, uint32_t token);
bool select_tokens(token_index_view *view, const char *argument, const select_options &how,
                   token_found_fn each, void *context);
inline bool select_tokens(token_index_view *view, const char *argument, bool fixed,
                          token_found_fn each, void *context, int jobs = 1) {
  select_options how;
  how.fixed = fixed;
  how.jobs = jobs;
  return select_tokens(view, argument, how, each, context);
}
// The same, appended to OUT.
inline bool select_tokens(token_index_view *view, const char *argument,
                          const select_options &how, grow_array<uint32_t> *out) {
  auto push = [](void *context, uint32_t token) {
    static_cast<grow_array<uint32_t> *>(context)->push(token);
    return true;
  };
  return select_tokens(view, argument, how, push, out);
}
inline bool select_tokens(token_index_view *view, const char *argument, bool fixed,
                          grow_array<uint32_t> *out, int jobs = 1) {
  select_options how;
  how.fixed = fixed;
  how.jobs = jobs;
  return select_tokens(view, argument, how, out);
}

// Sets MARKS[m] for every member m that holds one of TOKENS.
bool mark_members(token_index_view *view, const grow_array<uint32_t> &tokens,
                  uint8_t *marks);

// The number of members that hold token I.
bool token_file_count(token_index_view *view, uint32_t i, uint32_t *count);

// Whether a member, open as ST, may differ from what was indexed, for a
// database that records no status of its members (version 1): its data or
// its status changed after the database was written.
bool changed_since_indexing(const struct stat &st, const struct timespec &written);
// The same where the index recorded the status of the file it read: any
// difference of device, inode, size, or modification or change time.
bool differs_from_record(const struct stat &st, const member_status &was);

// ---- Definitions and references ----------------------------------------------

// Which recorded uses a question wants: those that define the name (of the
// kinds in KINDS, a bit 1 << kind each; 0 for every kind), those that do
// not, or both.
struct use_filter {
  bool definitions = false;
  bool references = false;
  uint32_t kinds = 0;

  bool accepts(unsigned kind) const {
    if (kind == 0) return references;
    return definitions && (kinds == 0 || (kind < 32 && (kinds >> kind & 1)));
  }
};

// One recorded use of a token: the member, the line (from 1) and its kind
// (0 a plain use).  LINE 0 says that the member holds the token but the
// index records no line of it there: the member's positions were lost
// when it was read (only reading it tells its uses), or the token came from
// no line of the member.
struct token_use {
  uint32_t member;
  uint32_t line;
  uint8_t kind;
};
using token_use_fn = void (*)(void *context, const token_use &use);

// Whether the positions record what each use defines.  A database written
// before definitions, or without positions, does not: every use would look
// like a reference.
bool records_definitions(const positions_view *positions);

// Gives EACH, in increasing order of member and then of line, every use of
// TOKEN that FILTER accepts in the members that KEPT marks (one byte per
// member; null: every member), and a use of line 0, whatever FILTER says,
// for each such member whose record holds no lines.  The token's member list and its records are read
// side by side and checked whole on the way; false on damage (the views'
// faults say what), with the uses before it given.  A caller that must
// not print half an answer collects them first.
bool token_uses(token_index_view *index, positions_view *positions, uint32_t token,
                const use_filter &filter, const uint8_t *kept, token_use_fn each, void *context);

// The number of uses of TOKEN that FILTER accepts, in every member.
bool count_token_uses(token_index_view *index, positions_view *positions, uint32_t token,
                      const use_filter &filter, uint64_t *count);
