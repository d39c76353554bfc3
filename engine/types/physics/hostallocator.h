// The allocator the physics service hands to the physics library: aligned
// allocate, reallocate and free of the engine's allocator service. It takes no lock:
// the library serialises its calls. The service keeps it; the library never destroys
// it.
#pragma once

#include "engine/base/memory/allocatorinterface.h"
#include "motion/runtime/allocator.h"

namespace physics {

class HostAllocator final : public Motion::Allocator {
 public:
  // Over the given allocator service; null: the engine's global allocator at each call.
  explicit HostAllocator(mem::AllocatorInterface* allocator = nullptr) : m_Allocator(allocator) {}

  // Null without an allocator service.
  void* Alloc(u32 size, u32 alignment) override;
  void* Realloc(void* block, u32 size, u32 alignment) override;
  void Free(void* block) override;

 private:
  mem::AllocatorInterface* Service() const;

  mem::AllocatorInterface* m_Allocator;
};

}  // namespace physics
