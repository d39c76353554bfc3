/*
 * Tests the text serializer's file format in both directions. Files are either written by
 * TextSerializerOut and compared or read back, or made by hand to exercise the reader's rules.
 * Record passes through one routine for writing and reading, so both sides use the same order of
 * calls. The remaining tests cover version checks, damaged or short input, and the assertions
 * reported for bad labels and small buffers.
 */
#include "keel/serialization/textserializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "../../core/tests/capture.h"
#include "fixtures.h"
#include "keel/core/error.h"
#include "keel/core/memalloc.h"

using namespace Keel;
using SerialTest::ReadAll;
using SerialTest::TempDir;
using SerialTest::WriteAll;

namespace {

TEST(TextSerializer, ExampleFileIsReproducedByteForByte) {
  TempDir dir;
  const std::string file = dir.File("example.txt");
  {
    // The writer lives in its own block, so it is destroyed before the file is read; nothing else
    // here closes it.
    TextSerializerOut out;
    ASSERT_TRUE(out.Open(file.c_str(), 0));
    u32 count = 2, vendor = 1118, list[3] = {1, 2, 3};
    f32 scale = 0.5f;
    // The outermost object adds neither a heading nor indentation. Each nested one adds a
    // bracketed heading and indents its content by two more blanks.
    out.BeginObject();
    out.SetLabel("Count");
    out.Serialize(count);
    out.SetLabel("Scheme");
    out.BeginObject();
    out.SetLabel("VendorID");
    out.Serialize(vendor);
    out.SetLabel("List");
    out.Serialize(list, 3);
    // No label was set for this object, so its heading becomes SubObject.
    out.BeginObject();
    out.SetLabel("Scale");
    out.Serialize(scale);
    out.EndObject();
    out.EndObject();
    out.EndObject();
  }
  EXPECT_EQ(ReadAll(file),
            "// This file has been generated with the KEEL Text Serializer\n"
            "// Version 3.0\n"
            "Count = 2\n"
            "[Scheme]\n"
            "  VendorID = 1118\n"
            "  List = {1, 2, 3}\n"
            "  [SubObject]\n"
            "    Scale = 0.5\n");
}

// Every typed operation, nested objects, strings and arrays, written and read by
// the same routine.
struct Record {
  bool b = false;
  f64 d = 0;
  f32 f = 0;
  s64 s64v = 0;
  u64 u64v = 0;
  s32 s32v = 0;
  u32 u32v = 0;
  s16 s16v = 0;
  u16 u16v = 0;
  s8 s8v = 0;
  u8 u8v = 0;
  bool ba[3] = {};
  f64 da[3] = {};
  // Long enough, like the 30 integers below, to make the writer wrap the list over several lines.
  f32 fa[40] = {};
  s64 s64a[2] = {};
  u64 u64a[2] = {};
  s32 s32a[2] = {};
  u32 u32a[30] = {};
  s16 s16a[2] = {};
  u16 u16a[2] = {};
  s8 s8a[2] = {};
  u8 u8a[2] = {};
  u8 bytes[5] = {};
  String text[8];
  char16_t wide[32] = {};
  String after;

  // The order of calls defines the file, and reading repeats it. A field added here is therefore
  // both written and read, but it must also be added to Sample and ExpectEqual to be tested.
  void Serialize(Serializer& s) {
    s.BeginObject();
    s.SetLabel("Scalars");
    s.BeginObject();
    // No labels are set for these values, so the writer names them by type, such as F32 or S8; the
    // test below searches for those names.
    s.Serialize(b);
    s.Serialize(d);
    s.Serialize(f);
    s.Serialize(s64v);
    s.Serialize(u64v);
    s.Serialize(s32v);
    s.Serialize(u32v);
    s.Serialize(s16v);
    s.Serialize(u16v);
    s.Serialize(s8v);
    s.Serialize(u8v);
    s.EndObject();
    s.BeginObject();
    s.Serialize(ba, 3);
    s.Serialize(da, 3);
    s.Serialize(fa, 40);
    s.Serialize(s64a, 2);
    s.Serialize(u64a, 2);
    s.Serialize(s32a, 2);
    s.Serialize(u32a, 30);
    s.Serialize(s16a, 2);
    s.Serialize(u16a, 2);
    s.Serialize(s8a, 2);
    s.Serialize(u8a, 2);
    s.SerializeBytes(bytes, 5);
    s.BeginObject();
    for (String& t : text) SerializeString(s, t);
    // The count leaves one of the 32 elements for the terminator.
    s.Serialize(wide, 31);
    s.EndObject();
    s.EndObject();
    // Read after all nested objects have closed, so it shows whether the reader is still in step
    // by then.
    SerializeString(s, after);
    s.EndObject();
  }
};

Record Sample() {
  Record r;
  r.b = true;
  // One third has no exact decimal form, so the binary value in the file must carry the exact
  // bits.
  r.d = 1.0 / 3.0;
  // So small that its decimal text is just 0.0; the value survives only through the binary part.
  r.f = 1e-7f;
  // The integers sit at or near the limits of their types, where a wrong width or sign would show.
  r.s64v = std::numeric_limits<s64>::min();
  r.u64v = std::numeric_limits<u64>::max();
  r.s32v = -123456;
  r.u32v = 4000000000u;
  r.s16v = -32768;
  r.u16v = 65535;
  r.s8v = -128;
  r.u8v = 255;
  r.ba[1] = true;
  // Negative zero equals zero in a normal comparison, so only a comparison of the bits notices a
  // lost sign.
  r.da[0] = -0.0;
  r.da[1] = std::numeric_limits<f64>::infinity();
  r.da[2] = 1e300;
  for (int i = 0; i < 40; ++i) r.fa[i] = static_cast<f32>(i) / 7.0f;
  r.fa[3] = std::numeric_limits<f32>::quiet_NaN();
  r.fa[4] = -std::numeric_limits<f32>::infinity();
  r.s64a[0] = -5;
  r.u64a[1] = 7;
  r.s32a[1] = -9;
  for (u32 i = 0; i < 30; ++i) r.u32a[i] = i * 1000003u;
  r.s16a[0] = -1;
  r.u16a[1] = 2;
  r.s8a[0] = -3;
  r.u8a[1] = 200;
  // Includes a zero, a line feed and a carriage return, bytes that could upset a line-based
  // reader.
  const u8 bytes[5] = {0, 1, 255, 10, 13};
  std::memcpy(r.bytes, bytes, 5);
  // Lengths whose first byte is a line break, a blank or '=', and texts with line breaks.
  r.text[0] = String("plain");
  r.text[1] = String("0123456789");                       // 10
  r.text[2] = String("line\nbreak\r\nand\rmore\n\n\n");   // 20
  // The length 13 is the code of a carriage return.
  r.text[3] = String(std::string(13, 'x').c_str());
  // The length 32 is the code of a blank, and the text consists of blanks too, so neither may be
  // skipped as spacing.
  r.text[4] = String(std::string(32, ' ').c_str());
  // The length 61 is the code of '=', the sign that separates a label from its value.
  r.text[5] = String(std::string(61, '=').c_str());
  // The length is stored low byte first, so 0x10A starts with 0x0A, a line feed.
  r.text[6] = String((std::string(265, 'y') + "\n").c_str());  // 266 = 0x10A
  r.text[7] = String();
  // Several characters have awkward low bytes: 0x0141 ends in 0x41, the letter A, 0x0100 in zero
  // and 0x010A in a line feed. A reader that looked at single bytes would go wrong here.
  std::u16string w = u"AB \u0141\u0100\u010a\"\u20ac";
  // Copies the terminator as well, at two bytes per character.
  std::memcpy(r.wide, w.c_str(), (w.size() + 1) * 2);
  r.after = String("after");
  return r;
}

// Compares memory instead of values, because NaN is unequal to itself and -0.0 equals 0.0. Suited
// to types without padding, such as the numbers and number arrays passed here.
template <class T>
void ExpectSameBits(const T& a, const T& b, const char* what) {
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(T)), 0) << what;
}

void ExpectEqual(const Record& a, const Record& b) {
  EXPECT_EQ(a.b, b.b);
  ExpectSameBits(a.d, b.d, "d");
  ExpectSameBits(a.f, b.f, "f");
  EXPECT_EQ(a.s64v, b.s64v);
  EXPECT_EQ(a.u64v, b.u64v);
  EXPECT_EQ(a.s32v, b.s32v);
  EXPECT_EQ(a.u32v, b.u32v);
  EXPECT_EQ(a.s16v, b.s16v);
  EXPECT_EQ(a.u16v, b.u16v);
  EXPECT_EQ(a.s8v, b.s8v);
  EXPECT_EQ(a.u8v, b.u8v);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.ba[i], b.ba[i]);
  ExpectSameBits(a.da, b.da, "da");
  ExpectSameBits(a.fa, b.fa, "fa");
  ExpectSameBits(a.s64a, b.s64a, "s64a");
  ExpectSameBits(a.u64a, b.u64a, "u64a");
  ExpectSameBits(a.s32a, b.s32a, "s32a");
  ExpectSameBits(a.u32a, b.u32a, "u32a");
  ExpectSameBits(a.s16a, b.s16a, "s16a");
  ExpectSameBits(a.u16a, b.u16a, "u16a");
  ExpectSameBits(a.s8a, b.s8a, "s8a");
  ExpectSameBits(a.u8a, b.u8a, "u8a");
  ExpectSameBits(a.bytes, b.bytes, "bytes");
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(a.text[i] == b.text[i]) << i << ": '" << b.text[i].CStr() << "'";
  // Built from pointers, so the comparison stops at the terminator and ignores the rest of the
  // array.
  EXPECT_EQ(std::u16string(a.wide), std::u16string(b.wide));
  EXPECT_TRUE(a.after == b.after) << b.after.CStr();
}

TEST(TextSerializer, EveryTypeReadsBackAsWritten) {
  TempDir dir;
  const std::string file = dir.File("all.txt");
  Record written = Sample();
  {
    TextSerializerOut out;
    ASSERT_TRUE(out.Open(file.c_str(), 0));
    written.Serialize(out);
  }
  // Starts with zeros and empty strings, so a value that was not read would differ from the
  // sample.
  Record read;
  TextSerializerIn in;
  ASSERT_TRUE(in.Open(file.c_str(), 0));
  EXPECT_EQ(in.majorVersion, 3);
  EXPECT_EQ(in.minorVersion, 0u);
  read.Serialize(in);
  ExpectEqual(written, read);
  const std::string text = ReadAll(file);
  // The binary part holds the bits of the value widened to f64, written as a decimal integer, even
  // for an f32.
  EXPECT_NE(text.find("F32 = 0.0 (BIN=4502148214576644096)\n"), std::string::npos);
  EXPECT_NE(text.find("F64 = 0.33333333 (BIN=4599676419421066581)\n"), std::string::npos);
  EXPECT_NE(text.find("S8 = -128\n"), std::string::npos);
  EXPECT_NE(text.find("U8 = 255\n"), std::string::npos);
  // The long arrays were wrapped after column 69.
  EXPECT_NE(text.find(", \n               nan (BIN="), std::string::npos);
}

TEST(TextSerializer, VersionLineIsChecked) {
  TempDir dir;
  // A newer major version gives its own error, while a lower-case keyword, a missing minor number
  // or a missing line counts as corruption. The last case shows that an empty line and leading
  // blanks are skipped and that an older major version is accepted.
  struct Case {
    const char* text;
    bool ok;
    u32 error;
  } cases[] = {{"// x\n// Version 4.0\n", false, ERR_WRONG_VERSION},
               {"// x\n// version 3.0\n", false, ERR_CORRUPTED},
               {"// x\n// Version 3\n", false, ERR_CORRUPTED},
               {"// x\n", false, ERR_CORRUPTED},
               {"// x\n\n   // Version 2.7\n", true, 0}};
  for (const Case& c : cases) {
    const std::string file = dir.File("v.txt");
    WriteAll(file, c.text);
    TextSerializerIn in;
    // Reset for each case, so an error left by the previous one cannot satisfy the check.
    SetLastError(ERR_OK);
    EXPECT_EQ(in.Open(file.c_str(), 0), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error) << c.text;
    } else {
      EXPECT_EQ(in.majorVersion, 2);
      EXPECT_EQ(in.minorVersion, 7u);
    }
  }
  TextSerializerIn missing;
  EXPECT_FALSE(missing.Open(dir.File("none.txt").c_str(), 0));
}

TEST(TextSerializer, ReadingRules) {
  TempDir dir;
  const std::string file = dir.File("rules.txt");
  WriteAll(file,
           "// x\n// Version 3.0\n"
           "a = false\nb = FALSE\nc = False\nd = TRUE\ne = yes\nf = 0\n"
           "g = -12\nh =  12\n"
           "i = {FALSE, true, false}\n"
           "j = 0.5 (BIN=4602678819172646912)\n"
           "k = {1.5, nan (BIN=9221120237041090560), -inf,\n     2.0}\n"
           "l = \n");
  TextSerializerIn in;
  // No labels are set in this test: the values are taken in file order, so each read must match
  // the type of the next entry.
  ASSERT_TRUE(in.Open(file.c_str(), 0));
  bool v[6];
  for (bool& x : v) in.Serialize(x);
  EXPECT_FALSE(v[0]);
  EXPECT_FALSE(v[1]);
  EXPECT_FALSE(v[2]);
  EXPECT_TRUE(v[3]);
  // Words other than a spelling of false read as true, as "yes" does, and so does the digit 0.
  EXPECT_TRUE(v[4]);
  EXPECT_TRUE(v[5]);
  // Starts at 99 to show that the reader stores 0 for "-12" and does not leave the variable alone.
  u32 unsignedValue = 99;
  s32 signedValue = 0;
  in.Serialize(unsignedValue);
  // The extra blank before 12 is skipped.
  in.Serialize(signedValue);
  EXPECT_EQ(unsignedValue, 0u);  // unsigned readers take no sign
  EXPECT_EQ(signedValue, 12);
  bool flags[3];
  in.Serialize(flags, 3);
  EXPECT_FALSE(flags[0]);
  EXPECT_TRUE(flags[1]);
  EXPECT_FALSE(flags[2]);
  f64 half = 0;
  in.Serialize(half);
  EXPECT_EQ(half, 0.5);
  f32 reals[4];
  // The list continues on a second line and mixes entries with and without a binary part; those
  // without it are read from their text.
  in.Serialize(reals, 4);
  EXPECT_EQ(reals[0], 1.5f);
  EXPECT_TRUE(std::isnan(reals[1]));
  EXPECT_EQ(reals[2], -std::numeric_limits<f32>::infinity());
  EXPECT_EQ(reals[3], 2.0f);
  // Past the end: empty values, never a hang.
  char* text = in.Serialize(static_cast<char*>(nullptr), 0xFFFFFFFFu);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  // Even an empty result is an allocated buffer, which the caller has to free.
  MemFree(MEM_TAG_FREE, text, in.GetAllocator());
  u32 none = 5;
  in.Serialize(none);
  EXPECT_EQ(none, 0u);
}

TEST(TextSerializer, StringsEndAtTheEndOfTheFile) {
  TempDir dir;
  const std::string file = dir.File("cut.txt");
  // A length far beyond what the file holds.
  WriteAll(file, std::string("// x\n// Version 3.0\nValue = ") + std::string("\xff\xff\xff\x7f", 4) + "abc");
  TextSerializerIn in;
  ASSERT_TRUE(in.Open(file.c_str(), 0));
  // The stored length is 0x7FFFFFFF, but only three characters follow. The read must stop at the
  // end of the file and still terminate the text.
  char* text = in.Serialize(static_cast<char*>(nullptr), 0xFFFFFFFFu);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "abc");
  MemFree(MEM_TAG_FREE, text, in.GetAllocator());

  // A fixed buffer keeps what fits and reports the cut.
  TextSerializerIn fixed;
  ASSERT_TRUE(fixed.Open(file.c_str(), 0));
  KeelTest::AssertCapture capture;
  // Room for two characters and the terminator, matching the count of 2 passed below.
  char small[3];
  fixed.Serialize(small, 2);
  EXPECT_STREQ(small, "ab");
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "CumulativeSize < NbMaxElement");
}

TEST(TextSerializer, WideStringWithoutCodeReadsEmpty) {
  TempDir dir;
  const std::string file = dir.File("wide.txt");
  // The length 3 and the text are valid, but the line ends where a blank and the wide character
  // code should follow.
  WriteAll(file, std::string("// x\n// Version 3.0\nValue = ") + std::string("\x03\0\0\0", 4) + "abc\n");
  TextSerializerIn in;
  ASSERT_TRUE(in.Open(file.c_str(), 0));
  KeelTest::AssertCapture capture;
  char16_t* wide = in.Serialize(static_cast<char16_t*>(nullptr), 0xFFFFFFFFu);
  // The failed read still answers an allocated, empty string, so the caller frees it as usual.
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide[0], 0);
  MemFree(MEM_TAG_FREE, wide, in.GetAllocator());
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "*p == ' '");
}

TEST(TextSerializer, LabelsWithEqualsAreReported) {
  TempDir dir;
  TextSerializerOut out;
  ASSERT_TRUE(out.Open(dir.File("l.txt").c_str(), 0));
  KeelTest::AssertCapture capture;
  // A '=' separates label and value in the file, so a label containing one would make the line
  // ambiguous. The narrow and the wide overload each make their own check, hence two reports with
  // different conditions.
  out.SetLabel("a=b");
  out.SetLabel(u"c=d");
  ASSERT_EQ(capture.reports().size(), 2u);
  EXPECT_EQ(capture.reports()[0].condition, "Str::Find(pLabel, '=') == 0");
  EXPECT_EQ(capture.reports()[1].condition, "Str::Find(pLabel, KEEL_Lc('=')) == 0");
}

}  // namespace
