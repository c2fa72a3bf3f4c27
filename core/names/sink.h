// Where ozfiles and ozwhere send what they find: file names, tokens with
// the number of files that hold each, lines that use a token.  A sink
// writes them in one output style, a table of functions per style, and
// the programs print results through sinks only: a new style is a table,
// not a change to every program.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/names/styles.h"
#include "core/support/buffer.h"

struct result_sink;

// A line of a file in which its scanner returns a token that was asked for.
struct line_result {
  const char *path;  // the file, as its name is printed
  size_t path_length;
  size_t number;     // from 1
  const char *text;  // the line's bytes, without its newline
  size_t text_length;
  const char *token;  // the first such token on the line
  size_t token_length;
  // What the use of the token defines (a kind's word, plain ASCII), for a
  // listing of definitions; null for a plain use.
  const char *kind = nullptr;
};

// One output style.  A sink lists one kind of result, and END follows the
// last: it closes a list of names (with a newline in the styles that part
// names by blanks or newlines, a list of none too) and sends what is left
// to standard output.  Tokens and lines are records that end themselves;
// a listing of none of them prints nothing and calls no END.
struct sink_def {
  void (*name)(result_sink *sink, const listed_name &name);
  void (*token)(result_sink *sink, const uint8_t *text, size_t length, uint64_t count);
  void (*line)(result_sink *sink, const line_result &line);
  void (*end)(result_sink *sink);
};

// The table of STYLE, any but style_unset.
const sink_def *style_sink(separator_style style);

struct result_sink {
  const sink_def *def;
  text_buffer *out;      // where the records go
  bool to_output;        // OUT goes to standard output when full and at END
  name_texts *texts;     // for names: their texts relative to the start directory
  text_buffer *scratch;  // for names: a name joined from its pieces
  char separator;        // between names, for space and newline
  const char *count_name = "files";  // what a token's count counts, in JSON

  bool records;  // a token or a line was written: no list of names to close
  bool named;    // a name was written, or is held
  // Braces: the name held back until the next one tells whether it joins
  // a group, whether a group is open, and the last directory tested for
  // names that brace expansion would read differently.
  listed_name held;
  bool open;
  const name_node *checked_dir;
  bool dir_safe;
};

// A sink of DEF's records into OUT, which the caller sends on: a worker's
// share of a listing that is written in order.  Not for names.
result_sink records_into(const sink_def *def, text_buffer *out);

// A sink to standard output, with the buffers it writes through.  TEXTS,
// which makes the names' texts, may be null when no names are listed.
struct output_sink {
  output_sink(separator_style style, name_texts *texts);
  output_sink(const output_sink &) = delete;
  output_sink &operator=(const output_sink &) = delete;

  result_sink sink;
  text_buffer buffer, scratch;
};

// TEXT with tab, newline and backslash written as \t, \n and \\, so that
// one token is one line of the -t listing; OUT is cleared first.
void escape_token(const uint8_t *text, uint32_t length, text_buffer *out);
