/*
 * Checks the private heap that sorts free blocks into bins by size, from the size-to-bin mapping
 * up to long random traffic, and last the back end built on it. The expected numbers follow one
 * layout: a request is rounded up to 16 bytes and 32 more are added, and 20 bytes of the resulting
 * block are not usable. Tests place a small guard block after a freed one to keep it from touching
 * the unused top of the region. CheckConsistency is called after the steps that rearrange free
 * blocks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/base/memory/binheap.h"
#include "keel/memory/arena.h"

namespace {

using mem::BinHeap;
using mem::BinIndex;

// Creates the heap on construction and destroys it on leaving the test, so blocks still allocated
// at that point need no separate free.
struct Heap {
  mem::PrivateHeap heap;
  explicit Heap(u32 size = 1u << 20) { EXPECT_TRUE(heap.Create(size)); }
  ~Heap() { heap.Destroy(); }
};

// The bins come in groups of 128 whose step doubles: 4 bytes up to 512, 8 up to 1536, 16 up to
// 3584, and so on. Thus 48 gives 48 / 4 - 1 = 11, and 521 opens the second bin of the 8-byte
// group, 129. The eighteenth group ends at 512 * (2^18 - 1) = 134217216 in bin 2303; larger sizes
// all share bin 2431.
TEST(BinHeap, BinIndexRanges) {
  const struct {
    u32 size, bin;
  } cases[] = {{1, 0},          {48, 11},          {96, 23},          {512, 127},        {513, 128},
               {520, 128},      {521, 129},        {1536, 255},       {1537, 256},       {3584, 383},
               {3585, 384},     {134217216, 2303}, {134217217, 2431}, {0x7FFFE00, 2303}, {0x7FFFE01, 2431},
               {0xFFFFFFF0, 2431}};
  for (const auto& c : cases) EXPECT_EQ(BinIndex(c.size), c.bin) << c.size;
}

TEST(BinHeap, OneByteTakesA48ByteBlock) {
  Heap h;
  u8* p = static_cast<u8*>(h.heap.Allocate(1));
  ASSERT_NE(p, nullptr);
  // One byte is rounded to 16 and becomes a 48-byte block, of which 48 - 20 = 28 bytes are usable.
  EXPECT_EQ(h.heap.GetSize(p), 28u);
  EXPECT_TRUE(Keel::Arena::Contains(p));
  EXPECT_TRUE(Keel::Arena::Contains(h.heap.RegionEnd() - 1));
  EXPECT_EQ(h.heap.Top() - h.heap.RegionStart(), 48);
  EXPECT_EQ(p - h.heap.RegionStart(), 16);
  EXPECT_EQ(h.heap.Allocate(0), nullptr);
  h.heap.Free(p);
  EXPECT_TRUE(h.heap.CheckConsistency());
}

TEST(BinHeap, AdjacentFreedBlocksMergeIntoOneBin) {
  Heap h;
  void* a = h.heap.Allocate(1);
  void* b = h.heap.Allocate(1);
  // Without this block b would border on top, and freeing it could not be expected to leave a
  // 96-byte block in a bin.
  void* guard = h.heap.Allocate(1);
  h.heap.Free(a);
  EXPECT_EQ(h.heap.BinHeadSize(11), 48u);
  h.heap.Free(b);
  EXPECT_EQ(h.heap.BinHeadSize(11), 0u);
  // The two 48-byte neighbours form one block of 96, and 96 / 4 - 1 = 23. The 60-byte request
  // below needs 64 + 32 = 96 as well, so it gets the address of a back.
  EXPECT_EQ(h.heap.BinHeadSize(23), 96u);
  EXPECT_TRUE(h.heap.IsBinMarked(23));
  EXPECT_TRUE(h.heap.CheckConsistency());
  // The merged block serves the next request of its exact size.
  EXPECT_EQ(h.heap.Allocate(60), a);
  h.heap.Free(guard);
}

TEST(BinHeap, LargeFreedBlockWaitsInUnsortedListUntilFiled) {
  Heap h;
  void* big = h.heap.Allocate(600);  // block of 640
  void* guard = h.heap.Allocate(1);
  h.heap.Free(big);
  EXPECT_EQ(h.heap.UnsortedHeadSize(), 640u);
  // A request that misses its size files it into its bin (and is carved from top).
  void* other = h.heap.Allocate(1000);
  EXPECT_EQ(h.heap.UnsortedHeadSize(), 0u);
  // The 1000-byte request needs a block of 1040, so the 640-byte one cannot serve it and is filed
  // on the way.
  EXPECT_EQ(h.heap.BinHeadSize(BinIndex(640)), 640u);
  EXPECT_TRUE(h.heap.CheckConsistency());
  // A smaller request then takes it from its bin, splitting off the rest.
  EXPECT_EQ(h.heap.Allocate(100), big);
  // 100 bytes take a block of 112 + 32 = 144; the 496 bytes left over go to the bin for their own
  // size.
  EXPECT_EQ(h.heap.BinHeadSize(BinIndex(640 - 144)), 640u - 144u);
  EXPECT_TRUE(h.heap.CheckConsistency());
  h.heap.Free(other);
  h.heap.Free(guard);
}

TEST(BinHeap, RegionLimitAndOversizedRequests) {
  Heap h(64 * 1024);
  std::vector<void*> blocks;
  while (void* p = h.heap.Allocate(1000)) blocks.push_back(p);
  // 65536 / 1040 gives 63 blocks, with 16 bytes left that can hold no further block.
  EXPECT_EQ(blocks.size(), 64u * 1024 / 1040);
  EXPECT_LE(h.heap.Top(), h.heap.RegionEnd());
  EXPECT_EQ(h.heap.Allocate(0xFFFFFFFFu), nullptr);
  // 0xFFFFFFD0 plus 32 still fits in 32 bits, unlike 0xFFFFFFFF once it is rounded up, so the two
  // sizes test different limits.
  EXPECT_EQ(h.heap.Allocate(0xFFFFFFD0u), nullptr);
  EXPECT_EQ(h.heap.AllocateAligned(0xFFFFFFF0u, 64), nullptr);
  for (void* p : blocks) h.heap.Free(p);
  EXPECT_TRUE(h.heap.CheckConsistency());
}

TEST(BinHeap, GrowthStaysInPlace) {
  Heap h(1u << 20);
  // The end is noted before growing to show that the region extends upwards from where it was.
  u8* end = h.heap.RegionEnd();
  // The region's reservation has room left in its last 64 KiB unit, and no more.
  EXPECT_EQ(h.heap.Grow(16 * 1024), (1u << 20) + 16 * 1024);
  EXPECT_EQ(h.heap.RegionEnd(), end + 16 * 1024);
  // Growth that the reservation cannot hold returns 0 rather than a new size.
  EXPECT_EQ(h.heap.Grow(1u << 20), 0u);
  h.heap.RegionEnd()[-1] = 1;  // the grown part is usable
}

TEST(BinHeap, Reallocation) {
  Heap h;
  u8* p = static_cast<u8*>(h.heap.Reallocate(nullptr, 10));
  std::memset(p, 0x5A, 10);
  // At top: grows in place.
  EXPECT_EQ(h.heap.Reallocate(p, 200), p);
  EXPECT_EQ(h.heap.GetSize(p), 208u + 12u);
  u8* next = static_cast<u8*>(h.heap.Allocate(100));
  u8* guard = static_cast<u8*>(h.heap.Allocate(1));
  h.heap.Free(next);  // a free neighbour in a bin
  // 300 bytes need a block of 336. The block of p has 240 and the freed neighbour 144, together
  // 384, so p can stay where it is.
  EXPECT_EQ(h.heap.Reallocate(p, 300), p);
  EXPECT_EQ(p[9], 0x5A);
  // No room beside it: moves, keeping the contents.
  u8* q = static_cast<u8*>(h.heap.Reallocate(p, 4000));
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p);
  EXPECT_EQ(q[0], 0x5A);
  EXPECT_EQ(q[9], 0x5A);
  // Shrinking splits the rest off to the unsorted list.
  EXPECT_EQ(h.heap.Reallocate(q, 1000), q);
  // The block for 4000 bytes is 4032 long and the one for 1000 bytes 1040, which leaves 2992 to
  // split off.
  EXPECT_EQ(h.heap.UnsortedHeadSize(), 4032u - 1040u);
  EXPECT_TRUE(h.heap.CheckConsistency());
  EXPECT_EQ(h.heap.Reallocate(q, 0), nullptr);
  h.heap.Free(guard);
  EXPECT_TRUE(h.heap.CheckConsistency());
}

TEST(BinHeap, AlignedBlocks) {
  Heap h;
  for (u32 alignment : {1u, 16u, 64u, 4096u}) {
    u8* p = static_cast<u8*>(h.heap.AllocateAligned(100, alignment));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
    EXPECT_GE(h.heap.GetAlignedSize(p), 100u);
    std::memset(p, 0x33, 100);
    u8* q = static_cast<u8*>(h.heap.ReallocateAligned(p, 5000, alignment));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % alignment, 0u);
    // Byte 99 is the last one written before the move, so it shows that the whole old content was
    // carried over.
    EXPECT_EQ(q[99], 0x33);
    h.heap.FreeAligned(q);
  }
  // 48 is not a power of two and is refused.
  EXPECT_EQ(h.heap.AllocateAligned(100, 48), nullptr);
  EXPECT_TRUE(h.heap.CheckConsistency());
  // Bin 0 is for sizes up to 4, far below the smallest block of 48, so it must stay empty.
  EXPECT_EQ(h.heap.BinHeadSize(0), 0u);
}

TEST(BinHeap, RandomTrafficKeepsTheHeapConsistent) {
  Heap h(8u << 20);
  std::mt19937 rng(1234);
  struct Live {
    u8* p;
    u32 size;
    u8 fill;
    bool aligned;
  };
  std::vector<Live> live;
  for (int step = 0; step < 20000; ++step) {
    // Values 0 to 4 allocate, 5 to 7 free and 8 or 9 reallocate; with nothing live, any value
    // allocates.
    const u32 op = rng() % 10;
    if (op < 5 || live.empty()) {
      const u32 size = rng() % 3 == 0 ? 1 + rng() % 20000 : 1 + rng() % 600;
      const bool aligned = rng() % 4 == 0;
      u8* p = static_cast<u8*>(aligned ? h.heap.AllocateAligned(size, 64) : h.heap.Allocate(size));
      if (!p) continue;
      const u8 fill = static_cast<u8>(rng());
      std::memset(p, fill, size);
      live.push_back({p, size, fill, aligned});
    } else {
      const size_t i = rng() % live.size();
      Live& l = live[i];
      ASSERT_EQ(l.p[0], l.fill);
      ASSERT_EQ(l.p[l.size - 1], l.fill);
      if (op < 8) {
        if (l.aligned)
          h.heap.FreeAligned(l.p);
        else
          h.heap.Free(l.p);
        // Moving the last entry into the gap avoids shifting the vector; order does not matter
        // here.
        live[i] = live.back();
        live.pop_back();
      } else {
        const u32 size = 1 + rng() % 8000;
        u8* q = static_cast<u8*>(l.aligned ? h.heap.ReallocateAligned(l.p, size, 64) : h.heap.Reallocate(l.p, size));
        // A failed reallocation leaves the old block valid, so its entry stays unchanged.
        if (!q) continue;
        // Only the smaller of the two sizes survives a move. Going from 500 to 200 bytes, byte 199
        // is the last that must match.
        const u32 kept = size < l.size ? size : l.size;
        ASSERT_EQ(q[kept - 1], l.fill);
        std::memset(q, l.fill, size);
        l.p = q;
        l.size = size;
      }
    }
    // The full check runs at intervals, and the step number in the message narrows down where a
    // failure began.
    if (step % 500 == 0) {
      ASSERT_TRUE(h.heap.CheckConsistency()) << step;
    }
  }
  for (const Live& l : live) l.aligned ? h.heap.FreeAligned(l.p) : h.heap.Free(l.p);
  EXPECT_TRUE(h.heap.CheckConsistency());
}

TEST(BinHeapBackEnd, KindOneAccountsUsableBytes) {
  std::unique_ptr<mem::BackEndAllocator> backEnd(
      mem::CreateBackEndAllocator(mem::ALLOCATOR_KIND_PRIVATE_HEAP, 0x11400000));
  ASSERT_NE(backEnd, nullptr);
  void* a = backEnd->Allocate(1);
  void* b = backEnd->AllocateAligned(100, 64, "file", 7);
  EXPECT_EQ(backEnd->GetSize(a), 28u);
  // Accounting counts usable bytes, not requested ones: a contributes 28 although 1 was asked for.
  EXPECT_EQ(backEnd->GetCurrentBytes(), 28u + backEnd->GetAlignedSize(b));
  a = backEnd->Reallocate(a, 500);
  EXPECT_EQ(backEnd->GetCurrentBytes(), backEnd->GetSize(a) + backEnd->GetAlignedSize(b));
  const u64 peak = backEnd->GetPeakBytes();
  backEnd->Free(a);
  backEnd->FreeAligned(b);
  EXPECT_EQ(backEnd->GetCurrentBytes(), 0u);
  EXPECT_EQ(backEnd->GetPeakBytes(), peak);
  EXPECT_EQ(backEnd->Allocate(0x20000000), nullptr);
  // A refused request must leave the count untouched.
  EXPECT_EQ(backEnd->GetCurrentBytes(), 0u);
}

}  // namespace
