/*
 * Pins down the text conversions between UTF-8, 16-bit units and loaded bytes, the case tables and
 * null-tolerant wide-string routines, and the conversions between doubles and 64-bit integers.
 * Most cases are tables of input and expected output, including malformed, cut-off and null input.
 * Converters that return a block allocate it from the fixture's context, and the tests free it
 * through the same context after comparing. Output buffers are often filled with a nonzero pattern
 * first, so that a missing terminator shows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "wisp/runtime/encodings.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/runtime/timevalues.h"

namespace Wisp {
namespace {

class WispEncodings : public Testing::ToolHooks {
 protected:
  std::u16string Decoded(const std::vector<u8>& bytes) {
    std::vector<char16_t> out(bytes.size() + 1, 0xAAAA);
    const u32 n = DecodeUtf8(bytes.data(), static_cast<u32>(bytes.size()), out.data(), static_cast<u32>(out.size()));
    // A null output only counts. Callers can size a buffer from that count, so it has to match
    // what the writing pass produces.
    EXPECT_EQ(DecodeUtf8(bytes.data(), static_cast<u32>(bytes.size()), nullptr, 0), n) << "counting agrees";
    return std::u16string(out.data(), n);
  }
  std::string Utf8Of(const std::u16string& text, bool swap = false) {
    char* made = WideToUtf8(&m_Context, text.c_str(), swap);
    // A null result becomes a readable text, because building a std::string from a null pointer is
    // undefined.
    std::string result = made ? made : "<null>";
    Context::Free(&m_Context, made);
    return result;
  }

  Context m_Context;
};

TEST_F(WispEncodings, SequencesDecodeByTheirTableLength) {
  // The lead byte alone fixes how many bytes are consumed: C3 takes 2, E2 takes 3 and F0 takes 4,
  // even when the bytes after it are malformed. A four-byte sequence yields one U+FFFD and no
  // surrogate pair, while a lone 0x85 stands for itself.
  const struct {
    std::vector<u8> bytes;
    std::u16string units;
    u32 consumed;
  } kCases[] = {
      {{0xC3, 0xA9}, u"\u00E9", 2},
      {{0xC3, 0x41}, u"\uFFFD", 2},  // the 41 goes with the malformed pair
      {{0xF0, 0x9F, 0x98, 0x80}, u"\uFFFD", 4},
      {{0x85}, u"\u0085", 1},
      {{0xE2, 0x82, 0xAC}, u"\u20AC", 3},
      {{0xE2, 0x41, 0x42}, u"\uFFFD", 3},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Decoded(c.bytes), c.units);
    // The single-character decoder is given no count, so its input needs a NUL to stop at.
    std::vector<u8> terminated = c.bytes;
    terminated.push_back(0);
    char16_t unit = 0;
    EXPECT_EQ(DecodeUtf8Char(terminated.data(), unit), c.consumed);
    EXPECT_EQ(unit, c.units[0]);
  }
  // An incomplete final sequence: one 0 unit, and not one byte read past the count (ASan).
  auto* cut = new u8[3]{'a', 0xE2, 0x82};
  std::vector<char16_t> out(4, 0xAAAA);
  EXPECT_EQ(DecodeUtf8(cut, 3, out.data(), 4), 2u);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(DecodeUtf8(cut, 3, nullptr, 0), 2u);
  EXPECT_EQ(DecodeUtf8(cut, 3, out.data(), 1), 0u) << "no room: nothing";
  EXPECT_EQ(out[0], 0);
  delete[] cut;
  u8 endsAtNul[] = {0xE2, 0x00};
  char16_t unit;
  EXPECT_EQ(DecodeUtf8Char(endsAtNul, unit), 3u);
  EXPECT_EQ(unit, 0xFFFD);
}

TEST_F(WispEncodings, ConversionsBetweenUtf8AndWideText) {
  EXPECT_EQ(Utf8Of(u"\u20AC"), "\xE2\x82\xAC");
  EXPECT_EQ(Utf8Of(u""), "");
  // Swapping the bytes of 0x4100 gives 0x0041, the letter A.
  EXPECT_EQ(Utf8Of(u"\u4100", true), "A") << "swapped";
  char* none = WideToUtf8(&m_Context, nullptr, false);
  EXPECT_STREQ(none, "");
  Context::Free(&m_Context, none);
  u8 out[4];
  const char16_t units[] = {u'a', 0x7FF, 0xFFFF};
  // The units need 1, 2 and 3 bytes, 6 in all. With room for 4 the first two would fit, but the
  // result is all or nothing: 0 and an empty text.
  EXPECT_EQ(EncodeUtf8(units, 3, nullptr, 0), 6u);
  EXPECT_EQ(EncodeUtf8(units, 3, out, 4), 0u) << "the third unit does not fit";
  EXPECT_EQ(out[0], 0);

  char16_t* wide = Utf8ToWide(&m_Context, "x\x85\xC3\xA9y");
  EXPECT_EQ(std::u16string(wide), u"x\u0085\u00E9y");
  Context::Free(&m_Context, wide);
  // Alternating C3 and A9 makes 100 two-byte sequences, so 200 bytes shrink to 100 units.
  std::string longText(200, '\xC3');
  for (u32 i = 1; i < 200; i += 2) longText[i] = '\xA9';
  wide = Utf8ToWide(&m_Context, longText.c_str());
  EXPECT_EQ(std::u16string(wide), std::u16string(100, u'\u00E9'));
  Context::Free(&m_Context, wide);
  wide = Utf8ToWide(&m_Context, nullptr);
  EXPECT_EQ(wide[0], 0);
  Context::Free(&m_Context, wide);
}

TEST_F(WispEncodings, LoadedTextIsRecognisedAndConverted) {
  const struct {
    std::vector<u8> bytes;
    u32 code;
  } kMarks[] = {{{0xFF, 0xFE, 0x41, 0x00}, 2}, {{0xFE, 0xFF, 0, 0x41}, 1}, {{0xEF, 0xBB, 0xBF, 0}, 0},
                {{0xEF, 0xBB, 0x41, 0}, 6},    {{0x41, 0, 0, 0}, 6},         {{0, 0xFE, 0, 0}, 6}};
  // FF FE gives 2, FE FF gives 1 and the full EF BB BF gives 0; anything else, a partial mark
  // included, gives 6.
  for (const auto& c : kMarks) EXPECT_EQ(DetectTextEncoding(c.bytes.data()), c.code);
  EXPECT_EQ(DetectTextEncoding(nullptr), 6u);

  const u8 big[] = {0, 'h', 0, 'i', 0x20, 0xAC, 0, 0};
  const u8 little[] = {'h', 0, 'i', 0};
  // Code 1 reads the high byte first and code 2 the low byte first. An odd size drops the half
  // unit, so 3 bytes give "h". Code 0 takes the bytes as they are up to a NUL, which makes the
  // big-endian text empty. Codes 4 and 7 give an empty block, not null.
  const struct {
    const u8* text;
    u32 size, code;
    const char* expected;
  } kConversions[] = {{big, 8, 1, "hi\xE2\x82\xAC"}, {little, 4, 2, "hi"}, {little, 3, 2, "h"},
                      {big, 8, 0, ""},               {little, 4, 0, "h"},  {little, 4, 4, ""},
                      {little, 4, 7, ""}};
  for (const auto& c : kConversions) {
    char* made = ConvertToUtf8(&m_Context, nullptr, c.text, c.size, c.code, false);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made, c.expected) << c.code;
    Context::Free(&m_Context, made);
  }
  // Answers "host" for code 6 only, so the result reveals which code the caller passed on.
  SetCodePageConversion([](Context* context, void*, const char* text, u32 code, bool) {
    return Context::DuplicateString(context, code == 6 ? "host" : text);
  });
  char* converted = EnsureUtf8(&m_Context, nullptr, "caf\xE9", true);
  EXPECT_STREQ(converted, "host");
  Context::Free(&m_Context, converted);
  converted = EnsureUtf8(&m_Context, nullptr, "caf\xE9", false);
  EXPECT_STREQ(converted, "caf\xE9");
  Context::Free(&m_Context, converted);
  // Removes the hook so that it cannot affect tests that run later.
  SetCodePageConversion(nullptr);
}

TEST_F(WispEncodings, CaseMappingAndWideStringRoutines) {
  // The two directions need not be inverses: 0x03F2 has an upper case but is its own lower case.
  // 0x00DF stays as it is, since its full upper case is two letters and the mapping gives one unit
  // for one.
  const struct {
    char16_t unit, lower, upper;
  } kCases[] = {{0x0130, 0x0069, 0x0130}, {0x03F2, 0x03F2, 0x03A3}, {0x1F80, 0x1F80, 0x1F88},
                {0x0220, 0x0220, 0x0220}, {0x03D8, 0x03D8, 0x03D8}, {u'A', u'a', u'A'},
                {0xFF3A, 0xFF5A, 0xFF3A}, {0x00DF, 0x00DF, 0x00DF}, {0, 0, 0}};
  for (const auto& c : kCases) {
    EXPECT_EQ(WideToLower(c.unit), c.lower) << std::hex << u32(c.unit);
    EXPECT_EQ(WideToUpper(c.unit), c.upper) << std::hex << u32(c.unit);
  }
  // Strictly ascending keys also rule out duplicates. The bounds are the table sizes written out,
  // so they must change along with the tables.
  for (u32 i = 1; i < 697; ++i) ASSERT_LT(kLowerCasePairs[i - 1].key, kLowerCasePairs[i].key);
  for (u32 i = 1; i < 707; ++i) ASSERT_LT(kUpperCasePairs[i - 1].key, kUpperCasePairs[i].key);
  char16_t text[] = u"ÀbÇ";
  WideToLowerInPlace(text);
  EXPECT_EQ(std::u16string(text), u"àbç");
  WideToUpperInPlace(text);
  EXPECT_EQ(std::u16string(text), u"ÀBÇ");
  WideToUpperInPlace(nullptr);

  // A limit of 0 yields 1 here, where strncmp would report equality.
  EXPECT_EQ(WideStrNCmp(u"a", u"b", 0), 1);
  EXPECT_EQ(WideStrNCmp(u"abc", u"abd", 2), 0);
  EXPECT_LT(WideStrNCmp(u"abc", u"abd", 3), 0);
  // Null equals the empty text but sorts after any other, the reverse of where an empty text would
  // go.
  EXPECT_EQ(WideStrNCmp(nullptr, u"", 3), 0);
  EXPECT_EQ(WideStrNCmp(nullptr, u"a", 3), 1);
  EXPECT_EQ(WideStrNCmp(u"a", nullptr, 3), -int(u'a'));
  EXPECT_EQ(WideStrCmp(nullptr, u""), 0);
  EXPECT_GT(WideStrCmp(nullptr, u"a"), 0) << "null orders after any non-empty text";
  EXPECT_LT(WideStrCmp(u"a", nullptr), 0);
  EXPECT_GT(WideStrCmp(u"\uFFFF", u"a"), 0) << "units compare unsigned";
  char16_t copy[4] = {1, 1, 1, 1};
  EXPECT_EQ(WideStrCopy(copy, nullptr), copy);
  EXPECT_EQ(copy[0], 0);
  EXPECT_EQ(WideStrCopy(nullptr, u"x"), nullptr);
  EXPECT_EQ(WideStrLen(nullptr), 0u);
  EXPECT_EQ(WideStrLen(u"abc"), 3u);
}

// Fractions are cut toward zero and NaN becomes 0. The range that converts exactly ends just below
// 2^47 = 140737488355328; from that magnitude on, the result jumps to the largest or smallest
// 64-bit value.
TEST(WispTimeValues, DoublesBecomeSaturatedMillisecondCountsAndBack) {
  const double inf = std::numeric_limits<double>::infinity();
  const s64 kMax = 0x7FFFFFFFFFFFFFFF;
  const s64 kMin = static_cast<s64>(0x8000000000000000ull);
  const struct {
    double x;
    s64 expected;
  } kCases[] = {{1.9, 1},
                {-1.9, -1},
                {0.5, 0},
                {0.000001, 0},
                {-0.0, 0},
                {std::nan(""), 0},
                {140737488355327.0, 140737488355327},
                {-140737488355327.0, -140737488355327},
                {140737488355328.0, kMax},
                {-140737488355328.0, kMin},
                {inf, kMax},
                {-inf, kMin},
                {4.9e-324, 0}};
  for (const auto& c : kCases) EXPECT_EQ(DoubleToInt64(&c.x), c.expected) << c.x;

  // 2^53 + 1 has no exact double and rounds to the even neighbour 2^53; the largest value rounds
  // up to 2^63. 0x123456789 needs more than 32 bits, so losing the high half would show.
  const struct {
    s64 v;
    double expected;
  } kBack[] = {{-1, -1.0},
               {(s64(1) << 53) + 1, 9007199254740992.0},
               {kMin, -9223372036854775808.0},
               {kMax, 9223372036854775808.0},
               {0x123456789, 4886718345.0}};
  for (const auto& c : kBack) EXPECT_EQ(Int64ToDouble(&c.v), c.expected) << c.v;
}

}  // namespace
}  // namespace Wisp
