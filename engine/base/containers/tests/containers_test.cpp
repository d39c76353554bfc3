/*
 * Checks the untyped containers, the bit array, the checksums and the resource references, mostly
 * by comparing capacities and contents after each step. DynArray and KeyedArray are set up by Init
 * and given back by Free in the tests, and a DynArray is zeroed before its first use. The
 * PointerArray and ArrayGrow tests pin one growth rule from two sides: through the class, and
 * through the bare helper working on the caller's own variables.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/containers/arraygrow.h"
#include "engine/base/containers/bitarray.h"
#include "engine/base/containers/crc.h"
#include "engine/base/containers/dynarray.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/memory/tests/refusingallocator.h"
#include "engine/base/containers/resourcerefarray.h"

namespace {

// Appends 0 to n - 1 as 8-byte values and returns the starting capacity followed by each new one,
// so a run of growths reads as one list. The array must be empty and set up for 8-byte elements,
// since append i is expected to return index i.
std::vector<u32> CapacitiesWhileAppending(DynArray& a, u32 n) {
  std::vector<u32> caps{a.Capacity()};
  for (u32 i = 0; i < n; ++i) {
    u64 v = i;
    EXPECT_EQ(a.Append(&v), static_cast<s32>(i));
    if (caps.back() != a.Capacity()) caps.push_back(a.Capacity());
  }
  return caps;
}

TEST(DynArray, GrowsByItsStep) {
  DynArray a;
  a.Zero();
  ASSERT_TRUE(a.Init(8, 0, true));
  // With 0 asked and growth allowed the step falls back to 10, so the eleventh append takes the
  // capacity from 10 to 20.
  EXPECT_EQ(a.GrowStep(), 10u);
  EXPECT_EQ(CapacitiesWhileAppending(a, 11), (std::vector<u32>{0, 10, 20}));
  for (u32 i = 0; i < 11; ++i) EXPECT_EQ(*static_cast<u64*>(a.At(i)), i);
  a.Free();

  // The 4 serves as both first capacity and step: nine entries pass through 4, 8 and 12.
  ASSERT_TRUE(a.Init(8, 4, true));
  EXPECT_EQ(a.Capacity(), 4u);
  EXPECT_EQ(CapacitiesWhileAppending(a, 9), (std::vector<u32>{4, 8, 12}));
  a.Free();
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(a.Count(), 0u);
}

TEST(DynArray, WithoutGrowthStepAppendFailsInsteadOfWriting) {
  DynArray a;
  a.Zero();
  ASSERT_TRUE(a.Init(8, 0, false));
  u64 v = 1;
  EXPECT_EQ(a.Append(&v), -1);
  EXPECT_EQ(a.Count(), 0u);
  DynArray z;
  z.Zero();
  // Zeroed but without Init, the array must refuse too, so the null element should not be read.
  EXPECT_EQ(z.Append(nullptr), -1);
}

TEST(DynArray, InsertRemoveFindAndCopy) {
  DynArray a;
  a.Zero();
  a.Init(4, 2, true);
  const u32 v[] = {10, 20, 30, 40};
  a.Append(&v[0]);
  a.Append(&v[2]);
  EXPECT_EQ(a.Insert(1, &v[1]), 1);  // grows, moves 30 up
  EXPECT_EQ(a.Insert(3, &v[3]), 3);  // index = count appends
  // Index 9 is beyond the count of 4 and would leave a gap, so nothing goes in.
  EXPECT_EQ(a.Insert(9, &v[3]), -1);
  ASSERT_EQ(a.Count(), 4u);
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(*static_cast<u32*>(a.At(i)), v[i]);
  EXPECT_EQ(a.Find(&v[2]), 2u);
  const u32 absent = 99;
  // Find gives an unsigned index, so a miss is all bits set, unlike the -1 of Insert and Append.
  EXPECT_EQ(a.Find(&absent), 0xFFFFFFFFu);

  DynArray b;
  b.Zero();
  ASSERT_TRUE(b.CopyFrom(a));
  EXPECT_EQ(b.Count(), 4u);
  EXPECT_EQ(b.Capacity(), a.Capacity());
  EXPECT_NE(b.Data(), a.Data());
  EXPECT_EQ(std::memcmp(b.Data(), a.Data(), 16), 0);

  a.RemoveSwap(3);  // the last: only the count drops
  EXPECT_EQ(a.Count(), 3u);
  EXPECT_EQ(*static_cast<u32*>(a.At(2)), 30u);
  a.RemoveSwap(0);  // 30 moves into slot 0
  EXPECT_EQ(*static_cast<u32*>(a.At(0)), 30u);
  EXPECT_EQ(a.Count(), 2u);

  // b still holds 10, 20, 30, 40, as the removals above touched only a; dropping 20 shifts 30 and
  // 40 down.
  b.RemoveOrdered(1);
  EXPECT_EQ(*static_cast<u32*>(b.At(1)), 30u);
  EXPECT_EQ(*static_cast<u32*>(b.At(2)), 40u);
  // PopBack returns the count that remains: 3 becomes 2, and an empty array stays at 0 instead of
  // wrapping.
  EXPECT_EQ(b.PopBack(), 2u);
  b.Clear();
  EXPECT_EQ(b.PopBack(), 0u);
  a.Free();
  b.Free();
}

struct Payload {
  u32 value;
};

// Returns the keys in stored order, which is what the sorting tests compare.
std::vector<u32> Keys(const KeyedArray& k) {
  std::vector<u32> out;
  for (u32 i = 0; i < k.Count(); ++i) out.push_back(k.KeyAt(i));
  return out;
}

TEST(KeyedArray, UnsignedOrderOverwriteAndRemove) {
  KeyedArray k;
  k.Init(sizeof(Payload), 0, true);
  Payload p{1};
  // The top bit is set on purpose: compared as signed this key would come first, while the
  // unsigned order puts it last.
  ASSERT_NE(k.Insert(0x80000000u, &p), nullptr);
  p.value = 2;
  k.Insert(5, &p);
  p.value = 3;
  k.Insert(7, &p);
  EXPECT_EQ(Keys(k), (std::vector<u32>{5, 7, 0x80000000u}));

  p.value = 42;
  // Key 7 is already present, so its payload is replaced and the count stays at 3.
  k.Insert(7, &p);
  EXPECT_EQ(k.Count(), 3u);
  // Starts at a value that neither lookup should yield, so the 1 of the hit shows that Get wrote
  // it.
  s32 index = -2;
  auto* got = static_cast<Payload*>(k.Get(7, &index));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->value, 42u);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(k.Get(6, &index), nullptr);
  EXPECT_EQ(index, -1);

  k.Remove(5);
  k.Remove(6);
  EXPECT_EQ(Keys(k), (std::vector<u32>{7, 0x80000000u}));
  k.Free();
}

TEST(KeyedArray, DeferredKeysAreSortedWhenLeavingDeferredMode) {
  KeyedArray k;
  k.Init(sizeof(Payload), 0, true);
  // While sorting is deferred the keys stay in insertion order; leaving the mode sorts them.
  // Payloads must travel with their keys, which the last loop checks through value = key * 10.
  k.SetDeferredSort(true);
  for (u32 key : {3u, 1u, 2u}) {
    Payload p{key * 10};
    k.Insert(key, &p);
  }
  EXPECT_EQ(Keys(k), (std::vector<u32>{3, 1, 2}));
  k.SetDeferredSort(false);
  EXPECT_EQ(Keys(k), (std::vector<u32>{1, 2, 3}));
  for (u32 key : {1u, 2u, 3u}) EXPECT_EQ(static_cast<Payload*>(k.Get(key, nullptr))->value, key * 10);
  k.Free();
}

TEST(KeyedArray, FloatKeysCompareAsFloats) {
  KeyedArray k;
  // The element size is 0: these tests need only keys, so the payload pointers are null.
  k.Init(0, 0, true);
  k.SetFloatKeys(true);
  const f32 values[] = {2.5f, -1.0f, 0.5f};
  for (f32 f : values) {
    u32 bits;
    // Keys are 32-bit words, so a float goes in as its bit pattern. Compared as unsigned, -1.0
    // (0xBF800000) would land after 2.5 (0x40200000), so the expected order needs the float mode.
    std::memcpy(&bits, &f, 4);
    k.Insert(bits, nullptr);
  }
  std::vector<f32> order;
  for (u32 i = 0; i < k.Count(); ++i) {
    f32 f;
    u32 bits = k.KeyAt(i);
    std::memcpy(&f, &bits, 4);
    order.push_back(f);
  }
  EXPECT_EQ(order, (std::vector<f32>{-1.0f, 0.5f, 2.5f}));
  k.Free();
}

TEST(KeyedArray, FloatKeysSortNansBelowEveryNumberInAFixedOrder) {
  // NaN keys (all bits set among them) and signed zeros: the order is total, so sorting
  // and binary search agree whatever order the keys come in.
  const u32 keys[] = {0x3F800000u /* 1 */, 0xFFFFFFFFu, 0x80000000u /* -0 */, 0xFF800000u /* -inf */,
                      0x7FC00000u,         0x00000000u, 0xBF800000u /* -1 */, 0x7F800000u /* +inf */};
  // Both NaNs go below -inf, and -0 goes directly before +0 although the two compare equal as
  // floats.
  const std::vector<u32> sorted = {0x7FC00000u, 0xFFFFFFFFu, 0xFF800000u, 0xBF800000u,
                                   0x80000000u, 0x00000000u, 0x3F800000u, 0x7F800000u};
  for (u32 rotation = 0; rotation < 8; ++rotation) {
    KeyedArray k;
    k.Init(0, 0, true);
    k.SetFloatKeys(true);
    k.SetDeferredSort(true);
    for (u32 i = 0; i < 8; ++i) k.Insert(keys[(i + rotation) % 8], nullptr);
    k.SetDeferredSort(false);
    EXPECT_EQ(Keys(k), sorted) << rotation;
    for (u32 key : sorted) {
      s32 index = -1;
      k.Get(key, &index);
      // The cast turns the -1 of a miss into 0xFFFFFFFF, which keeps KeyAt from being called out
      // of range.
      EXPECT_EQ(static_cast<u32>(index) < 8 ? k.KeyAt(static_cast<u32>(index)) : 0u, key) << std::hex << key;
    }
    k.Free();
  }
}

TEST(BitArray, ResizeSetClearTest) {
  BitArray b;
  EXPECT_FALSE(b.TestBit(0));
  b.SetBit(3);  // no storage: nothing happens
  ASSERT_TRUE(b.Resize(64));
  EXPECT_EQ(b.SizeInBytes(), 12u);  // 64 / 32 + 1 words
  b.SetBit(0);
  b.SetBit(63);
  // Three words hold bits 0 to 95, so bit 64 is still stored although the size asked was 64; 96 is
  // the first bit outside.
  b.SetBit(64);
  b.SetBit(96);  // beyond the storage: ignored
  EXPECT_TRUE(b.TestBit(0));
  EXPECT_TRUE(b.TestBit(63));
  EXPECT_TRUE(b.TestBit(64));
  EXPECT_FALSE(b.TestBit(96));
  // Bit 63 is the top bit of word 1: 63 / 32 = 1 and 63 % 32 = 31.
  EXPECT_EQ(b.Words()[1], 0x80000000u);
  b.ClearBit(63);
  EXPECT_FALSE(b.TestBit(63));
  b.ClearAll();
  EXPECT_FALSE(b.TestBit(0));
  b.Free();
  EXPECT_EQ(b.SizeInBytes(), 0u);
}

TEST(Crc, KnownChecks) {
  CRC32::BuildTable();
  EXPECT_EQ(CRC32::Table()[1], 0x77073096u);
  EXPECT_EQ(static_cast<u32>(CRC32("123456789", -1)), 0xCBF43926u);
  // An explicit length must agree with the -1 above, which takes the text up to its terminating
  // zero.
  EXPECT_EQ(static_cast<u32>(CRC32("123456789", 9)), 0xCBF43926u);
  EXPECT_EQ(static_cast<u32>(CRC32("", -1)), 0u);
  // Passing the first part's result in as the start must equal one pass over all nine digits, so
  // data can be summed piece by piece.
  EXPECT_EQ(CRC32::Bytes("56789", 5, CRC32::Bytes("1234", 4)), 0xCBF43926u);
  EXPECT_EQ(Crc64("123456789", 9), 0x62EC59E3F1A4F00Aull);
  EXPECT_EQ(Crc64("56789", 5, Crc64("1234", 4)), 0x62EC59E3F1A4F00Aull);
}

TEST(ResourceRefArray, ReserveAndResize) {
  ResourceRefArray r;
  r.Reserve(0);
  r.Reserve(ResourceRefArray::kMaxEntries + 1);
  EXPECT_EQ(r.Capacity(), 0u);
  ASSERT_TRUE(r.Resize(2, 0x10000001));
  r[0].key = 7;
  ASSERT_TRUE(r.Resize(5, 0x10000001));
  // The second Resize outgrew the 2 entries and took exactly 5, with no slack.
  EXPECT_EQ(r.Capacity(), 5u);
  EXPECT_EQ(r[0].key, 7u);  // kept across the move
  EXPECT_EQ(r[4].state, 0x10000001u);
  EXPECT_EQ(r[4].object, 0u);
  r.Reserve(3);  // not above the capacity
  EXPECT_EQ(r.Capacity(), 5u);
  EXPECT_FALSE(r.Resize(ResourceRefArray::kMaxEntries + 1, 0));
  EXPECT_EQ(r.Count(), 5u);
}

}  // namespace

namespace {

TEST(PointerArray, GrowsByEightThenByAQuarter) {
  PointerArray a;
  std::vector<u32> caps;
  int dummy[40];
  for (int& d : dummy) {
    ASSERT_TRUE(a.Append(&d));
    if (caps.empty() || caps.back() != a.Capacity()) caps.push_back(a.Capacity());
  }
  // Each step adds a quarter, rounded down: 8 + 2, 10 + 2, 12 + 3, 15 + 3, 18 + 4, 22 + 5, 27 + 6,
  // 33 + 8.
  EXPECT_EQ(caps, (std::vector<u32>{8, 10, 12, 15, 18, 22, 27, 33, 41}));
  // 40 entries sit in 41 slots, so index 40 is storage beyond the count; it is read through Data
  // for that reason.
  EXPECT_EQ(a.Data()[40], nullptr);  // the new tail is zero
  EXPECT_EQ(reinterpret_cast<Keel::uptr>(a.Data()) % 16, 0u);
  a.RemoveSwap(0);
  EXPECT_EQ(a[0], &dummy[39]);
  EXPECT_EQ(a.Count(), 39u);
}

TEST(PointerArray, GrowsByAtLeastOneAndReportsNoRoom) {
  PointerArray a;
  int items[4];
  ASSERT_TRUE(a.SetCapacity(2));
  ASSERT_TRUE(a.Append(&items[0]));
  ASSERT_TRUE(a.Append(&items[1]));
  ASSERT_TRUE(a.Grow());  // a quarter of 2 is 0: one slot
  EXPECT_EQ(a.Capacity(), 3u);
  EXPECT_EQ(a.Data()[2], nullptr);
  ASSERT_TRUE(a.Append(&items[2]));
  {
    memtest::RefusingAllocator refusing;
    // The array is full at 3 of 3, so the append must ask for storage and meets the refusal.
    refusing.RefuseAfter(0);
    EXPECT_FALSE(a.Append(&items[3]));
    refusing.Stop();
  }
  EXPECT_EQ(a.Count(), 3u);
  EXPECT_EQ(a.Capacity(), 3u);
  EXPECT_EQ(a[2], &items[2]);
}

TEST(PointerArray, FullArraysGrowByAQuarterRoundedDownAtLeastOne) {
  // From 0 the first growth gives 8. For 3 the quarter is 0 and the minimum of 1 applies; 7 also
  // gains 1, as 7 / 4 = 1, and 100 gains 25.
  const struct {
    u32 capacity, grown;
  } cases[] = {{0, 8}, {3, 4}, {4, 5}, {7, 8}, {8, 10}, {100, 125}};
  for (const auto& c : cases) {
    PointerArray a;
    ASSERT_TRUE(a.SetCapacity(c.capacity));
    // Any non-null pointer will do; it only has to differ from the zeroed tail checked below.
    for (u32 i = 0; i < c.capacity; ++i) ASSERT_TRUE(a.Append(&a));
    ASSERT_EQ(a.Capacity(), c.capacity);
    ASSERT_TRUE(a.Grow());
    EXPECT_EQ(a.Capacity(), c.grown) << c.capacity;
    for (u32 i = c.capacity; i < c.grown; ++i) EXPECT_EQ(a.Data()[i], nullptr) << c.capacity;
    EXPECT_EQ(a.Count(), c.capacity) << "growing adds no entry";
    ASSERT_TRUE(a.Grow());
    EXPECT_EQ(a.Capacity(), c.grown) << "room left: nothing grows";
  }
}

}  // namespace

namespace {

TEST(ArrayGrow, EightByteElementsFollowTheQuarterRule) {
  struct Element {
    u32 a, b;
  };
  Element* elements = nullptr;
  u32 count = 0, capacity = 0;
  std::vector<u32> caps;
  for (u32 i = 0; i < 20; ++i) {
    // Room is asked for before each write: the helper changes storage and capacity, while storing
    // the element and raising the count is left to the caller.
    ASSERT_EQ(ArrayGrow_8(&elements, count, &capacity), 1);
    if (caps.empty() || caps.back() != capacity) caps.push_back(capacity);
    elements[count++] = {i, i};
  }
  EXPECT_EQ(caps, (std::vector<u32>{8, 10, 12, 15, 18, 22}));
  EXPECT_EQ(elements[19].a, 19u);
  EXPECT_EQ(elements[21].a, 0u);  // the new room is zero
  // With room left nothing moves.
  Element* before = elements;
  ASSERT_EQ(ArrayGrow_8(&elements, count, &capacity), 1);
  EXPECT_EQ(elements, before);
  // The array is plain variables with no destructor, so its storage is given back by hand; the
  // helper takes the address of a void*, hence this copy.
  void* data = elements;
  ArrayFreeAligned(&data);
  EXPECT_EQ(data, nullptr);
}

}  // namespace
