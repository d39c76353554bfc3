/*
 * Checks the bounded copies, case and width conversions, number texts, checksum and microsecond
 * clock. Expected results lean on the edges: areas too small for the text, the lowest negative
 * values, bytes above 127 and texts that are empty. The checksum is compared with a slow reference
 * computed here, and the clock runs on a fake tick counter that is taken out again at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "keel/core/time.h"
#include "wisp/runtime/text.h"

namespace Wisp {
namespace {

TEST(WispText, BoundedCopiesCutAndTerminate) {
  char out[8];
  // The capacity includes the terminator, so 4 leaves room for three characters and 1 for none.
  EXPECT_EQ(StrCopyBounded(out, "abcdef", 4), 3u);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(StrCopyBounded(out, "abcdef", 1), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(StrCopyBounded(out, "ab", 8), 2u);

  std::strcpy(out, "ab");
  EXPECT_EQ(StrAppendCount(out, "cdefgh", 3, 8), 3u);
  EXPECT_STREQ(out, "abcde");
  // Five characters are already there, so of the 8 places two remain besides the terminator. The
  // result counts what was added, not the whole text.
  EXPECT_EQ(StrAppendCount(out, "xyz", 9, 8), 2u);
  EXPECT_STREQ(out, "abcdexy");

  char16_t wide[4];
  EXPECT_EQ(WideStrCopyBounded(wide, u"wxyz", 4), 3u);
  EXPECT_EQ(std::u16string(wide), u"wxy");
  EXPECT_EQ(WideStrLength(u"\u0627\u0644"), 2u);
}

TEST(WispText, WidenNarrowAndUpperCase) {
  char16_t wide[8];
  EXPECT_EQ(WidenText(wide, "a\xe9z", 8), 3u);
  EXPECT_EQ(wide[1], u'\u00e9');  // bytes widen unsigned
  EXPECT_EQ(WidenText(wide, "abcdef", 3), 2u);
  EXPECT_EQ(std::u16string(wide), u"ab");

  char narrow[8] = "x";
  EXPECT_EQ(NarrowText(narrow, u"", 8), 0u);
  EXPECT_STREQ(narrow, "");
  EXPECT_EQ(NarrowText(narrow, u"A\u0142B", 8), 3u);
  // U+0142 keeps only its low byte, 0x42.
  EXPECT_EQ(static_cast<u8>(narrow[1]), 0x42);

  char text[] = "abz\xe9!";
  EXPECT_EQ(StrUpperInPlace(text), 5u);
  EXPECT_STREQ(text, "ABZ\xe9!");

  char16_t upper[8];
  EXPECT_EQ(WideStrCopyUpper(upper, u"ab\u00e9"), 3u);
  EXPECT_EQ(std::u16string(upper), u"AB\u00c9");

  const char* s = "hello world";
  EXPECT_EQ(StrFindChar(s, 'w'), s + 6);
  EXPECT_EQ(StrFindChar(s, 'q'), nullptr);
  EXPECT_EQ(StrFindChar(s, '\0'), nullptr);
}

TEST(WispText, RadixConversions) {
  // The longest result, 64 binary digits with a terminator, takes 65 places.
  char out[70];
  UIntToText(255, out, sizeof out, 16);
  EXPECT_STREQ(out, "ff");
  UIntToText(0, out, sizeof out, 10);
  EXPECT_STREQ(out, "0");
  Int64ToText(-1, out, sizeof out, 10);
  EXPECT_STREQ(out, "-1");
  IntToText(INT32_MIN, out, sizeof out, 10);
  EXPECT_STREQ(out, "-2147483648");
  // The magnitude 2^63 has no positive s64, so it must be formed unsigned.
  Int64ToText(INT64_MIN, out, sizeof out, 16);
  EXPECT_STREQ(out, "-8000000000000000");
  UInt64ToText(UINT64_MAX, out, sizeof out, 2);
  EXPECT_EQ(std::string(out), std::string(64, '1'));
  UIntToText(35, out, sizeof out, 36);
  EXPECT_STREQ(out, "z");
  IntToText(-12345, out, 4, 10);  // cut to capacity - 1
  EXPECT_STREQ(out, "-12");
  std::strcpy(out, "keep");
  IntToText(7, out, 1, 10);  // capacity 1 leaves the area alone
  EXPECT_STREQ(out, "keep");

  char16_t wide[16];
  Int64ToWideText(-42, wide, 16, 10);
  EXPECT_EQ(std::u16string(wide), u"-42");
  // Only the low byte counts: 0x1FF becomes 0xFF.
  ByteToWideText(0x1FF, wide, 16, 16);
  EXPECT_EQ(std::u16string(wide), u"ff");
}

TEST(WispText, Crc32CheckValue) {
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0), 0u);
  // Every length and start alignment against the bit-at-a-time definition.
  u8 data[150];
  for (u32 i = 0; i < sizeof data; ++i) data[i] = static_cast<u8>(i * 131 + 7);
  for (u32 offset = 0; offset < 4; ++offset) {
    for (u32 length = 0; offset + length <= sizeof data; ++length) {
      // The reference starts with all bits set and inverts at the end, so length 0 gives 0, as for
      // the empty text above.
      u32 crc = 0xFFFFFFFF;
      for (u32 i = 0; i < length; ++i) {
        crc ^= data[offset + i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
      }
      ASSERT_EQ(Crc32(data + offset, length), ~crc) << offset << " " << length;
    }
  }
}

// The tick source is a plain function pointer, so the fake time has to live outside the test.
u64 g_Ticks = 0;
u64 FakeTicks() { return g_Ticks; }

TEST(WispText, MicrosecondsFollowTheEngineCounter) {
  Keel::SetTickSource(&FakeTicks);
  g_Ticks = 0;
  const u64 start = GetTimeMicroseconds();
  // Written in terms of the engine's frequency, so that the check holds whatever that frequency
  // is.
  g_Ticks = Keel::GetTickFrequency() / 1000 * 250;  // 250 ms
  EXPECT_EQ(GetTimeMicroseconds() - start, 250000u);
  // Removed so that later tests do not read the fake counter.
  Keel::SetTickSource(nullptr);
}

}  // namespace
}  // namespace Wisp
