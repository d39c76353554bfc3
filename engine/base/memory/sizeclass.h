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

  void* Allocate(u32 size) override { return Take(size); }
  // The same block while the size fits the stride, else null.
  void* Reallocate(void* block, u32 size) override;
  void Free(void* block) override { Put(block); }
  u32 GetSize(void* block) override { return block ? m_Header->stride : 0; }
  void* AllocateAligned(u32 size, u32 alignment) override;
  void* ReallocateAligned(void* block, u32 size, u32 alignment) override;
  void FreeAligned(void* block) override { Free(block); }
  u32 GetAlignedSize(void* block) override { return GetSize(block); }
  u64 GetCurrentBytes() override;
  u64 GetPeakBytes() override;

  // The pool's allocation and free, inline for the allocator's fast paths; the
  // static forms work on the header alone (the allocator keeps its address).
  void* Take(u32 size) { return Take(*m_Header, size); }
  void Put(void* block) { Put(*m_Header, block); }
  static void* Take(Header& h, u32 size) {
    if (size > h.stride) return nullptr;
    void* block;
    if (h.freeHead) {
      block = h.freeHead;
      h.freeHead = *static_cast<void**>(block);
      // The next take reads the new head's link: fetch it while the caller works.
      __builtin_prefetch(h.freeHead, 1);
    } else if (h.untouched < h.end) {
      block = h.untouched;
      h.untouched += h.stride;
    } else {
      return nullptr;
    }
    if (--h.freeCount < h.lowestFreeCount) h.lowestFreeCount = h.freeCount;
    return block;
  }
  static void Put(Header& h, void* block) {
    if (!block) return;
    *static_cast<void**>(block) = h.freeHead;
    h.freeHead = block;
    ++h.freeCount;
  }

  // The address is one of this pool's elements. The stride test is a multiply
  // (a 32-bit offset is a multiple of d exactly when offset * M <= M - 1, with
  // M = 2^64 / d rounded up), not a division.
  bool Owns(const void* block) const { return IsElement(block, m_Header->first, m_Header->end, m_StrideMultiple); }
  static bool IsElement(const void* block, const u8* first, const u8* end, u64 strideMultiple) {
    const u8* p = static_cast<const u8*>(block);
    return p >= first && p < end &&
           static_cast<u64>(static_cast<u32>(p - first)) * strideMultiple <= strideMultiple - 1;
  }
  u64 GetStrideMultiple() const { return m_StrideMultiple; }
  Header& GetMutableHeader() { return *m_Header; }
  void* GetRegion() const { return m_Header; }
  const Header& GetHeader() const { return *m_Header; }

 private:
  Header* m_Header;
  u64 m_StrideMultiple;
};

}  // namespace mem
