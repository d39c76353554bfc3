// A test stand-in for the library's memory entry points: records every allocation
// (size, alignment, category, tag and the block) and every free, forwards them to the
// engine allocator, and refuses allocations while told to. Installed while it lives.
#pragma once

#include <string>
#include <vector>

#include "tovar/memory/tovarmemory.h"

namespace tovartest {

struct AllocationRecord {
  u32 size;
  u32 alignment;
  u32 category;
  std::string tag;  // empty for none
  void* block;
};

class RecordingMemory {
 public:
  RecordingMemory() {
    s_Current = this;
    static const Tovar::MemoryHooks hooks = {&AllocHook, &ReallocHook, &FreeHook};
    Tovar::SetMemoryHooks(&hooks);
  }
  ~RecordingMemory() {
    Tovar::SetMemoryHooks(nullptr);
    s_Current = nullptr;
  }
  RecordingMemory(const RecordingMemory&) = delete;
  RecordingMemory& operator=(const RecordingMemory&) = delete;

  std::vector<AllocationRecord> allocations;
  std::vector<void*> frees;
  // Allocations (counted from now) that answer null, by their number from 0.
  std::vector<u32> refused;
  // Every allocation from now on answers null while set.
  bool refuseAll = false;
  u32 allocationCount = 0;

  // The tag of the allocation that gave the block, or "?".
  // The tag of the latest allocation at the block (an address freed earlier may be reused).
  std::string TagOf(void* block) const {
    for (auto r = allocations.rbegin(); r != allocations.rend(); ++r)
      if (r->block == block) return r->tag;
    return "?";
  }

 private:
  static void* AllocHook(u32 size, u32 alignment, u32 category, const char* tag) {
    RecordingMemory& m = *s_Current;
    const u32 number = m.allocationCount++;
    bool refuse = m.refuseAll;
    for (u32 r : m.refused) refuse = refuse || r == number;
    void* block = refuse ? nullptr : Tovar::EngineAlloc(size, alignment, category, tag);
    m.allocations.push_back({size, alignment, category, tag ? tag : "", block});
    return block;
  }
  static void* ReallocHook(void* block, u32 size, u32 alignment) {
    return s_Current->refuseAll ? nullptr : Tovar::EngineRealloc(block, size, alignment);
  }
  static void FreeHook(void* block) {
    s_Current->frees.push_back(block);
    Tovar::EngineFree(block);
  }

  static inline RecordingMemory* s_Current = nullptr;
};

}  // namespace tovartest
