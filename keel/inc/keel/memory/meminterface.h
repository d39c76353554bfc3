// The interface every allocator of the library shares, and the page allocator
// interface allocators take their system memory from.
#pragma once

#include "keel/core/types.h"
#include "keel/memory/arena.h"

#define KEEL_NB_ALLOCATOR_MAX 127
#define KEEL_HW_MEM_PAGE_SIZE 0x10000
#define NUMBER_OF_INDIRECT_PAGES 1

namespace Keel {

class MemPageInterface {
 public:
  // Allocation flags.
  enum : u32 { PAGE_RESERVE = 1, PAGE_COMMIT = 2, PAGE_TOPDOWN = 4 };
  // Release flags (not both at once).
  enum : u32 { PAGE_DECOMMIT = 1, PAGE_RELEASE = 2 };

  virtual ~MemPageInterface() = default;
  // The start of the pages, or null.
  virtual void* AllocatePages(void* address, uptr size, u32 flags) = 0;
  virtual bool FreePages(void* address, uptr size, u32 flags) = 0;
  virtual bool Query(const void* address, MemRegionInfo& info);
  virtual bool IsValidFlags(u32 flags);
  virtual u32 GetAllocationGranularity();
  virtual u32 GetPageSize();
};

class MemInterface {
 public:
  enum : u8 { VOID_ALLOC_ID = 255 };

  explicit MemInterface(MemPageInterface* pageAllocator) : m_PageAllocator(pageAllocator) {}
  MemInterface(const MemInterface&) = delete;
  MemInterface& operator=(const MemInterface&) = delete;
  // Reports an allocator destroyed without being announced to the hook chain.
  virtual ~MemInterface();

  virtual void* Allocate(u32 size) = 0;
  virtual void* AllocateAligned(u32 size, u32 alignment) = 0;
  virtual void* Reallocate(void* pointer, u32 size) = 0;
  virtual void* ReallocateAligned(void* pointer, u32 size, u32 alignment) = 0;
  virtual void Free(void* pointer) = 0;
  virtual uptr GetMaxAllocationSize() = 0;
  // The block's size as the allocator counts it, and its per-block overhead.
  virtual u32 GetSize(void* pointer, u32* overhead) = 0;
  virtual u32 GetAlignment() = 0;
  virtual const char* GetName() = 0;
  virtual const char* GetVersion() = 0;
  virtual u32 GetOverhead() = 0;
  virtual u32 GetQueryA() = 0;
  virtual u32 GetQueryB() = 0;
  // Gives memory no block uses back to the system.
  virtual void Trim() = 0;

  u8 GetId() const { return m_Id; }
  void SetId(u8 id) { m_Id = id; }
  bool IsReadyToDestroy() const { return m_ReadyToDestroy; }
  void SetReadyToDestroy() { m_ReadyToDestroy = true; }
  // Bytes of pages held through the page marker (a multiple of 64 KiB).
  u32 GetSystemMemoryAllocated() const { return m_SystemMemoryAllocated; }
  void SetSystemMemoryAllocated(u32 bytes) { m_SystemMemoryAllocated = bytes; }
  MemPageInterface* GetPageAllocator() const { return m_PageAllocator; }

 private:
  u8 m_Id = VOID_ALLOC_ID;
  bool m_ReadyToDestroy = false;
  u32 m_SystemMemoryAllocated = 0;
  MemPageInterface* m_PageAllocator;
};

}  // namespace Keel
