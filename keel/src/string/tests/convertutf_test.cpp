/*
 * Checks encoding detection, conversion to narrow and to 16-bit text, and the pointer-based
 * converters between UTF-8, UTF-16 and UTF-32. The Narrow helper runs detection, byte swapping and
 * conversion in the order a loaded text needs. The converter tests look at the status and also at
 * where the source and target pointers are left, since a caller resumes from there.
 */
#include "keel/string/convertutf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../core/tests/capture.h"

using namespace Keel;

namespace {

// Takes int so that numbers and character literals mix in one list; each is cut to its low byte.
std::vector<u8> Bytes(std::initializer_list<int> list) {
  std::vector<u8> v;
  for (int b : list) v.push_back(static_cast<u8>(b));
  return v;
}

// Takes the bytes by value because SwapToNative changes them in place. Detection comes first,
// since the swap and the conversion both need its kind and must start behind the mark. The input
// needs at least 4 bytes for DetectEncoding.
std::string Narrow(std::vector<u8> file, u32 targetSize = 64) {
  u32 mark = 99;
  const s32 kind = DetectEncoding(file.data(), static_cast<u32>(file.size()), &mark);
  SwapToNative(file.data() + mark, static_cast<u32>(file.size()) - mark, kind);
  // Eight extra 'Z' bytes stand behind the usable size, so a write past the end shows up.
  std::vector<char> target(targetSize + 8, 'Z');
  TextConversionRequest request{file.data() + mark, static_cast<u32>(file.size()) - mark, kind, target.data(),
                                targetSize};
  const u32 length = ConvertToNarrow(request);
  EXPECT_EQ(target[length], 0);
  EXPECT_LT(length, targetSize);
  EXPECT_EQ(target[targetSize], 'Z');  // nothing past the target
  return std::string(target.data(), length);
}

TEST(ConvertUtf, DetectsByteOrderMarks) {
  // The UTF-32 little-endian mark begins with the UTF-16 one, FF FE, so only the third and fourth
  // bytes tell the first and third cases apart.
  struct Case {
    std::vector<u8> bytes;
    s32 kind;
    u32 mark;
  } cases[] = {
      {Bytes({0xFF, 0xFE, 0, 0}), ENCODING_UTF32LE, 4}, {Bytes({0, 0, 0xFE, 0xFF}), ENCODING_UTF32BE, 4},
      {Bytes({0xFF, 0xFE, 'a', 0}), ENCODING_UTF16LE, 2}, {Bytes({0xFE, 0xFF, 0, 'a'}), ENCODING_UTF16BE, 2},
      {Bytes({0xEF, 0xBB, 0xBF, 'a'}), ENCODING_UTF8, 3}, {Bytes({'<', '?', 'x', 'm'}), ENCODING_NONE, 0},
  };
  for (const auto& c : cases) {
    u32 mark = 99;
    EXPECT_EQ(DetectEncoding(c.bytes.data(), 4, &mark), c.kind);
    EXPECT_EQ(mark, c.mark);
  }
  KeelTest::AssertCapture capture;
  u32 mark = 99;
  // Three bytes are too few: the call asserts, reports no encoding and leaves mark at 99.
  EXPECT_EQ(DetectEncoding("ab", 3, &mark), ENCODING_NONE);
  EXPECT_EQ(mark, 99u);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "buffer && bufferSize >= 4");
}

TEST(ConvertUtf, NarrowsEveryEncoding) {
  // The literal is split because "\xE9a" would read the a as another hex digit.
  EXPECT_EQ(Narrow(Bytes({0xFF, 0xFE, 0xE9, 0x00, 'a', 0})), "\xE9" "a");
  // Characters above 0xFF have no narrow form and become "?"; here that is 0x20AC.
  EXPECT_EQ(Narrow(Bytes({0xFE, 0xFF, 0x00, 0xE9, 0x20, 0xAC})), "\xE9?");
  EXPECT_EQ(Narrow(Bytes({0xEF, 0xBB, 0xBF, 'x', 0xE2, 0x82, 0xAC, 0xC3, 0xA9})), "x?\xE9");
  EXPECT_EQ(Narrow(Bytes({0xFF, 0xFE, 0, 0, 0xE9, 0, 0, 0, 0xAC, 0x20, 0, 0})), "\xE9?");
  // The first four bytes behind the mark are 0x0001F600. One character gives one "?", however many
  // bytes it takes in UTF-8.
  EXPECT_EQ(Narrow(Bytes({0, 0, 0xFE, 0xFF, 0, 1, 0xF6, 0x00, 0, 0, 0, 'k'})), "?k");
  // A lone surrogate passes as a three-byte sequence and becomes "?".
  EXPECT_EQ(Narrow(Bytes({0xFF, 0xFE, 0x00, 0xD8, 'b', 0})), "?b");
  // Stray continuation bytes are stepped past.
  EXPECT_EQ(Narrow(Bytes({0xEF, 0xBB, 0xBF, 0x80, 'q', 0xBF})), "?q?");
  // A lead byte cut by the end of the input stops narrowing.
  EXPECT_EQ(Narrow(Bytes({0xEF, 0xBB, 0xBF, 'q', 0xC3})), "q");
  // The terminator stays inside the target.
  EXPECT_EQ(Narrow(Bytes({0xEF, 0xBB, 0xBF, 'a', 'b', 'c', 'd', 'e'}), 4), "abc");
  // A size of 3 leaves room for two characters and the terminator.
  EXPECT_EQ(Narrow(Bytes({0xFF, 0xFE, 'a', 0, 'b', 0, 'c', 0}), 3), "ab");
  // Text without a mark is not converted at all.
  EXPECT_EQ(Narrow(Bytes({'a', 'b', 'c', 'd'})), "");
}

TEST(ConvertUtf, WidensToSixteenBits) {
  const char* utf8 = "a\xC3\xA9\xF0\x9F\x98\x80";
  char16_t target[8];
  // The target size is in bytes, so 10 means five 16-bit units. The 7 source bytes hold characters
  // of 1, 2 and 4 bytes, and the last becomes a surrogate pair, which makes 4 units.
  TextConversionRequest request{utf8, 7, ENCODING_UTF8, target, 10};
  EXPECT_EQ(ConvertToWide(request), 4u);
  EXPECT_EQ(std::u16string(target), u"a\u00e9\U0001F600");

  const u32 utf32[2] = {0x20AC, 0x10000};
  // 0x10000 is the first value that needs a surrogate pair, so two characters give 3 units.
  request = {utf32, 8, ENCODING_UTF32LE, target, 14};
  EXPECT_EQ(ConvertToWide(request), 3u);
  EXPECT_EQ(std::u16string(target), u"\u20ac\U00010000");

  const char16_t utf16[3] = {u'x', u'y', u'z'};
  // Four bytes hold x and y, and the terminator goes behind them, so the target needs one unit
  // more than the size says. The 0xDC00 left at index 2 by the previous conversion would show if
  // no zero were written.
  request = {utf16, 6, ENCODING_UTF16LE, target, 4};
  EXPECT_EQ(ConvertToWide(request), 2u);
  EXPECT_EQ(std::u16string(target), u"xy");
}

TEST(ConvertUtf, ReferenceConvertersStrictAndLenient) {
  // A low surrogate with no high one before it. Strict mode stops with the source still on it;
  // lenient mode writes it as 3 bytes, and the a makes 4.
  const UTF16 lone[2] = {0xDC00, 'a'};
  UTF8 out[8];
  const UTF16* s = lone;
  UTF8* t = out;
  EXPECT_EQ(ConvertUTF16toUTF8(&s, lone + 2, &t, out + 8, strictConversion), sourceIllegal);
  EXPECT_EQ(s, lone);
  s = lone;
  t = out;
  EXPECT_EQ(ConvertUTF16toUTF8(&s, lone + 2, &t, out + 8, lenientConversion), conversionOK);
  EXPECT_EQ(t - out, 4);

  // A high surrogate at the end may have its partner in the next block, so even lenient mode
  // reports exhausted input and does not consume it.
  const UTF16 cut[1] = {0xD800};
  s = cut;
  t = out;
  EXPECT_EQ(ConvertUTF16toUTF8(&s, cut + 1, &t, out + 8, lenientConversion), sourceExhausted);
  EXPECT_EQ(s, cut);

  // This character takes 3 bytes and only 2 are free, so neither pointer moves and no partial
  // sequence counts as written.
  const UTF16 euro[1] = {0x20AC};
  s = euro;
  t = out;
  EXPECT_EQ(ConvertUTF16toUTF8(&s, euro + 1, &t, out + 2, lenientConversion), targetExhausted);
  EXPECT_EQ(s, euro);
  EXPECT_EQ(t, out);

  // An overlong form of zero, refused even in lenient mode.
  const UTF8 overlong[2] = {0xC0, 0x80};
  UTF16 w[4];
  const UTF8* s8 = overlong;
  UTF16* t16 = w;
  EXPECT_EQ(ConvertUTF8toUTF16(&s8, overlong + 2, &t16, w + 4, lenientConversion), sourceIllegal);
  EXPECT_FALSE(IsLegalUTF8Sequence(overlong, overlong + 2));
  const UTF8 emoji[4] = {0xF0, 0x9F, 0x98, 0x80};
  EXPECT_TRUE(IsLegalUTF8Sequence(emoji, emoji + 4));
  EXPECT_FALSE(IsLegalUTF8Sequence(emoji, emoji + 3));

  UTF32 u32s[4];
  s8 = emoji;
  UTF32* t32 = u32s;
  EXPECT_EQ(ConvertUTF8toUTF32(&s8, emoji + 4, &t32, u32s + 4, strictConversion), conversionOK);
  EXPECT_EQ(u32s[0], 0x1F600u);
  const UTF32* s32 = u32s;
  t16 = w;
  // The pair needs two units and one is free, so the source must stay on the character for the
  // retry below.
  EXPECT_EQ(ConvertUTF32toUTF16(&s32, u32s + 1, &t16, w + 1, strictConversion), targetExhausted);
  EXPECT_EQ(s32, u32s);
  t16 = w;
  EXPECT_EQ(ConvertUTF32toUTF16(&s32, u32s + 1, &t16, w + 4, strictConversion), conversionOK);
  const UTF16* s16 = w;
  // Writes to the second slot so that the first keeps the original value of the round trip.
  t32 = u32s + 1;
  EXPECT_EQ(ConvertUTF16toUTF32(&s16, w + 2, &t32, u32s + 4, strictConversion), conversionOK);
  EXPECT_EQ(u32s[1], 0x1F600u);
  // One above the last code point, 0x10FFFF. The call writes a 3-byte replacement and still
  // reports illegal input.
  const UTF32 tooBig[1] = {0x110000};
  s32 = tooBig;
  t = out;
  EXPECT_EQ(ConvertUTF32toUTF8(&s32, tooBig + 1, &t, out + 8, lenientConversion), sourceIllegal);
  EXPECT_EQ(t - out, 3);  // the replacement character
}

// A trailing byte outside 0x80-0xBF makes the sequence illegal at its first byte,
// whatever the lead byte: the ASCII byte is never swallowed into a character.
TEST(ConvertUtf, EveryTrailingByteIsAContinuationByte) {
  // Some lead bytes narrow the range of the second byte: after 0xED anything above 0x9F would be a
  // surrogate, and after 0xF4 anything above 0x8F would pass 0x10FFFF.
  const std::vector<std::vector<u8>> illegal = {
      Bytes({0xED, 0x28, 0x88}), Bytes({0xF4, 0x41, 0x80, 0x80}), Bytes({0xE0, 0x41, 0x80}),
      Bytes({0xF0, 0x41, 0x80, 0x80}), Bytes({0xC3, 0x28}), Bytes({0xED, 0xA0, 0x80}),  // a surrogate
      Bytes({0xF4, 0x90, 0x80, 0x80}),                                                     // above U+10FFFF
  };
  for (const std::vector<u8>& bytes : illegal) {
    // Adds the bytes to each failure message, as the line number alone does not tell which
    // sequence failed.
    SCOPED_TRACE(testing::PrintToString(bytes));
    const UTF8* begin = bytes.data();
    EXPECT_FALSE(IsLegalUTF8Sequence(begin, begin + bytes.size()));
    UTF16 w[8];
    const UTF8* s8 = begin;
    UTF16* t16 = w;
    EXPECT_EQ(ConvertUTF8toUTF16(&s8, begin + bytes.size(), &t16, w + 8, lenientConversion), sourceIllegal);
    EXPECT_EQ(s8, begin);  // illegal at offset 0
    UTF32 u[8];
    s8 = begin;
    UTF32* t32 = u;
    EXPECT_EQ(ConvertUTF8toUTF32(&s8, begin + bytes.size(), &t32, u + 8, lenientConversion), sourceIllegal);
    EXPECT_EQ(s8, begin);
  }
  // Values at the edges of the allowed ranges: U+D7FF just below the surrogates, U+10FFFF as the
  // last code point and U+0800 as the first to need three bytes, plus an ordinary two-byte
  // character.
  const std::vector<std::vector<u8>> legal = {Bytes({0xED, 0x9F, 0xBF}), Bytes({0xF4, 0x8F, 0xBF, 0xBF}),
                                              Bytes({0xE0, 0xA0, 0x80}), Bytes({0xC3, 0xA9})};
  for (const std::vector<u8>& bytes : legal)
    EXPECT_TRUE(IsLegalUTF8Sequence(bytes.data(), bytes.data() + bytes.size())) << testing::PrintToString(bytes);
}

}  // namespace
