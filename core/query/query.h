// The query library: an OZ database opened for questions about its tokens
// (which tokens a text or a wildcard selects, which members hold them,
// their names, the lines that use them), for a program that lives longer
// than one question, such as a server.  Everything it knows lives in the
// query_db that its caller holds: it keeps no process-wide state, never
// changes directory, never exits and prints nothing.  Damage and a lack of
// memory are a fault code in the object, and the caller decides what to
// say.  It reads through the database's one reader per structure (the
// name cursor, the token section's checked view, the member-list
// decoder), so it refuses exactly what the programs refuse.
//
// One thread at a time uses one query_db; objects of their own may be used
// side by side, except in query_member_lines, whose scanners parse their
// settings with getopt_long and its process-wide state.
//
// Opened by name, it notices that the file was replaced (another device,
// inode, size or modification time under that name) when a query begins,
// and opens the new one.  Opened by descriptor, it reads what it was given.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

#include "core/database/header.h"
#include "core/database/name_cursor.h"
#include "core/database/positions.h"
#include "core/database/token_section.h"
#include "core/query/lookup.h"
#include "core/support/mapped_file.h"

enum class query_fault_code : uint8_t {
  none,
  no_memory,         // an allocation failed
  cannot_open,       // the file cannot be opened (errnum)
  cannot_read,       // it cannot be examined, mapped or read (errnum)
  not_regular,       // not a regular file (errnum EISDIR for a directory)
  names,             // its header or file-name table is damaged (names says how)
  no_token_index,    // it has no token index
  token_version,     // a token index of a version this build does not read (version)
  token_index,       // its token index is damaged (tokens says how)
  positions,         // its positions section is damaged (positions says how)
  unknown_language,  // a member's settings name a language no scanner reads
  settings_refused,  // a member's settings hold words its scanner refuses
  not_open,          // no database is open (a reopen that failed, or none yet)
  out_of_range,      // a member or token number past the database's
  member_unreadable, // the member's file cannot be opened or read (errnum)
  no_definitions,    // the database records no definitions (written before
                     // them, or without positions): run ozindex --full
  bad_regexp,        // a regular expression that RE2 refuses (why in
                     // query_db::regexp_refusal)
};
// A short text for CODE, from one table in the order of the codes.
const char *query_fault_text(query_fault_code code);

struct query_fault {
  query_fault_code code = query_fault_code::none;
  int errnum = 0;
  db_fault names;                      // for names
  token_fault tokens = token_fault::none;  // for token_index
  positions_fault positions = positions_fault::none;  // for positions
  uint32_t version = 0;                // for token_version
};

// The scanner of one settings record, made when a member first needs it.
struct query_scanner;

struct query_db {
  char *path = nullptr;  // the name it was opened by (owned); null: by descriptor
  // What the name led to when it was opened, to notice a replacement.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec mtime = {};

  mapped_file file;               // the file's bytes
  db_header header = {};
  uint32_t member_count = 0;
  token_index_view index = {};
  // The positions section, when the database has one of a version this
  // build reads (a database written before them has none).
  positions_view positions = {};
  bool has_positions = false;
  bool open = false;
  uint64_t opened = 0;            // how many times a file was opened: a change
                                  // says that earlier numbers are stale

  // Made on first use: each entry's NUL and each member's entry, for names.
  uint64_t *entry_ends = nullptr;
  uint32_t *member_entries = nullptr;
  uint32_t *chain = nullptr;      // scratch for one name's entries
  size_t chain_capacity = 0;
  char *name = nullptr;           // the last name made
  size_t name_capacity = 0;
  // The tokens of the last query_select.
  uint32_t *selected = nullptr;
  size_t selected_count = 0, selected_capacity = 0;
  // For query_member_lines: the settings records' places and scanners.
  token_setting_starts *setting_starts = nullptr;
  query_scanner *scanners = nullptr;

  // For bad_regexp: RE2's reason (owned), until the next selection.
  char *regexp_refusal = nullptr;

  query_fault fault;  // what the last call that failed met
};

// Opens the database PATH, or the one open on FD (a regular file; the
// descriptor stays the caller's).  False with Q->fault set; a database that
// was open before is closed first either way.
bool query_open(query_db *q, const char *path);
bool query_open_fd(query_db *q, int fd);
// The same in two steps, for a host that reads the file-name table itself
// through the name reader (ozwhere parses it into the name tree), so that
// it is walked once: query_map_fd takes the file and checks its header;
// the host reads the table from Q->file.data at Q->header.name_table_offset;
// query_open_tokens then opens the token index for the MEMBER_COUNT
// members it found.
bool query_map_fd(query_db *q, int fd);
bool query_open_tokens(query_db *q, uint32_t member_count);
// Frees everything Q holds and leaves it as a new query_db.
void query_close(query_db *q);

// Opens the file that Q's name leads to now, if it is not the one open (or
// none is); true when the database is open afterwards.  query_select calls
// it first, so that a query begins on the database as it is.
bool query_refresh(query_db *q);

// The tokens that ARGUMENT selects, into Q->selected (Q->selected_count of
// them), in increasing order: the token of that text, or, unless FIXED,
// every token that a wildcard in it matches.  None selected is no fault.
bool query_select(query_db *q, const char *argument, bool fixed);

// How query_select_as selects: as query_select, with IGNORE_CASE the case
// of ASCII letters aside in a text and a wildcard, and in an expression
// case as RE2 folds it (letters beyond ASCII too), and
// with REGEXP ARGUMENT a regular expression, matched anywhere in a token's
// text unless anchored (RE2's syntax; FIXED does not apply).  One that RE2
// refuses is the fault bad_regexp, its reason in Q->regexp_refusal.
struct query_how {
  bool fixed = false;
  bool ignore_case = false;
  bool regexp = false;
};
bool query_select_as(query_db *q, const char *argument, const query_how &how);

// Token TOKEN's text, followed by its NUL in the file.
bool query_token_text(query_db *q, uint32_t token, const uint8_t **text, uint32_t *length);

// Each member that holds TOKEN, in increasing order of member number, to
// EACH with its absolute name (NAME[0..LENGTH), NUL-terminated, valid for
// that call); *COUNT, when given, receives their number.  A null EACH
// only counts them.
using query_member_fn = void (*)(void *context, uint32_t member, const char *name,
                                 size_t length);
bool query_token_members(query_db *q, uint32_t token, query_member_fn each, void *context,
                         uint32_t *count);

// Member MEMBER's absolute name, valid until the next call on Q.  Null
// with Q->fault set on failure.
const char *query_member_name(query_db *q, uint32_t member, size_t *length);

// Opens member MEMBER where its absolute name leads and gives EACH every
// line in which the member's own scanner, as its settings record in the
// database says, returns one of TOKENS (COUNT token numbers in increasing
// order): the line's number from 1, its bytes without the newline, and
// the first such token on it.  A member that cannot be opened or read is
// the fault member_unreadable, which leaves Q as it was; one that fails
// part way (an error, or cut short: errnum 0) has had the lines before the
// failure given.  The member is read through a window of fixed size, so a
// member of any size takes the window's memory and the longest line's; its
// name is opened as it is, so one longer than the system takes in one
// piece cannot be read.
using query_line_fn = void (*)(void *context, size_t number, const char *text, size_t length,
                               const char *token, size_t token_length);
bool query_member_lines(query_db *q, uint32_t member, const uint32_t *tokens, size_t count,
                        query_line_fn each, void *context);

// Whether the database open records what each use defines, so that
// query_token_uses can tell definitions from references.
bool query_records_definitions(const query_db *q);

// Each recorded use of TOKEN that FILTER accepts (use_filter, lookup.h:
// definitions of some kinds, references, or both), in increasing order of
// member and then of line, to EACH with its member, line (from 1) and kind
// (0 a plain use; definition_kinds.h names the others).  A member whose
// record of the token holds no lines is given once with line 0, whatever
// FILTER says: the index does not know its uses there, and only reading
// the member does.  The records are checked whole before the first use is
// given.  no_definitions when FILTER tells definitions from references
// and the database does not record them.  The uses are as the index saw
// the members: one that changed since (query_member_changed) is to be
// read again.
using query_use_fn = void (*)(void *context, uint32_t member, uint32_t line, unsigned kind);
bool query_token_uses(query_db *q, uint32_t token, const use_filter &filter, query_use_fn each,
                      void *context);

// Whether member MEMBER's file, where its absolute name leads now, differs
// from the one indexed (its device, inode, size or times as recorded; for
// a database that records no status, changed after the database was
// written); a file that is gone is changed.  Into *CHANGED.
bool query_member_changed(query_db *q, uint32_t member, bool *changed);
