// Memory hooks for the toolkit's tests: player heap requests go to the engine allocator
// (inside the arena, so holders can keep 32-bit references) and are counted.
#pragma once

#include <gtest/gtest.h>

#include "engine/base/memory/globalservices.h"
#include "wisp/runtime/heap.h"

namespace Wisp::Testing {

inline int g_LiveBlocks = 0;

inline void* CountedAllocate(u32 size, u32 alignment, HeapOwner*, const u32*) {
  ++g_LiveBlocks;
  return mem::GetGlobalAllocator()->AllocateAlignedPlain(size, alignment < 8 ? 8 : alignment);
}
inline void CountedFree(void* block) {
  --g_LiveBlocks;
  mem::GetGlobalAllocator()->FreeAligned(block);
}

class ToolHooks : public testing::Test {
 protected:
  void SetUp() override {
    m_Saved = g_HostHooks;
    g_LiveBlocks = 0;
    g_HostHooks = HostHooks{&CountedAllocate, &CountedFree, 0, nullptr, nullptr};
  }
  void TearDown() override {
    EXPECT_EQ(g_LiveBlocks, 0) << "player heap blocks left";
    g_HostHooks = m_Saved;
  }

 private:
  HostHooks m_Saved;
};

}  // namespace Wisp::Testing
