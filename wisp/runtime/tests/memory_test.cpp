/*
 * Covers the runtime's memory and string helpers, the pointer vector, and the pool sets shared
 * over one allocator. The byte and string tests run in sequence on one buffer, so each expected
 * value depends on the calls before it. The vector test shows how removed slots are found and
 * filled again. The last test builds two pool sets on one handle pool set and follows blocks from
 * clip and boxed-number requests to the pool that owns them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

TEST(WispMemory, BlocksCopySetAndCompare) {
  alignas(4) u8 src[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  alignas(4) u8 dst[12] = {};
  // 11 bytes make two words and a tail of three; the twelfth byte shows that the copy stops there.
  EXPECT_EQ(MemCopy(dst, src, 11), dst);  // aligned: words, then the tail
  EXPECT_EQ(std::memcmp(dst, src, 11), 0);
  EXPECT_EQ(dst[11], 0);
  // Fills dst[1] to dst[5] with 1 to 5, so dst[6] keeps its 7 and dst[7] its 8 for the checks that
  // follow.
  MemCopy(dst + 1, src, 5);  // unaligned: bytes
  EXPECT_EQ(dst[5], 5);
  MemSet(dst, 0xAB, 7);
  EXPECT_EQ(dst[6], 0xAB);
  EXPECT_EQ(dst[7], 8);
  // The length is given in bytes: 8 clears two words, and dst[8] keeps its 9.
  ZeroWords(dst, 8);
  EXPECT_EQ(dst[7], 0);
  EXPECT_EQ(dst[8], 9);
  EXPECT_EQ(MemCmp("abc", "abd", 0), 0);
  // 0xFF - 0x01 = 0xFE; with signed bytes the result would be negative.
  EXPECT_EQ(MemCmp("ab\xff", "ab\x01", 3), 0xFE);  // unsigned bytes
}

TEST(WispMemory, NullTolerantStrings) {
  char buf[16] = "zz";
  EXPECT_EQ(StrLen(nullptr), 0u);
  EXPECT_EQ(StrCopy(nullptr, "a"), nullptr);
  EXPECT_STREQ(StrCopy(buf, nullptr), "");
  EXPECT_STREQ(StrCat(StrCopy(buf, "ab"), "cd"), "abcd");
  EXPECT_STREQ(StrCat(buf, nullptr), "abcd");
  EXPECT_EQ(StrCat(nullptr, "x"), nullptr);

  std::memset(buf, '#', sizeof buf);
  StrCopyN(buf, "ab", 5);
  EXPECT_EQ(std::memcmp(buf, "ab\0\0\0#", 6), 0);  // exactly n bytes, NUL padded
  // The NUL seen at buf[3] is left from the padding of the call before, not written by this one.
  StrCopyN(buf, "abcdef", 3);
  EXPECT_EQ(std::memcmp(buf, "abc\0\0#", 4), 0);  // no terminator when cut, as n bytes are written
  StrCopyN(buf, nullptr, 3);
  EXPECT_EQ(buf[0], 0);

  const char* abc = "abc";
  EXPECT_EQ(StrStr(abc, "bc"), abc + 1);
  EXPECT_EQ(StrStr(abc, "abc"), abc);
  EXPECT_EQ(StrStr(abc, "c"), abc + 2);
  EXPECT_EQ(StrStr(abc, ""), abc);
  EXPECT_EQ(StrStr(abc, "abcd"), nullptr);
  EXPECT_EQ(StrStr(nullptr, "a"), nullptr);
  // Unlike strchr, a search for the terminator finds nothing.
  EXPECT_EQ(StrChrNull(abc, 0), nullptr);
  EXPECT_EQ(StrChrNull(nullptr, 'a'), nullptr);
}

TEST(WispMemory, Comparisons) {
  // A null text equals an empty one. Against a non-empty text, null on the left gives 1, while
  // null on the right gives minus the first byte of the left text, -120 for 'x'. Otherwise the
  // result is the difference of the first unequal bytes, taken as unsigned. A length of 0 gives 1,
  // not 0, in the counted comparisons, unlike MemCmp.
  struct Case {
    int got;
    int want;
  } cases[] = {
      {StrCmp(nullptr, nullptr), 0},
      {StrCmp(nullptr, ""), 0},
      {StrCmp(nullptr, "x"), 1},
      {StrCmp("x", nullptr), -120},
      {StrCmp("ab", "ab"), 0},
      {StrCmp("ab", "b"), 'a' - 'b'},
      {StrCmp("\xff", "a"), 0xFF - 'a'},
      {StrNCmp("a", "b", 0), 1},
      {StrNCmp(nullptr, "b", 1), 1},
      {StrNCmp(nullptr, "", 1), 0},
      {StrNCmp("x", nullptr, 1), -120},
      {StrNCmp("abcx", "abcy", 3), 0},
      {StrNCmp("ab", "abc", 5), -'c'},
      {StrNCmpNoCase("ABCx", "abcY", 3), 0},
      {StrNCmpNoCase("a", "b", 0), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_LT(StrCmpNoCase("ABC", "abd"), 0);
  EXPECT_EQ(StrCmpNoCase("Hello", "hELLO"), 0);
  // The two bytes differ by 0x20, just as ASCII letter cases do, yet stay distinct.
  EXPECT_NE(StrCmpNoCase("\xc9", "\xe9"), 0);  // bytes from 0x80 are not folded
}

using WispPtrVector = Testing::ToolHooks;

TEST_F(WispPtrVector, GrowsAndReusesHoles) {
  PtrVector v;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(v.Push(new int(i)));
  EXPECT_EQ(v.Capacity(), 16u);
  int* seventeenth = new int(16);
  ASSERT_TRUE(v.Push(seventeenth));
  EXPECT_EQ(v.Capacity(), 36u);
  EXPECT_EQ(v.FirstFree(), 17u);

  void* third = v[2];
  void* fifth = v[4];
  // Removing empties the slot and leaves the other indexes alone. The lowest hole is the one
  // filled next: slot 2, then slot 4, then the end at 17.
  EXPECT_TRUE(v.Remove(fifth));
  EXPECT_TRUE(v.Remove(third));
  int* absent = new int(-1);
  EXPECT_FALSE(v.Remove(absent));
  delete absent;
  EXPECT_EQ(v.FirstFree(), 2u);
  int* a = new int(100);
  int* b = new int(101);
  v.InsertInFreeSlot(a);
  EXPECT_EQ(v[2], a);
  EXPECT_EQ(v.FirstFree(), 4u);
  v.InsertInFreeSlot(b);
  EXPECT_EQ(v[4], b);
  EXPECT_EQ(v.FirstFree(), 17u);
  EXPECT_TRUE(v.Remove(seventeenth));
  EXPECT_EQ(v.Count(), 16u);
  // The vector does not own its objects. With both holes filled, the sixteen slots hold a and b in
  // place of third and fifth, which are deleted separately.
  for (u32 i = 0; i < v.Count(); ++i) delete static_cast<int*>(v[i]);
  delete static_cast<int*>(third);
  delete static_cast<int*>(fifth);
  delete seventeenth;
  v.Free();
  EXPECT_EQ(v.Capacity(), 0u);
}

}  // namespace
}  // namespace Wisp

#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

class WispPoolSet : public Testing::HostFixture {
 protected:
  HeapOwner m_Owner;
};

TEST_F(WispPoolSet, NamedPoolsAreSharedOverOneAllocator) {
  HandlePoolSet allocator(&m_Owner);
  m_Owner.pools = &allocator;
  PoolSet first(&allocator);
  PoolSet second(&allocator);
  // A pool is chosen by the exact size; 321 gets none, though it is only one byte larger.
  FixedPool* clips = first.GetPool(320);
  FixedPool* objects = first.GetPool(224);
  ASSERT_NE(clips, nullptr);
  ASSERT_NE(objects, nullptr);
  EXPECT_STREQ(clips->Name(), "ScriptThread");
  EXPECT_STREQ(objects->Name(), "SObject");
  EXPECT_EQ(second.GetPool(320), clips);  // found by name, not made again
  for (u32 size : {60u, 28u, 12u, 52u, 321u}) EXPECT_EQ(first.GetPool(size), nullptr) << size;

  void* clip = first.AllocateClip(320);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(PageOf(clip)->owner.Get(), clips);
  Heap::Free(clip);
  // 200 bytes exceed the largest size class of 160, so the block comes from the allocation hook.
  void* other = first.AllocateClip(200);  // any other size: the heap for the context's owner
  ASSERT_NE(other, nullptr);
  EXPECT_NE(PageOf(other)->owner.Get(), clips);
  Heap::Free(other);

  Context context;
  context.Bind(&first, &allocator);
  EXPECT_EQ(context.Pools(), &first);
  void* boxed = context.AllocateBoxedDouble(1, 2);
  ASSERT_NE(boxed, nullptr);
  EXPECT_NE(Heap::CheckPoolBlock(boxed, 8), nullptr);  // a small block of the owner's pools
  Heap::Free(boxed);
  // The fixture's owner outlives the local allocator, so its pointer is cleared before the
  // allocator goes.
  m_Owner.pools = nullptr;

  // Without an allocator even the size 320, served above, has no pool.
  PoolSet none(nullptr);
  EXPECT_EQ(none.GetPool(320), nullptr);
}

}  // namespace
}  // namespace Wisp
