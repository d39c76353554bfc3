// The engine allocator presented through the core library's allocator interface: every
// operation goes to the library's entry points (tovarmemory.h) under the category Keel.
// Start-up builds one (allocator id 45) and shut-down destroys it last; nothing in the
// system allocates through it. As thread-safe as the engine allocator.
#pragma once

#include "keel/memory/meminterface.h"

namespace Tovar {

class KeelMemInterface : public Keel::MemInterface {
 public:
  // The id start-up gives the adapter in the core library's allocator registry.
  static constexpr u8 kAllocatorId = 45;

  KeelMemInterface() : Keel::MemInterface(nullptr) {}
  ~KeelMemInterface() override;

  void* Allocate(u32 size) override;
  void* AllocateAligned(u32 size, u32 alignment) override;
  void* Reallocate(void* pointer, u32 size) override;
  void* ReallocateAligned(void* pointer, u32 size, u32 alignment) override;
  void Free(void* pointer) override;
  // No limit: 0xFFFFFFFF.
  Keel::uptr GetMaxAllocationSize() override { return 0xFFFFFFFFu; }
  // Unknown: 0, and nothing is written.
  u32 GetSize(void*, u32*) override { return 0; }
  u32 GetAlignment() override { return 8; }
  const char* GetName() override { return "Tovar::KeelMemInterface"; }
  const char* GetVersion() override { return "3.18.01"; }
  u32 GetOverhead() override { return 0; }
  u32 GetQueryA() override { return 0; }
  u32 GetQueryB() override { return 0; }
  void Trim() override {}
};

}  // namespace Tovar
