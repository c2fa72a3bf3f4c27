// The database that an update is about to replace, read into memory of its
// own with pread and never mapped: a file cut short or grown while it is
// read shows as a read that comes up short, which makes the copy damaged
// and the update a full build.  Through a mapping the same cut would kill
// the process at the first touch of a lost page, and leave the new
// database's temporary file behind.
//
// It is read in two stages, so that the large blocks are read beside the
// walk and never by a run that finds nothing to update.  open_old_database
// reads what an update plans with: the header, the file-name table, the
// token section's header and settings, the ends of its offset tables, the
// build record and the member statuses.  read_old_lists reads the rest, the
// texts and the member lists with their offset tables, which a merge needs
// and the check before any update, one that keeps every member too; another
// thread may run it while the first walks the tree.
// VIEW's pointers lead into DATA, which holds the file's bytes only where
// a stage has read them: nothing may look at the texts or lists before
// read_old_lists has returned true.
#pragma once
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/database/positions.h"
#include "core/database/token_section.h"
#include "core/support/buffer.h"

struct scan_member;

struct old_database {
  int fd = -1;
  struct stat status {};   // as it was when the file was opened
  uint8_t *data = nullptr;  // the file's size in bytes, ours
  size_t size = 0;
  uint32_t name_count = 0, file_count = 0;
  uint32_t names_at = 0, names_end = 0;  // the file-name table's bytes
  uint32_t section_at = 0;               // the token section's offset
  uint32_t name_bytes_max = 0;           // as the header gives it
  token_index_view view{};               // a version 2 section
  uint64_t lists_at = 0, lists_end = 0;  // what read_old_lists reads
  uint64_t section_end = 0;              // where the token section ends
  // The positions section right after it, when the database has one: its
  // blocks from POSITIONS_AT to the file's end come with the lists.
  bool has_positions = false;
  positions_view positions{};
  uint64_t positions_at = 0;
  bool lists_read = false;
};

// Reads the first stage from FD, which the copy keeps open for the second
// (close_old_database closes it).  False, with FD closed, when the file is
// not a database holding a version 2 token section whose end is the file's
// end, or when it is shorter or longer than it was found to be when the
// reading began.
bool open_old_database(int fd, old_database *d);

// The second stage, a piece at a time: false when STOP (when given) is
// found set before a piece, or when the file comes up short.
bool read_old_lists(old_database *d, const std::atomic<bool> *stop);

// True when the file still has the size and times it had when it was
// opened: nothing of it was changed while it was read, not even in the
// blocks that were never read.
bool old_database_unchanged(const old_database *d);

// The run's member of each of the file-name table's members, found by name
// in the tree of the_index without adding to it: a name the tree does not
// hold is no member (null).  An entry whose flags are not the ones this
// run's table would give its node counts as a name the tree does not hold,
// and so does every name below it: a directory that became a link to
// elsewhere (or stopped being one) holds the same files under the same
// names, but names relative to it come out otherwise, and a database kept
// as it is would say the old.  False when the table is not sound by the
// reader's rules, or when it does not hold every member its header counts
// or does not end where the section begins.
bool old_members(const old_database &d, grow_array<scan_member *> *out);

// Every text in order and every member list sound, each list in the
// shortest form, as a build writes it: what the merge of the lists takes
// for granted, and what a database kept as it is must hold, since a list
// that reads the same in more bytes is not what a full build would write.
// The texts and lists are read first when they have not been.  False on
// damage, a file cut short, or when STOP (when given) is found set.  The
// tokens and members are checked in parts on up to JOBS threads.
bool check_old_lists(old_database *d, const std::atomic<bool> *stop, int jobs = 1);

// Closes the file; the bytes read stay.
void close_old_database(old_database *d);
// Closes the file and frees the bytes.
void release_old_database(old_database *d);
