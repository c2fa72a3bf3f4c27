#include "core/scanners/definition_kinds.h"

#include <gtest/gtest.h>

#include <string>

#include "core/scanners/asm_definitions.h"
#include "core/scanners/c_definitions.h"

namespace {

// The numbers are stored in indexes: each word keeps its number.
TEST(DefinitionKinds, EachWordHasItsStoredNumber) {
  const struct {
    unsigned kind;
    const char *name;
  } table[] = {
      {1, "macro"},      {2, "function"}, {3, "prototype"}, {4, "struct"},
      {5, "union"},      {6, "enum"},     {7, "class"},     {8, "namespace"},
      {9, "typedef"},    {10, "enumerator"}, {11, "variable"}, {12, "externvar"},
      {13, "member"},    {14, "label"},   {15, "define"},
  };
  for (const auto &row : table) {
    ASSERT_NE(definition_kind_name(row.kind), nullptr) << row.kind;
    EXPECT_STREQ(definition_kind_name(row.kind), row.name);
    unsigned kind = 0;
    EXPECT_TRUE(definition_kind_from_name(row.name, strlen(row.name), &kind)) << row.name;
    EXPECT_EQ(kind, row.kind) << row.name;
  }
}

TEST(DefinitionKinds, PlainUsesAndUnknownNumbersHaveNoWord) {
  for (unsigned kind : {0u, 16u, 255u, 256u, ~0u}) EXPECT_EQ(definition_kind_name(kind), nullptr);
}

TEST(DefinitionKinds, OnlyWholeWordsAreKinds) {
  // A prefix, a longer word, another case or an empty word names nothing,
  // and the word is read by its length, not to a terminator.
  unsigned kind = 99;
  for (const char *word : {"", "macr", "macros", "Macro", "plain", "use"})
    EXPECT_FALSE(definition_kind_from_name(word, strlen(word), &kind)) << word;
  EXPECT_EQ(kind, 99u);
  EXPECT_TRUE(definition_kind_from_name("enumerator", 4, &kind));
  EXPECT_EQ(kind, unsigned{DEF_ENUM});
}

// The C recogniser has its own numbers and words: they are this table's.
TEST(DefinitionKinds, CRecogniserUsesTheSameNumbers) {
  for (unsigned kind = 0; kind <= C_DEF_MEMBER; kind++) {
    const char *c = c_definition_kind_name(kind);
    const char *ours = definition_kind_name(kind);
    EXPECT_EQ(c == nullptr, ours == nullptr) << kind;
    if (c != nullptr && ours != nullptr) {
      EXPECT_STREQ(c, ours) << kind;
    }
  }
}

// The assembly recogniser's words name the same kinds here.
TEST(DefinitionKinds, AssemblyWordsAreKinds) {
  for (asm_kind k : {asm_kind::label, asm_kind::macro, asm_kind::define}) {
    const char *word = asm_kind_name(k);
    unsigned kind = 0;
    EXPECT_TRUE(definition_kind_from_name(word, strlen(word), &kind)) << word;
  }
}

}  // namespace
