/*
 * Exercises the Str functions on fixed inputs: numbers to text and back, bounded copying,
 * searching, comparing and character classes. Expected values pin exact text, returned positions
 * and wrap-around results, so a change in any of them shows here. Several functions are checked in
 * both their char and char16_t forms, which do not agree in every detail. Tests that break a
 * precondition on purpose first create a KeelTest::AssertCapture and then read its reports by
 * index, so the order of the failing calls matters.
 */
#include "keel/string/str.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "../../core/tests/capture.h"

using namespace Keel;

namespace {

// Turns a terminated wide text into a string, so that the checks compare contents: gtest's
// EXPECT_STREQ has no char16_t form, and EXPECT_EQ on pointers would compare addresses.
std::u16string W(const char16_t* s) { return s; }

TEST(StrIntegers, ConvertInEveryRadix) {
  // The longest text here is UINT64_MAX in base 2: 64 digits and a terminator, 65 bytes.
  char b[80];
  EXPECT_STREQ(Str::U32ToString(4294967295u, b, sizeof(b), 16), "ffffffff");
  // A negative number prints as a sign and a magnitude in every radix, not as its two's complement
  // bits.
  EXPECT_STREQ(Str::S32ToString(-255, b, sizeof(b), 16), "-ff");
  // The argument is cut to the named width first: 300 - 256 = 44.
  EXPECT_STREQ(Str::U8ToString(300, b, sizeof(b), 10), "44");
  EXPECT_STREQ(Str::S32ToString(0, b, sizeof(b), 10), "0");
  // The smallest value has no positive counterpart in its own type, so a plain negation inside the
  // conversion would overflow.
  EXPECT_STREQ(Str::S32ToString(INT32_MIN, b, sizeof(b), 10), "-2147483648");
  EXPECT_STREQ(Str::S64ToString(INT64_MIN, b, sizeof(b), 10), "-9223372036854775808");
  EXPECT_STREQ(Str::U64ToString(UINT64_MAX, b, sizeof(b), 2), std::string(64, '1').c_str());
  EXPECT_STREQ(Str::S8ToString(-128, b, sizeof(b), 10), "-128");
  // The low 16 bits are 0x8000, which reads as -32768 when signed.
  EXPECT_STREQ(Str::S16ToString(0x18000, b, sizeof(b), 10), "-32768");
  EXPECT_STREQ(Str::U16ToString(0x1FFFF, b, sizeof(b), 16), "ffff");
  EXPECT_STREQ(Str::U32ToString(35, b, sizeof(b), 36), "z");

  char16_t w[40];
  // The size of a wide buffer counts characters, not bytes.
  EXPECT_EQ(W(Str::S32ToString(-255, w, 40, 16)), u"-ff");
  EXPECT_EQ(W(Str::U64ToString(1234567890123ull, w, 40, 10)), u"1234567890123");
}

TEST(StrIntegers, SmallBuffersAndBadRadix) {
  char b[8] = "xxxxxxx";
  // Room for two characters and the terminator keeps the leading digits, not the trailing ones.
  EXPECT_STREQ(Str::U32ToString(1234, b, 3, 10), "12");
  b[0] = 'q';
  Str::U32ToString(5, b, 1, 10);
  EXPECT_EQ(b[0], 'q');  // untouched, not even terminated

  KeelTest::AssertCapture capture;
  EXPECT_EQ(Str::U32ToString(5, b, sizeof(b), 1), b);
  // ASSERT_EQ leaves the test at once on a wrong count, so that the indexing below cannot run past
  // the reports.
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "radix > 1");
  EXPECT_EQ(capture.reports()[0].message, "Cannot convert in base smaller than 2 (binary)");
}

// One conversion: precision is the largest number of decimals, and keepZeros pads up to it.
// Without keepZeros trailing zeros go, but one decimal stays unless precision is 0: 2.0 at
// precision 3 gives "2.0".
struct FloatCase {
  double value;
  unsigned precision;
  bool keepZeros;
  const char* text;
};

TEST(StrFloats, FixedDecimalsCutAfterRounding) {
  // The results are not those of rounding to nearest: at precision 0, 7.8 gives "7" while 7.9
  // gives "8", and 123.456 at 2 gives "123.45". A carry can still lengthen the number, as 9.999 at
  // 2 becomes "10.00".
  const FloatCase cases[] = {
      {1.5, 3, false, "1.5"},   {1.5, 3, true, "1.500"}, {2.0, 3, false, "2.0"},  {0.25, 1, false, "0.2"},
      {7.8, 0, false, "7"},     {7.9, 0, false, "8"},    {0.0, 6, false, "0.0"},  {-1.5, 2, true, "-1.50"},
      {123.456, 2, true, "123.45"}, {0.5, 0, false, "0"}, {1e20, 1, false, "100000000000000000000.0"},
      {9.999, 2, true, "10.00"},
  };
  for (const auto& c : cases) {
    char b[128];
    char* digits = Str::F64ToString(c.value, b, sizeof(b), c.precision, c.keepZeros);
    EXPECT_STREQ(b, c.text) << c.value << " p" << c.precision;
    // The returned pointer marks the first digit, so it lies one past the start when a sign was
    // written.
    EXPECT_EQ(digits, b + (c.value < 0 ? 1 : 0));
  }
  char b[16];
  Str::F32ToString(2.25f, b, sizeof(b), 2, true);
  EXPECT_STREQ(b, "2.25");
  char16_t w[16];
  Str::F64ToString(-0.75, w, 16, 2, false);
  EXPECT_EQ(W(w), u"-0.75");
}

TEST(StrFloats, SpecialValuesAndRoom) {
  struct Special {
    double value;
    const char* word;
  } specials[] = {{std::nan(""), "nan"},
                  {std::numeric_limits<double>::infinity(), "+inf"},
                  {-std::numeric_limits<double>::infinity(), "-inf"},
                  {1e65, "toobig"},
                  {1e64, "toobig"},  // no table entry counts the digits of 1e64
                  {-1e64, "toobig"}};
  for (const auto& s : specials) {
    char b[32];
    const size_t n = std::strlen(s.word);
    // For a word the result points past its terminator, b + 4 for "nan". That differs from the b
    // or b + 1 returned with digits, so a caller can tell the two apart.
    EXPECT_EQ(Str::F64ToString(s.value, b, sizeof(b), 2, false), b + n + 1);
    EXPECT_STREQ(b, s.word);
    // A word that does not fit writes nothing.
    char small[4] = {'a', 'b', 'c', 0};
    // A size of n leaves no place for the terminator, and the returned pointer is then the
    // buffer's start.
    EXPECT_EQ(Str::F64ToString(s.value, small, static_cast<u32>(n), 2, false), small);
    EXPECT_STREQ(small, "abc");
  }
  // 1e63 still has its digits.
  char b[80];
  Str::F64ToString(1e63, b, sizeof(b), 0, false);
  // A one followed by 63 zeros; precision 0 adds neither point nor decimals.
  EXPECT_EQ(std::strlen(b), 64u);

  // Not enough room: empty text, or only the sign.
  char r[8];
  // "123.250" needs 8 bytes with its terminator, and 6 are offered.
  Str::F64ToString(123.25, r, 6, 3, true);
  EXPECT_STREQ(r, "");
  // The sign takes one of the 7 bytes and leaves the same 6 as above, so the digits are dropped
  // after the sign is already in place.
  EXPECT_EQ(Str::F64ToString(-123.25, r, 7, 3, true), r + 1);
  EXPECT_STREQ(r, "-");

  KeelTest::AssertCapture capture;
  char big[200];
  Str::F64ToString(1.0, big, sizeof(big), 65, false);
  ASSERT_EQ(capture.reports().size(), 1u);
  // Reports carry the text of the asserted expression, so rewording the assertion breaks this
  // check even if its meaning stays.
  EXPECT_EQ(capture.reports()[0].condition, "(U32)Precision < KEEL_ARRAY_NELEMENT(Private::g_powerMap)");
}

TEST(StrFloats, FormatBuilder) {
  char b[Str::kFloatFormatSize];
  // The arguments after the buffer are width, precision, number of copies, and whether to use "f"
  // or "g".
  EXPECT_STREQ(Str::BuildFloatFormat(b, 0, 6, 3, true), "%0.6f %0.6f %0.6f");
  // The width is kept to 8 bits: 300 - 256 = 44.
  EXPECT_STREQ(Str::BuildFloatFormat(b, 300, 8, 1, false), "%44.8g");
  Str::BuildFloatFormat(b, 100, 100, 16, true);
  // Sixteen copies of "%100.100f" at nine characters and fifteen spaces make 159 characters, which
  // have to fill the buffer up to its terminator.
  EXPECT_EQ(std::strlen(b), Str::kFloatFormatSize - 1);
}

TEST(StrCopy, BoundedCopyAndConcat) {
  char b[4];
  // The result counts the characters copied, without the terminator, and not the length of the
  // source.
  EXPECT_EQ(Str::Copy(b, "abcdefghij", sizeof(b)), 3u);
  EXPECT_STREQ(b, "abc");
  // In this form the number of characters to take comes before the buffer size.
  EXPECT_EQ(Str::Copy(b, "abcdef", 2, sizeof(b)), 2u);
  EXPECT_STREQ(b, "ab");

  char c[8] = "ab";
  // Concat returns what it added, not the new length: 2 + 5 characters and the terminator fill the
  // 8 bytes.
  EXPECT_EQ(Str::Concat(c, "cdefgh", sizeof(c)), 5u);
  EXPECT_STREQ(c, "abcdefg");

  KeelTest::AssertCapture capture;
  char full[4] = {'x', 'y', 'z', 'w'};  // no terminator inside the buffer
  EXPECT_EQ(Str::Concat(full, "q", sizeof(full)), 0u);
  // Compared by length, because the buffer still has no terminator for a string function to stop
  // at.
  EXPECT_EQ(std::string(full, 4), "xyzw");
  EXPECT_EQ(Str::Copy(b, "q", 0), 0u);
  ASSERT_EQ(capture.reports().size(), 2u);
  EXPECT_EQ(capture.reports()[0].condition, "bufferSize != 0");

  char16_t w[4];
  EXPECT_EQ(Str::Copy(w, u"wxyz", 4), 3u);
  EXPECT_EQ(W(w), u"wxy");
}

TEST(StrSearch, ForwardAndReverse) {
  const char* t = "aaab";
  // The search has to step back after a partial match: "aa" fits at offset 0, fails on the third
  // character, and the real match starts at offset 1.
  EXPECT_EQ(Str::FindString(t, "aab"), t + 1);
  EXPECT_EQ(Str::FindString(t, "abc"), nullptr);
  EXPECT_EQ(Str::FindChar(t, 'b'), t + 3);
  // The narrow form finds the terminator itself, while the wide form below returns null for it.
  EXPECT_EQ(Str::FindChar(t, '\0'), t + 4);
  const char16_t* w = u"xyz";
  EXPECT_EQ(Str::FindChar(w, u'\0'), nullptr);
  EXPECT_EQ(Str::FindString(w, u"yz"), w + 1);
  EXPECT_EQ(Str::Length(w), 3u);

  const char* p = "a/b/c";
  EXPECT_EQ(Str::FindCharReverse(p, p + 4, '/'), p + 3);
  EXPECT_EQ(Str::FindCharReverse(p, p + 2, 'a'), nullptr);  // begin is not examined
  const char* s = "abcabc";
  EXPECT_EQ(Str::FindStringReverse(s, 6, "bc"), s + 4);
  // The second argument is an offset that limits the search from the right: with 4, just "abca"
  // counts, so the match at offset 4 is passed over for the one at 1.
  EXPECT_EQ(Str::FindStringReverse(s, 4, "bc"), s + 1);
  EXPECT_EQ(Str::FindStringReverse(s, 6, ""), s);
  EXPECT_EQ(Str::FindStringReverse(s, 6, "zz"), nullptr);
}

TEST(StrParse, IntegersStopWhereReadingStops) {
  const char* t = "-12x";
  s32 v = 7;
  EXPECT_EQ(Str::ToS32(t, v), t + 3);
  EXPECT_EQ(v, -12);
  // A plus sign is not accepted: reading stops on it, and the output is set to 0 rather than
  // keeping the earlier -12.
  EXPECT_EQ(*Str::ToS32("+5", v), '+');
  EXPECT_EQ(v, 0);
  Str::ToS32("   42", v);
  EXPECT_EQ(v, 42);

  // Overlong numbers wrap instead of overflowing.
  s64 big;
  Str::ToS64("99999999999999999999999", big);
  s8 small;
  Str::ToS8("300", small);
  EXPECT_EQ(small, static_cast<s8>(300 - 256));
  u64 u;
  EXPECT_EQ(*Str::ToU64("18446744073709551615z", u), 'z');
  EXPECT_EQ(u, UINT64_MAX);
  u8 b;
  Str::ToU8("255", b);
  EXPECT_EQ(b, 255);
  u16 h;
  EXPECT_EQ(*Str::ToU16(" 1", h), ' ');  // no spaces skipped
  u32 w;
  EXPECT_EQ(*Str::ToU32("4000000000.", w), '.');
  EXPECT_EQ(w, 4000000000u);
}

TEST(StrParse, HexNeverStopsPastTheTerminator) {
  const char* t = "0x1F,";
  u16 v;
  EXPECT_EQ(Str::HexToU16(t, v), t + 5);
  EXPECT_EQ(v, 31);
  const char* end = " 0Xab";
  // The text is five characters long, so the result points at its terminator.
  EXPECT_EQ(Str::HexToU16(end, v), end + 5);
  EXPECT_EQ(v, 0xAB);
  Str::HexToU16("12345", v);
  // Further digits push the earlier ones out at the top: 0x12345 keeps its low 16 bits.
  EXPECT_EQ(v, 0x2345);
}

TEST(StrParse, Floats) {
  f64 v;
  const char* t = " -1.25e2z";
  // The last two arguments bound the accepted exponent; here they are the binary exponent range of
  // a normal f64. Reading ends on the "z" at offset 8.
  EXPECT_EQ(Str::ToF64(t, v, -1022, 1023), t + 8);
  EXPECT_DOUBLE_EQ(v, -125.0);
  Str::ToF64("0.5", v, -1022, 1023);
  EXPECT_DOUBLE_EQ(v, 0.5);
  Str::ToF64("3e-2", v, -1022, 1023);
  EXPECT_DOUBLE_EQ(v, 0.03);
  const char* inf = "-inf";
  // The result points at the final "f" of the word and not behind it.
  EXPECT_EQ(Str::ToF64(inf, v, -1022, 1023), inf + 3);
  EXPECT_TRUE(std::isinf(v) && v < 0);
  Str::ToF64("nan", v, -1022, 1023);
  u64 bits;
  // A NaN compares unequal even to itself, so its bits are compared instead.
  std::memcpy(&bits, &v, 8);
  EXPECT_EQ(bits, 0x7FFFFFFFFFFFFFFFull);
  f32 f;
  Str::ToF32("1.5", f, -126, 127);
  EXPECT_EQ(f, 1.5f);

  KeelTest::AssertCapture capture;
  Str::ToF64("x", v, -1022, 1023);
  EXPECT_EQ(v, 0.0);
  Str::ToF64("1e2000", v, -1022, 1023);
  // A rejected exponent, 2000 against a limit of 1023, leaves 0.0 and not infinity.
  EXPECT_EQ(v, 0.0);
  Str::ToF32("1e-200", f, -126, 127);
  EXPECT_EQ(f, 0.0f);
  ASSERT_EQ(capture.reports().size(), 3u);
  EXPECT_EQ(capture.reports()[0].condition, "num_digits != 0");
  EXPECT_EQ(capture.reports()[1].condition, "exponent <= MaxExponent");
  EXPECT_EQ(capture.reports()[2].condition, "exponent >= MinExponent");
}

TEST(StrCompare, Forms) {
  EXPECT_EQ(Str::Compare("abc", "abc"), 0);
  EXPECT_EQ(Str::Compare("abc", "abd"), -1);
  EXPECT_EQ(Str::Compare("ab", "a"), 1);
  // As a signed value 0xE9 is -23, which sorts below "a" at 97.
  EXPECT_EQ(Str::Compare("\xE9", "a"), -1);  // signed 8-bit characters
  EXPECT_EQ(Str::Compare("abcX", "abcY", 3), 0);
  EXPECT_EQ(Str::CompareNoCase("Hello\xC9", "hELLO\xE9"), 0);
  EXPECT_EQ(Str::ComparePath("a/b", "a\\b"), 0);
  EXPECT_EQ(Str::ComparePathNoCase("A/B", "a\\b"), 0);
  EXPECT_NE(Str::ComparePathNoCase("\xC9", "\xE9"), 0);  // only A to Z fold for paths
  // The limit of 3 ends the comparison before "z" meets "Q".
  EXPECT_EQ(Str::ComparePathNoCase("X/yz", "x\\YQ", 3), 0);
}

TEST(StrCharacters, ClassesAndCase) {
  // The flags combine freely, so the checks compare whole values: "0" has a 0x01 that "7" lacks,
  // "A" shares 0x04 with the digits but "g" does not, and a tab has the 0x10 of a space without
  // its 0x80.
  EXPECT_EQ(Str::CharFlags('0'), 0x80 | 0x04 | 0x02 | 0x01);
  EXPECT_EQ(Str::CharFlags('7'), 0x80 | 0x04 | 0x02);
  EXPECT_EQ(Str::CharFlags('A'), 0x80 | 0x40 | 0x08 | 0x04);
  EXPECT_EQ(Str::CharFlags('g'), 0x80 | 0x20 | 0x08);
  EXPECT_EQ(Str::CharFlags(' '), 0x80 | 0x10);
  EXPECT_EQ(Str::CharFlags('\t'), 0x10);
  EXPECT_EQ(Str::CharFlags(0x7F), 0);
  EXPECT_EQ(Str::CharFlags(0x91), 0x80);
  EXPECT_EQ(Str::CharFlags(0xD7), 0x80);
  EXPECT_EQ(Str::CharFlags(0xFF), 0x80 | 0x20 | 0x08);

  char up[8];
  // Accented letters fold by 0x20, 0xE9 to 0xC9. 0xFF stays because its capital lies outside
  // Latin-1, and 0xF7 because it is the division sign.
  EXPECT_EQ(Str::ToUpper(up, "a\xE9\xFF\xF7z"), 5u);
  EXPECT_STREQ(up, "A\xC9\xFF\xF7Z");
  EXPECT_EQ(Str::LowerChar(static_cast<u8>(0xC9)), 0xE9);
  EXPECT_EQ(Str::LowerChar(static_cast<u8>(0xD0)), 0xD0);
  char16_t wu[4];
  Str::ToUpper(wu, u"\u00e9a\u0101");
  // U+0101 is past Latin-1 and stays as it is, though Unicode has a capital for it.
  EXPECT_EQ(W(wu), u"\u00c9A\u0101");
}

}  // namespace
