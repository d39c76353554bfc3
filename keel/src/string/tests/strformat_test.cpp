/*
 * Pins the output of Str::Format and Str::FormatByteSize for each kind of conversion, including
 * the places where they part from the C library's printf. Most narrow cases go through the helper
 * F, which also checks the returned length. Cutting, measuring and the wide form call Str::Format
 * directly, because there the returned length and the stored text may differ or the character type
 * does.
 */
#include "keel/string/strformat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace Keel;

namespace {

// Format returns the uncut length, so the check against strlen holds just for results that fit in
// 511 characters and contain no zero character.
template <class... A>
std::string F(const char* format, A... args) {
  char b[512];
  const u32 n = Str::Format(b, sizeof(b), format, args...);
  EXPECT_EQ(n, std::strlen(b)) << format;
  return b;
}

TEST(StrFormat, Integers) {
  EXPECT_EQ(F("%5d", 42), "   42");
  EXPECT_EQ(F("%-5d|", 42), "42   |");
  EXPECT_EQ(F("%05d", -42), "-0042");
  EXPECT_EQ(F("%.3d", 7), "007");
  // A zero value with precision 0 has no digits at all.
  EXPECT_EQ(F("[%.0d]", 0), "[]");
  EXPECT_EQ(F("%+d % d %+ d", 5, 5, 5), "+5  5 +5");
  EXPECT_EQ(F("%#x %#x %#X", 255, 0, 255), "0xff 0 0XFF");
  EXPECT_EQ(F("%#o %#o %o", 8, 0, 8), "010 0 10");
  // Pointers print as upper-case hex, filled with zeros to eight digits here.
  EXPECT_EQ(F("%p", 0x1A), "0000001A");
  EXPECT_EQ(F("%u %i %D %U %O", 4294967295u, -3, -4, 5u, 9u), "4294967295 -3 -4 5 11");
  EXPECT_EQ(F("%lld", LLONG_MIN), "-9223372036854775808");
  EXPECT_EQ(F("%llx %llu", 0x123456789ABCull, ULLONG_MAX), "123456789abc 18446744073709551615");
  EXPECT_EQ(F("%hd %ld", 12, 13), "12 13");
  EXPECT_EQ(F("%08.3d", 5), "00000005");  // zeros fill the width also with a precision
  EXPECT_EQ(F("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |");
  // A negative width from the arguments means left alignment with its magnitude.
  EXPECT_EQ(F("%*d|", -3, 1), "1  |");
  // A negative precision counts as none given; a precision of 0 would have printed nothing.
  EXPECT_EQ(F("%.*d", -1, 0), "0");
}

TEST(StrFormat, FloatsUseTheLibraryConverter) {
  EXPECT_EQ(F("%f", 1.5), "1.5");
  // A given precision keeps trailing zeros with "f" but not with "g".
  EXPECT_EQ(F("%.2f", 1.5), "1.50");
  EXPECT_EQ(F("%.2g", 1.5), "1.5");
  EXPECT_EQ(F("%g", 0.125), "0.125");
  EXPECT_EQ(F("%8.2f|", -1.5), "   -1.50|");
  EXPECT_EQ(F("%08.2f", -1.5), "-0001.50");
  EXPECT_EQ(F("%-8.2f|", 1.5), "1.50    |");
  EXPECT_EQ(F("%+f", 0.0), "0.0");
  // For floats the space flag prints a plus too, unlike "% d" above.
  EXPECT_EQ(F("%+.1f % .1f", 2.0, 2.0), "+2.0 +2.0");
  EXPECT_EQ(F("%.0f", 7.8), "7");
  EXPECT_EQ(F("%f", 1e20), "100000000000000000000.0");  // never exponent notation
}

TEST(StrFormat, SpecialFloatsPrintTheirWord) {
  EXPECT_EQ(F("[%f]", std::nan("")), "[nan]");
  EXPECT_EQ(F("[%6f]", std::numeric_limits<double>::infinity()), "[  +inf]");
  EXPECT_EQ(F("[%f]", -std::numeric_limits<double>::infinity()), "[-inf]");
  EXPECT_EQ(F("[%-8f]", 1e64), "[toobig  ]");
  // "toobig" carries no sign, so the negative value gives the same word.
  EXPECT_EQ(F("[%f]", -1e70), "[toobig]");
}

TEST(StrFormat, TextAndCharacters) {
  EXPECT_EQ(F("%.3s", "abcdef"), "abc");
  EXPECT_EQ(F("[%s]", static_cast<const char*>(nullptr)), "[]");
  EXPECT_EQ(F("[%05s]", "ab"), "[   ab]");  // text pads with spaces only
  EXPECT_EQ(F("[%-3c]", 'x'), "[x  ]");
  // An unknown conversion prints its own letter and takes no argument.
  EXPECT_EQ(F("100%% %k"), "100% k");
  EXPECT_EQ(F("%5%|"), "    %|");
  EXPECT_EQ(F("end%"), "end");
  // "l" changes neither "%s" nor "%c": narrow text stays narrow.
  EXPECT_EQ(F("[%ls]", "ABCD"), "[ABCD]");
  EXPECT_EQ(F("%ls|%.2ls|%lc", "caf\xE9", "abc", 'z'), "caf\xE9|ab|z");
  EXPECT_EQ(F("%zu"), "zu");
}

TEST(StrFormat, VectorsQuaternionsAndMatrices) {
  const float v3[3] = {1, 2, 3};
  const double d3[3] = {1, 2, 3};
  EXPECT_EQ(F("%v3f", v3), "1.000000 2.000000 3.000000");
  EXPECT_EQ(F("%v3d", d3), "1.0 2.0 3.0");
  EXPECT_EQ(F("%.1v2f", v3), "1.0 2.0");
  // Width and precision apply to each component, not to the whole vector.
  EXPECT_EQ(F("[%6.1v2f]", v3), "[   1.0    2.0]");
  const float q[4] = {0.5f, 0, 0, 1};
  EXPECT_EQ(F("%.2qf", q), "0.50 0.00 0.00 1.00");
  const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4.5, 5, 6, 1};
  EXPECT_EQ(F("%m44d", m), "1.0 0.0 0.0 0.0 0.0 1.0 0.0 0.0 0.0 0.0 1.0 0.0 4.5 5.0 6.0 1.0");
  const float m22[4] = {1, 2, 3, 0};
  EXPECT_EQ(F("%.0m22f", m22), "1 2 3 0");
  // After the failed "%v" the rest of the directive is ordinary text.
  EXPECT_EQ(F("[%v5f]", v3), "[5f]");  // an unknown form prints nothing
}

TEST(StrFormat, MeasuringAndCutting) {
  // With no buffer the call just measures: 5 digits, a dash and 4 letters.
  EXPECT_EQ(Str::Format(nullptr, 0, "%d-%s", 12345, "abcd"), 10u);
  char b[5] = {'z', 'z', 'z', 'z', 'z'};
  EXPECT_EQ(Str::Format(b, 0, "abc"), 3u);
  EXPECT_EQ(b[0], 'z');
  // The result is still the full 10, so a value not below the buffer size tells the caller that
  // the text was cut.
  EXPECT_EQ(Str::Format(b, sizeof(b), "%d-%s", 12345, "abcd"), 10u);
  EXPECT_STREQ(b, "1234");
  EXPECT_EQ(Str::Format(b, sizeof(b), static_cast<const char*>(nullptr)), 0u);
  EXPECT_STREQ(b, "");
}

TEST(StrFormat, WideForm) {
  char16_t b[64];
  // Sizes and the result count char16_t units, and "%s" takes wide text here.
  EXPECT_EQ(Str::Format(b, 64, u"%s=%5.2f %x %c %ls", u"k\u20ac", 1.25, 255, u'\u00e9', u"w"), 15u);
  EXPECT_EQ(std::u16string(b), u"k\u20ac= 1.25 ff \u00e9 w");
  const float v[2] = {1, 2};
  Str::Format(b, 64, u"%.1v2f", v);
  EXPECT_EQ(std::u16string(b), u"1.0 2.0");
  EXPECT_EQ(Str::Format(b, 3, u"abcdef"), 6u);
  EXPECT_EQ(std::u16string(b), u"ab");
}

TEST(StrFormat, ByteSizes) {
  char b[32];
  // The width pads the number alone, before unit and suffix: 3 MB at width 4 gives "   3MB". A
  // space that starts the suffix moves ahead of the unit letter, as in "5 Gfree".
  struct Case {
    u64 value;
    const char* suffix;
    u32 width;
    const char* text;
  } cases[] = {
      {1536, "", 0, "1.5K"},       {1024, "", 0, "1K"},          {0, "", 0, "0"},
      {1023, "", 6, "  1023"},     {5ull << 30, " free", 0, "5 Gfree"}, {3 << 20, "B", 4, "   3MB"},
      {(1ull << 50) * 3 / 2, "", 0, "1.5P"},
  };
  for (const auto& c : cases) {
    Str::FormatByteSize(b, sizeof(b), c.value, c.suffix, c.width);
    EXPECT_STREQ(b, c.text);
  }
}

}  // namespace
