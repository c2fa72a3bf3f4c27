// Reading the member files with the scanners their map entries chose: the
// one driver that both the token lister and the indexer run, so that the
// index holds exactly the tokens the lister prints.
//
// The members are scanned side by side by worker threads and handed to the
// program strictly in member order, with each member's messages at its
// place: whatever the number of workers, standard output and standard error
// carry the same bytes in the same order as with one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/names/names.h"
#include "core/scanners/scanners.h"
#include "core/support/file_window.h"

// A file window as the readers' input: at the window's end they read on
// through it.  Lives as long as the input made from it.
struct window_scan {
  scan_source source;  // first: what the readers call
  file_window *window;
};

// An input over W from where it stands (its first piece read, when it holds
// none yet), each file from a line start.
scan_input scan_input_over_window(window_scan *scan, file_window *w);

// What reading one member came to, handed over at the member's turn.
struct member_tokens {
  scan_member *member;
  size_t index;         // place in member order
  // Every token's text followed by the terminator byte; empty when the file
  // could not be opened.
  const char *bytes;
  size_t length;
  // With a distinct consumer, text_hash of each text in turn; else null.
  const uint32_t *hashes;
  size_t longest;       // the length of the longest text
  bool opened;          // false: reported, and nothing was read
  // The status of the open file whose bytes were read, as fstat gave it
  // (all zero when the file was not opened): an index that is updated
  // later knows by it whether the file is still the one it read.
  file_status status;
  int read_errno;       // not 0: reading stopped part way (reported after TAKE)
  // Not null: nothing was read for this member (no texts, not opened, no
  // status); its scan is that of SCANNED_AS, an earlier member that names
  // the same file with the same binding (see scan_members), which the
  // consumer was given at its own turn.
  const scan_member *scanned_as;
  // For a consumer of positions (none otherwise, and none when POSITIONS is
  // false: the file could not be read whole, or its lines outgrow the
  // index): for each text in turn, its use record (its lines, and with a
  // consumer of definitions their kinds, see core/support/line_positions.h),
  // back to back; and the member's line starts as the index holds them.
  bool positions;
  const uint8_t *uses;
  size_t uses_length;
  const uint8_t *line_starts;
  size_t line_starts_length;
};

struct member_consumer {
  // Written after each token's text: a newline for a listing, a NUL where
  // texts are taken apart again (a text never holds a NUL; an include
  // operand may hold a newline).
  char terminator;
  // True: each text comes once per member, where it first occurs; for a
  // consumer that asks only which texts a file holds, the workers take the
  // repeats out instead of the one thread that takes the members.
  bool distinct;
  // Called on the thread that called scan_members, once per member, in
  // member order.
  void (*take)(void *context, const member_tokens &tokens);
  void *context;
  // A distinct consumer may have its texts taken in by PARTS threads (0:
  // none): MERGE is then called once for every part P in [0, PARTS) and
  // every member, in member order for each part, after the member's TAKE,
  // each part on a thread of its own.  The tokens stay as they are until
  // every part has had them.
  size_t parts;
  void (*merge)(void *context, size_t part, const member_tokens &tokens);
  // Called once for every part after its last member, on the same thread
  // as its merges; may be null.
  void (*finish)(void *context, size_t part);
  // A distinct consumer that also wants the line of each text's uses and
  // the member's line starts (member_tokens' positions).
  bool positions = false;
  // With positions: each use that defines its name, as the member's
  // language's recogniser finds it (core/scanners/member_definitions.h),
  // carries the definition's kind in its use record.  A definition is
  // marked on the use of the same text on the same line, the first one
  // found there; one whose name the scanner did not return on that line
  // is no definition.
  bool definitions = false;
};

// Scans MEMBERS[0..COUNT) with JOBS worker threads (1 or less: all on this
// thread).  The messages of a member (its directory cannot be entered, it
// cannot be opened, it cannot be read part way) come at its turn: those of
// entering and opening before TAKE, a read error after.
//
// SOURCE, when given, holds for each member the position in MEMBERS of the
// member whose scan stands for its own: its own position, or that of an
// earlier member that names the same file with the same binding.  A member
// whose scan is another's is neither entered nor opened and gives no
// message; it is handed over at its turn with nothing but SCANNED_AS, and
// the consumer, which had that member's texts and outcome at its turn,
// makes of them what it needs: nothing is kept here from one member to a
// later one.
void scan_members(scan_member *const *members, size_t count, int jobs,
                  const member_consumer &consumer, const size_t *source = nullptr);
