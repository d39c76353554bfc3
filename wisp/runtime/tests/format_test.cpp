/*
 * Pins the exact text and the returned count of the runtime's own printf family, narrow and wide,
 * together with its number helpers. The formatter counts every character the full text would have,
 * writes what fits and terminates it, so one call can measure and a second can fill. Most cases go
 * through F, which formats into a fixed buffer and checks the count against the text. The later
 * tests put '#' bytes behind the capacity to show where writing stops.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>
#include <string>

#include "wisp/runtime/format.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

// The count check holds just for output that fits, because a cut text still reports its full
// length. Cases given to F must therefore stay below 512 characters.
std::string F(const char* format, ...) {
  char out[512];
  va_list args;
  va_start(args, format);
  const u32 n = FormatTextV(out, sizeof out, format, args);
  va_end(args);
  EXPECT_EQ(n, std::string(out).size());
  return out;
}

TEST(WispFormat, MeasuresWithoutABuffer) {
  EXPECT_EQ(FormatText(nullptr, 0, "%d", 12345), 5u);
  char out[4] = "xyz";
  EXPECT_EQ(FormatText(out, 0, "%d", 12345), 5u);
  EXPECT_STREQ(out, "xyz");
  EXPECT_EQ(FormatText(out, 4, "%d", 12345), 5u);  // cut, terminated, still counted
  EXPECT_STREQ(out, "123");
}

TEST(WispFormat, ConversionTable) {
  const float v3[3] = {1, 2, 3};
  const double d3[3] = {1, 2.5, 3};
  const float m22[4] = {1, 2, 3, 4};  // column by column
  // Three rows of four columns, stored as columns of three, but printed row by row: the first row
  // takes elements 0, 3, 6 and 9.
  const double m34[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const double inf = std::numeric_limits<double>::infinity();
  // Several rows differ from the C library. Without a precision %f prints the digits needed and at
  // least one decimal, so 2.0 does not become "2"; %v3f prints six decimals and %v3d, which reads
  // doubles, the short form. A width applies to each vector element. A negative starred width
  // aligns left, a negative starred precision counts as none, and an unknown conversion such as %q
  // disappears from the text.
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {F("%f", 1.5), "1.5"},
      {F("%.3f", 1.5), "1.500"},
      {F("%g", 2.0), "2.0"},
      {F("%g", 0.125), "0.125"},
      {F("%f", 1e65), "toobig"},
      {F("%f", inf), "+inf"},
      {F("%f", -inf), "-inf"},
      {F("%f", std::nan("")), "nan"},
      {F("%+f", inf), "+inf"},
      {F("%f", -0.25), "-0.25"},
      {F("%+.1f", 2.0), "+2.0"},
      {F("%8.2f|%-8.2f|%08.2f", 3.14159, 3.14159, -3.14159), "    3.14|3.14    |-0003.14"},
      {F("%.0f", 2.5), "2"},  // rounding adds a tenth of the last unit, not a half
      {F("%f", 0.0), "0.0"},
      {F("%v3f", v3), "1.000000 2.000000 3.000000"},
      {F("%v3d", d3), "1.0 2.5 3.0"},
      {F("%5.1v2f", v3), "  1.0   2.0"},
      {F("%.1m22f", m22), "1.0 3.0 2.0 4.0"},
      {F("%.0m34d", m34), "0 3 6 9 1 4 7 10 2 5 8 11"},
      {F("[%s]", static_cast<const char*>(nullptr)), "[]"},
      {F("[%.2s|%5s|%-5s]", "abcdef", "ab", "ab"), "[ab|   ab|ab   ]"},
      {F("%'d|%d", 1234567, 1234567), "1234567|1234567"},
      {F("%d %i %+d % d %05d %-5d| %.4d", -42, 7, 7, 7, -42, 7, 42), "-42 7 +7  7 -0042 7    | 0042"},
      {F("%u %o %x %X %#x %#o %#X", 4000000000u, 8u, 255u, 255u, 255u, 8u, 0u), "4000000000 10 ff FF 0xff 010 0"},
      {F("%lld %llu %llx", -9000000000LL, 18000000000ULL, 0x123456789ULL), "-9000000000 18000000000 123456789"},
      {F("%D %U %O", -5, 5u, 9u), "-5 5 11"},
      {F("%*d|%-*d|%*d", 4, 1, 3, 2, -3, 3), "   1|2  |3  "},
      {F("%.*d|%.*d", 3, 5, -1, 5), "005|5"},
      {F("%c%c%%", 'o', 'k'), "ok%"},
      {F("%.0d|%.0x", 0, 0u), "|"},
      {F("a%qb"), "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(WispFormat, PointerIsTheEightDigitReference) {
  // The address is 0x7F0000AB12; the part above the low 32 bits must not show in the eight digits.
  void* p = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x7F00000000ull | 0xAB12));
  EXPECT_EQ(F("%p", p), "0000AB12");
  EXPECT_EQ(F("%p", static_cast<void*>(nullptr)), "00000000");
}

TEST(WispFormat, WideTwinReadsWideTexts) {
  char16_t out[64];
  const float v2[2] = {0.5f, -1};
  EXPECT_EQ(FormatWideText(out, 64, u"%s=%ls %d %.1v2f", u"k\u0628", u"w", -3, v2), 16u);
  EXPECT_EQ(std::u16string(out), u"k\u0628=w -3 0.5 -1.0");
  EXPECT_EQ(FormatWideText(nullptr, 0, u"%x", 0xABCu), 3u);
}

TEST(WispFormat, FixedPointRules) {
  char out[32];
  EXPECT_EQ(FormatFixed(12.5, out, sizeof out, 3, true), 6u);
  EXPECT_STREQ(out, "12.500");
  // With the last argument false trailing zeros are dropped, though one decimal stays, as "0.0"
  // below shows.
  EXPECT_EQ(FormatFixed(12.5, out, sizeof out, 3, false), 4u);
  EXPECT_STREQ(out, "12.5");
  // 0.04 + 0.05 = 0.09, which is cut to 0.0.
  EXPECT_EQ(FormatFixed(0.04, out, sizeof out, 1, false), 3u);  // rounds by adding half a unit
  EXPECT_STREQ(out, "0.0");
  // Six characters and the terminator need a capacity of 7. Unlike FormatText, this call writes no
  // partial number.
  EXPECT_EQ(FormatFixed(123.0, out, 6, 2, true), 0u);  // no room for "123.00": empty
  EXPECT_STREQ(out, "");
  EXPECT_EQ(FormatFixed(std::nan(""), out, 3, 2, true), 0u);  // "nan" needs a capacity above 3
  EXPECT_EQ(FormatFixed(1e70, out, 7, 2, true), 6u);
  EXPECT_STREQ(out, "toobig");
  char16_t wide[16];
  EXPECT_EQ(FormatWideFixed(-2.0, wide, 16, 2, true), 5u);
  EXPECT_EQ(std::u16string(wide), u"-2.00");
}

TEST(WispFormat, NumberFormatStopsAt127Characters) {
  char out[kNumberFormatCapacity + 8];
  std::memset(out, '#', sizeof out);
  BuildNumberFormat(out, 3, 2, 2, true);
  EXPECT_STREQ(out, "%3.2f %3.2f");
  BuildNumberFormat(out, 0, 8, 0, false);
  EXPECT_STREQ(out, "");
  for (u32 count : {30u, 255u, 1000u}) {
    std::memset(out, '#', sizeof out);
    BuildNumberFormat(out, 12345, 678, count, false);
    // Each piece "%12345.678g" takes 11 characters and a space. Ten of them fill 120, so the text
    // ends inside the eleventh after "%12345.".
    EXPECT_EQ(std::strlen(out), 127u);
    EXPECT_EQ(out[kNumberFormatCapacity], '#');
  }
  char16_t wide[kNumberFormatCapacity];
  BuildWideNumberFormat(wide, 1, 0, 1, false);
  EXPECT_EQ(std::u16string(wide), u"%1.0g");
}

TEST(WispFormat, HugeFieldsStayWithinTheCapacity) {
  char out[16];
  std::memset(out, '#', sizeof out);
  // The count is that of the whole field, 2147483647, while seven spaces and the terminator are
  // written.
  EXPECT_EQ(FormatText(out, 8, "%*d", 0x7FFFFFFF, 1), 0x7FFFFFFFu);
  EXPECT_STREQ(out, "       ");
  EXPECT_EQ(out[8], '#');
  EXPECT_EQ(FormatText(out, 8, "%.*d", 100000, 1), 100000u);
  EXPECT_STREQ(out, "0000000");
  // The parsed width is held at 0x7FFFFFFF, and the bar after it adds one; the sum still fits the
  // unsigned count.
  EXPECT_EQ(FormatText(out, 8, "%999999999999s|", "a"), 0x7FFFFFFFu + 1);
  EXPECT_EQ(out[8], '#');
}

TEST(WispFormat, MatchesTheCLibraryOnPlainIntegers) {
  for (const char* format : {"%d", "%5d", "%-6d|", "%+03d", "% .3d", "%x", "%#08x", "%o", "%#o"}) {
    for (int value : {0, 1, -1, 77, -4096, 2147483647}) {
      char ours[64], theirs[64];
      FormatText(ours, sizeof ours, format, value);
      std::snprintf(theirs, sizeof theirs, format, value);
      EXPECT_STREQ(ours, theirs) << format << " " << value;
    }
  }
}

using WispFormatShared = Testing::ToolHooks;

TEST_F(WispFormatShared, FormatsIntoExactStorage) {
  SharedWideString s;
  ASSERT_TRUE(FormatShared(s, u"{WISPLOC:%s} %d", u"name", 12));
  EXPECT_EQ(std::u16string(s.Data()), u"{WISPLOC:name} 12");
  // The storage has room for the text and its terminator and no more: 17 characters, capacity 18.
  EXPECT_EQ(s.Capacity(), s.Length() + 1);
}

}  // namespace
}  // namespace Wisp
