// Fixed-size allocator: blocks of one size from runs of pages taken through the
// page marker; freed blocks are reused last-in first-out.
#pragma once

#include "keel/memory/meminterface.h"
#include "keel/thread/spinlock.h"

namespace Keel {

// Hands out blocks of a single size, which is also the largest request it reports, and reports no
// overhead per block. Its state is a list of freed blocks plus a cursor and byte count for the
// current run of pages, with a spin lock beside them. MemAllocDL283 holds one as its segment pool.
class MemAllocFixed : public MemInterface {
 public:
  MemAllocFixed(u32 blockSize, u32 alignment, MemPageInterface* pageAllocator);
  MemAllocFixed(u32 blockSize, u32 alignment, u32 pageIncrement, MemPageInterface* pageAllocator);
  ~MemAllocFixed() override;

  void* Allocate(u32 size) override;
  void* AllocateAligned(u32 size, u32 alignment) override;
  void* Reallocate(void* pointer, u32 size) override;
  void* ReallocateAligned(void* pointer, u32 size, u32 alignment) override;
  void Free(void* pointer) override;
  uptr GetMaxAllocationSize() override { return m_BlockSize; }
  u32 GetSize(void* pointer, u32* overhead) override;
  u32 GetAlignment() override { return m_Alignment; }
  const char* GetName() override { return "Keel Fixed-Size Allocator"; }
  const char* GetVersion() override { return "1.00"; }
  u32 GetOverhead() override { return 0; }
  u32 GetQueryA() override { return 0; }
  u32 GetQueryB() override { return 0; }
  // Does nothing, so calling it gives no pages back even when every block is free.
  void Trim() override {}

  u32 GetBlockSize() const { return m_BlockSize; }
  u32 GetRefillSize() const { return m_RefillSize; }

 private:
  void Setup(u32 blockSize, u32 alignment, u32 pagesPerRefill);

  u32 m_BlockSize = 0;
  u32 m_RefillSize = 0;
  SpinLock m_Lock;
  u32 m_Alignment = 0;
  // Goes with m_BytesLeft: null and 0 at the start mean there is no run to carve from yet.
  char* m_Cursor = nullptr;
  u32 m_BytesLeft = 0;
  void* m_FreeList = nullptr;
};

}  // namespace Keel
