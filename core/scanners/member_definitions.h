// Where one member defines names, read by its language's recogniser beside
// its scanner: the driver of the scan and the rescan of one member feed it
// the bytes their window passes, so the member is read once for both.
//
// The kinds are those of core/scanners/definition_kinds.h, whatever the
// language: assembly's own words are mapped to the one table here.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/scanners/asm_definitions.h"
#include "core/scanners/c_definitions.h"
#include "core/scanners/scanners.h"
#include "core/support/buffer.h"

// One definition: the name is NAME_LENGTH bytes at NAME_AT in NAMES, the
// line counted from 1 by newlines, the kind a definition_kind.  The C
// recogniser's own record, whose kinds are the table's: its findings are
// handed over without a copy.
using member_definition = c_definition;

// A reader of one member after another, kept by a worker; its arrays stay
// from member to member.
struct definition_reader {
  c_definitions c;
  asm_definitions assembly;
  uint8_t language = 0;  // 0: the member's language has no recogniser
  uint64_t fed = 0;      // the bytes of the member given so far
  // After finish: in the recogniser's order.
  grow_array<member_definition> found;
  grow_array<char> names;

  // Begins a member read by GET_TOKEN with OPTIONS (that scanner's options
  // object); false, and nothing to feed, when its language has none.
  bool begin(get_token_fn get_token, void *options);
  // The N bytes at BYTES lie at OFFSET in the member: those not given yet
  // are given now.  The bytes come in file order, none skipped.
  void feed(const char *bytes, size_t n, uint64_t offset);
  // The member has ended.
  void finish();
  bool active() const { return language != 0; }
};

// Gives definition D its use among the COUNT USES of a member (anything
// with .line and .kind, in order of their lines, as a scan meets them):
// the first on D's line whose text SAME_TEXT(use) says is D's name.  A use
// keeps the first kind found for it, and a name that the scanner did not
// return there defines nothing.  The index and the re-read of one member
// both mark by this, so that they agree on every use.
template <typename Use, typename SameText>
void mark_definition(Use *uses, size_t count, const member_definition &d, SameText same_text) {
  Use *u = std::partition_point(uses, uses + count, [&](const Use &x) { return x.line < d.line; });
  for (; u != uses + count && u->line == d.line; u++) {
    if (!same_text(*u)) continue;
    if (u->kind == 0) u->kind = d.kind;
    return;
  }
}
