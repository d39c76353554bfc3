// Recording host hooks for the player's runtime tests: memory and chunks come from the
// engine allocator (inside the arena); every call is logged. The fixture installs them
// with a chunk registry of its own and restores the previous hooks afterwards.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/memory/globalservices.h"
#include "wisp/runtime/heap.h"

namespace Wisp::Testing {

struct HostLog {
  std::vector<u32> allocated;  // sizes asked of the allocation hook
  std::vector<void*> freed;    // blocks given to the free hook
  u32 chunksAllocated = 0;
  std::vector<void*> chunksFreed;
  std::vector<HeapOwner*> chunkContexts;
  bool refuseAllocations = false;
  bool refuseChunks = false;
};
inline HostLog g_Log;

inline void* LoggedAllocate(u32 size, u32 alignment, HeapOwner*, const u32*) {
  g_Log.allocated.push_back(size);
  if (g_Log.refuseAllocations) return nullptr;
  return mem::GetGlobalAllocator()->AllocateAlignedPlain(size, alignment < 8 ? 8 : alignment);
}
inline void LoggedFree(void* block) {
  g_Log.freed.push_back(block);
  mem::GetGlobalAllocator()->FreeAligned(block);
}
inline void* LoggedPageAllocate(HeapOwner*) {
  ++g_Log.chunksAllocated;
  if (g_Log.refuseChunks) return nullptr;
  return mem::GetGlobalAllocator()->AllocateAlignedPlain(g_HostHooks.chunkSize, g_HostHooks.chunkSize);
}
inline void LoggedPageFree(void* chunk, HeapOwner* context) {
  g_Log.chunksFreed.push_back(chunk);
  g_Log.chunkContexts.push_back(context);
  mem::GetGlobalAllocator()->FreeAligned(chunk);
}

// Hooks installed directly (the system's setters are tested on their own), with a chunk
// registry published for the test's duration.
class HostFixture : public testing::Test {
 protected:
  static constexpr u32 kChunkSize = 0x4000;  // four pages

  void SetUp() override {
    m_Saved = g_HostHooks;
    g_Log = HostLog();
    g_HostHooks = HostHooks{&LoggedAllocate, &LoggedFree, kChunkSize, &LoggedPageAllocate, &LoggedPageFree};
    m_SavedRegistry = g_ChunkRegistry.load();
    m_Registry.Init();
    g_ChunkRegistry.store(&m_Registry);
  }
  void TearDown() override {
    m_Registry.Destroy();
    g_ChunkRegistry.store(m_SavedRegistry);
    g_HostHooks = m_Saved;
  }

  ChunkRegistry m_Registry;

 private:
  HostHooks m_Saved;
  ChunkRegistry* m_SavedRegistry = nullptr;
};

}  // namespace Wisp::Testing
