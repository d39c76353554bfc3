// A pool of equal elements over one region, for requests of up to 256 bytes.
#pragma once

#include "engine/base/memory/backend.h"

namespace mem {

// Region size of the pool for one class size.
u32 SizeClassRegionSize(u32 classSize);

class SizeClassAllocator final : public BackEndAllocator {
 public:
  // The header at the start of the region.
  struct Header {
    u32 stride;
    u8* first;
    u8* end;
    void* freeHead;  // each free element holds the next one in its first word
    u8* untouched;   // first element never handed out
    u32 count;
    u32 freeCount;
    u32 lowestFreeCount;
    u32 alignment;
  };

  // Lays the pool out over [region, region + regionSize).
  SizeClassAllocator(void* region, u32 regionSize, u32 classSize, u32 alignment);

  using BackEndAllocator::Allocate;
  using BackEndAllocator::AllocateAligned;
  using BackEndAllocator::Reallocate;
  using BackEndAllocator::ReallocateAligned;

  void* Allocate(u32 size) override;
  // The same block while the size fits the stride, else null.
  void* Reallocate(void* block, u32 size) override;
  void Free(void* block) override;
  u32 GetSize(void* block) override { return block ? m_Header->stride : 0; }
  void* AllocateAligned(u32 size, u32 alignment) override;
  void* ReallocateAligned(void* block, u32 size, u32 alignment) override;
  void FreeAligned(void* block) override { Free(block); }
  u32 GetAlignedSize(void* block) override { return GetSize(block); }
  u64 GetCurrentBytes() override;
  u64 GetPeakBytes() override;

  // The address is one of this pool's elements.
  bool Owns(const void* block) const {
    const u8* p = static_cast<const u8*>(block);
    return p >= m_Header->first && p < m_Header->end && (p - m_Header->first) % m_Header->stride == 0;
  }
  void* GetRegion() const { return m_Header; }
  const Header& GetHeader() const { return *m_Header; }

 private:
  Header* m_Header;
};

}  // namespace mem
