// A small general back end for the allocator tests: C-heap blocks with byte
// accounting, a switch that refuses every request, and a record of the owner of
// every live block so tests can tell where a block came from.
#pragma once

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <set>

#include "engine/base/memory/backend.h"

namespace memtest {

class TestBackEnd final : public mem::BackEndAllocator {
 public:
  using BackEndAllocator::Allocate;
  using BackEndAllocator::AllocateAligned;
  using BackEndAllocator::Reallocate;
  using BackEndAllocator::ReallocateAligned;

  void* Allocate(u32 size) override { return AllocateAligned(size, 8); }
  void* Reallocate(void* block, u32 size) override { return ReallocateAligned(block, size, 8); }
  void Free(void* block) override {
    if (!block) return;
    m_Current -= GetSize(block);
    m_Live.erase(block);
    std::free(block);
  }
  u32 GetSize(void* block) override { return block ? static_cast<u32>(malloc_usable_size(block)) : 0; }
  void* AllocateAligned(u32 size, u32 alignment) override {
    if (refuse || size == 0) return nullptr;
    void* p = nullptr;
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    if (posix_memalign(&p, alignment, size) != 0) return nullptr;
    m_Current += GetSize(p);
    if (m_Current > m_Peak) m_Peak = m_Current;
    m_Live.insert(p);
    return p;
  }
  void* ReallocateAligned(void* block, u32 size, u32 alignment) override {
    if (!block) return AllocateAligned(size, alignment);
    if (size == 0) {
      Free(block);
      return nullptr;
    }
    void* p = AllocateAligned(size, alignment);
    if (!p) return nullptr;
    const u32 old = GetSize(block);
    std::memcpy(p, block, old < size ? old : size);
    Free(block);
    return p;
  }
  void FreeAligned(void* block) override { Free(block); }
  u32 GetAlignedSize(void* block) override { return GetSize(block); }
  u64 GetCurrentBytes() override { return m_Current; }
  u64 GetPeakBytes() override { return m_Peak; }

  bool Holds(const void* block) const { return m_Live.count(const_cast<void*>(block)) != 0; }
  size_t LiveCount() const { return m_Live.size(); }

  bool refuse = false;

 private:
  u64 m_Current = 0;
  u64 m_Peak = 0;
  std::set<void*> m_Live;
};

}  // namespace memtest
