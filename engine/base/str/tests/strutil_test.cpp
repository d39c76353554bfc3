/*
 * Pins down the exact results of the string helpers: formatted printing into narrow and wide
 * buffers, heap strings held through a pointer, comparison and search, tokenizing, path joining
 * and hex parsing. Expectations cover return values as well as text, since callers learn of
 * truncation or refusal from them. The growth tests put a RefusingAllocator in place to read the
 * size last requested and to make requests fail on demand. Strings built through a char pointer
 * are released at the end of the test that made them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/memory/tests/refusingallocator.h"
#include "engine/base/str/strutil.h"

namespace {

// Widens one char at a time, so it suits ASCII literals; where char is signed, a byte above 0x7F
// would become 0xFFxx.
std::u16string U(const char* s) {
  std::u16string out;
  for (; *s; ++s) out.push_back(static_cast<char16_t>(*s));
  return out;
}

TEST(PortablePrint, NarrowFormatsTakeWideTextWithLs) {
  char out[64];
  EXPECT_EQ(PortableSnprintf(out, sizeof(out), kPrintTruncate, "%ls-%d", u"wide", 7), 6);
  EXPECT_STREQ(out, "wide-7");
  // Characters above 0xFF print as "?"; width and precision count characters.
  EXPECT_EQ(PortableSnprintf(out, sizeof(out), kPrintTruncate, "[%6.5ls|%-3s|%lc]", u"caf\u00e9\u20acx", "n", 'c'), 14);
  // Precision 5 drops the "x", and width 6 then adds one space in front. The total is 1 + 6 + 1 +
  // 3 + 1 + 1 + 1 = 14 characters.
  EXPECT_STREQ(out, "[ caf\xE9?|n  |c]");
  EXPECT_EQ(PortableSprintf(out, sizeof(out), "%s/%s", "a", "b"), 3);
  EXPECT_STREQ(out, "a/b");
}

TEST(PortablePrint, WideFormatsTakeNarrowTextWithS) {
  char16_t out[64];
  EXPECT_EQ(PortableSnwprintf(out, 64, kPrintTruncate, u"%s and %ls", "narrow", u"wide"), 15);
  EXPECT_EQ(std::u16string(out), U("narrow and wide"));
  // The 32 characters are five fields of 5, 3, 2, 13 and 1, one literal percent sign, five bars
  // and two brackets; 1 << 40 supplies the 13 digits.
  EXPECT_EQ(PortableSwprintf(out, 64, u"[%5d|%-3s|%x|%lld|%c|%%]", 42, "ab", 255, 1ll << 40, 'Z'), 32);
  EXPECT_EQ(std::u16string(out), U("[   42|ab |ff|1099511627776|Z|%]"));
  // The star takes its precision from the argument list, before the text it limits.
  EXPECT_EQ(PortableSwprintf(out, 64, u"%.*s", 2, "abcdef"), 2);
  EXPECT_EQ(std::u16string(out), U("ab"));
}

TEST(PortablePrint, CountsAndOverflow) {
  char out[8];
  // Truncation returns -1 yet keeps what fits: seven characters and the terminator in eight bytes.
  EXPECT_EQ(PortableSnprintf(out, sizeof(out), kPrintTruncate, "%s", "0123456789"), -1);
  EXPECT_STREQ(out, "0123456");
  // An explicit count of 3 limits the characters, with the terminator written after them; text
  // shorter than the count is no overflow.
  EXPECT_EQ(PortableSnprintf(out, sizeof(out), 3, "%s", "0123456789"), -1);
  EXPECT_STREQ(out, "012");
  EXPECT_EQ(PortableSnprintf(out, sizeof(out), 3, "%s", "01"), 2);
  // PortableSprintf differs from the truncating call: on overflow it leaves an empty string
  // instead of a cut one.
  EXPECT_EQ(PortableSprintf(out, sizeof(out), "%s", "0123456789"), -1);
  EXPECT_STREQ(out, "");
  // Seven characters and the terminator fill the buffer exactly, which still counts as success.
  EXPECT_EQ(PortableSprintf(out, sizeof(out), "%s", "0123456"), 7);
}

TEST(PortablePrint, LongFormatsAreCopiedToTheHeap) {
  // The argument is the format's size in bytes with its terminator, so wide formats reach the
  // limit at half the length. The last size kept off the heap is 1016.
  EXPECT_TRUE(PortableFormatCopyOnHeap(1101));                       // 1,100 narrow characters
  EXPECT_FALSE(PortableFormatCopyOnHeap(1001));                      // 1,000 narrow characters
  EXPECT_TRUE(PortableFormatCopyOnHeap(601 * sizeof(char16_t)));     // 600 wide characters
  EXPECT_FALSE(PortableFormatCopyOnHeap(1016));
  EXPECT_TRUE(PortableFormatCopyOnHeap(1017));
  // Both paths print the same.
  for (u32 n : {1000u, 1100u}) {
    // The format is n characters long, so n = 1000 needs 1001 bytes and stays off the heap while n
    // = 1100 needs 1101 and goes there. "%d" shrinks to one digit, giving n - 1 characters with
    // the digit at index n - 2.
    std::string format(n - 2, 'x');
    format += "%d";
    std::string out(n + 16, '\0');
    EXPECT_EQ(PortableSprintf(out.data(), static_cast<u32>(out.size()), format.c_str(), 5), static_cast<s32>(n - 1));
    EXPECT_EQ(out.c_str()[n - 2], '5');
  }
  // 598 + 2 format characters and a terminator take 1202 bytes, which selects the heap path; "%s"
  // becomes "ok", so the output is 600 long as well.
  std::u16string wideFormat(598, u'y');
  wideFormat += u"%s";
  std::u16string wideOut(700, u'\0');
  EXPECT_EQ(PortableSwprintf(wideOut.data(), 700, wideFormat.c_str(), "ok"), 600);
}

TEST(Strings, AssignDuplicateAndFree) {
  char* s = nullptr;
  StrAssign(&s, "");
  EXPECT_EQ(s, nullptr);  // nothing needed, nothing taken
  StrAssign(&s, "hello");
  EXPECT_STREQ(s, "hello");
  StrAssign(&s, "a much longer text");
  EXPECT_STREQ(s, "a much longer text");
  // Once a string exists, assigning empty or null text leaves an empty string, not a null pointer.
  StrAssign(&s, "");
  EXPECT_STREQ(s, "");
  StrAssign(&s, nullptr);
  EXPECT_STREQ(s, "");
  StrAssignN(&s, "abcdef", 3);
  EXPECT_STREQ(s, "abc");
  char* d = StrDup("copy");
  EXPECT_STREQ(d, "copy");
  FreeAndClear(&d);
  EXPECT_EQ(d, nullptr);
  FreeAndClear(&s);
  // Unlike StrAssign with "", StrAssignN gives a null pointer a real empty string, which then has
  // to be freed.
  char* n = nullptr;
  StrAssignN(&n, nullptr, 2);
  EXPECT_STREQ(n, "");
  FreeAndClear(&n);
}

TEST(Strings, CopiesAndComparisons) {
  char buffer[4];
  // The capacity includes the terminator: "abc" needs all 4 bytes and "abcd" would need 5.
  EXPECT_TRUE(StrCopyChecked(buffer, 4, "abc"));
  EXPECT_FALSE(StrCopyChecked(buffer, 4, "abcd"));
  char16_t wide[8];
  EXPECT_EQ(WStrCopy(wide, u"xyz"), 0);
  EXPECT_EQ(std::u16string(wide), U("xyz"));
  EXPECT_EQ(StrCompare("a", "b"), -1);
  EXPECT_EQ(StrCompare("b", "a"), 1);
  EXPECT_EQ(StrCompare("\xe9", "a"), 1);  // bytes compare unsigned
  EXPECT_EQ(StrCompare("same", "same"), 0);
  const char* text = "Hello World";
  EXPECT_EQ(StrFindNoCase(text, "WORLD"), text + 6);
  EXPECT_EQ(StrFindNoCase(text, ""), text);
  EXPECT_EQ(StrFindNoCase(text, "xyz"), nullptr);
  // Empty text yields null even for an empty pattern, while an empty pattern matches at the start
  // of text that has characters.
  EXPECT_EQ(StrFindNoCase("", ""), nullptr);
  EXPECT_EQ(WStrCompareNarrow(u"abc", "abc"), 0);
  EXPECT_EQ(WStrCompareNarrow(u"abd", "abc"), 1);
  // The result is the difference of the first unequal characters; here the wide text ends first,
  // giving 0 - 'c'.
  EXPECT_EQ(WStrCompareNarrow(u"ab", "abc"), -'c');
  // A byte above 0x7F is sign-extended: 0xE9 compares as 0xFFE9.
  EXPECT_EQ(WStrCompareNarrow(u"\u00e9", "\xe9"), 0xE9 - 0xFFE9);
  EXPECT_EQ(WStrCompareNarrowNoCase(u"HeLLo", "hello"), 0);
}

TEST(Tokenizer, SplitsInPlace) {
  // A writable array is needed because the tokenizer works in the text itself. Adjacent separators
  // yield no empty token, and after the end Next keeps returning null until Init is called again.
  char text[] = "a//b\\c";
  StrTokenizer t;
  t.Init(text, "/\\");
  EXPECT_STREQ(t.Next(), "a");
  EXPECT_STREQ(t.Next(), "b");
  EXPECT_STREQ(t.Next(), "c");
  EXPECT_EQ(t.Next(), nullptr);
  EXPECT_EQ(t.Next(), nullptr);
  char empty[] = "//";
  t.Init(empty, "/");
  EXPECT_EQ(t.Next(), nullptr);
}

TEST(Paths, RelativeToAFolder) {
  const char* folder = "/games/qex/bin/app20";  // 20 characters
  ASSERT_EQ(std::strlen(folder), 20u);
  char buffer[64];
  // The full path needs 20 + 1 + 10 characters and a terminator, 32 bytes in all, so 31 is one too
  // few.
  EXPECT_EQ(MakeFolderRelativePath(folder, "data/x.bin", buffer, 31), 0);
  EXPECT_EQ(MakeFolderRelativePath(folder, "data/x.bin", buffer, 32), 1);
  EXPECT_STREQ(buffer, "/games/qex/bin/app20/data/x.bin");
  // A folder that already ends in a slash gets no second one.
  EXPECT_EQ(MakeFolderRelativePath("/root/", "f", buffer, sizeof(buffer)), 1);
  EXPECT_STREQ(buffer, "/root/f");
  EXPECT_EQ(MakeExeRelativePath("f", buffer, sizeof(buffer)), 1);
  char path[] = "a/b/c";
  PathToBackslashes(path);
  EXPECT_STREQ(path, "a\\b\\c");
}

}  // namespace

namespace {

TEST(Strings, AppendAllocGrowsTheString) {
  char* s = nullptr;
  StrAppendAlloc(&s, "");
  EXPECT_EQ(s, nullptr);
  StrAppendAlloc(&s, "abc");
  EXPECT_STREQ(s, "abc");
  std::string expected = "abc";
  // Fifty appends take the string to 503 characters, so the text has to survive repeated growth.
  for (int i = 0; i < 50; ++i) {
    StrAppendAlloc(&s, "0123456789");
    expected += "0123456789";
  }
  EXPECT_EQ(std::string(s), expected);
  StrAppendAlloc(&s, nullptr);
  EXPECT_EQ(std::string(s), expected);
  FreeAndClear(&s);
}

TEST(Strings, AppendAllocAsksExactSizes) {
  memtest::RefusingAllocator allocator;
  char* s = nullptr;
  EXPECT_EQ(StrAppendAlloc(&s, nullptr), &s);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(allocator.LastSize(), 0u);
  StrAppendAlloc(&s, "abcd");
  // Requests are exact, with no spare room: 4 + 1 bytes here, then 6 + 1 after "xy" is added.
  EXPECT_EQ(allocator.LastSize(), 5u);
  StrAppendAlloc(&s, "xy");
  EXPECT_EQ(allocator.LastSize(), 7u);
  allocator.ClearLastSize();
  char* before = s;
  StrAppendAlloc(&s, "");
  EXPECT_EQ(allocator.LastSize(), 0u);  // nothing asked, nothing moved
  EXPECT_EQ(s, before);
  // A refused growth keeps the string as it was.
  allocator.RefuseAfter(0);
  StrAppendAlloc(&s, "zz");
  allocator.Stop();
  EXPECT_EQ(allocator.Refused(), 1u);
  EXPECT_STREQ(s, "abcdxy");
  char* none = nullptr;
  allocator.RefuseAfter(0);
  StrAppendAlloc(&none, "q");
  allocator.Stop();
  EXPECT_EQ(none, nullptr);
  FreeAndClear(&s);
}

TEST(Strings, WStrReserveGrowsKeepsTheTextAndStartsEmpty) {
  memtest::RefusingAllocator allocator;
  char16_t* s = nullptr;
  // The capacity counts char16_t units including the terminator, so 8 units ask for 16 bytes.
  ASSERT_TRUE(WStrReserve(&s, 8));
  EXPECT_EQ(allocator.LastSize(), 16u);
  EXPECT_EQ(s[0], 0);
  WStrCopy(s, u"abcdef");
  ASSERT_TRUE(WStrReserve(&s, 100));
  EXPECT_EQ(allocator.LastSize(), 200u);
  EXPECT_EQ(std::u16string(s), u"abcdef");
  // Asking for 2 units would cut "abcdef", so the request is raised to 6 + 1 units, or 14 bytes.
  ASSERT_TRUE(WStrReserve(&s, 2));  // never below the text and its terminator
  EXPECT_EQ(allocator.LastSize(), 14u);
  EXPECT_EQ(std::u16string(s), u"abcdef");
  char16_t* before = s;
  allocator.RefuseAfter(0);
  // A refused growth returns false and leaves the pointer as it was, so the caller still owns the
  // old block.
  EXPECT_FALSE(WStrReserve(&s, 500));
  allocator.Stop();
  EXPECT_EQ(s, before);
  FreeByReallocate(s);
  FreeByReallocate(nullptr);

  EXPECT_TRUE(StrEqualNullAsEmpty(nullptr, ""));
  EXPECT_TRUE(StrEqualNullAsEmpty("ab", "ab"));
  EXPECT_FALSE(StrEqualNullAsEmpty("ab", "aB"));
  EXPECT_FALSE(StrEqualNullAsEmpty(nullptr, "a"));
}

TEST(Strings, ParseHexInt) {
  // Parsing stops at the first character that is no hex digit, so "12g4" gives 0x12. An "x"
  // without its leading zero is no prefix, and the nine digits of 0x100000000 exceed 32 bits and
  // give 0.
  const struct {
    const char* text;
    u32 value;
  } cases[] = {{"0x1A", 0x1A},        {"0X1a", 0x1A}, {"ff", 0xFF},       {"FFffFFff", 0xFFFFFFFFu},
               {"", 0},               {"0xZ", 0},     {"12g4", 0x12},     {"0x", 0},
               {"x12", 0},            {nullptr, 0},   {"100000000", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParseHexInt(c.text), c.value) << (c.text ? c.text : "(null)");
}

}  // namespace

TEST(PortablePrint, ThirtyTwoCharacterLabelsAreAlwaysTerminated) {
  char label[32];
  EXPECT_EQ(PortableSprintf32(label, "JOB_WorkerThread_%d", 2), 18);
  EXPECT_STREQ(label, "JOB_WorkerThread_2");
  // The lowest 32-bit value prints as 11 characters after the 17 of the prefix, 28 in all, so it
  // still fits. It is written as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_EQ(PortableSprintf32(label, "JOB_WorkerThread_%d", -2147483647 - 1), 28);
  // Filling the label first proves that the terminator comes from the call and not from earlier
  // contents.
  std::memset(label, 'x', sizeof(label));
  EXPECT_EQ(PortableSprintf32(label, "%s", "0123456789012345678901234567890123456789"), -1);
  EXPECT_STREQ(label, "0123456789012345678901234567890") << "cut at 31 characters";
}
