/*
 * Checks the shared texts, the array that holds them, the buffered byte reader and the ordered
 * tree. The host fixture logs the sizes allocated and the blocks freed, and the tests compare
 * these logs with exact values to prove when buffers are made, shared and released. Inner scopes
 * end the lives of the texts before such a log is read. The reader is driven by a small source
 * defined here, and the tree is walked link by link after inserts and erases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "wisp/runtime/containers.h"
#include "wisp/runtime/orderedtree.h"
#include "wisp/runtime/sharedstring.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

using Testing::g_Log;

class StringsTest : public Testing::HostFixture {};

SharedString Text(const char* text) {
  SharedString s;
  // The length is passed without the terminator.
  s.Assign(text, static_cast<u32>(std::strlen(text)));
  return s;
}

TEST_F(StringsTest, ACopySharesItsBufferUntilOneIsChanged) {
  SharedString a = Text("menu");
  SharedString b(a);
  EXPECT_TRUE(a.SharesBufferWith(b));
  EXPECT_EQ(a.ShareCount(), 2u);
  // Changing a shared buffer first gives b one of its own and drops its share of the old one, so a
  // becomes sole owner again.
  ASSERT_TRUE(b.Append("bar", 3));
  EXPECT_STREQ(b.CStr(), "menubar");
  EXPECT_STREQ(a.CStr(), "menu");
  EXPECT_EQ(a.ShareCount(), 1u);
  EXPECT_EQ(b.ShareCount(), 1u);
  // Seven characters and the terminator.
  EXPECT_EQ(b.Capacity(), 8u) << "exactly the room asked";
}

TEST_F(StringsTest, AppendingItsOwnTextWorksAfterTheBufferMoves) {
  SharedString s = Text("abcdef");
  // The source lies inside the buffer being replaced, so it must be read before the old block
  // goes.
  ASSERT_TRUE(s.Append(s.Data() + 2, 2));
  EXPECT_STREQ(s.CStr(), "abcdefcd");
  ASSERT_TRUE(s.Append(s));
  EXPECT_STREQ(s.CStr(), "abcdefcdabcdefcd");
  ASSERT_TRUE(s.Assign(s.Data() + 8, 3));
  EXPECT_STREQ(s.CStr(), "abc");
  // A null source or a zero count is no error: the call succeeds and the text stays, even with a
  // count of 4 beside the null.
  EXPECT_TRUE(s.Append(nullptr, 4));
  EXPECT_TRUE(s.Append("x", 0));
  EXPECT_STREQ(s.CStr(), "abc");
}

TEST_F(StringsTest, BuffersHaveTheirSizesAndEmptyTextsAreMadeOnDemand) {
  // Earlier requests are dropped so that the exact list below starts with this test's own.
  g_Log.allocated.clear();
  {
    SharedString narrow = Text("abcd");
    SharedString empty;
    // Data has to be asked before CStr, since CStr creates the buffer that an empty text lacks
    // until then.
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_STREQ(empty.CStr(), "");
    EXPECT_EQ(empty.Capacity(), 2u);
    SharedWideString wide;
    wide.Assign(u"wxyz", 4);
    EXPECT_EQ(wide.Length(), 4u);
    EXPECT_EQ(wide.CStr()[4], 0);
    SharedWideString wideEmpty;
    EXPECT_EQ(wideEmpty.CStr()[0], 0);
    // In the order made: 21 bytes for "abcd", 18 for the empty text, then 52 and 40 for the wide
    // ones. Moving a CStr call above changes this list.
    EXPECT_EQ(g_Log.allocated, (std::vector<u32>{4 + 17, 18, 4 * 4 + 36, 40}));

    EXPECT_TRUE(SharedString() == empty) << "an empty and a missing text are equal";
    EXPECT_TRUE(narrow == Text("abcd"));
    EXPECT_FALSE(narrow == Text("abce"));
    // Assigning null releases the buffer whatever the count says.
    narrow.Assign(nullptr, 3);
    EXPECT_EQ(narrow.Data(), nullptr);
  }
  EXPECT_EQ(g_Log.freed.size(), g_Log.allocated.size());
}

TEST_F(StringsTest, TwoThreadsCopyingAndReleasingOneTextFreeItOnce) {
  g_Log.freed.clear();
  {
    SharedString shared = Text("shared between threads");
    // The threads only copy the text and drop their copies, so what they contend for is its share
    // count. A lost increment would free the buffer early and a lost decrement would keep it
    // alive.
    auto work = [&shared] {
      for (int i = 0; i < 2000; ++i) {
        SharedString copy(shared);
        SharedString again;
        again = copy;
      }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    EXPECT_EQ(shared.ShareCount(), 1u);
    // The original still holds its share, so nothing may be freed before the scope ends.
    EXPECT_TRUE(g_Log.freed.empty());
  }
  EXPECT_EQ(g_Log.freed.size(), 1u);
}

TEST_F(StringsTest, TheArrayOfTextsGrowsByHalvesAndKeepsItsOwnElement) {
  StringPairArray array;
  SharedString first = Text("first");
  std::vector<u32> capacities;
  for (int i = 0; i < 5; ++i) {
    // From the second round on, the argument is an element of the array itself, which has to
    // survive the move of the elements when the array grows.
    ASSERT_TRUE(array.Append(i == 0 ? first : array[0]));
    capacities.push_back(array.Capacity());
  }
  // Growth is by half but at least one: 1 to 2, 2 to 3, 3 to 4, then 4 + 2 = 6.
  EXPECT_EQ(capacities, (std::vector<u32>{1, 2, 3, 4, 6}));
  for (u32 i = 0; i < array.Count(); ++i) EXPECT_STREQ(array[i].Data(), "first");
  // The five elements and the local text share a single buffer.
  EXPECT_EQ(first.ShareCount(), 6u);
  array.Clear();
  EXPECT_EQ(first.ShareCount(), 1u);
  ASSERT_TRUE(array.Reserve(10, true));
  EXPECT_EQ(array.Capacity(), 10u);
}

// A source of bytes handed out through a buffer of four.
class FourByteReader : public ByteReader {
 public:
  explicit FourByteReader(std::vector<u8> source) : m_Source(std::move(source)) {}
  u32 refills = 0;

 protected:
  // Refill must set both the read position and the count available. At the end of the source it
  // takes 0 bytes, and that zero is how the reader learns there is no more.
  void Refill() override {
    ++refills;
    // m_Offset advances only by what was taken, so it cannot pass the size and the subtraction
    // cannot wrap.
    const u32 take = std::min<u32>(4, static_cast<u32>(m_Source.size()) - m_Offset);
    std::memcpy(m_Buffer, m_Source.data() + m_Offset, take);
    m_Offset += take;
    m_Current = m_Buffer;
    m_Available = take;
  }

 private:
  std::vector<u8> m_Source;
  u32 m_Offset = 0;
  // A member, because m_Current keeps pointing into it between reads.
  u8 m_Buffer[4] = {};
};

TEST(ByteReaderTest, ReadsThroughTheBufferAndRefillsWhenItRunsDry) {
  FourByteReader reader({1, 2, 3, 4, 5});
  u32 word = 0;
  EXPECT_EQ(reader.Read32(word), 4u);
  // The first byte read is the lowest: 1, 2, 3, 4 make 0x04030201.
  EXPECT_EQ(word, 0x04030201u);
  EXPECT_EQ(reader.refills, 2u) << "taking the last available byte refills at once";
  EXPECT_EQ(reader.Available(), 1u);
  u8 byte = 0;
  EXPECT_EQ(reader.Read8(byte), 1u);
  EXPECT_EQ(byte, 5);
  EXPECT_EQ(reader.refills, 3u);
  EXPECT_EQ(reader.Read8(byte), 0u) << "the source has ended";

  FourByteReader skipper({1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Six bytes cross the border of the four-byte buffer, so the skip has to refill on its way and
  // leaves 7 and 8 as the next two.
  EXPECT_EQ(skipper.Skip(6), 6u);
  u16 half = 0;
  EXPECT_EQ(skipper.Read16(half), 2u);
  EXPECT_EQ(half, 0x0807);
  u8 rest[4];
  // Only the 9 is left: a read past the end reports what it got.
  EXPECT_EQ(skipper.Read(rest, 4), 1u);
}

// Black heights equal on every path, no red node with a red child, parents consistent.
int CheckSubtree(const OrderedTree::Link* link, const OrderedTree::Link* parent) {
  // A missing child counts as one black level, so the heights of leaves and of half-filled nodes
  // can be compared.
  if (!link) return 1;
  EXPECT_EQ(link->parent, parent);
  if (link->colour == OrderedTree::kRed) {
    EXPECT_TRUE(!link->left || link->left->colour == OrderedTree::kBlack);
    EXPECT_TRUE(!link->right || link->right->colour == OrderedTree::kBlack);
  }
  const int left = CheckSubtree(link->left, link);
  EXPECT_EQ(left, CheckSubtree(link->right, link));
  // The height includes the link itself only when it is black; red links add nothing.
  return left + (link->colour == OrderedTree::kBlack ? 1 : 0);
}

std::vector<Keel::uptr> Keys(const OrderedTree& tree) {
  std::vector<Keel::uptr> keys;
  // The cast to Node below is valid only because the loop stops at End, which is the header link
  // and carries no key.
  for (OrderedTree::Link* l = tree.Begin(); l != tree.End(); l = OrderedTree::Next(l))
    keys.push_back(static_cast<OrderedTree::Node*>(l)->key);
  return keys;
}

TEST_F(StringsTest, TheOrderedTreeStaysBalancedThroughInsertsAndErases) {
  OrderedTree tree;
  EXPECT_EQ(tree.Begin(), tree.End());
  std::vector<Keel::uptr> keys(200);
  for (u32 i = 0; i < keys.size(); ++i) keys[i] = 0x1000 + 8 * i;
  // A fixed seed repeats the same order on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  std::shuffle(keys.begin(), keys.end(), random);
  for (Keel::uptr k : keys) ASSERT_NE(tree.Insert(k, reinterpret_cast<void*>(k)), nullptr);
  // Preset to true, so the check below proves that Insert writes false for a duplicate. The old
  // node comes back with its value untouched by the null.
  bool inserted = true;
  EXPECT_EQ(tree.Insert(keys[0], nullptr, &inserted)->value, reinterpret_cast<void*>(keys[0]));
  EXPECT_FALSE(inserted);
  // The root's parent is the header, which is also End, so the header is passed as the expected
  // parent.
  CheckSubtree(tree.Root(), tree.End());
  std::vector<Keel::uptr> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Keys(tree), sorted);
  // Stepping back from the header leads to the greatest key.
  EXPECT_EQ(static_cast<OrderedTree::Node*>(OrderedTree::Previous(const_cast<OrderedTree::Link*>(tree.End())))->key,
            sorted.back());

  // The keys are shuffled, so erasing every second one removes nodes from scattered places and
  // leaves 100.
  for (u32 i = 0; i < keys.size(); i += 2) ASSERT_TRUE(tree.Erase(keys[i]));
  EXPECT_FALSE(tree.Erase(keys[0]));
  CheckSubtree(tree.Root(), tree.End());
  EXPECT_EQ(tree.Count(), 100u);
  EXPECT_EQ(Keys(tree).size(), 100u);
  for (u32 i = 1; i < keys.size(); i += 2) ASSERT_TRUE(tree.Erase(keys[i]));
  EXPECT_EQ(tree.Root(), nullptr);
  EXPECT_EQ(tree.Begin(), tree.End()) << "an emptied tree's links point at the header again";

  // Inserting again, larger key first, shows that the emptied tree can still be linked and
  // ordered.
  ASSERT_NE(tree.Insert(5, nullptr), nullptr);
  ASSERT_NE(tree.Insert(3, nullptr), nullptr);
  EXPECT_EQ(Keys(tree), (std::vector<Keel::uptr>{3, 5}));
}

}  // namespace
}  // namespace Wisp
