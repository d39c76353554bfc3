/*
 * Checks the text forms of reals and wide strings in both directions. Reals go through F32 or F64
 * to text and through Read back to a number, and the round trip is judged on the bits. Wide
 * strings go through EncodeWide and DecodeWide, which must be given the same offset.
 */
#include "serialization/valuetext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "keel/core/memalloc.h"

using namespace Keel;

namespace {

std::string F32(f32 v) {
  char b[ValueText::kValueTextSize];
  const u32 n = ValueText::FormatF32(v, b);
  EXPECT_EQ(n, std::strlen(b));
  return b;
}
std::string F64(f64 v) {
  char b[ValueText::kValueTextSize];
  ValueText::FormatF64(v, b);
  return b;
}
f64 Read(const std::string& s, u32* endOut = nullptr) {
  u32 pos = 0;
  const f64 v = ValueText::ReadReal(s.c_str(), static_cast<u32>(s.size()), pos);
  if (endOut) *endOut = pos;
  return v;
}
template <class F, class B>
B Bits(F v) {
  B b;
  std::memcpy(&b, &v, sizeof(b));
  return b;
}

TEST(ValueText, FloatTexts) {
  EXPECT_EQ(F32(1.5f), "1.5");
  EXPECT_EQ(F32(0.1f), "0.1");
  EXPECT_EQ(F32(100.0f), "100.0");
  EXPECT_EQ(F32(-0.25f), "-0.25");
  EXPECT_EQ(F32(0.0f), "0.0");
  EXPECT_EQ(F32(1.0f), "1.0");
  EXPECT_EQ(F32(123.456f), "123.456001");
  // Decimals that would not read back exactly are followed by the bits of the value as an f64,
  // printed in decimal. For 1.0f / 3.0f the float is widened first, so its number differs from
  // that of the f64 1.0 / 3.0 below. 123.456f needs no suffix, because its six decimals already
  // lead back to the same float.
  EXPECT_EQ(F32(1.0e-7f), "0.0 (BIN=4502148214576644096)");
  EXPECT_EQ(F32(1.0f / 3.0f), "0.333333 (BIN=4599676419600023552)");
  EXPECT_EQ(F64(1.0 / 3.0), "0.33333333 (BIN=4599676419421066581)");
  EXPECT_EQ(F64(0.1), "0.1");
  EXPECT_EQ(F64(0.5), "0.5");
}

TEST(ValueText, EveryWrittenRealReadsBackToTheSameBits) {
  const f32 floats[] = {1.5f, 0.1f, 1e-7f, 1.0f / 3.0f, -0.0f, 3.4e38f, 1.17549435e-38f, 1e-45f, 16777217.0f,
                        std::numeric_limits<f32>::infinity(), -std::numeric_limits<f32>::infinity(),
                        std::numeric_limits<f32>::quiet_NaN(), 0.3f, 7.0e-3f, 65504.125f};
  for (f32 v : floats) {
    const f32 back = static_cast<f32>(Read(F32(v)));
    // Bits are compared because NaN is unequal to itself and -0.0 equals 0.0.
    EXPECT_EQ((Bits<f32, u32>(back)), (Bits<f32, u32>(v))) << F32(v);
  }
  const f64 doubles[] = {1.0 / 3.0, 0.1, 1e300, -1e-300, 1e64, -0.0, std::numeric_limits<f64>::quiet_NaN(),
                         std::numeric_limits<f64>::infinity(), 123456789.123456789};
  for (f64 v : doubles) {
    const f64 back = Read(F64(v));
    EXPECT_EQ((Bits<f64, u64>(back)), (Bits<f64, u64>(v))) << F64(v);
  }
}

TEST(ValueText, ReadRealStopsAfterItsSuffix) {
  u32 end = 0;
  EXPECT_EQ(Read("0.5 (BIN=4602678819172646912), 7", &end), 0.5);
  // "0.5" takes 3 characters, " (BIN=" 6, the digits 19 and ")" 1, so reading ends at 29, on the
  // comma.
  EXPECT_EQ(end, 29u);
  EXPECT_EQ(Read("2.5", &end), 2.5);
  EXPECT_EQ(end, 3u);
  EXPECT_TRUE(std::isnan(Read("nan (BIN=9221120237041090560)", &end)));
  EXPECT_EQ(Read("-inf, 1", &end), -std::numeric_limits<f64>::infinity());
  EXPECT_EQ(end, 4u);
  EXPECT_EQ(Read("1.5 (BIN=", &end), 1.5);  // a cut suffix keeps the decimals
  EXPECT_EQ(Read("", &end), 0.0);
}

TEST(ValueText, WideStringCode) {
  auto encode = [](const char16_t* text, char offset) {
    char* b = ValueText::EncodeWide(text, offset, DefaultAllocator());
    std::string s(b);
    MemFree(MEM_TAG_FREE, b, DefaultAllocator());
    return s;
  };
  // The bytes 41 00 42 00 are split into groups of six bits, 16, 16, 1, 2, 0 and a last group of
  // two bits, 0. Each plus 35 is a character: '3', '3', '$', '%', '#', '#'.
  EXPECT_EQ(encode(u"AB", 35), "AB {33$%##}");
  EXPECT_EQ(encode(u"\u0141", 35), "A {33$}");
  EXPECT_EQ(encode(u"AB", 33).size(), 2u + 2u + 6u + 1u);
  EXPECT_EQ(encode(u"", 35), " {}");
  // Low bytes that would cut or break the text show as '?'.
  EXPECT_EQ(encode(u"\u0100\u010a\"", 35).substr(0, 4), "??? ");

  const char16_t* samples[] = {u"AB", u"\u0141", u"", u"x y {z}", u"\u0100\u010a\u0122\uffff\U0001F600 long text"};
  for (char offset : {char(33), char(35)}) {
    for (const char16_t* s : samples) {
      const std::string code = encode(s, offset);
      char16_t out[64];
      // A limit of 63 leaves the last of the 64 units for the terminator.
      ASSERT_TRUE(ValueText::DecodeWide(code.c_str(), static_cast<u32>(code.size()), offset, out, 63));
      EXPECT_EQ(std::u16string(out), std::u16string(s));
    }
  }
  char16_t out[4];
  EXPECT_FALSE(ValueText::DecodeWide("nospace", 7, 35, out, 3));
  EXPECT_EQ(out[0], 0);
  // At most the given count of units.
  const std::string code = encode(u"abcdef", 35);
  ASSERT_TRUE(ValueText::DecodeWide(code.c_str(), static_cast<u32>(code.size()), 35, out, 3));
  EXPECT_EQ(std::u16string(out), u"abc");
}

}  // namespace
