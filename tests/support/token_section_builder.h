// A token section built in memory by the index's own writer, for tests
// that read one: members, their settings and their tokens go in, the
// section's bytes come out.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/containers/text_hash.h"
#include "core/database/token_writer.h"

struct token_section_builder {
  token_index_builder b;
  token_section_builder() { token_builder_begin(&b); }
  ~token_section_builder() { token_builder_end(&b); }
  token_section_builder(const token_section_builder &) = delete;
  token_section_builder &operator=(const token_section_builder &) = delete;

  uint32_t setting(const std::string &language, const std::vector<std::string> &words) {
    std::vector<char *> w;
    for (const auto &x : words) w.push_back(const_cast<char *>(x.c_str()));
    return token_builder_setting(&b, language.c_str(), w.data(), static_cast<int>(w.size()));
  }
  void member(uint32_t m, uint32_t setting) { token_builder_member(&b, m, setting); }
  void add(const std::string &text) { token_builder_add(&b, text.data(), text.size(), text_hash(text.data(), text.size()));
  }

  // The section as written; the size it announced beforehand must be the
  // bytes it then wrote.
  std::string write() { return write_all(); }
  // The section and, when one is written, the positions section after it.
  std::string write_all() {
    uint64_t size = 0;
    const char *problem = nullptr;
    EXPECT_TRUE(token_section_size(&b, &size, &problem)) << problem;
    char *data = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&data, &length);
    write_token_section(&b, out);
    EXPECT_FALSE(ferror(out));
    fclose(out);
    std::string section(data, length);
    free(data);
    uint64_t positions = 0;
    EXPECT_TRUE(positions_section_size(&b, &positions, &problem)) << problem;
    EXPECT_EQ(size + positions, section.size());
    return section;
  }
};

