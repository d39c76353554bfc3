/*
 * Passes the physics library's memory calls on to an engine allocator service.
 */
#include "engine/types/physics/hostallocator.h"

#include "engine/base/memory/globalservices.h"

namespace physics {

mem::AllocatorInterface* HostAllocator::Service() const {
  return m_Allocator ? m_Allocator : mem::GetGlobalAllocator();
}

void* HostAllocator::Alloc(u32 size, u32 alignment) {
  mem::AllocatorInterface* service = Service();
  return service ? service->AllocateAlignedPlain(size, alignment) : nullptr;
}

void* HostAllocator::Realloc(void* block, u32 size, u32 alignment) {
  mem::AllocatorInterface* service = Service();
  return service ? service->ReallocateAlignedPlain(block, size, alignment) : nullptr;
}

// With no fixed service the global one is looked up on each call, so it must stay the same while
// blocks are out, or a block would go back to a service that did not make it.
void HostAllocator::Free(void* block) {
  if (mem::AllocatorInterface* service = Service()) service->FreeAligned(block);
}

}  // namespace physics
