/*
 * Checks StringTools::Implementation against literal expectations: name codes and messages,
 * embedded keys, extensions, splitting and replacing, path parts and name hashes. Every test calls
 * the object held by the fixture, which the framework builds anew for each test, so the tests do
 * not depend on their order. Functions that edit text in place are given local buffers or strings,
 * and those that answer a position are compared by address within the input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/str/stringtools.h"

namespace {

using namespace Drive::StringTools;

class StringToolsTest : public ::testing::Test {
 protected:
  StringTools::Implementation tools;
};

TEST_F(StringToolsTest, CheckNameCodes) {
  // These sit on either side of the length limit: 255 characters pass and 256 are too long. The
  // table keeps pointers into both strings, so they must outlive it.
  const std::string letters255(255, 'a');
  const std::string letters256(256, 'a');
  // Names with two faults fix the order of the checks: " a:b" reports the forbidden character
  // before the blank, and "save. " reports the blank, as its dot is not last. A tab counts as a
  // blank, while blanks and dots inside a name are allowed.
  const struct {
    const char* name;
    u32 code;
  } cases[] = {
      {nullptr, kNameNull},          {"", kNameEmpty},
      {letters255.c_str(), kNameValid}, {letters256.c_str(), kNameTooLong},
      {"a:b", kNameForbiddenCharacter}, {" a:b", kNameForbiddenCharacter},
      {"a\\b", kNameForbiddenCharacter}, {"a|", kNameForbiddenCharacter},
      {" save", kNameBlankAtEnds},     {"save\t", kNameBlankAtEnds},
      {"save.", kNameEndsWithDot},     {"save. ", kNameBlankAtEnds},
      {"my save.sav", kNameValid},
  };
  for (const auto& c : cases) EXPECT_EQ(tools.CheckName(c.name), c.code) << (c.name ? c.name : "(null)");
}

TEST_F(StringToolsTest, NameCheckMessages) {
  char buffer[128];
  const std::pair<u32, const char*> cases[] = {
      {0, "Invalid name : name is null"},
      {1, "Invalid name : name is empty"},
      {2, "Invalid name : name is too long"},
      {3, "Invalid name : name contains a forbidden character \\ / : * ? \" < > |"},
      {4, "Invalid name : blanks before or after the name"},
      {5, "Invalid name : name ends with a dot"},
      {6, "Valid name"},
      {7, ""},
  };
  for (const auto& [code, text] : cases) {
    // The filler makes a missing terminator or an untouched buffer show up, above all for code 7,
    // which has no message and must give an empty string.
    std::memset(buffer, 'x', sizeof(buffer));
    tools.NameCheckMessage(code, sizeof(buffer), buffer);
    EXPECT_STREQ(buffer, text) << code;
  }
  // Six bytes hold five characters and the terminator, so "Valid name" is cut to "Valid".
  char small[6];
  tools.NameCheckMessage(6, sizeof(small), small);
  EXPECT_STREQ(small, "Valid");
}

TEST_F(StringToolsTest, KeyedNamesRoundTrip) {
  char buffer[64];
  const u32 key = 0x1A2B;
  // The key is written as eight digits padded with zeros, and parsing must restore the original
  // name exactly.
  tools.FormatKeyedName(buffer, sizeof(buffer), "tex.dds", &key);
  EXPECT_STREQ(buffer, "tex^00001A2B.dds");
  u32 parsed = 0;
  EXPECT_EQ(tools.ParseKeyedName(&parsed, buffer), 0x1A2Bu);
  EXPECT_EQ(parsed, 0x1A2Bu);
  EXPECT_STREQ(buffer, "tex.dds");

  const u32 big = 0xDEADBEEF;
  // With several dots the key goes before the first one; without a dot it goes at the end.
  tools.FormatKeyedName(buffer, sizeof(buffer), "a.b.c", &big);
  EXPECT_STREQ(buffer, "a^DEADBEEF.b.c");
  tools.FormatKeyedName(buffer, sizeof(buffer), "noext", &big);
  EXPECT_STREQ(buffer, "noext^DEADBEEF");
  EXPECT_EQ(tools.ParseKeyedName(&parsed, buffer), 0xDEADBEEFu);
  EXPECT_STREQ(buffer, "noext");
  // Eight bytes leave seven characters, so the cut falls inside the key's digits.
  tools.FormatKeyedName(buffer, 8, "tex.dds", &key);  // cut to the buffer
  EXPECT_STREQ(buffer, "tex^000");

  // Lower-case digits are read; bad digits, a zero key, a short name or no caret give the null key unchanged.
  for (const char* unchanged : {"tex^0000ZZZZ.dds", "tex^00000000.dds", "^1234567.dds", "tex_00001A2B.dds"}) {
    std::strcpy(buffer, unchanged);
    // A non-zero start value proves that the call itself writes the null key.
    parsed = 5;
    EXPECT_EQ(tools.ParseKeyedName(&parsed, buffer), 0u) << unchanged;
    EXPECT_EQ(parsed, 0u);
    EXPECT_STREQ(buffer, unchanged);
  }
  // A name made only of a key is accepted, and removing the key leaves an empty string.
  std::strcpy(buffer, "^00abcdef");
  EXPECT_EQ(tools.ParseKeyedName(&parsed, buffer), 0xABCDEFu);
  EXPECT_STREQ(buffer, "");
}

TEST_F(StringToolsTest, KeyFromPathAndHasKey) {
  char path[64];
  u32 key = 0;
  std::strcpy(path, "data/tex^00000010.dds");
  EXPECT_EQ(tools.KeyFromPath(&key, path), 0x10u);
  EXPECT_STREQ(path, "data/tex.dds");
  std::strcpy(path, "a/b\\tex^00000011.dds");  // the part after the last "/" is "b\tex^00000011.dds"
  EXPECT_EQ(tools.KeyFromPath(&key, path), 0x11u);
  EXPECT_STREQ(path, "a/b\\tex.dds");
  std::strcpy(path, "a\\tex^00000012.dds");
  EXPECT_EQ(tools.KeyFromPath(&key, path), 0x12u);
  std::strcpy(path, "tex^00000013.dds");  // no separator: the null key
  EXPECT_EQ(tools.KeyFromPath(&key, path), 0u);
  EXPECT_STREQ(path, "tex^00000013.dds");

  EXPECT_TRUE(tools.HasKey("tex^00000013.dds"));
  EXPECT_FALSE(tools.HasKey("tex.dds"));
  // The name has 300 + 13 = 313 characters, beyond the 260-byte limit, so its well-formed key is
  // not reported.
  const std::string longName = std::string(300, 'a') + "^00000013.dds";
  EXPECT_FALSE(tools.HasKey(longName.c_str()));
}

TEST_F(StringToolsTest, FindExtension) {
  // Starts at neither 0 nor 1, so the checks prove that the call sets it.
  u32 link = 7;
  const char* name = "a.tex.link";
  // EXPECT_EQ compares the pointers themselves, so the answer has to point into the given name,
  // here at the dot of ".tex".
  EXPECT_EQ(tools.FindExtension(name, &link), name + 1);
  EXPECT_EQ(link, 1u);
  // No dot comes before ".link", so there is no extension, yet the link flag is still set.
  EXPECT_EQ(tools.FindExtension("a.link", &link), nullptr);
  EXPECT_EQ(link, 1u);
  name = "a.b.tex";
  EXPECT_EQ(tools.FindExtension(name, &link), name + 3);
  EXPECT_EQ(link, 0u);
  EXPECT_EQ(tools.FindExtension("noext", &link), nullptr);
  EXPECT_EQ(link, 0u);
  name = "a.LINK";  // the suffix is case-sensitive
  EXPECT_EQ(tools.FindExtension(name, nullptr), name + 1);
}

TEST_F(StringToolsTest, SplitNormalizeReplace) {
  // The old entry must vanish, as Split replaces the list's content.
  std::vector<std::string> list{"stale"};
  tools.Split("a, \"b c\",d", list, ", ");
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b c", "d"}));
  // A quote that is never closed is an ordinary character: it stays in the token, and the blank
  // after it still splits.
  tools.Split("  x \"open y", list, " ");
  EXPECT_EQ(list, (std::vector<std::string>{"x", "\"open", "y"}));
  // A closing quote ends its token even when no delimiter follows, so "r" becomes a token of its
  // own.
  tools.Split("\"q\"r  ", list, " ");
  EXPECT_EQ(list, (std::vector<std::string>{"q", "r"}));
  tools.Split(",,", list, ",");
  EXPECT_TRUE(list.empty());

  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"*.*", "*"}, {"ABC.TXT", "abc.txt"}, {"*.TXT", "*.txt"}}) {
    std::string pattern = in;
    tools.NormalizePattern(pattern);
    EXPECT_EQ(pattern, out);
  }

  std::string text = "cat catalog cat";
  tools.ReplaceWholeWord(text, "cat", "dog");
  EXPECT_EQ(text, "dog catalog dog");
  text = "cat cat";
  // Replacing a word by itself must come to an end, which it would not if the search resumed at
  // the replaced text.
  tools.ReplaceWholeWord(text, "cat", "cat");
  EXPECT_EQ(text, "cat cat");
  // Only letters guard a word: the digit in "a1" does not stop the replacement, whereas the "a"
  // after "cat" in "catalog" does.
  text = "x=a1,a";
  tools.ReplaceWholeWord(text, "a", "bb");
  EXPECT_EQ(text, "x=bb1,bb");
  tools.ReplaceWholeWord(text, "", "z");
  EXPECT_EQ(text, "x=bb1,bb");
}

TEST_F(StringToolsTest, PrefixAndSuffix) {
  EXPECT_TRUE(tools.StartsWith("abc", ""));
  EXPECT_TRUE(tools.StartsWith("abc", "ab"));
  EXPECT_FALSE(tools.StartsWith("abc", "abcd"));
  EXPECT_TRUE(tools.EndsWith("abc", ""));
  EXPECT_TRUE(tools.EndsWith("abab", "ab"));
  // The suffix is longer than the text, which must answer false.
  EXPECT_FALSE(tools.EndsWith("ab", "xab"));
  EXPECT_TRUE(tools.EndsWithNoCase("FILE.Big", ".bIG"));
  EXPECT_FALSE(tools.EndsWithNoCase("FILE.Bin", ".big"));
}

TEST_F(StringToolsTest, FirstPathComponent) {
  char buffer[16];
  const char* path = "dir\\rest";
  EXPECT_EQ(tools.FirstPathComponent(buffer, sizeof(buffer), path), path + 4);
  EXPECT_STREQ(buffer, "dir");
  path = "dir/rest";
  EXPECT_EQ(tools.FirstPathComponent(buffer, sizeof(buffer), path), path + 3);  // "/" is not skipped
  path = "whole";
  EXPECT_EQ(tools.FirstPathComponent(buffer, sizeof(buffer), path), path + 5);
  EXPECT_STREQ(buffer, "whole");
  // The array is one byte larger than the size passed first, so its last "x" shows that nothing is
  // written past that size. With size 4, "abc" and its terminator just fit.
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(tools.FirstPathComponent(small, 3, "abc/d"), nullptr);  // "abc" needs 4 bytes
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(small[3], 'x');
  EXPECT_NE(tools.FirstPathComponent(small, 4, "abc/d"), nullptr);
  EXPECT_TRUE(tools.HasPathSeparator("a/b"));
  EXPECT_TRUE(tools.HasPathSeparator("a\\b"));
  EXPECT_FALSE(tools.HasPathSeparator("ab"));
}

TEST_F(StringToolsTest, NameHashes) {
  EXPECT_EQ(tools.HashName("123456789"), 0x62EC59E3F1A4F00Aull);  // the CRC-64/WE check value
  EXPECT_EQ(tools.HashName(""), 0u);
  EXPECT_EQ(tools.HashNameNoCase("Data\\TEX.dds"), tools.HashName("data\\tex.dds"));
  // At 301 characters, the last one different, this checks that lower-casing and hashing cover the
  // whole of a long name.
  const std::string longMixed = std::string(300, 'Q') + "x";
  const std::string longLower = std::string(300, 'q') + "x";
  EXPECT_EQ(tools.HashNameNoCase(longMixed.c_str()), tools.HashName(longLower.c_str()));
  EXPECT_NE(tools.HashName("A"), tools.HashName("a"));
}

TEST_F(StringToolsTest, Record) {
  // Both expected values are literals, so a change to kVersion or to the record's class name has
  // to be repeated here.
  EXPECT_EQ(tools.GetInterfaceVersion(), 1u);
  EXPECT_STREQ(tools.GetClassRecord()->className, "StringTools::Implementation");
}

}  // namespace
