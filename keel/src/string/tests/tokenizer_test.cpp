/*
 * Checks how Tokenizer splits text: which empty tokens appear, which delimiter wins, how blanks
 * are skipped, and how in-place cutting differs from working on a copy. Most cases drain a
 * tokenizer through All and compare the whole list.
 */
#include "keel/string/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../core/tests/capture.h"

using namespace Keel;

namespace {

// Copies each token out and leaves the tokenizer at its end, so a further NextToken returns null.
std::vector<std::string> All(Tokenizer& t) {
  std::vector<std::string> out;
  while (const char* token = t.NextToken()) out.push_back(token);
  return out;
}

using Tokens = std::vector<std::string>;

TEST(Tokenizer, SeparatorsAndEmptyTokens) {
  Tokenizer a("a,,b", ",", nullptr);
  EXPECT_EQ(All(a), (Tokens{"a", "b"}));
  EXPECT_EQ(a.NextToken(), nullptr);
  // A delimiter at the start yields an empty token, while one at the end adds nothing.
  Tokenizer b(",a", ",", nullptr);
  EXPECT_EQ(All(b), (Tokens{"", "a"}));
  Tokenizer c("a,b,", ",", nullptr);
  EXPECT_EQ(All(c), (Tokens{"a", "b"}));
  Tokenizer d("", ",", nullptr);
  EXPECT_EQ(d.NextToken(), nullptr);
}

TEST(Tokenizer, FirstListedDelimiterWins) {
  const char* commaSpace[] = {", ", ",", nullptr};
  const char* commaFirst[] = {",", ", ", nullptr};
  Tokenizer a("1, 2", commaSpace, nullptr);
  EXPECT_EQ(All(a), (Tokens{"1", "2"}));
  Tokenizer b("1, 2", commaFirst, nullptr);
  EXPECT_EQ(All(b), (Tokens{"1", " 2"}));
  // "," still wins over ", ", but blank skipping removes the space left behind it.
  Tokenizer c("1, 2", commaFirst, true, true, nullptr);
  EXPECT_EQ(All(c), (Tokens{"1", "2"}));

  const char* array[] = {", ", "{", "}", nullptr};
  Tokenizer d("{1, 2, 3}", array, true, true, nullptr);
  EXPECT_EQ(All(d), (Tokens{"", "1", "2", "3"}));
  const char* real[] = {"(BIN=", ")", nullptr};
  Tokenizer e("0.333333 (BIN=4599676419600023552)", real, nullptr);
  EXPECT_EQ(All(e), (Tokens{"0.333333 ", "4599676419600023552"}));
}

TEST(Tokenizer, BlankSkipping) {
  Tokenizer a("x ; y", ";", true, true, nullptr);
  EXPECT_EQ(All(a), (Tokens{"x ", "y"}));
  Tokenizer b("  lead;\t tail", ";", true, true, nullptr);
  EXPECT_EQ(All(b), (Tokens{"  lead", "tail"}));  // the first token keeps its leading blanks
}

TEST(Tokenizer, InPlaceAndCopy) {
  char text[] = "// Version 3.0";
  Tokenizer t(text, " .", false, false, nullptr);
  EXPECT_EQ(All(t), (Tokens{"//", "Version", "3", "0"}));
  // Each delimiter became a zero in the caller's array. The escapes use all three octal digits so
  // that the "3" and "0" after them stay characters.
  EXPECT_EQ(std::string(text, sizeof(text) - 1), std::string("//\0Version\0003\0000", 14));

  char copied[] = "a b";
  Tokenizer c(copied, " ", nullptr);
  EXPECT_EQ(All(c), (Tokens{"a", "b"}));
  EXPECT_STREQ(copied, "a b");
  // The length of 3 hides " m" from the tokenizer.
  c.SetText("k l m", 3);
  EXPECT_EQ(All(c), (Tokens{"k", "l"}));

  KeelTest::AssertCapture capture;
  static const char constant[] = "p q";
  t.SetText(constant);  // a constant text is never cut in place
  // The refused text leaves the old, used-up position in place.
  EXPECT_EQ(t.NextToken(), nullptr);
  // A bare nullptr would fit both delimiter overloads, so the variable's type selects the list
  // form.
  const char* const* none = nullptr;
  Tokenizer n("a", none, nullptr);
  ASSERT_EQ(capture.reports().size(), 2u);
  EXPECT_EQ(capture.reports()[0].condition, "m_AutoDelete");
  EXPECT_EQ(capture.reports()[1].condition, "strDelimiters");
}

}  // namespace
