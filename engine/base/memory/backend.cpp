// Creation of the general back ends by allocator kind.
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

#include "engine/base/memory/backend.h"
#include "engine/base/memory/binheap.h"

namespace mem {

void* BackEndAllocator::operator new(std::size_t size) noexcept { return std::malloc(size); }

void BackEndAllocator::operator delete(void* object) noexcept { std::free(object); }

namespace {

// Temporary back end over the C heap with byte accounting, serving every kind
// until the arena back ends replace it.
class PendingBackEnd final : public BackEndAllocator {
 public:
  using BackEndAllocator::Allocate;
  using BackEndAllocator::AllocateAligned;
  using BackEndAllocator::Reallocate;
  using BackEndAllocator::ReallocateAligned;

  void* Allocate(u32 size) override { return Account(std::malloc(size)); }
  void* Reallocate(void* block, u32 size) override {
    m_Current -= GetSize(block);
    void* p = std::realloc(block, size);
    if (!p && size) m_Current += GetSize(block);
    return Account(p);
  }
  void Free(void* block) override {
    m_Current -= GetSize(block);
    std::free(block);
  }
  u32 GetSize(void* block) override { return block ? static_cast<u32>(malloc_usable_size(block)) : 0; }
  void* AllocateAligned(u32 size, u32 alignment) override {
    void* p = nullptr;
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    if (posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
    return Account(p);
  }
  void* ReallocateAligned(void* block, u32 size, u32 alignment) override {
    if (!size) {
      Free(block);
      return nullptr;
    }
    void* p = AllocateAligned(size, alignment);
    if (p && block) {
      const u32 old = GetSize(block);
      std::memcpy(p, block, old < size ? old : size);
      Free(block);
    }
    return p;
  }
  void FreeAligned(void* block) override { Free(block); }
  u32 GetAlignedSize(void* block) override { return GetSize(block); }
  u64 GetCurrentBytes() override { return m_Current; }
  u64 GetPeakBytes() override { return m_Peak; }

 private:
  void* Account(void* p) {
    m_Current += GetSize(p);
    if (m_Current > m_Peak) m_Peak = m_Current;
    return p;
  }
  u64 m_Current = 0;
  u64 m_Peak = 0;
};

}  // namespace

BackEndAllocator* CreateBackEndAllocator(u32 kind, u32 heapSize) {
  if (kind >= ALLOCATOR_KIND_COUNT) return nullptr;
  if (kind == ALLOCATOR_KIND_PRIVATE_HEAP) {
    BinHeapBackEnd* backEnd = new BinHeapBackEnd(heapSize);
    if (backEnd && !backEnd->IsReady()) {
      delete backEnd;
      backEnd = nullptr;
    }
    return backEnd;
  }
  return new PendingBackEnd();
}

}  // namespace mem
