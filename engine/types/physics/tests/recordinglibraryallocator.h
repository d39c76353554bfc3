// A physics library allocator for tests: blocks from the C heap (so the engine allocator sees
// only engine work), the live blocks recorded, and every request refused on demand. The
// library may allocate from its worker threads, so the record is locked.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "motion/runtime/services.h"

namespace {

class RecordingLibraryAllocator final : public Motion::Allocator {
 public:
  void* Alloc(u32 size, u32 alignment) override {
    if (refuse) return nullptr;
    void* block = nullptr;
    if (posix_memalign(&block, alignment < sizeof(void*) ? sizeof(void*) : alignment, size) != 0) return nullptr;
    std::lock_guard<std::mutex> lock(m_Lock);
    sizes[block] = size;
    return block;
  }
  void* Realloc(void* block, u32 size, u32 alignment) override {
    void* moved = Alloc(size, alignment);
    if (moved && block) {
      u32 old = 0;
      {
        std::lock_guard<std::mutex> lock(m_Lock);
        old = sizes[block];
      }
      std::memcpy(moved, block, old < size ? old : size);
      Free(block);
    }
    return moved;
  }
  void Free(void* block) override {
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      sizes.erase(block);
    }
    std::free(block);
  }
  std::map<void*, u32> sizes;
  bool refuse = false;

 private:
  std::mutex m_Lock;
};

}  // namespace
