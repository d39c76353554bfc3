/*
 * Checks the growing text buffer together with the number, comparison and random helpers that work
 * beside it. Most tests use a context without an allocator, so blocks come from the counting hooks
 * and a lost or twice-freed block shows in TearDown. Many buffers are made with a growth step of
 * one byte, which makes blocks move as often as possible and exposes code that reads an old block
 * after growth. The last test uses real handle pools instead, because growing in place depends on
 * the size of the pool's block.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "wisp/runtime/fixedpool.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/runtime/tests/hostfixture.h"
#include "wisp/runtime/tests/toolhooks.h"
#include "wisp/runtime/textnumbers.h"

namespace Wisp {
namespace {

// Buffers are locals of the test bodies, so they give their blocks back before TearDown counts,
// while the context they point to lives on in the fixture.
class WispStringBuffer : public Testing::ToolHooks {
 protected:
  Context m_Context;  // no allocator: blocks come from the counting hooks
};

std::string TextOf(const StringBuffer& b) { return b.Data() ? std::string(b.Data(), b.Length()) : "<none>"; }

TEST_F(WispStringBuffer, AppendsAndSubstringsGiveTheirTexts) {
  // Each case runs on a fresh buffer. A radix outside 2 to 36 appends nothing, INT_MIN checks the
  // one value whose magnitude does not fit an int, and Truncate(5) on two characters must not
  // lengthen the text.
  const struct {
    const char* what;
    std::function<void(StringBuffer&)> run;
    const char* expected;
  } kCases[] = {
      {"AppendInt(-255, 16)", [](StringBuffer& b) { b.AppendInt(-255, 16); }, "-ff"},
      {"AppendInt(7, 1)", [](StringBuffer& b) { b.AppendInt(7, 1); }, "<none>"},
      {"AppendInt(7, 37)", [](StringBuffer& b) { b.AppendInt(7, 37); }, "<none>"},
      {"AppendInt(0, 2)", [](StringBuffer& b) { b.AppendInt(0, 2); }, "0"},
      {"AppendInt(INT_MIN, 10)", [](StringBuffer& b) { b.AppendInt(INT_MIN, 10); }, "-2147483648"},
      {"AppendInt(35, 36)", [](StringBuffer& b) { b.AppendInt(35, 36); }, "z"},
      {"AppendHexByte(0xA7)", [](StringBuffer& b) { b.AppendHexByte(0xA7); }, "A7"},
      {"AppendThree(\"ab\")", [](StringBuffer& b) { b.AppendThree("ab"); }, "ab"},
      {"AppendThree(\"abcd\")", [](StringBuffer& b) { b.AppendThree("abcd"); }, "abc"},
      {"AppendChar", [](StringBuffer& b) { b.AppendChar('x'), b.AppendChar('y'); }, "xy"},
      {"Append(null)", [](StringBuffer& b) { b.Append(nullptr); }, "<none>"},
      {"Truncate", [](StringBuffer& b) { b.Append("abcdef"), b.Truncate(2), b.Truncate(5); }, "ab"},
      {"AssignN", [](StringBuffer& b) { b.AssignN("abcdef", 3); }, "abc"},
      {"AssignN past the text", [](StringBuffer& b) { b.AssignN("ab", 9); }, "ab"},
  };
  for (const auto& c : kCases) {
    StringBuffer b(&m_Context, 0);  // mask 0: every growth is exact, so every overrun shows
    c.run(b);
    EXPECT_EQ(TextOf(b), c.expected) << c.what;
  }

  // Both ends are inclusive and -1 as the end means the last character, so {1, 1} is "b". Ranges
  // that are reversed, start below zero or end past index 2 give nothing; they are not clamped.
  const struct {
    s32 from, to;
    const char* expected;
  } kSubstrings[] = {{0, -1, "abc"}, {2, 1, "<none>"}, {1, 1, "b"}, {-1, 1, "<none>"}, {0, 3, "<none>"}, {2, -1, "c"}};
  StringBuffer abc(&m_Context, "abc", 0);
  for (const auto& c : kSubstrings) {
    StringBuffer out(&m_Context, 3);
    abc.Substring(out, c.from, c.to);
    EXPECT_EQ(TextOf(out), c.expected) << c.from << ", " << c.to;
    // The result is made with 3 but ends with a mask of 31, even for a refused range, so Substring
    // sets the growth step of its target.
    EXPECT_EQ(out.Mask(), 31u);
  }
  abc.Substring(abc, 1, 2);  // into itself: the copy is made before the old text goes
  EXPECT_EQ(TextOf(abc), "bc");
}

TEST_F(WispStringBuffer, CharacterCodesAndHeapCopiesOfTheText) {
  StringBuffer b(&m_Context, "a\xE9", 5);
  EXPECT_EQ(b.CharCodeAt(0), 97.0);
  // 0xE9 is 233, and 233 - 256 = -23.
  EXPECT_EQ(b.CharCodeAt(1), -23.0) << "a byte above 127 as a signed char";
  EXPECT_TRUE(std::isnan(b.CharCodeAt(2)));
  EXPECT_TRUE(std::isnan(b.CharCodeAt(-1)));
  EXPECT_TRUE(std::isnan(StringBuffer(&m_Context, 5).CharCodeAt(0))) << "an empty buffer";
  // The caller owns the copy and has to give it to MemFree, or the block count in TearDown is off.
  char* copy = b.CopyToHeap();
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "a\xE9");
  EXPECT_NE(copy, b.Data());
  MemFree(copy);
  // An empty buffer still yields a block, holding just the terminator, and that block must be
  // freed too.
  char* empty = StringBuffer(&m_Context, 5).CopyToHeap();
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  MemFree(empty);
  EXPECT_EQ(StringBuffer(nullptr, 5).CopyToHeap(), nullptr) << "no context, no heap";
}

TEST_F(WispStringBuffer, HelpersFollowTheScriptRules) {
  // Reading stops at the first character that is not a digit, and values out of range stick to the
  // nearer limit. The twenty nines would overflow even 64 bits, so the limit has to be applied
  // while digits are still being read.
  const struct {
    const char* text;
    s32 value;
  } kInts[] = {{"-12a", -12},         {"a12", 0},          {nullptr, 0},      {"-", 0},
               {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"-2147483648", INT_MIN},
               {"-99999999999999999999", INT_MIN}};
  for (const auto& c : kInts) EXPECT_EQ(StrToInt(c.text), c.value) << (c.text ? c.text : "null");
  // One bad digit makes the whole pair 0, so "0g" and a lone "f" give the same result as "00";
  // "fF" is 15 * 16 + 15 = 255.
  EXPECT_EQ(HexPairValue("0g"), 0u);
  EXPECT_EQ(HexPairValue("fF"), 255u);
  EXPECT_EQ(HexPairValue("f"), 0u);
  EXPECT_EQ(HexPairValue(nullptr), 0u);
  EXPECT_EQ(HexDigitValue('G'), -1);
  EXPECT_EQ(HexDigitValue('b'), 11);
  // Only the low four bits count: 0x1C gives the digit for 0xC.
  EXPECT_EQ(HexDigitChar(0x1C), 'C');

  EXPECT_TRUE(std::isnan(Divide(0, 0)));
  EXPECT_EQ(Divide(-1, 0), -Infinity());
  EXPECT_EQ(Divide(3, 0), Infinity());
  EXPECT_TRUE(std::isnan(Divide(NaN(), 0)));
  EXPECT_TRUE(std::isnan(Modulo(5, 0)));
  // The result takes the sign of the dividend: -7 = -2 * 3 - 1.
  EXPECT_EQ(Modulo(-7, 3), -1);
  EXPECT_FALSE(NumbersEqual(NaN(), NaN()));
  EXPECT_FALSE(NumbersEqual(Infinity(), -Infinity()));
  EXPECT_TRUE(NumbersEqual(Infinity(), Infinity()));
  EXPECT_TRUE(NumbersEqual(0.0, -0.0));
  // Compared by bits, since a NaN is unequal to itself.
  EXPECT_EQ(std::bit_cast<u64>(NaN()), 0x7FF8000000000000ull);
  // std::round would give -3 here, as it takes halves away from zero.
  EXPECT_EQ(Round(-2.5), -2);
  EXPECT_EQ(Truncate(-2.5), -2);

  EXPECT_TRUE(StrEqualNoCase("onLoad", "ONLOAD"));
  EXPECT_FALSE(StrEqualNoCase("onLoad", "ONLOADX"));
  // A null text equals nothing, not even another null, whereas two empty texts are equal.
  EXPECT_FALSE(StrEqualNoCase(nullptr, nullptr));
  EXPECT_FALSE(StrEqual(nullptr, nullptr));
  EXPECT_TRUE(StrEqual("", ""));
  EXPECT_STREQ(SkipPrefixNoCase("HTTP://x", "http://"), "x");
  EXPECT_EQ(SkipPrefixNoCase("htt", "http://"), nullptr);
  EXPECT_EQ(SkipPrefix("Http://x", "http://"), nullptr);
  EXPECT_EQ(SkipPrefix(nullptr, ""), nullptr);
  const char* text = "a=b";
  EXPECT_EQ(StrChr(text, '='), text + 1);
  // Unlike strchr, a search for the terminator finds nothing.
  EXPECT_EQ(StrChr(text, 0), nullptr);
}

TEST_F(WispStringBuffer, GeneratorsWithOneSeedGiveOneSequence) {
  RandomState a{12345, 0x48000000, 0x7FFFFFFF};
  // Copied before the first draw, so both states start equal; drawing from one must not disturb
  // the other.
  RandomState b = a;
  std::vector<u32> first, second;
  for (int i = 0; i < 4; ++i) first.push_back(Random(a));
  for (int i = 0; i < 4; ++i) second.push_back(Random(b));
  EXPECT_EQ(first, second);
  // Fixed numbers catch a changed generator, which two equal runs alone would not.
  EXPECT_EQ(first, (std::vector<u32>{81666754, 1538388318, 922769477, 1491069488}));
  EXPECT_EQ(RandomBelow(0, a), 0);
  EXPECT_EQ(RandomBelow(-3, a), 0);
  for (int i = 0; i < 100; ++i) EXPECT_LT(RandomBelow(7, a), 7);
  RandomState clock;
  Random(clock);
  EXPECT_EQ(clock.feedback, 0x48000000u);
}

TEST_F(WispStringBuffer, ItsOwnTextCanBeAppendedAndAssigned) {
  // With exact growth the block is full after each append, so the next one has to move it while
  // its source lies inside the old block.
  StringBuffer b(&m_Context, "abc", 0);
  b.AppendBuffer(b);
  EXPECT_EQ(TextOf(b), "abcabc");
  for (int i = 0; i < 9; ++i) b.AppendBuffer(b);  // past 1024 bytes: larger steps
  // Six characters doubled nine times are 6 * 512 = 3072.
  EXPECT_EQ(b.Length(), 6u << 9);
  EXPECT_EQ(std::string(b.Data() + b.Length() - 6), "abcabc");
  b.Append(b.Data() + b.Length() - 2);  // a tail of itself
  EXPECT_EQ(std::string(b.Data() + b.Length() - 4), "bcbc");
  b.AppendThree(b.Data());
  EXPECT_EQ(std::string(b.Data() + b.Length() - 3), "abc");
  b.Assign(b.Data() + 1);
  // 3072, plus the tail of 2 and the first 3 characters, less the one skipped at the front: 3076.
  EXPECT_EQ(b.Length(), (6u << 9) + 2 + 3 - 1);
  EXPECT_EQ(b.Capacity(), b.Length() + 1);
  // After the assignment the text starts "bcabc", so offset 2 is where "abc" begins.
  b.AssignN(b.Data() + 2, 3);
  EXPECT_EQ(TextOf(b), "abc");
  b = b;
  EXPECT_EQ(TextOf(b), "abc");
}

TEST_F(WispStringBuffer, GrowthStepsRoundAndFailWithoutChangingTheText) {
  StringBuffer b(&m_Context, 5);
  b.Append("a");
  EXPECT_EQ(b.Capacity(), 64u) << "need 2 + 32, rounded to 32 bytes";
  std::string big(1100, 'x');
  b.Append(big.c_str());
  // 1 + 1100 characters and the terminator need 1102 bytes; with 32 spare that is 1134, rounded up
  // to 1152.
  EXPECT_EQ(b.Capacity(), (1102u + 32 + 31) & ~31u);
  b.Append(big.c_str());
  // The spare room is now 256: 2202 + 256 = 2458, rounded up to 2464.
  EXPECT_EQ(b.Capacity(), (2202u + 256 + 31) & ~31u);
  const char* before = b.Data();
  EXPECT_FALSE(b.Reserve(StringBuffer::kMaxBytes + 1));
  // Cut to 32 bits the request would be 8, which the present block already satisfies, so the size
  // has to be checked in 64 bits.
  EXPECT_FALSE(b.Reserve((u64(1) << 32) + 8)) << "would wrap to a small block in 32 bits";
  EXPECT_EQ(b.Data(), before);
  EXPECT_EQ(b.Length(), 2201u);
}

TEST_F(WispStringBuffer, OwnershipMovesBetweenBuffers) {
  StringBuffer a(&m_Context, "left", 5);
  StringBuffer b(&m_Context, "right", 5);
  a.TakeFrom(b);
  EXPECT_EQ(TextOf(a), "right");
  // Five characters and the terminator: a buffer made from a text takes exact room, despite its
  // step of 32.
  EXPECT_EQ(a.Capacity(), 6u);
  EXPECT_EQ(b.Data(), nullptr);
  EXPECT_EQ(b.Capacity(), 0u);
  StringBuffer orphan(nullptr, 5);
  StringBuffer full(&m_Context, "gone", 5);
  orphan.TakeFrom(full);  // a buffer without a context takes nothing; the block is freed
  EXPECT_EQ(orphan.Data(), nullptr);
  EXPECT_EQ(full.Data(), nullptr);
  orphan.Append("x");
  orphan.Assign("x");
  EXPECT_EQ(orphan.Data(), nullptr);

  u32 length = 0;
  // Detach leaves the buffer empty and makes the caller the owner until a buffer adopts the block.
  char* taken = a.Detach(&length);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_TRUE(b.Adopt(taken, length));
  // A refused Adopt leaves the block alone, unlike TakeFrom above; b still owns it and is copied
  // next.
  EXPECT_FALSE(orphan.Adopt(taken, length));
  StringBuffer copy(b);
  EXPECT_EQ(TextOf(copy), "right");
  EXPECT_NE(copy.Data(), b.Data());

  StringBuffer upper(&m_Context, "RIGHT", 5);
  StringBuffer none1(&m_Context, 5), none2(&m_Context, 5);
  // Equals ignores case. Two buffers without text are equal, but one with text never equals one
  // without.
  EXPECT_TRUE(copy.Equals(upper));
  EXPECT_FALSE(copy.Equals(none1));
  EXPECT_TRUE(none1.Equals(none2));
  EXPECT_TRUE(copy.EqualsText("Right"));
  EXPECT_FALSE(copy.EqualsText(nullptr));
  copy = none1;
  EXPECT_EQ(copy.Data(), nullptr);
}

class WispStringBufferPools : public Testing::HostFixture {};

TEST_F(WispStringBufferPools, APoolBlockWithRoomGrowsInPlace) {
  HeapOwner owner;
  HandlePoolSet pools(&owner);
  // Owner and pools point at each other, so the owner's pointer is set by hand once the pools
  // exist.
  owner.pools = &pools;
  Context context;
  context.Bind(nullptr, &pools);
  {
    // The inner scope makes the buffer return its block while the owner still knows its pools.
    StringBuffer b(&context, 0);
    // Four bytes with the terminator plus 32 spare make the 36.
    b.Append("abc");  // 36 bytes asked: a 48-byte class block
    const char* block = b.Data();
    ASSERT_EQ(b.Capacity(), 36u);
    EXPECT_TRUE(b.Reserve(48));  // the block has them: no copy
    EXPECT_EQ(b.Data(), block);
    EXPECT_EQ(b.Capacity(), 48u);
    EXPECT_TRUE(b.Reserve(49));
    EXPECT_NE(b.Data(), block);
    EXPECT_EQ(TextOf(b), "abc");
  }
  // The pools are declared after the owner and so are destroyed first; without this the owner
  // would point at a dead object.
  owner.pools = nullptr;
}

}  // namespace
}  // namespace Wisp
