#include "core/support/json_text.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <string>

#include "tests/support/json_lines.h"

namespace {

std::string data_of(const std::string &bytes) {
  text_buffer out;
  out.clear();
  append_json_data(&out, bytes.data(), bytes.size());
  return std::string(out.data, out.length);
}

// Parses what append_json_data wrote for BYTES and checks that it gives
// them back, as text exactly when jansson takes them for UTF-8.
void check_round_trip(const std::string &bytes) {
  std::string written = data_of(bytes), why;
  SCOPED_TRACE(::testing::PrintToString(bytes) + " written as " + written);
  json_ptr value = parse_json(written, &why);
  ASSERT_NE(value, nullptr) << why;
  std::string back;
  bool as_text;
  ASSERT_TRUE(json_data_bytes(value.get(), &back, &as_text, &why)) << why;
  EXPECT_EQ(back, bytes);
  json_t *probe = json_stringn(bytes.data(), bytes.size());
  EXPECT_EQ(as_text, probe != nullptr);
  json_decref(probe);
}

TEST(json_text, texts_are_escaped_and_other_bytes_are_base64) {
  struct {
    std::string bytes;
    const char *written;
  } cases[] = {
      {"", R"({"text":""})"},
      {"src/a.c", R"({"text":"src/a.c"})"},
      {"say \"hi\"", R"({"text":"say \"hi\""})"},
      {"a\\b", R"({"text":"a\\b"})"},
      {"\t\r\n\b\f", R"({"text":"\t\r\n\b\f"})"},
      {std::string("\0\x01\x1f\x7f", 4), R"({"text":"\u0000\u0001\u001f)" "\x7f" R"("})"},
      {"/", R"({"text":"/"})"},  // needs no escape
      {"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x90\x9f", "{\"text\":\"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x90\x9f\"}"},
      // Latin-1, a lone continuation byte, a sequence cut short, an
      // overlong "/", a surrogate, and beyond U+10FFFF.
      {"\xff", R"({"bytes":"/w=="})"},
      {"\xff\xfe", R"({"bytes":"//4="})"},
      {"\xff\xfe\xfd", R"({"bytes":"//79"})"},
      {"caf\xe9", R"({"bytes":"Y2Fm6Q=="})"},
      {"\x80", R"({"bytes":"gA=="})"},
      {"ab\xc3", R"({"bytes":"YWLD"})"},
      {"\xc0\xaf", R"({"bytes":"wK8="})"},
      {"\xed\xa0\x80", R"({"bytes":"7aCA"})"},
      {"\xf4\x90\x80\x80", R"({"bytes":"9JCAgA=="})"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(data_of(c.bytes), c.written) << ::testing::PrintToString(c.bytes);
    check_round_trip(c.bytes);
  }
}

// Every string of one and two bytes, and every one of three from the bytes
// at the edges of UTF-8's ranges and of the escapes.
TEST(json_text, any_bytes_come_back_as_they_were) {
  for (int a = 0; a < 256; a++) {
    check_round_trip(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; b++) {
      std::string two{static_cast<char>(a), static_cast<char>(b)};
      check_round_trip(two);
      if (HasFailure()) return;
    }
  }
  const unsigned char edges[] = {0x00, 0x1f, 0x22, 0x41, 0x5c, 0x7f, 0x80, 0x8f, 0x90,
                                 0x9f, 0xa0, 0xbf, 0xc1, 0xc2, 0xdf, 0xe0, 0xed, 0xef,
                                 0xf0, 0xf4, 0xf5, 0xff};
  for (unsigned char a : edges)
    for (unsigned char b : edges)
      for (unsigned char c : edges)
        for (unsigned char d : edges) {
          check_round_trip(std::string{char(a), char(b), char(c), char(d)});
          if (HasFailure()) return;
        }
}

TEST(json_text, a_string_that_is_not_utf8_leaves_the_buffer_as_it_was) {
  text_buffer out;
  out.clear();
  out.append("kept");
  EXPECT_FALSE(append_json_string(&out, "a\xff", 2));
  EXPECT_STREQ(out.data, "kept");
  EXPECT_TRUE(append_json_string(&out, "a", 1));
  EXPECT_STREQ(out.data, "kept\"a\"");
}

TEST(json_text, numbers) {
  for (unsigned long long n : {0ull, 7ull, 10ull, 4294967296ull, 18446744073709551615ull}) {
    text_buffer out;
    out.clear();
    append_json_number(&out, n);
    EXPECT_EQ(std::string(out.data), std::to_string(n));
  }
}

}  // namespace
