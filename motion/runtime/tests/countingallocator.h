// A host allocator for the library's tests: counts its calls and live blocks, can
// refuse the n-th allocation, and notices two calls that overlap (it has no lock of
// its own: the library's locking allocator must serialise it).
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "motion/runtime/allocator.h"
#include "motion/runtime/motion.h"

class CountingAllocator : public Motion::Allocator {
 public:
  void* Alloc(u32 size, u32 alignment) override {
    Enter();
    void* block = nullptr;
    if (refuseAt < 0 || allocations != refuseAt) {
      if (posix_memalign(&block, alignment < sizeof(void*) ? sizeof(void*) : alignment, size ? size : 1) != 0)
        block = nullptr;
    }
    ++allocations;
    if (block) {
      m_Sizes[block] = size;
      if ((reinterpret_cast<std::uintptr_t>(block) & (alignment - 1)) != 0) ++misaligned;
    }
    Leave();
    return block;
  }
  void* Realloc(void* block, u32 size, u32 alignment) override {
    void* moved = Alloc(size, alignment);
    if (!moved) return nullptr;
    if (block) {
      const u32 old = m_Sizes[block];
      std::memcpy(moved, block, old < size ? old : size);
      Free(block);
    }
    return moved;
  }
  void Free(void* block) override {
    Enter();
    ++frees;
    if (m_Sizes.erase(block) == 0) ++unknownFrees;
    std::free(block);
    Leave();
  }
  ~CountingAllocator() override {
    for (auto& [block, size] : m_Sizes) std::free(block);
  }

  size_t Live() const { return m_Sizes.size(); }

  s32 allocations = 0;
  s32 frees = 0;
  s32 unknownFrees = 0;
  s32 misaligned = 0;
  s32 overlaps = 0;
  s32 refuseAt = -1;  // the allocation (counted from 0) that answers null

 private:
  void Enter() {
    if (m_Inside.exchange(true)) ++overlaps;
  }
  void Leave() { m_Inside.store(false); }

  std::map<void*, u32> m_Sizes;
  std::atomic<bool> m_Inside{false};
};

// The library running over a counting allocator that must end with nothing live.
class RunningMotionLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::SetAllocator(&m_Host);
    ASSERT_EQ(0, Motion::Initialize());
  }
  void TearDown() override {
    Motion::Shutdown();
    EXPECT_EQ(0u, m_Host.Live());
  }
  CountingAllocator m_Host;
};
