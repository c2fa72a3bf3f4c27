// Reading the programs' JSON output back in tests, with jansson: every
// line one object, every text field an object {"text": ...} or
// {"bytes": ...} that must give back bytes.  Whatever does not hold to
// that is a test failure with the line it is in, not a value.
#pragma once
#include <jansson.h>

#include <memory>
#include <string>
#include <vector>

struct json_release {
  void operator()(json_t *value) const { json_decref(value); }
};
using json_ptr = std::unique_ptr<json_t, json_release>;

// Parses TEXT, which must be one JSON value and nothing else; null with
// *WHY set when it is not.
json_ptr parse_json(const std::string &text, std::string *why);

// Splits OUT into its lines, each of which must end with a newline and
// hold one JSON object; adds a failure for any that does not.
std::vector<json_ptr> parse_json_lines(const std::string &out);

// The bytes of FIELD, an object whose one member is "text" (a string) or
// "bytes" (base64 of the standard alphabet with its padding); false with
// *WHY set for anything else.  *AS_TEXT tells which it was.
bool json_data_bytes(const json_t *field, std::string *bytes, bool *as_text, std::string *why);

// The names of OBJECT's members, in its order.
std::vector<std::string> json_keys(const json_t *object);
