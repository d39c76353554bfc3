/*
 * Checks the runtime's containers and wide-string assignments against exact capacities, bucket
 * numbers and reference counts, so a change in growth or sharing shows up even while the stored
 * values stay right. A small helper builds strings with buffers of their own, which lets a test
 * tell a shared buffer from a merely equal text. The map test uses objects that report their
 * destruction through a counter owned by the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "wisp/runtime/collections.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

using WispCollections = Testing::ToolHooks;

SharedString Name(const char* text) {
  SharedString s;
  s.Assign(text, static_cast<u32>(std::char_traits<char>::length(text)));
  return s;
}

TEST_F(WispCollections, ArrayPushesItsOwnElementWhenFull) {
  PlayerArray<SharedString> names;
  ASSERT_TRUE(names.Push(Name("first")));
  ASSERT_TRUE(names.Push(Name("second")));
  ASSERT_EQ(names.Count(), names.Capacity());
  // The argument refers to an element in the full array's own block, so the string must survive
  // the replacement of that block. Capacity 2 grows by half to 3.
  ASSERT_TRUE(names.Push(names[0]));
  EXPECT_EQ(names.Capacity(), 3u);
  EXPECT_TRUE(names[2] == Name("first"));
  EXPECT_TRUE(names[2].SharesBufferWith(names[0]));  // copied with a reference, not bytes
  ASSERT_TRUE(names.Push(names[1]));                 // grows to 1.5 times: 4
  EXPECT_EQ(names.Capacity(), 4u);
  names.Erase(0);
  EXPECT_TRUE(names[0] == Name("second") && names[1] == Name("first") && names[2] == Name("second"));
  // The last element fills the hole: {second, first, second} becomes {second, first}, where an
  // ordered erase would leave "first" at 0.
  names.EraseUnordered(0);
  EXPECT_TRUE(names[0] == Name("second") && names.Count() == 2);
}

TEST_F(WispCollections, ReserveOpensAGapInOrder) {
  PlayerArray<u32> values;
  for (u32 i = 0; i < 4; ++i) values.Push(i);
  ASSERT_TRUE(values.Reserve(7, 2, true));  // grows and opens three slots at 2
  EXPECT_EQ(values.Capacity(), 7u);
  for (u32 i = 2; i < 5; ++i) values[i] = 100 + i;
  values.SetCount(7);
  const u32 want[] = {0, 1, 102, 103, 104, 2, 3};
  for (u32 i = 0; i < 7; ++i) EXPECT_EQ(values[i], want[i]);
  values.Resize(4, 0);
  // From {0, 1, 102, 103} the tail moves up by one to free slot 1.
  ASSERT_TRUE(values.Reserve(5, 1, false));  // in place
  values[1] = 9;
  values.SetCount(5);
  const u32 after[] = {0, 9, 1, 102, 103};
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(values[i], after[i]);
  ASSERT_TRUE(values.Resize(9, 7));
  EXPECT_EQ(values.Capacity(), 9u);
  EXPECT_EQ(values[8], 7u);

  PlayerArray<u32> copy;
  ASSERT_TRUE(copy.Assign(values));
  EXPECT_EQ(copy.Count(), 9u);
  EXPECT_EQ(copy[1], 9u);
}

TEST_F(WispCollections, KeyedTableReplacesARepeatedName) {
  KeyedHashTable<int> table;
  EXPECT_EQ(table.Find(Name("a")), nullptr);
  // The hash takes h * 33 + byte from 0: 97, then 3299, and 3299 % 37 is bucket 6.
  EXPECT_EQ(KeyedHashTableBase::BucketOf(Name("ab")), (97u * 33 + 98) % 37);
  // As a signed char the byte is -1, which wraps to 0xFFFFFFFF and bucket 6; read unsigned, 255
  // would give bucket 33.
  EXPECT_EQ(KeyedHashTableBase::BucketOf(Name("\xff")), 0xFFFFFFFFu % 37);  // bytes sign-extended
  ASSERT_TRUE(table.InsertOrAssign(Name("texture"), 1));
  ASSERT_TRUE(table.InsertOrAssign(Name("sound"), 2));
  SharedString again = Name("texture");
  ASSERT_TRUE(table.InsertOrAssign(again, 3));
  EXPECT_EQ(table.Count(), 2u);
  EXPECT_EQ(*table.Find(Name("texture")), 3);
  EXPECT_EQ(again.ShareCount(), 2u);  // the entry now holds the new key's buffer
  ASSERT_TRUE(table.InsertOrAssign(SharedString(), 4));  // an absent name equals an empty one
  EXPECT_EQ(*table.Find(Name("")), 4);
  EXPECT_TRUE(table.Erase(Name("sound")));
  EXPECT_FALSE(table.Erase(Name("sound")));
  EXPECT_EQ(table.Count(), 2u);
}

struct Item : CountedObject {
  explicit Item(int* gone) : gone(gone) {}
  ~Item() override { ++*gone; }
  int* gone;
};

TEST_F(WispCollections, CountedMapHoldsReferences) {
  int gone = 0;
  int keys[3];
  CountedMap<Item> map;
  {
    IntrusivePtr<Item> a(NewCounted<Item>(&gone)), b(NewCounted<Item>(&gone));
    ASSERT_NE(map.InsertUnique(&keys[0], a), nullptr);
    map.InsertUnique(&keys[0], b);  // an existing key keeps its value
    map.InsertUnique(&keys[1], b);
    EXPECT_EQ(map.Find(&keys[0]), a.Get());
    // One count is the local holder's and one the map's; a third on b would mean that the refused
    // insert had kept a reference.
    EXPECT_EQ(a->RefCount(), 2);
    EXPECT_EQ(b->RefCount(), 2);
  }
  EXPECT_EQ(gone, 0);
  EXPECT_TRUE(map.Erase(&keys[0]));
  EXPECT_EQ(gone, 1);
  EXPECT_TRUE(map.Erase(&keys[1]));  // the last key: an empty tree
  EXPECT_EQ(gone, 2);
  EXPECT_EQ(map.Count(), 0u);
  IntrusivePtr<Item> c(NewCounted<Item>(&gone));
  ASSERT_NE(map.InsertUnique(&keys[2], c), nullptr);
  EXPECT_EQ(map.Find(&keys[2]), c.Get());
  map.Clear();
  EXPECT_EQ(c->RefCount(), 1);
}

TEST_F(WispCollections, WideAssignments) {
  SharedWideString s;
  ASSERT_TRUE(AssignWide(s, u"abc", 2));
  EXPECT_EQ(std::u16string(s.Data()), u"ab");
  ASSERT_TRUE(AssignWide(s, u"\u0628\u0627"));
  EXPECT_EQ(s.Length(), 2u);
  // Each byte widens to one unit, 0xE9 to U+00E9, with no UTF-8 decoding.
  ASSERT_TRUE(AssignWidened(s, "x\xe9y", 3));
  EXPECT_EQ(std::u16string(s.Data()), u"x\u00e9y");
  std::string longer(300, 'q');
  ASSERT_TRUE(AssignWidened(s, longer.c_str(), 300));
  EXPECT_EQ(s.Length(), 300u);
  // Null drops the 300 units held before and leaves a null data pointer, not an empty text.
  ASSERT_TRUE(AssignWide(s, static_cast<const char16_t*>(nullptr)));
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_EQ(s.Data(), nullptr);
}

}  // namespace
}  // namespace Wisp
