#include <gtest/gtest.h>

#include <vector>

#include "tovar/containers/array.h"
#include "tovar/containers/sachashmap.h"
#include "tovar/memory/tests/recordingmemory.h"
#include "tovar/navmesh.h"
#include "tovar/types/navtypes.h"

namespace {

using Tovar::Array;
using tovartest::RecordingMemory;

template <class T>
void Fill(Array<T>& a, std::vector<T> values) {
  for (const T& v : values) ASSERT_TRUE(a.PushBack(v));
}

template <class T>
std::vector<T> Elements(const Array<T>& a, u32 count) {
  return std::vector<T>(a.Data(), a.Data() + count);
}

TEST(TovarArray, PushBackGrowsByHalfOrToTheNeededCount) {
  RecordingMemory memory;
  Array<u32> a;
  std::vector<u32> capacities;
  for (u32 i = 0; i < 13; ++i) {
    ASSERT_TRUE(a.PushBack(i));
    if (capacities.empty() || capacities.back() != a.Capacity()) capacities.push_back(a.Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<u32>{1, 2, 3, 4, 6, 9, 13}));
  EXPECT_EQ(Elements(a, 13), (std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  ASSERT_EQ(memory.allocations.size(), 7u);
  EXPECT_EQ(memory.allocations.back().size, 13u * 4);
  EXPECT_EQ(memory.frees.size(), 6u);  // each old block goes once its elements moved
}

TEST(TovarArray, ReserveOpensAGapAtTheIndex) {
  RecordingMemory memory;
  Array<u32> a;
  ASSERT_TRUE(a.Reserve(8, 0, true));
  Fill<u32>(a, {10, 11, 12});
  const u32* storage = a.Data();
  memory.allocations.clear();
  // Room for 5 with a gap of 2 at index 1: elements 1 and 2 move to 3 and 4, in place.
  ASSERT_TRUE(a.Reserve(5, 1, false));
  EXPECT_TRUE(memory.allocations.empty());
  EXPECT_EQ(a.Data(), storage);
  EXPECT_EQ(a.Count(), 3u);
  EXPECT_EQ(a[0], 10u);
  EXPECT_EQ(a[3], 11u);
  EXPECT_EQ(a[4], 12u);

  // A gap that needs new storage: the elements before it are copied, the rest moved past it.
  Array<u64> b;
  Fill<u64>(b, {1, 2});
  ASSERT_TRUE(b.Reserve(4, 1, false));
  EXPECT_EQ(b.Capacity(), 4u);
  EXPECT_EQ(b[0], 1u);
  EXPECT_EQ(b[3], 2u);
  // Impossible requests change nothing.
  EXPECT_FALSE(b.Reserve(1, 0, false));
  EXPECT_FALSE(b.Reserve(5, 3, false));
  EXPECT_EQ(b.Capacity(), 4u);
}

TEST(TovarArray, ResizeAndAssign) {
  RecordingMemory memory;
  Array<u32> a;
  ASSERT_TRUE(a.Resize(0));  // nothing to free
  EXPECT_TRUE(memory.allocations.empty());
  EXPECT_TRUE(memory.frees.empty());
  // Growth is exact and zero-fills; shrinking touches nothing; 0 frees.
  Fill<u32>(a, {7});
  ASSERT_TRUE(a.Resize(5));
  EXPECT_EQ(a.Capacity(), 5u);
  EXPECT_EQ(Elements(a, 5), (std::vector<u32>{7, 0, 0, 0, 0}));
  ASSERT_TRUE(a.Resize(2));
  EXPECT_EQ(a.Capacity(), 5u);
  ASSERT_TRUE(a.Resize(0));
  EXPECT_EQ(a.Capacity(), 0u);
  EXPECT_EQ(a.Data(), nullptr);

  // Assign takes the source's capacity, not its count, when the elements do not fit.
  Array<u32> source;
  ASSERT_TRUE(source.Reserve(100, 0, true));
  Fill<u32>(source, {4, 5});
  Array<u32> copy;
  Array<u32> small;
  Fill<u32>(small, {9});
  memory.allocations.clear();
  ASSERT_TRUE(copy.Assign(source));
  ASSERT_EQ(memory.allocations.size(), 1u);
  EXPECT_EQ(memory.allocations[0].size, 100u * 4);
  EXPECT_EQ(copy.Capacity(), 100u);
  EXPECT_EQ(Elements(copy, copy.Count()), (std::vector<u32>{4, 5}));
  // Into storage that holds them: no allocation.
  ASSERT_TRUE(copy.Assign(small));
  EXPECT_EQ(memory.allocations.size(), 1u);
  EXPECT_EQ(Elements(copy, copy.Count()), (std::vector<u32>{9}));
}

// The rules of particular instances: segment records always grow exactly, link pointers
// always by half, and Resize leaves the new elements of 16- and 64-bit integers as the
// storage held them, where the other instances zero them.
TEST(TovarArray, InstancesGrowAndFillByTheirElementTypesRules) {
  const auto capacities = [](auto& array, auto value) {
    std::vector<u32> seen;
    for (u32 i = 0; i < 7; ++i) {
      EXPECT_TRUE(array.PushBack(value));
      if (seen.empty() || seen.back() != array.Capacity()) seen.push_back(array.Capacity());
    }
    return seen;
  };
  Array<Tovar::NavMesh::BorderSegment> segments;
  EXPECT_EQ(capacities(segments, Tovar::NavMesh::BorderSegment{}), (std::vector<u32>{1, 2, 3, 4, 5, 6, 7}));
  ASSERT_TRUE(segments.Reserve(8, 7, false));
  EXPECT_EQ(segments.Capacity(), 8u);

  Array<Tovar::NavLink*> links;
  ASSERT_TRUE(links.Reserve(4, 0, true));
  EXPECT_EQ(links.Capacity(), 4u);
  ASSERT_TRUE(links.Resize(5));  // exact asked: by half all the same
  EXPECT_EQ(links.Capacity(), 6u);
  EXPECT_EQ(links[4], nullptr);
  Array<const Tovar::NavLink*> answered;
  ASSERT_TRUE(answered.Reserve(2, 0, true));
  ASSERT_TRUE(answered.Reserve(3, 0, true));
  EXPECT_EQ(answered.Capacity(), 3u);
  ASSERT_TRUE(answered.Reserve(4, 0, true));
  EXPECT_EQ(answered.Capacity(), 4u);

  // Shrunk, then grown again within the storage: the bytewise instances keep the old values.
  Array<u16> indices;
  Array<u64> ids;
  Array<u32> words;
  Fill<u16>(indices, {1, 2, 3});
  Fill<u64>(ids, {1, 2, 3});
  Fill<u32>(words, {1, 2, 3});
  ASSERT_TRUE(indices.Resize(1));
  ASSERT_TRUE(ids.Resize(1));
  ASSERT_TRUE(words.Resize(1));
  ASSERT_TRUE(indices.Resize(3));
  ASSERT_TRUE(ids.Resize(3));
  ASSERT_TRUE(words.Resize(3));
  EXPECT_EQ(Elements(indices, 3), (std::vector<u16>{1, 2, 3}));
  EXPECT_EQ(Elements(ids, 3), (std::vector<u64>{1, 2, 3}));
  EXPECT_EQ(Elements(words, 3), (std::vector<u32>{1, 0, 0}));
}

TEST(TovarArray, SearchesRemovalAndAppend) {
  Array<u32> a;
  Fill<u32>(a, {3, 1, 3, 2, 3});
  u32 at = 0;
  EXPECT_TRUE(a.Find(3, &at));
  EXPECT_EQ(at, 0u);
  EXPECT_FALSE(a.Find(9, &at));
  EXPECT_EQ(at, 5u);  // the end
  EXPECT_FALSE(a.PushUnique(2));
  EXPECT_TRUE(a.PushUnique(4));
  EXPECT_EQ(a.RemoveAll(3), 3u);
  EXPECT_EQ(Elements(a, a.Count()), (std::vector<u32>{1, 2, 4}));
  Array<u32> b;
  Fill<u32>(b, {8, 9});
  ASSERT_TRUE(a.Append(b));
  ASSERT_TRUE(a.Append(a));  // itself: nothing
  EXPECT_EQ(Elements(a, a.Count()), (std::vector<u32>{1, 2, 4, 8, 9}));
  // Pushing an element of the array itself while it grows.
  Array<u64> c;
  Fill<u64>(c, {0x1122334455667788ull});
  ASSERT_TRUE(c.PushBack(c[0]));
  EXPECT_EQ(c[1], 0x1122334455667788ull);
}

TEST(TovarArray, StorageFollowsTheCategoryAndTheElementAlignment) {
  RecordingMemory memory;
  struct Case {
    u32 category;
    u32 allocatedUnder;
  };
  for (const Case& c : {Case{0, 0x0F000008}, Case{0x0F000013, 0x0F000008}, Case{0x0F000012, 0x0F000012},
                        Case{0x0F00000B, 0x0F00000B}}) {
    Array<u32> a(c.category);
    ASSERT_TRUE(a.PushBack(1));
    EXPECT_EQ(memory.allocations.back().category, c.allocatedUnder) << std::hex << c.category;
    EXPECT_EQ(a.GetCategory(), c.category);  // the member keeps what the owner set
  }
  EXPECT_EQ(Array<u32>().GetCategory(), 0x0F000008u);
  Array<u16> s;
  Array<u64> l;
  Array<Tovar::Vector4> v;
  Array<u32*> p;
  s.PushBack(1);
  EXPECT_EQ(memory.allocations.back().alignment, 2u);
  l.PushBack(1);
  EXPECT_EQ(memory.allocations.back().alignment, 8u);
  v.PushBack({});
  EXPECT_EQ(memory.allocations.back().alignment, 16u);
  p.PushBack(nullptr);
  EXPECT_EQ(memory.allocations.back().alignment, alignof(void*));
}

TEST(TovarArray, GrowthWithoutMemoryLeavesTheArrayAsItWas) {
  RecordingMemory memory;
  Array<u32> a;
  Fill<u32>(a, {1, 2});
  Array<u32> big;
  ASSERT_TRUE(big.Reserve(10, 0, true));
  Fill<u32>(big, {5, 6, 7});
  memory.refuseAll = true;
  const u32* storage = a.Data();
  EXPECT_FALSE(a.PushBack(3));
  EXPECT_FALSE(a.Reserve(4, 0, false));
  EXPECT_FALSE(a.Resize(6));
  EXPECT_FALSE(a.Append(big));
  EXPECT_FALSE(a.Assign(big));
  EXPECT_FALSE(a.PushUnique(9));
  EXPECT_EQ(a.Data(), storage);
  EXPECT_EQ(a.Capacity(), 2u);
  EXPECT_EQ(Elements(a, a.Count()), (std::vector<u32>{1, 2}));
  memory.refuseAll = false;
}

TEST(TovarArray, CollectByKeyTakesTheObjectsOfTheKeyInOrder) {
  struct Keyed {
    s32 actor;
    s32 GetActorId() const { return actor; }
  };
  Keyed a{7}, b{3}, c{7};
  Array<Keyed*> source;
  Fill<Keyed*>(source, {&a, nullptr, &b, &c});
  Array<Keyed*> out;
  ASSERT_TRUE(Tovar::CollectByKey(7, source, out));
  EXPECT_EQ(Elements(out, out.Count()), (std::vector<Keyed*>{&a, &c}));
}

using Map = Keel::SacHashMap<u32, u32>;

TEST(SacHashMap, ChainsTakeTheNewestFirstAndNeverRehash) {
  RecordingMemory memory;
  Map map;  // 37 buckets
  EXPECT_EQ(map.Find(5), nullptr);
  EXPECT_FALSE(map.Remove(5));
  EXPECT_TRUE(memory.allocations.empty());  // no bucket array before the first insertion

  ASSERT_NE(map.FindOrInsert(5, 50), nullptr);
  ASSERT_EQ(memory.allocations.size(), 2u);
  EXPECT_EQ(memory.allocations[0].tag, "Keel::SacHashMap");
  EXPECT_EQ(memory.allocations[0].size, 37u * sizeof(void*));
  EXPECT_EQ(memory.allocations[0].category, 0x0F000008u);
  ASSERT_NE(map.FindOrInsert(42, 420), nullptr);  // 42 % 37 == 5
  Map::Iterator it = map.Begin();
  ASSERT_TRUE(it);
  EXPECT_EQ(it.Key(), 42u);
  it = map.Next(it);
  EXPECT_EQ(it.Key(), 5u);
  EXPECT_FALSE(map.Next(it));

  // A present key gets the new value and keeps the count.
  u32* value = map.FindOrInsert(5, 51);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 51u);
  EXPECT_EQ(map.Count(), 2u);
  EXPECT_EQ(*map.Find(42), 420u);

  for (u32 k = 100; k < 300; ++k) map.FindOrInsert(k, k);
  EXPECT_EQ(map.GetBucketCount(), 37u);
  EXPECT_EQ(map.Count(), 202u);
  EXPECT_TRUE(map.Remove(42));
  EXPECT_EQ(map.Find(42), nullptr);
  EXPECT_EQ(*map.Find(5), 51u);
  map.Clear();
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_FALSE(map.Begin());
  EXPECT_NE(map.FindOrInsert(1, 1), nullptr);
}

TEST(SacHashMap, IterationVisitsTheBucketsInOrder) {
  Map map;
  // Buckets 30 and 3, the chain of bucket 3 holding two keys.
  map.FindOrInsert(30, 0);
  map.FindOrInsert(3, 0);
  map.FindOrInsert(40, 0);
  std::vector<u32> keys;
  for (Map::Iterator it = map.Begin(); it; it = map.Next(it)) keys.push_back(it.Key());
  EXPECT_EQ(keys, (std::vector<u32>{40, 3, 30}));

  // 64-bit keys are reduced whole: 2^32 % 37 == 7.
  Keel::SacHashMap<u64, u32> wide(37);
  wide.FindOrInsert(1ull << 32, 1);
  wide.FindOrInsert(7, 2);
  std::vector<u64> wideKeys;
  for (auto it = wide.Begin(); it; it = wide.Next(it)) wideKeys.push_back(it.Key());
  EXPECT_EQ(wideKeys, (std::vector<u64>{7, 1ull << 32}));
}

TEST(SacHashMap, NodesFollowTheCategoryAndMissingMemoryChangesNothing) {
  RecordingMemory memory;
  Map bad(67, 0x0F000013);
  ASSERT_NE(bad.FindOrInsert(1, 1), nullptr);
  EXPECT_EQ(memory.allocations.back().category, 0x0F000008u);
  Map links(1009, 0x0F00000E);
  ASSERT_NE(links.FindOrInsert(1, 1), nullptr);
  EXPECT_EQ(memory.allocations.back().category, 0x0F00000Eu);

  Map map;
  memory.refuseAll = true;
  EXPECT_EQ(map.FindOrInsert(1, 1), nullptr);  // no bucket array
  memory.refuseAll = false;
  ASSERT_NE(map.FindOrInsert(1, 1), nullptr);
  memory.refuseAll = true;
  EXPECT_EQ(map.FindOrInsert(38, 2), nullptr);  // no node
  memory.refuseAll = false;
  EXPECT_EQ(map.Count(), 1u);
  EXPECT_EQ(map.Find(38), nullptr);
  EXPECT_EQ(*map.Find(1), 1u);
  // Destruction frees every node and the bucket array.
  const size_t freed = memory.frees.size();
  map.Destroy();
  EXPECT_EQ(memory.frees.size(), freed + 2);
}

}  // namespace
