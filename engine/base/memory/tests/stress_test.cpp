// Four threads allocate and free through the global allocator and operator new
// at once; the statistics they leave (used bytes, blocks in use per size class)
// must be those of the same work done by one thread.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "engine/base/memory/backend_kinds.h"
#include "engine/base/memory/globalallocator.h"
#include "engine/base/memory/globalservices.h"
#include "keel/memory/dlheap.h"

namespace {

mem::Allocator& GlobalAlloc() { return *static_cast<mem::Allocator*>(mem::GetGlobalAllocator()); }

struct Statistics {
  u64 used = 0;
  u32 inUse[mem::Allocator::kClassCount] = {};
  bool operator==(const Statistics& o) const {
    return used == o.used && std::memcmp(inUse, o.inUse, sizeof(inUse)) == 0;
  }
};

Statistics Take() {
  Statistics s;
  s.used = GlobalAlloc().GetUsedBytes();
  for (u32 i = 0; i < mem::Allocator::kClassCount; ++i) {
    const mem::SizeClassAllocator::Header& h = GlobalAlloc().GetSizeClass(i)->GetHeader();
    s.inUse[i] = h.count - h.freeCount;
  }
  return s;
}

enum class Way : u8 { Plain, New, Aligned, Temp };

struct Block {
  void* p;
  Way way;
};

void Release(const Block& b) {
  switch (b.way) {
    case Way::Plain: GlobalAlloc().Free(b.p); break;
    case Way::New: ::operator delete(b.p); break;
    case Way::Aligned: GlobalAlloc().FreeAligned(b.p); break;
    case Way::Temp: GlobalAlloc().FreeTemp(b.p); break;
  }
}

// One thread's work: a window of live blocks of every way and size (with
// growth by reallocation), all freed again except `kept`, which stay in the
// size classes for the statistics to show.
void Work(unsigned seed, std::vector<Block>& kept) {
  std::mt19937 rng(seed);
  std::vector<Block> live;
  for (int step = 0; step < 20000; ++step) {
    if (live.size() >= 48 || (!live.empty() && rng() % 3 == 0)) {
      const size_t at = rng() % live.size();
      Release(live[at]);
      live[at] = live.back();
      live.pop_back();
      continue;
    }
    const u32 size = 1 + rng() % 700;
    Block b{nullptr, static_cast<Way>(rng() % 4)};
    switch (b.way) {
      case Way::Plain:
        b.p = GlobalAlloc().AllocatePlain(size);
        if (rng() % 4 == 0) b.p = GlobalAlloc().ReallocatePlain(b.p, size + rng() % 300);
        break;
      case Way::New: b.p = ::operator new(size); break;
      case Way::Aligned: b.p = GlobalAlloc().AllocateAlignedPlain(size, 32); break;
      case Way::Temp: b.p = GlobalAlloc().AllocateTempPlain(size); break;
    }
    ASSERT_NE(b.p, nullptr);
    std::memset(b.p, static_cast<int>(seed), size < 16 ? size : 16);
    live.push_back(b);
  }
  for (const Block& b : live) Release(b);
  // The blocks left behind: ten of each class, half through operator new.
  for (u32 i = 0; i < 10 * mem::Allocator::kClassCount; ++i) {
    const u32 size = 16 * (i % mem::Allocator::kClassCount) + 1 + seed % 15;
    kept.push_back(i % 2 ? Block{::operator new(size), Way::New} : Block{GlobalAlloc().AllocatePlain(size), Way::Plain});
  }
}

TEST(GlobalAllocatorStress, FourThreadsLeaveTheStatisticsOfOne) {
  constexpr unsigned kThreads = 4;
  // Every container of the test holds its storage before the first count.
  std::vector<Block> kept[kThreads];
  for (auto& k : kept) k.reserve(10 * mem::Allocator::kClassCount);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  // The general heap's used bytes count its segments' fence posts too: a dry
  // run first brings it to the segments both runs need, and gives back the
  // ones they do not, so that the counts compare blocks only.
  auto runOne = [&] {
    for (unsigned t = 0; t < kThreads; ++t) Work(t + 1, kept[t]);
    const Statistics s = Take();
    for (auto& k : kept) {
      for (const Block& b : k) Release(b);
      k.clear();
    }
    return s;
  };
  runOne();
  mem::DlMallocBackEnd::Heap().ReleaseUnusedSegments();
  const Statistics before = Take();

  const Statistics one = runOne();
  ASSERT_TRUE(Take() == before);

  for (unsigned t = 0; t < kThreads; ++t) threads.emplace_back([&kept, t] { Work(t + 1, kept[t]); });
  for (auto& th : threads) th.join();
  threads.clear();
  const Statistics four = Take();
  EXPECT_EQ(four.used, one.used);
  for (u32 i = 0; i < mem::Allocator::kClassCount; ++i) EXPECT_EQ(four.inUse[i], one.inUse[i]) << "class " << i;
  EXPECT_GT(four.inUse[0], before.inUse[0]);
  for (auto& k : kept)
    for (const Block& b : k) Release(b);
  EXPECT_TRUE(Take() == before);
}

}  // namespace
