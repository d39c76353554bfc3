// The SCR_ string members on buffers in script storage, and their stack adapters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/math/vector.h"
#include "engine/script/lib/string/scrstring.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "keel/memory/ref32.h"

namespace {

// A script array of capacity 32-bit elements (arena storage), filled with a marker byte.
struct ScrBuffer {
  std::vector<u32> words;
  // Four spare words follow the stated capacity. They keep the marker, so a write past the array
  // shows up without leaving the vector.
  explicit ScrBuffer(u32 capacity, u8 fill = 0x7E) : words(capacity + 4) {
    std::memset(words.data(), fill, words.size() * 4);
  }
  u32* data() { return words.data(); }
  const char* text() const { return reinterpret_cast<const char*>(words.data()); }
  const char16_t* wide() const { return reinterpret_cast<const char16_t*>(words.data()); }
  void Set(const char* s) { std::memcpy(words.data(), s, std::strlen(s) + 1); }
  void SetWide(const std::u16string& s) { std::memcpy(words.data(), s.c_str(), (s.size() + 1) * 2); }
  u8 Byte(u32 i) const { return reinterpret_cast<const u8*>(words.data())[i]; }
};

TEST(ScrString, NarrowCopyAndAppendStayInsideTheBuffer) {
  ScrBuffer src(4);
  src.Set("0123456789");
  ScrBuffer dst(2);
  SCR_strcpy(dst.data(), src.data(), 2);
  // Two elements are 8 bytes: seven digits and the terminator. Byte 8 is the first one past them.
  EXPECT_STREQ("0123456", dst.text());
  EXPECT_EQ(0x7E, dst.Byte(8));

  // Full buffer: nothing changes; room for two more characters: they are appended.
  SCR_strcat(dst.data(), src.data(), 2);
  // The text has length 7 of 8 units, so the one unit left takes only the terminator.
  EXPECT_STREQ("0123456", dst.text());
  dst.Set("abcde");
  SCR_strcat(dst.data(), src.data(), 2);
  EXPECT_STREQ("abcde01", dst.text());

  // A capacity of 0 or less does nothing.
  ScrBuffer untouched(2);
  for (s64 capacity : {0, -1}) {
    SCR_strcpy(untouched.data(), src.data(), capacity);
    SCR_strformat_i(untouched.data(), src.data(), capacity, 5);
    SCR_strappend_s(untouched.data(), capacity, "x");
  }
  EXPECT_EQ(0x7E, untouched.Byte(0));

  // The appends are bounded by the room left and always terminated.
  ScrBuffer small(1);
  small.Set("a");
  // One element is 4 bytes, and "a" leaves 3 of them: two digits and the terminator.
  SCR_strappend_i(small.data(), 1, 123456);
  EXPECT_STREQ("a12", small.text());
  // Capacity 2 reaches into the spare words, which belong to the vector. "a12" leaves 5 of 8
  // bytes, so "1.500000" is cut to "1.50".
  SCR_strappend_f(small.data(), 2, 1.5f);
  EXPECT_STREQ("a121.50", small.text());
  small.Set("");
  SCR_strappend_s(small.data(), 1, "hello");
  EXPECT_STREQ("hel", small.text());
  EXPECT_EQ(3, SCR_strlen(small.data()));

  // The text is six bytes long and fits with its terminator. Bytes are copied without regard to
  // the multi-byte characters they form.
  SCR_string2unichar(dst.data(), "\xC3\xA9t\xC3\xA9!", 2);
  EXPECT_STREQ("\xC3\xA9t\xC3\xA9!", dst.text());
}

// Called for a script, a buffer native writes and reads no further than the script's arrays
// hold, whatever capacity it is given: here two elements each, with a capacity of 64.
TEST(ScrString, BufferNativesStayInsideTheScriptsArrays) {
  struct Case {
    const char* name;
    void (*run)(u32* dst, const u32* src);
    const char* expected;
  };
  // Every case passes 64 elements, or 256 bytes, so only the 8-byte extent can stop the write.
  // Those that append start after "ab" and have room for five more characters. The null format
  // prints nothing and so leaves empty text.
  const Case cases[] = {
      {"SCR_strcpy", [](u32* d, const u32* s) { SCR_strcpy(d, s, 64); }, "0123456"},
      {"SCR_strcat", [](u32* d, const u32* s) { SCR_strcat(d, s, 64); }, "ab01234"},
      {"SCR_string2unichar", [](u32* d, const u32*) { SCR_string2unichar(d, "0123456789", 64); }, "0123456"},
      {"SCR_strformat_i", [](u32* d, const u32*) { SCR_strformat_i(d, nullptr, 64, 123456789); }, ""},
      {"SCR_strappend_i", [](u32* d, const u32*) { SCR_strappend_i(d, 64, 123456789); }, "ab12345"},
      {"SCR_strappend_s", [](u32* d, const u32*) { SCR_strappend_s(d, 64, "0123456789"); }, "ab01234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScrBuffer dst(2);
    dst.Set("ab");
    // The source array holds "01234567" with no terminator, then other storage.
    ScrBuffer src(2);
    // Eleven bytes are written, and the last three land in the spare words. A native that read
    // past the extent would pick up the '8'.
    src.Set("0123456789");
    void* addresses[2] = {dst.data(), src.data()};
    // Extents are given in bytes: two elements of 4 bytes each.
    const u32 extents[2] = {8, 8};
    {
      const ScriptArgumentExtents::Scope scope(addresses, extents, 2);
      c.run(dst.data(), src.data());
    }
    // The strnlen limit keeps a missing terminator from sending the comparison past the array.
    EXPECT_EQ(std::string(c.expected), std::string(dst.text(), strnlen(dst.text(), 8)));
    EXPECT_EQ(0x7E, dst.Byte(8)) << "the byte after the script's array";
  }
  // The length of an unterminated array is what it holds.
  ScrBuffer full(2, 'x');
  void* address = full.data();
  const u32 extent = 8;
  const ScriptArgumentExtents::Scope scope(&address, &extent, 1);
  EXPECT_EQ(8, SCR_strlen(full.data()));
  EXPECT_EQ(4, SCR_wcslen(full.data()));
}

TEST(ScrString, WideCopyAppendAndFormat) {
  ScrBuffer src(8);
  src.SetWide(u"0123456789");
  ScrBuffer dst(2);
  SCR_wcscpy(dst.data(), src.data(), 2);
  // Two elements hold 4 wide units, so three characters fit before the terminator.
  EXPECT_EQ(std::u16string(u"012"), dst.wide());
  EXPECT_EQ(3, SCR_wcslen(dst.data()));
  SCR_wcscat(dst.data(), src.data(), 2);
  // Three characters and the terminator already fill the buffer, so the append changes nothing.
  EXPECT_EQ(std::u16string(u"012"), dst.wide());

  ScrBuffer untouched(2);
  ScrBuffer format(4);
  format.SetWide(u"n=%d");
  SCR_wcsformat_i(untouched.data(), format.data(), 0, 7);
  EXPECT_EQ(0x7E, untouched.Byte(0));
  SCR_wcsformat_i(dst.data(), format.data(), 2, 7);
  // "n=7" fills the 4 units exactly, while "n=12345" below loses everything after its third
  // character.
  EXPECT_EQ(std::u16string(u"n=7"), dst.wide());
  SCR_wcsformat_i(dst.data(), format.data(), 2, 12345);
  EXPECT_EQ(std::u16string(u"n=1"), dst.wide());

  ScrBuffer big(8);
  big.SetWide(u"a");
  SCR_wcsappend_i(big.data(), 8, -4);
  SCR_wcsappend_f(big.data(), 8, 0.25f);
  SCR_wcsappend_ws(big.data(), 8, u"\u00e9\u4e2d");
  // The parts are 1 + 2 + 8 + 2 = 13 characters. Of the 16 units, 2 characters and the terminator
  // still fit, which is why the next append ends at length 15.
  EXPECT_EQ(std::u16string(u"a-40.250000\u00e9\u4e2d"), big.wide());
  SCR_wcsappend_ws(big.data(), 8, u"0123456789");
  EXPECT_EQ(15, SCR_wcslen(big.data()));
  SCR_wstring2widechar(dst.data(), u"\u4e2dxyz", 2);
  EXPECT_EQ(std::u16string(u"\u4e2dxy"), dst.wide());
}

// Formats are script data: one conversion of the argument's kind is printed; %n, text
// conversions, a second conversion and oversized fields print as plain text.
TEST(ScrString, FormatsTakeOneArgumentOfTheirKind) {
  struct Case {
    const char* format;
    bool floating;
    const char* expected;
    // Rows that give no value print -42. The "%c" row sets 0xD6 to check a unit above the ASCII
    // range.
    s32 value = -42;
  } cases[] = {
      {"v=%d", false, "v=-42"},
      {"%+05i|%x|%X|%u", false, "-0042|%x|%X|%u"},
      {"100%% %c", false, "100% \xD6", 0xD6},
      {"%n%s%p%d", false, "%n%s%p-42"},
      {"%ld", false, "%ld"},
      {"%*d", false, "%*d"},
      {"%99999d", false, "%99999d"},
      {"%.2f", true, "2.50"},
      {"%e %f", true, "2.500000e+00 %f"},
      {"%d %G", true, "%d 2.5"},
      {"%", false, "%"},
  };
  // Each format runs through both the narrow and the wide functions, and both must give the same
  // characters.
  for (const Case& c : cases) {
    ScrBuffer format(8);
    format.Set(c.format);
    ScrBuffer out(8);
    if (c.floating)
      SCR_strformat_f(out.data(), format.data(), 8, 2.5f);
    else
      SCR_strformat_i(out.data(), format.data(), 8, c.value);
    EXPECT_STREQ(c.expected, out.text()) << c.format;

    std::u16string wide(c.format, c.format + std::strlen(c.format));
    format.SetWide(wide);
    ScrBuffer wout(16);
    if (c.floating)
      SCR_wcsformat_f(wout.data(), format.data(), 16, 2.5f);
    else
      SCR_wcsformat_i(wout.data(), format.data(), 16, c.value);
    std::u16string expected;
    // The unsigned cast turns the expected byte 0xD6 into the single unit 0x00D6, which is what
    // the wide "%c" stores.
    for (const char* p = c.expected; *p; ++p) expected.push_back(static_cast<unsigned char>(*p));
    EXPECT_EQ(expected, std::u16string(wout.wide())) << c.format;
  }
}

TEST(ScrString, PackingLetters) {
  // Upper case is folded and the first letter lands in the low byte. The '1' ends the packing, so
  // the top byte stays 0.
  EXPECT_EQ(0x00636261, SCR_StringToInt("Abc1", 4));
  // Four slots are filled and the remaining letters are ignored, although count allows them.
  EXPECT_EQ(0x64636261, SCR_StringToInt("ABCDEF", 6));
  EXPECT_EQ(0x00006261, SCR_StringToInt("abcd", 2));
  EXPECT_EQ(0, SCR_StringToInt("abcd", 0));
  EXPECT_EQ(0, SCR_StringToInt("abcd", -3));
  // The count is capped at 63, and the text's own terminator ends the read before that.
  EXPECT_EQ(0x64636261, SCR_StringToInt("abcd", 1000));
  EXPECT_EQ(0x00000061, SCR_StringToInt("a", 4));
  EXPECT_EQ(0x00620061, SCR_WStringToInt(u"aBc", 3));
  // The accented letter lies outside a to z, so it ends the packing like a digit would.
  EXPECT_EQ(0x00000061, SCR_WStringToInt(u"a\u00e9", 3));
}

TEST(ScrString, ConversionsShareOneBufferPerDirection) {
  const char16_t* first = SCR_string2wstring("one");
  const char16_t* second = SCR_string2wstring("t\xE9");
  // Only the addresses are compared, since the second call has already replaced the text that
  // first points to.
  EXPECT_EQ(first, second);
  EXPECT_EQ(std::u16string(u"t\u00e9"), second);
  // Unit 0x0100 does not fit in a byte and ends the conversion, so "cd" is dropped as well. The
  // largest unit that converts is 0xFF.
  EXPECT_STREQ("ab", SCR_wstring2string(u"ab\u0100cd"));
  EXPECT_STREQ("\xFF", SCR_wstring2string(u"\u00ff"));
  std::string longText(3000, 'x');
  // One of the 1,024 units is kept for the terminator.
  EXPECT_EQ(1023u, std::u16string(SCR_string2wstring(longText.c_str())).size());
  EXPECT_STREQ("", SCR_stringdbg2string(5));
  EXPECT_EQ(0, SCR_stringdbg2wstring(5)[0]);
  // Even the empty text must have a non-zero 32-bit reference.
  EXPECT_NE(0u, Keel::ToRef32(SCR_stringdbg2string(0)));
}

TEST(ScrString, StringIdentifiers) {
  // Starting from non-zero words proves that the call below writes both of them. The z value of 5
  // must not make the identifier valid.
  ScriptStringId id{1, 1};
  const mth::Vector3 zero{0, 0, 5};
  SCR_vector2stringID(&zero, &id);
  EXPECT_EQ(0, SCR_StringIDIsValid(&id));
  const mth::Vector3 v{1.0f, -0.0f, 9};
  // Negative zero has its sign bit set, so the high word is 0x80000000 and not 0.
  SCR_vector2stringID(&v, &id);
  EXPECT_EQ(0x3F800000u, id.low);
  EXPECT_EQ(0x80000000u, id.high);
  EXPECT_EQ(1, SCR_StringIDIsValid(&id));
  ScriptStringId other{0x3F800000u, 0};
  EXPECT_EQ(0, SCR_StringIDIsEqual(&id, &other));
  other.high = 0x80000000u;
  EXPECT_EQ(1, SCR_StringIDIsEqual(&id, &other));
}

// Runs the natives through the script stack, so argument order, extents and results are checked as
// well as the text.
class ScrStringAdapter : public scripttest::ScriptVmTest {
 protected:
  void SetUp() override {
    ScriptVmTest::SetUp();
    // The range spans the string table, from 7145 to 8812. The upper bound is inclusive, as the
    // test below calls 8812 itself.
    ASSERT_TRUE(ScriptLibraries::RegisterScr(7100, 8812));
  }
};

TEST_F(ScrStringAdapter, BuffersByReferenceAndViewsAsTheirOwnStorage) {
  ScrBuffer dst(4);
  ScrBuffer src(4);
  src.Set("hello");
  // Arrays of four elements: 16 bytes each.
  ScriptStack::PushAddress(dst.data(), 4);
  // Each extent is set straight after its own push, because both calls use index 0.
  ScriptStack::SetExtent(0, 16);
  ScriptStack::PushAddress(src.data(), 4);
  ScriptStack::SetExtent(0, 16);
  // The arguments are pushed in the order of the native's parameters: dst, src, capacity.
  ScriptStack::PushInt(4);
  scripttest::CallLibraryFunction(8600);
  scripttest::ExpectStacksEmpty();
  EXPECT_STREQ("hello", dst.text());

  for (u32 number : {7145u, 8606u, 8610u, 8656u, 8660u}) {
    ScriptStack::PushAddress(dst.data(), 4);
    scripttest::CallLibraryFunction(number);
    // A view must return the array's own reference, which shows that no copy was made.
    EXPECT_EQ(Keel::ToRef32(dst.data()), ScriptStack::PopWord()) << number;
    scripttest::ExpectStacksEmpty();
  }

  // A string value travels as one Ref32 word, unlike the array arguments above, which are pushed
  // as addresses.
  ScriptStack::PushWord(Keel::ToRef32(src.text()));
  ScriptStack::PushInt(4);
  scripttest::CallLibraryFunction(8611);
  // Count 4 takes "hell": 0x68, 0x65, 0x6C and 0x6C from the low byte upwards.
  EXPECT_EQ(0x6C6C6568, ScriptStack::PopInt());
  scripttest::ExpectStacksEmpty();

  // The low word is 0, so the high word alone has to make this identifier valid.
  const ScriptStringId id{0, 7};
  ScriptStack::PushValue(id);
  scripttest::CallLibraryFunction(8812);
  EXPECT_EQ(1, ScriptStack::PopInt());
  scripttest::ExpectStacksEmpty();
}

}  // namespace
