/*
 * Turns program output back into JSON values, and text fields back into bytes. The output is cut
 * at newlines and each line goes through the parser, whose value comes back owned by a json_ptr. A
 * bad line becomes a test failure and is left out, so the vector can be shorter than the output
 * has lines. Field decoding only borrows its json_t and reports through its result and *why
 * instead of failing the test itself.
 */
#include "tests/support/json_lines.h"

#include <gtest/gtest.h>

#include <cstring>

// JSON_DECODE_ANY lets a bare value such as 3 parse too, so that parse_json_lines can tell "not an
// object" from "not JSON".
json_ptr parse_json(const std::string &text, std::string *why) {
  json_error_t error;
  // A line may hold NUL as \u0000; a key given twice would be a fault.
  json_t *value = json_loadb(text.data(), text.size(), JSON_ALLOW_NUL | JSON_REJECT_DUPLICATES |
                                                           JSON_DECODE_ANY, &error);
  if (value == nullptr) *why = std::string(error.text) + " at " + std::to_string(error.position);
  return json_ptr(value);
}

std::vector<json_ptr> parse_json_lines(const std::string &out) {
  std::vector<json_ptr> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "no newline after the last line: " << out.substr(at);
      break;
    }
    std::string line = out.substr(at, end - at);
    std::string why;
    json_ptr value = parse_json(line, &why);
    if (value == nullptr)
      ADD_FAILURE() << "not JSON (" << why << "): " << line;
    else if (!json_is_object(value.get()))
      ADD_FAILURE() << "not an object: " << line;
    else
      lines.push_back(std::move(value));
    at = end + 1;
  }
  return lines;
}

static int base64_digit(char c) {
  const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // strchr would find the string's own terminator for '\0' and make it digit 64.
  const char *p = c != '\0' ? strchr(digits, c) : nullptr;
  return p != nullptr ? static_cast<int>(p - digits) : -1;
}

// Strict: groups of four, "=" only as the padding of the last group, and
// no bits left over in the last digit.
static bool decode_base64(const std::string &text, std::string *bytes) {
  if (text.size() % 4 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // An "=" anywhere else is left to base64_digit, which refuses it.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    int v[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pad; k++)
      if ((v[k] = base64_digit(text[i + k])) < 0) return false;
    unsigned n = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
    // "QQ==" gives n = 0x410000 and the byte 0x41; "QR==" gives 0x411000, whose low 16 bits are
    // not zero, and is refused.
    if ((pad == 1 && (n & 0xFF) != 0) || (pad == 2 && (n & 0xFFFF) != 0)) return false;
    bytes->push_back(static_cast<char>(n >> 16));
    if (pad < 2) bytes->push_back(static_cast<char>(n >> 8 & 0xFF));
    if (pad < 1) bytes->push_back(static_cast<char>(n & 0xFF));
  }
  return true;
}

bool json_data_bytes(const json_t *field, std::string *bytes, bool *as_text, std::string *why) {
  if (!json_is_object(field) || json_object_size(field) != 1) {
    *why = "not an object of one member";
    return false;
  }
  if (const json_t *text = json_object_get(field, "text")) {
    if (!json_is_string(text)) {
      *why = "\"text\" is no string";
      return false;
    }
    // The length comes from jansson, since the text may hold NUL bytes.
    bytes->assign(json_string_value(text), json_string_length(text));
    *as_text = true;
    return true;
  }
  const json_t *encoded = json_object_get(field, "bytes");
  if (!json_is_string(encoded)) {
    *why = "neither \"text\" nor \"bytes\" as a string";
    return false;
  }
  if (!decode_base64(json_string_value(encoded), bytes)) {
    *why = std::string("no base64: ") + json_string_value(encoded);
    return false;
  }
  *as_text = false;
  return true;
}

std::vector<std::string> json_keys(const json_t *object) {
  std::vector<std::string> keys;
  const char *key;
  json_t *value;
  // Jansson keeps the order in which the members were read.
  json_object_foreach(const_cast<json_t *>(object), key, value) keys.push_back(key);
  return keys;
}
