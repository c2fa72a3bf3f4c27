// Building the token section while the members are scanned, and writing it.
//
// Members are given in member order, one after another, and each token a
// member's scanner returns is merged at once into the table of distinct
// texts: the builder holds each text once and, per member, the numbers of
// the distinct texts it holds (four bytes each), so its memory follows the
// size of the index, never the length of the token stream.  The member
// lists are put together only when the section is written.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/containers/flat_table.h"
#include "core/database/positions.h"
#include "core/database/token_section.h"
#include "core/support/arena.h"
#include "core/support/buffer.h"

struct token_entry;

// A block of held use records, which end in it; and a place among them.
struct use_block {
  use_block *next;
  size_t used, size;
  uint8_t bytes[];
};
struct use_place {
  use_block *block;  // null: before the first block
  size_t at;
};

// The table of distinct texts holds each record's number and its text's
// hash.
struct token_slot_policy : numbered_policy {
  // A hash of 32 bits places nothing beyond them.
  static constexpr size_t max_slots = size_t{1} << 32;
  static void too_large();
};

struct token_index_builder {
  flat_table<token_slot_policy> texts;  // no slots once sealed
  grow_array<token_entry *> entries;  // the distinct texts, as first met
  arena entry_arena;              // the records, their texts inline
  grow_array<uint32_t> held;      // each member's texts, by record number, member after member
  grow_array<uint32_t> members;   // the members given, in turn
  grow_array<size_t> held_starts; // where each one's texts begin in HELD
  uint32_t member;                // the member being scanned
  uint64_t texts_length;          // bytes of all distinct texts, their NULs included
  grow_array<uint32_t> member_settings;  // each member's settings record
  text_buffer settings;           // the settings records, as written
  grow_array<size_t> setting_ends;  // where each record ends in them; one per record
  // When several threads take the texts in: PART_COUNT builders, each
  // holding the texts whose hash names it, the members given to every one
  // of them in turn.  Null: the texts are held here.
  token_index_builder *parts;
  size_t part_count;
  // Once no token comes any more (see token_builder_finish): the records'
  // numbers in the byte order of their texts, the first eight bytes of
  // each text in that order as one number, and the member lists encoded as
  // the section holds them, list after list in that order.
  uint32_t *order;
  uint64_t *order_keys;
  uint8_t *lists;
  bool finished;
  // Once finished: the bytes of those lists, and of the use records.
  uint64_t list_total, use_total;
  // Version 2's blocks, given by the caller: the build record (empty: the
  // section is written as version 1) and one status per member, in member
  // order.
  grow_array<uint8_t> build_record;
  grow_array<member_status> statuses;
  // Once token_builder_merge has run: the texts and lists of the section
  // as they will be written, the builder's own merged with an earlier
  // section's.
  bool merged;
  grow_array<uint8_t> merged_texts;
  grow_array<uint32_t> merged_text_offsets;  // one per text, then the end
  grow_array<uint8_t> merged_lists;
  grow_array<uint32_t> merged_list_offsets;
  // Told how far the long loops have come, for a progress line: at their
  // start, every few tens of thousands of tokens and at their end.
  // token_builder_merge tells DONE of TOTAL tokens of the old section,
  // write_token_section DONE of TOTAL bytes of the section.  Null (as
  // token_builder_begin leaves it, parts too): no one asks.
  void (*progress)(void *context, uint64_t done, uint64_t total);
  void *progress_context;
  // Positions (set before the first member; parts take it from the whole):
  // the use record of each entry of HELD, in HELD's order, one after
  // another in blocks that never move (a member without positions holds
  // the empty record), so that no place is kept per entry and nothing is
  // copied as they grow; where each member's records begin in them; and,
  // in the whole builder, each member's line starts (empty: none).
  bool positions;
  // The positions header's flags and definitions generation: a build that
  // marks definitions says so here (see core/database/positions.h).
  uint32_t positions_flags;
  uint32_t definitions_generation;
  use_block *use_first, *use_last;
  grow_array<use_place> use_starts;  // one per member given, in turn
  grow_array<uint8_t> line_starts;
  grow_array<uint64_t> line_start_ends;  // one per member given, in turn
  // Once finished: the use records, token after token in the lists' order.
  uint8_t *uses;
  // Once merged with an old section's positions: the records and line
  // starts as they will be written.
  bool merged_positions;
  grow_array<uint8_t> merged_uses;
  grow_array<uint32_t> merged_use_offsets;  // one per text, then the end
  grow_array<uint8_t> merged_line_starts;
  grow_array<uint64_t> merged_line_start_ends;  // one per member
  // Where the token section begins in the file, for the offset of the
  // positions section that follows it.
  uint64_t section_offset;
  // Threads that lay the section out as it is written (1, as
  // token_builder_begin leaves it: the calling thread alone), and the
  // ranges of the texts they take it in (0: by the size of the blocks).
  // Neither changes a byte of what is written.
  int jobs;
  size_t write_ranges;
};

void token_builder_begin(token_index_builder *b);

// Splits the texts over COUNT parts (2 to MAX_PARTS), before the first
// member: each part then takes the texts of its hashes from a thread of
// its own, while this builder keeps the members' settings.  The writer
// notes each token's part in a byte.
constexpr size_t max_parts = 256;
void token_builder_split(token_index_builder *b, size_t count);
// The part that holds a text of hash HASH.
inline token_index_builder *token_builder_part(token_index_builder *b, uint32_t hash) {
  return &b->parts[(uint64_t{hash} * b->part_count) >> 32];
}
// Gives back all the builder holds.
void token_builder_end(token_index_builder *b);

// A settings record: the language and its option words.  Returns its number.
uint32_t token_builder_setting(token_index_builder *b, const char *language,
                               char *const *words, int word_count);

// Starts member MEMBER (one more than the one before, from 0), scanned with
// settings record SETTING.
void token_builder_member(token_index_builder *b, uint32_t member, uint32_t setting);

// One token of the member being scanned, HASH being text_hash of it; a text
// met again in the same member adds nothing.
// With positions, USE[0..USE_LENGTH) is the text's use record in the
// member (null: the member has none).
void token_builder_add(token_index_builder *b, const char *text, size_t length, uint32_t hash,
                       const uint8_t *use = nullptr, size_t use_length = 0);

// The line starts of the member just given (null: it has none), or those of
// the earlier member EARLIER; in the whole builder.
void token_builder_line_starts(token_index_builder *b, const uint8_t *starts, size_t length);
void token_builder_line_starts_of(token_index_builder *b, uint32_t earlier);

// Gives the member being scanned every text that member EARLIER (given
// before it, to this builder) holds: one file met under several names is
// read once, and each later name holds what the first does.
void token_builder_repeat(token_index_builder *b, uint32_t earlier);

// A hint that a token of hash HASH comes soon: its slot is fetched ahead.
inline void token_builder_expect(const token_index_builder *b, uint32_t hash) {
  __builtin_prefetch(b->texts.home(hash));
}

// No token comes after this: gives back the table that found the texts,
// before the section is put together beside it.
void token_builder_seal(token_index_builder *b);

// Sorts the texts that B itself holds and encodes their member lists, so
// that writing only merges and copies; sealed as well.  Each part may be
// finished on a thread of its own; writing finishes what is not.
void token_builder_finish(token_index_builder *b);

// Merges into the section the texts of OLD (a section whose texts and lists
// have all been checked), each of its lists with its members renumbered by
// RENUMBER[old member] and those that map to UINT32_MAX left out; a text
// left with no member is dropped.  The builder holds the tokens of the
// other members, numbered as the section will number them; RENUMBER must
// keep the members it keeps in their order.  Finishes the builder.  False
// with *PROBLEM set when the merged blocks outgrow the format, or when a
// text or list of OLD is found damaged after all: they are read through
// the reader's checks that keep every read inside them.
// With positions, OLD_POSITIONS are OLD's (checked whole as well): each
// kept member's records and line starts come from them.  Null: the section
// is written without positions.
bool token_builder_merge(token_index_builder *b, token_index_view *old,
                         const uint32_t *renumber, const char **problem,
                         positions_view *old_positions = nullptr);

// Bytes the section will take, for the header's offset arithmetic; false
// (with a reason in *PROBLEM) when it would outgrow the format's limits.
bool token_section_size(token_index_builder *b, uint64_t *size, const char **problem);

// Bytes the positions section will take after the token section: 0 when
// none is written (no positions asked for, or version 1); false when it
// would outgrow the format.
bool positions_section_size(token_index_builder *b, uint64_t *size, const char **problem);

// Writes the whole section, and the positions section after it when one is
// written.  Errors stay on the stream for the caller.
void write_token_section(token_index_builder *b, FILE *out);
