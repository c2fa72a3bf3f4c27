// Text that may not be UTF-8, written as JSON: a field whose bytes are
// well-formed UTF-8 is the object {"text":"..."}, any other {"bytes":"..."}
// with the bytes in base64, so that a reader gets back the very bytes a
// name or a line holds whatever they are.  Records are built by hand, not
// as a library's objects: one is written for every line of a large
// listing, and the escaping here is all the work that needs.
#pragma once
#include <cstddef>

#include "core/support/buffer.h"

// Appends BYTES[0..LENGTH) to OUT as {"text":"..."} or {"bytes":"..."}.
void append_json_data(text_buffer *out, const char *bytes, size_t length);

// Appends BYTES[0..LENGTH), which must be well-formed UTF-8, to OUT as a
// JSON string, quotes included.  False, with OUT as it was, when they are
// not well-formed.
bool append_json_string(text_buffer *out, const char *bytes, size_t length);

// Appends N in decimal.
void append_json_number(text_buffer *out, unsigned long long n);
