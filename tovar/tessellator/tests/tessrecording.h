// A TessAllocator record for tests: heap memory, every live block tracked, allocations
// counted, and chosen allocations (by number from 0) or all of them refused.
#pragma once

#include <cstdlib>
#include <set>

#include "tovar/tessellator/tessellator.h"

namespace tovartest {

class RecordingTessAllocator {
 public:
  explicit RecordingTessAllocator(bool withRealloc = true, u32 extraVertices = 0) {
    record = {&Allocate, withRealloc ? &Reallocate : nullptr, &Release, this, {0, 0, 0, 0, 0}, extraVertices};
  }
  ~RecordingTessAllocator() {
    for (void* block : live) std::free(block);
  }
  RecordingTessAllocator(const RecordingTessAllocator&) = delete;
  RecordingTessAllocator& operator=(const RecordingTessAllocator&) = delete;

  Tovar::TessAllocator record;
  std::set<void*> live;
  u32 allocations = 0;
  u32 frees = 0;
  s64 refuseFrom = -1;  // allocations from this number on answer null (-1: none)

 private:
  static void* Allocate(void* self, u32 size) {
    RecordingTessAllocator& a = *static_cast<RecordingTessAllocator*>(self);
    const u32 number = a.allocations++;
    if (a.refuseFrom >= 0 && number >= a.refuseFrom) return nullptr;
    void* block = std::malloc(size);
    a.live.insert(block);
    return block;
  }
  static void* Reallocate(void* self, void* block, u32 size) {
    RecordingTessAllocator& a = *static_cast<RecordingTessAllocator*>(self);
    if (a.refuseFrom >= 0 && a.allocations >= a.refuseFrom) return nullptr;
    void* moved = std::realloc(block, size);
    if (moved) {
      a.live.erase(block);
      a.live.insert(moved);
    }
    return moved;
  }
  static void Release(void* self, void* block) {
    RecordingTessAllocator& a = *static_cast<RecordingTessAllocator*>(self);
    ++a.frees;
    a.live.erase(block);
    std::free(block);
  }
};

}  // namespace tovartest
