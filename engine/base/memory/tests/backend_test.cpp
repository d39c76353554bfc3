/*
 * Exercises the back-end allocators through their common interface, choosing each by its kind
 * number. One parameterised test sends the same sort of mixed traffic through five kinds; the
 * other tests pin down what sets single kinds apart, such as address alignment, placement against
 * a page end and reuse of addresses. Make wraps the back end in a unique_ptr, so a test owns its
 * allocator, although the dlmalloc kind's heap is shared with the rest of the program.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "engine/base/memory/backend.h"
#include "engine/base/memory/backend_kinds.h"
#include "keel/memory/arena.h"

namespace {

using Keel::uptr;
using BackEndPtr = std::unique_ptr<mem::BackEndAllocator>;

BackEndPtr Make(u32 kind) { return BackEndPtr(mem::CreateBackEndAllocator(kind, 0x11400000)); }

TEST(BackEnd, UnknownKindIsRefused) { EXPECT_EQ(Make(8), nullptr); }

class BackEndKind : public ::testing::TestWithParam<u32> {};

TEST_P(BackEndKind, BlocksLieInTheArenaKeepContentsAndAccountingReturnsToStart) {
  BackEndPtr b = Make(GetParam());
  ASSERT_NE(b, nullptr);
  const u64 start = b->GetCurrentBytes();
  // Seeding with the kind number gives each kind its own sequence, the same on every run.
  std::mt19937 rng(GetParam());
  std::vector<std::pair<unsigned char*, u32>> plain, aligned;
  for (int i = 0; i < 200; ++i) {
    // One request in twenty may reach 300000 bytes; the rest stay within 2000.
    const u32 size = 1 + rng() % (i % 20 == 0 ? 300000 : 2000);
    auto* p = static_cast<unsigned char*>(b->Allocate(size, "test", i));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(Keel::Arena::Contains(p));
    ASSERT_GE(b->GetSize(p), size);
    // The fill byte is the loop index modulo 256. Each round adds one entry to plain, so an
    // entry's position later tells which byte its block must hold.
    std::memset(p, i & 0xFF, size);
    plain.push_back({p, size});
    auto* q = static_cast<unsigned char*>(b->AllocateAligned(size, 64, "test", i));
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(reinterpret_cast<uptr>(q) % 64, 0u);
    ASSERT_GE(b->GetAlignedSize(q), size);
    aligned.push_back({q, size});
  }
  const u64 high = b->GetCurrentBytes();
  EXPECT_GT(high, start);
  // Growing half of the blocks leaves moved and unmoved ones mixed when everything is freed.
  for (size_t i = 0; i < plain.size(); i += 2) {
    auto& [p, size] = plain[i];
    const u32 grown = size * 2 + 10;
    auto* moved = static_cast<unsigned char*>(b->Reallocate(p, grown, "test", 1));
    ASSERT_NE(moved, nullptr);
    for (u32 k = 0; k < size; k += 97) ASSERT_EQ(moved[k], i & 0xFF);
    // p refers into the vector, so this store makes the freeing loop below use the new address.
    // Without it the old address would be freed a second time.
    p = moved;
  }
  for (auto& [p, size] : plain) b->Free(p);
  for (auto& [q, size] : aligned) b->FreeAligned(q);
  // The dlmalloc kind's one heap also serves the engine allocator of this program.
  if (GetParam() != mem::ALLOCATOR_KIND_DLMALLOC) {
    EXPECT_EQ(b->GetCurrentBytes(), start);
  }
  EXPECT_GE(b->GetPeakBytes(), high);
}

// The misaligning and quarantine kinds have tests of their own below, since their addresses follow
// different rules.
INSTANTIATE_TEST_SUITE_P(Kinds, BackEndKind,
                         ::testing::Values(mem::ALLOCATOR_KIND_CRT, mem::ALLOCATOR_KIND_DLMALLOC,
                                           mem::ALLOCATOR_KIND_CRT2, mem::ALLOCATOR_KIND_ALIGN16,
                                           mem::ALLOCATOR_KIND_GUARD));

TEST(BackEnd, DlMallocMapsLargeBlocksInARegionOfTheirOwn) {
  BackEndPtr b = Make(mem::ALLOCATOR_KIND_DLMALLOC);
  // The heap is shared with the program's other tests: a large block is mapped only once
  // no free chunk left by them can serve it, so take blocks until one is mapped.
  std::vector<void*> served;
  void* p = nullptr;
  Keel::MemRegionInfo info;
  for (int i = 0; i < 256 && !p; ++i) {
    void* q = b->Allocate(300000);
    ASSERT_NE(q, nullptr);
    ASSERT_TRUE(Keel::Arena::Query(q, info));
    // A block mapped on its own starts 8 bytes into its region, and its usable size plus those 8
    // bytes and 16 more fills the region exactly. A block cut out of a larger region fails one of
    // the two conditions.
    const bool own = static_cast<char*>(q) - static_cast<char*>(info.allocationBase) == 8 &&
                     b->GetSize(q) + 8 + 16 == info.regionSize;
    if (own) {
      p = q;
    } else {
      served.push_back(q);
    }
  }
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(info.state, Keel::MEM_REGION_COMMITTED);
  // The base is saved first because the next Query overwrites info.
  void* region = info.allocationBase;
  b->Free(p);
  for (void* q : served) b->Free(q);
  ASSERT_TRUE(Keel::Arena::Query(region, info));
  EXPECT_EQ(info.state, Keel::MEM_REGION_FREE);
}

TEST(BackEnd, DlMallocAlignment) {
  BackEndPtr b = Make(mem::ALLOCATOR_KIND_DLMALLOC);
  void* a = b->AllocateAligned(100, 8);
  void* c = b->AllocateAligned(100, 4);
  void* d = b->AllocateAligned(100, 64);
  EXPECT_EQ(reinterpret_cast<uptr>(a) % 8, 0u);
  EXPECT_EQ(b->GetAlignedSize(a), 100u);  // a plain block: 104-byte chunk less its header word
  // A request for 4-byte alignment still yields an address on an 8-byte boundary.
  EXPECT_EQ(reinterpret_cast<uptr>(c) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<uptr>(d) % 64, 0u);
  EXPECT_GE(b->GetAlignedSize(d), 128u);  // the size was rounded up to the alignment
  void* e = b->ReallocateAligned(d, 1000, 128);
  EXPECT_EQ(reinterpret_cast<uptr>(e) % 128, 0u);
  // Size 0 gives null and ends the life of e, so e is not freed below.
  EXPECT_EQ(b->ReallocateAligned(e, 0, 128), nullptr);
  b->FreeAligned(a);
  b->FreeAligned(c);
  EXPECT_EQ(b->GetSize(nullptr), 0u);
}

TEST(BackEnd, MisalignedBlocksAreNeverEightAligned) {
  BackEndPtr b = Make(mem::ALLOCATOR_KIND_MISALIGN);
  const u64 start = b->GetCurrentBytes();
  std::vector<void*> blocks;
  for (u32 size = 1; size < 400; size += 7) {
    void* p = b->Allocate(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uptr>(p) % 4, 0u);
    EXPECT_NE(reinterpret_cast<uptr>(p) % 8, 0u);
    EXPECT_GE(b->GetSize(p), size);
    std::memset(p, 0x5A, b->GetSize(p));  // the whole reported size is usable
    blocks.push_back(p);
  }
  // Entry 3 was a 22-byte block (1 + 3 * 7); moving it to a larger size must keep the address off
  // 8-byte boundaries.
  blocks[3] = b->Reallocate(blocks[3], 1000);
  EXPECT_NE(reinterpret_cast<uptr>(blocks[3]) % 8, 0u);
  for (void* p : blocks) b->Free(p);
  EXPECT_EQ(b->GetCurrentBytes(), start);
}

TEST(BackEnd, GuardBlockEndsAtAPageBoundary) {
  BackEndPtr b = Make(mem::ALLOCATOR_KIND_GUARD);
  char* p = static_cast<char*>(b->Allocate(100));
  ASSERT_NE(p, nullptr);
  // 100 bytes ending at a page boundary start at page offset 3996, so the byte after the block
  // belongs to the next page.
  EXPECT_EQ((reinterpret_cast<uptr>(p) + 100) % 4096, 0u);
  EXPECT_EQ(b->GetSize(p), 100u);
  std::memset(p, 1, 100);
  EXPECT_EQ(b->AllocateAligned(16, 4096), nullptr);
  void* q = b->AllocateAligned(100, 64);
  EXPECT_EQ(reinterpret_cast<uptr>(q) % 64, 0u);
  // At 64-byte alignment the size 100 is rounded up to 128, which puts the block at page offset
  // 3968, or 62 * 64. The end on the page boundary is thus 28 bytes beyond the requested size.
  EXPECT_EQ((reinterpret_cast<uptr>(q) + 128) % 4096, 0u);
  b->Free(q);
  b->Free(p);
  EXPECT_EQ(static_cast<mem::GuardBackEnd*>(b.get())->GetPagesBytes(), 0u);
}

TEST(BackEndDeathTest, GuardWritePastTheBlockFaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BackEndPtr b = Make(mem::ALLOCATOR_KIND_GUARD);
  // volatile keeps the compiler from dropping stores whose values are never read.
  volatile char* p = static_cast<char*>(b->Allocate(100));
  p[99] = 1;
  // The faulting store runs in a child process, so this process survives it and can free the block
  // afterwards.
  EXPECT_DEATH(p[100] = 1, "");
  b->Free(const_cast<char*>(p));
}

TEST(BackEnd, QuarantineNeverHandsAnAddressOutTwice) {
  BackEndPtr b = Make(mem::ALLOCATOR_KIND_QUARANTINE);
  std::set<void*> seen;
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    // Odd rounds take plain blocks and even rounds aligned ones, so both paths must draw on
    // addresses not yet used. The matching free follows at once, which is when a normal heap would
    // reuse the address.
    void* p = (i & 1) ? b->Allocate(1 + rng() % 300) : b->AllocateAligned(1 + rng() % 300, 32);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(seen.insert(p).second) << "address handed out twice";
    if (i & 1)
      b->Free(p);
    else
      b->FreeAligned(p);
  }
  void* a = b->Allocate(50);
  std::memset(a, 3, 50);
  void* moved = b->Reallocate(a, 500);  // the plain form copies and keeps the old block
  ASSERT_NE(moved, a);
  EXPECT_EQ(static_cast<char*>(moved)[49], 3);
  EXPECT_EQ(seen.count(moved), 0u);
  b->Free(moved);
}

}  // namespace
