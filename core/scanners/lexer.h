// The core that the C and assembly readers share: a place in a member's
// bytes, read the way a reader would read a stream (one character in hand,
// already taken; the end is -1), so that each reader keeps the control flow
// it would have over a stream, while the runs that cost the time (blanks,
// names, comments, the rest of a line) go straight over the bytes.
//
// A token is never copied: a reader notes where its run begins and hands
// out a view of the bytes.
//
// The bytes may be a window onto the file (see scan_input).  A reader is
// written once, over a lexer of either kind, and read_in_window runs it:
// first over the bytes in hand, where the window's end is taken for the
// file's (so that the common case asks for nothing and pays nothing), and
// only when it met the window's end with more behind it, again from the
// same place over a lexer that reads on.  That one asks for more at the
// end, and keeps what the reader still needs when the window moves: the
// character in hand, and the run being taken (from MARK on), whose place
// moves with it.  So a run that a step returns is good only until the next
// step reads: a reader looks at it, or stores it as the token, before it
// reads on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/scanners/scanners.h"

// Where the byte a reader keeps lies once the window has moved, and
// whether bytes came: returned, so that nothing of the reader's own has
// to leave its registers.
struct scan_kept {
  const unsigned char *at;
  bool got;
};

[[gnu::noinline]] inline scan_kept scan_more_kept(scan_input *input, const unsigned char *keep) {
  bool got = scan_more(input, &keep);
  return {keep, got};
}

// What one run of a reader came to.
enum class scan_step {
  end,    // the end of the file: no token
  token,  // a token
  more,   // the bytes in hand ended at a window's end, with more behind it
};

// How a lexer meets the end of the bytes in hand.
enum class lexing {
  whole,       // the bytes are the rest of the file: its end
  in_hand,     // the file's end, or a window's, which is noted in WINDOW_ENDED
  reading_on,  // the lexer asks the window for more
};

// A lexer in MODE; an input whose bytes are the rest of the file (no
// window behind them) is read by a whole one, which pays nothing for
// windows at all.  Each run is a loop over the bytes in hand, with
// the end of them tested apart, after it: so the loop is as short as one
// over a whole file.
template <typename T, lexing mode = lexing::in_hand>
struct lexer {
  static constexpr lexing lexing_mode = mode;
  static constexpr bool reads_on = mode == lexing::reading_on;

  const unsigned char *p;    // the next byte to read
  const unsigned char *end;  // one past the last byte in hand
  const T *classes;          // entry 0 the end, entry b + 1 byte b
  scan_input *input;
  const unsigned char *mark = nullptr;  // the start of the run being taken
  int c = -1;                // the character in hand: a byte, or -1 at the end
  bool window_ended = false;

  lexer(scan_input *in, const T *table)
      : p(in->next), end(in->end), classes(table), input(in) {}

  // What the run came to, for a reader that found a token or not.
  scan_step result(bool token) const {
    if constexpr (mode == lexing::whole) return token ? scan_step::token : scan_step::end;
    return window_ended ? scan_step::more : token ? scan_step::token : scan_step::end;
  }

  // Gives the caller the token of LENGTH bytes at TEXT and its FLAGS.  A run
  // that met a window's end gives nothing: it is made again, and the end of
  // the file must store neither.
  void give(token_rec *token, uint32_t *flags, const unsigned char *text, size_t length,
            uint32_t value) {
    if constexpr (mode != lexing::whole)
      if (window_ended) return;
    token->text = reinterpret_cast<const char *>(text);
    token->length = length;
    *flags = value;
  }

  // The same for an include operand, the one token that may hold a NUL: its
  // text ends before it, as every consumer would read it.
  void give_operand(token_rec *token, uint32_t *flags, const unsigned char *text, size_t length,
                    uint32_t value) {
    const void *nul = memchr(text, '\0', length);
    if (nul != nullptr) length = static_cast<size_t>(static_cast<const unsigned char *>(nul) - text);
    give(token, flags, text, length, value);
  }

  T cls() const { return classes[c + 1]; }
  T class_at(const unsigned char *q) const { return classes[*q + 1]; }

  // At the end of the bytes in hand: more of them, the character in hand
  // and the run from MARK kept.  False at the file's end.
  bool more() {
    if constexpr (reads_on) {
      const unsigned char *keep = mark != nullptr ? mark : c >= 0 ? p - 1 : p;
      const size_t at_p = static_cast<size_t>(p - keep);
      const size_t at_mark = mark != nullptr ? static_cast<size_t>(mark - keep) : 0;
      scan_kept kept = scan_more_kept(input, keep);
      p = kept.at + at_p;
      if (mark != nullptr) mark = kept.at + at_mark;
      end = input->end;
      return kept.got;
    } else {
      if constexpr (mode == lexing::in_hand)
        if (input->source != nullptr) window_ended = true;
      return false;
    }
  }

  // At least N bytes in hand from P, unless the file ends first.
  void want(size_t n) {
    while (static_cast<size_t>(end - p) < n && more()) {
    }
  }

  // Takes the next character in hand; at the end it stays -1.
  void next() { c = p < end || more() ? *p++ : -1; }

  // Gives the character in hand back, so that the next call reads it first.
  void unget() {
    if (c >= 0) --p;
  }

  // Reads on until the character in hand is of a class in STOP.  STOP must
  // hold the end's class, or nothing would stop at the end.
  void skip_to(T stop) {
    if (cls() & stop) return;
    while (p < end && !(class_at(p) & stop)) ++p;
    while (p == end && more()) [[unlikely]]
      while (p < end && !(class_at(p) & stop)) ++p;
    next();
  }

  // Moves on to the next byte that is A or B, unread, or to the end.
  void find_either(unsigned char a, unsigned char b) {
    while (p < end && *p != a && *p != b) ++p;
    while (p == end && more()) [[unlikely]]
      while (p < end && *p != a && *p != b) ++p;
  }

  // Ends a run that began at MARK: where it begins now.
  const unsigned char *end_run() {
    const unsigned char *start = mark;
    mark = nullptr;
    return start;
  }

  // The run that begins with the character in hand (taken whatever its
  // class) and goes on over bytes of class BITS.  Returns where the run
  // begins; its last character is left in hand, the byte that ended it
  // unread, as after a stream reader's push-back.
  const unsigned char *take_run(T bits) {
    mark = p - 1;
    while (p < end && (class_at(p) & bits)) ++p;
    while (p == end && more()) [[unlikely]]
      while (p < end && (class_at(p) & bits)) ++p;
    c = p[-1];
    return end_run();
  }

  // The same, with *SEEN collecting the classes of the run's characters.
  const unsigned char *take_run(T bits, T *seen) {
    mark = p - 1;
    T k = cls();
    T all = k;
    auto run = [&] {
      while (p < end && ((k = class_at(p)) & bits)) {
        all |= k;
        ++p;
      }
    };
    run();
    while (p == end && more()) [[unlikely]]
      run();
    *seen |= all;
    c = p[-1];
    return end_run();
  }

  // Reads up to the newline that ends the line of the character in hand,
  // which is then in hand; a newline in hand is already there.  No option
  // gives another byte the newline's class, so the byte itself is searched.
  void skip_line() {
    if (c == '\n' || c < 0) return;
    for (;;) {
      const void *newline = memchr(p, '\n', static_cast<size_t>(end - p));
      if (newline != nullptr) {
        p = static_cast<const unsigned char *>(newline) + 1;
        c = '\n';
        return;
      }
      p = end;
      if (!more()) {
        c = -1;
        return;
      }
    }
  }

  // Past "/*": the character after "*/" is in hand on return, or -1.  A
  // run of stars keeps the comment open until a slash follows one.  No
  // option gives another byte the star's class, so the byte is searched.
  void skip_block_comment() {
    for (;;) {
      const void *star = memchr(p, '*', static_cast<size_t>(end - p));
      if (star == nullptr) {
        p = end;
        if (more()) continue;
        c = -1;
        return;
      }
      p = static_cast<const unsigned char *>(star) + 1;
      if (p == end && !more()) {
        c = -1;
        return;
      }
      if (*p == '/') {
        ++p;
        next();
        return;
      }
    }
  }
};

// True when the LENGTH bytes at TEXT are WORD.
inline bool lexer_is(const unsigned char *text, size_t length, const char *word) {
  size_t n = strlen(word);
  return length == n && memcmp(text, word, n) == 0;
}

// True when the LENGTH bytes at TEXT begin with PREFIX.
inline bool lexer_begins(const unsigned char *text, size_t length, const char *prefix) {
  size_t n = strlen(prefix);
  return length >= n && memcmp(text, prefix, n) == 0;
}

// Runs a reader, READ(lexer) giving a scan_step: over a whole lexer when
// the bytes in hand are the rest of the file, else first over the bytes in
// hand, and when they ended at a window's end with more behind it, READ_ON()
// (which reads on through the window; best not inlined) from the same
// place: what a run may change of the input is put back first.  READ_ON
// gives a truth value.
template <typename T, typename Read, typename ReadOn>
[[gnu::always_inline]] inline bool read_in_window(scan_input *input, const T *classes, Read read,
                                                  ReadOn read_on) {
  if (input->source == nullptr) [[likely]] {
    lexer<T, lexing::whole> r(input, classes);
    return read(r) == scan_step::token;
  }
  const unsigned char *next = input->next;
  const bool c_at_line_start = input->c_at_line_start;
  const bool asm_at_line_start = input->asm_at_line_start;
  const bool c_line_rest = input->c_line_rest;
  scan_step step;
  {
    lexer<T, lexing::in_hand> r(input, classes);
    step = read(r);
  }
  if (step != scan_step::more) [[likely]]
    return step == scan_step::token;
  input->next = next;
  input->c_at_line_start = c_at_line_start;
  input->asm_at_line_start = asm_at_line_start;
  input->c_line_rest = c_line_rest;
  return read_on();
}
