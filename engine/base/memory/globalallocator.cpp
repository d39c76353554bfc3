#include "engine/base/memory/globalallocator.h"

#include <cstring>

#include "keel/thread/spinlock.h"

namespace mem {

const u32 g_AllocatorKind = ALLOCATOR_KIND_DLMALLOC;

com::ClassRecord Allocator::s_ClassRecord = {"mem::Allocator", &Allocator::Create, sizeof(Allocator), nullptr,
                                             nullptr, nullptr};
namespace {
com::ClassRecordLink s_AllocatorLink(Allocator::s_ClassRecord);
}  // namespace

com::Interface* Allocator::Create(void* memory) { return memory ? new (memory) Allocator() : new Allocator(); }

namespace {

using Guard = Keel::ScopedLock<Keel::CriticalSection>;

// Holds the temporary-pool lock word for a scope.
class TempGuard {
 public:
  TempGuard(Keel::LockWord& word, u32 spins) : m_Word(word) { m_Word.Acquire(Keel::CurrentThreadId(), spins); }
  ~TempGuard() { m_Word.Release(); }
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;

 private:
  Keel::LockWord& m_Word;
};

// Set at start, cleared by ClearStatusFlag; nothing else depends on it.
u8 g_StatusFlag = 1;

// The fixed regions of the pools (size classes and temporary pool), from the
// plain run-time heap in the engine arena.
void* TakeRegion(u32 size) { return crt::AlignedMalloc(size, 64); }
void GiveRegion(void* region, u32) { crt::AlignedFree(region); }

}  // namespace

Allocator::Allocator() : m_BackEnd(CreateBackEndAllocator(g_AllocatorKind, kHeapSize)) { Build(); }

Allocator::Allocator(BackEndAllocator* backEnd) : m_BackEnd(backEnd) { Build(); }

void Allocator::Build() {
  // Recursive locks, as the platform mutexes they stand for; a waiter spins
  // briefly before it sleeps, so threads sharing the allocator keep moving.
  m_MainLock.Init(kMainLockSpin, kMainLockFirstPauses);
  m_ClassOfPage = static_cast<u8*>(TakeRegion(kPageCount));
  if (m_ClassOfPage) std::memset(m_ClassOfPage, 0, kPageCount);
  if (void* block = TakeRegion(m_TempPoolSize)) {
    m_TempPool = new TempPool(block, m_TempPoolSize);
    if (!m_TempPool) GiveRegion(block, m_TempPoolSize);
  }
  for (u32 i = 0; i < kClassCount; ++i) {
    const u32 classSize = (i + 1) * kClassStep;
    const u32 regionSize = SizeClassRegionSize(classSize);
    void* region = TakeRegion(regionSize);
    if (!region) continue;
    m_Classes[i] = new SizeClassAllocator(region, regionSize, classSize, kClassAlignment);
    if (!m_Classes[i]) {
      GiveRegion(region, regionSize);
      continue;
    }
    SizeClassAllocator::Header& h = m_Classes[i]->GetMutableHeader();
    m_Slots[i] = {&h, h.first, h.end, m_Classes[i]->GetStrideMultiple()};
    if (!m_ClassesLow || h.first < m_ClassesLow) m_ClassesLow = h.first;
    if (!m_ClassesHigh || h.end > m_ClassesHigh) m_ClassesHigh = h.end;
    MarkClassPages(i);
  }
}

void Allocator::MarkClassPages(u32 index) {
  const SizeClassAllocator::Header& h = m_Classes[index]->GetHeader();
  if (!m_ClassOfPage || h.first == h.end) return;
  const Keel::uptr base = Keel::Arena::Base();
  const Keel::uptr first = KEEL_PTR_TO_ADDR(h.first) - base;
  const Keel::uptr last = KEEL_PTR_TO_ADDR(h.end) - 1 - base;
  if (!Keel::Arena::Contains(h.first) || last >= Keel::Arena::kSize) {
    // A region outside the arena: every lookup searches the classes.
    GiveRegion(m_ClassOfPage, kPageCount);
    m_ClassOfPage = nullptr;
    return;
  }
  for (Keel::uptr page = first >> kPageShift; page <= last >> kPageShift; ++page) {
    u8& mark = m_ClassOfPage[page];
    mark = mark == 0 ? static_cast<u8>(index + 1) : kSharedPage;
  }
}

Allocator::~Allocator() {
  if (m_ClassOfPage) GiveRegion(m_ClassOfPage, kPageCount);
  m_ClassOfPage = nullptr;
  delete m_BackEnd;
  m_BackEnd = nullptr;
  for (u32 i = 0; i < kClassCount; ++i) {
    if (!m_Classes[i]) continue;
    void* region = m_Classes[i]->GetRegion();
    delete m_Classes[i];
    m_Classes[i] = nullptr;
    GiveRegion(region, SizeClassRegionSize((i + 1) * kClassStep));
  }
  if (m_TempPool) {
    GiveRegion(m_TempPool->GetBlock(), m_TempPoolSize);
    delete m_TempPool;
    m_TempPool = nullptr;
  }
  m_MainLock.Destroy();
}

int Allocator::FindClass(const void* block) const {
  if (!m_ClassOfPage) return SearchClasses(block);
  const Keel::uptr offset = KEEL_PTR_TO_ADDR(block) - Keel::Arena::Base();
  if (offset >= Keel::Arena::kSize) return -1;
  const u8 mark = m_ClassOfPage[offset >> kPageShift];
  if (mark == 0) return -1;
  if (mark == kSharedPage) return SearchClasses(block);
  return InClass(mark - 1u, block) ? mark - 1 : -1;
}

int Allocator::SearchClasses(const void* block) const {
  const u8* p = static_cast<const u8*>(block);
  if (p >= m_ClassesLow && p < m_ClassesHigh) {
    for (u32 i = 0; i < kClassCount; ++i)
      if (InClass(i, block)) return static_cast<int>(i);
  }
  return -1;
}

bool Allocator::IsSizeClass(const BackEndAllocator* owner) const { return owner && owner != m_BackEnd; }

void* Allocator::Allocate(u32 size, const char* file, s32 line, u32) {
  if (size == 0) return nullptr;
  SizeClassAllocator::Header* candidate = size <= kLargestClassSize ? m_Slots[(size - 1) / kClassStep].header : nullptr;
  Guard guard(m_MainLock);
  // A pool's debug allocation is its plain one.
  void* block = candidate ? SizeClassAllocator::Take(*candidate, size) : nullptr;
  if (!block && m_BackEnd) block = m_BackEnd->Allocate(size, file, line);
  return block;
}

void* Allocator::AllocateAligned(u32 size, u32 alignment, const char* file, s32 line, u32) {
  if (size == 0) return nullptr;
  SizeClassAllocator::Header* candidate = size <= kLargestClassSize && alignment <= kClassAlignment
                                              ? m_Slots[(size - 1) / kClassStep].header
                                              : nullptr;
  Guard guard(m_MainLock);
  // Every pool element meets the class alignment, so the aligned request is a plain take.
  void* block = candidate ? SizeClassAllocator::Take(*candidate, size) : nullptr;
  if (!block && m_BackEnd) block = m_BackEnd->AllocateAligned(size, alignment, file, line);
  return block;
}

void* Allocator::MoveOutOfClass(SizeClassAllocator* owner, void* block, u32 size, void* newBlock) {
  if (!newBlock) return nullptr;  // the old block stays as it was
  // Never more than the new block was asked for: a move for alignment's sake may shrink it.
  const u32 stride = owner->GetSize(block);
  std::memcpy(newBlock, block, stride < size ? stride : size);
  owner->Free(block);
  return newBlock;
}

void* Allocator::Reallocate(void* block, u32 size, const char* file, s32 line, u32 extra) {
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  if (!block) return Allocate(size, file, line, extra);
  Guard guard(m_MainLock);
  BackEndAllocator* owner = FindOwner(block);
  if (!owner) return nullptr;
  void* result = owner->Reallocate(block, size, file, line);
  if (!result && IsSizeClass(owner))
    result = MoveOutOfClass(static_cast<SizeClassAllocator*>(owner), block, size, Allocate(size, file, line, extra));
  return result;
}

void* Allocator::ReallocateAligned(void* block, u32 size, u32 alignment, const char* file, s32 line, u32 extra) {
  if (size == 0) {
    FreeAligned(block);
    return nullptr;
  }
  if (!block) return AllocateAligned(size, alignment, file, line, extra);
  Guard guard(m_MainLock);
  BackEndAllocator* owner = FindOwner(block);
  if (!owner) return nullptr;
  void* result = owner->ReallocateAligned(block, size, alignment, file, line);
  if (!result && IsSizeClass(owner))
    result = MoveOutOfClass(static_cast<SizeClassAllocator*>(owner), block, size,
                            AllocateAligned(size, alignment, file, line, extra));
  return result;
}

void Allocator::Free(void* block) {
  if (!block) return;
  // The free writes the block's first word (or reads its header) under the
  // lock: start fetching its line now, so that the lock is not held over a miss.
  __builtin_prefetch(block, 1);
  const int c = FindClass(block);
  Guard guard(m_MainLock);
  if (c >= 0)
    SizeClassAllocator::Put(*m_Slots[c].header, block);
  else if (m_BackEnd)
    m_BackEnd->Free(block);
}

void Allocator::FreeAligned(void* block) {
  if (!block) return;
  // The free writes the block's first word (or reads its header) under the
  // lock: start fetching its line now, so that the lock is not held over a miss.
  __builtin_prefetch(block, 1);
  const int c = FindClass(block);
  Guard guard(m_MainLock);
  if (c >= 0)
    SizeClassAllocator::Put(*m_Slots[c].header, block);  // a pool's aligned free is its free
  else if (m_BackEnd)
    m_BackEnd->FreeAligned(block);
}

// Inline in both slots: a temporary block is a few stores, which a call would double.
__attribute__((always_inline)) inline void* Allocator::TakeTemp(u32 size, const char* file, s32 line, u32 extra) {
  if (size == 0) return nullptr;
  void* block = nullptr;
  if (m_TempPool) {
    TempGuard guard(m_TempLock, kMainLockSpin);
    block = m_TempPool->Allocate(size);
  }
  // The fall-back runs outside the pool lock: the two locks are never held together.
  return block ? block : Allocate(size, file, line, extra);
}

void* Allocator::AllocateTemp(u32 size, const char* file, s32 line, u32 extra) {
  return TakeTemp(size, file, line, extra);
}
void* Allocator::AllocateTempPlain(u32 size) { return TakeTemp(size, kUnknownFile, 0, 0); }

void Allocator::FreeTemp(void* block) {
  if (!block) return;
  bool freed = false;
  if (m_TempPool) {
    TempGuard guard(m_TempLock, kMainLockSpin);
    freed = m_TempPool->Free(block);
  }
  if (!freed) Free(block);
}

bool Allocator::VerifyBackEnd() {
  Guard guard(m_MainLock);
  return true;
}

void Allocator::ClearStatusFlag() { g_StatusFlag = 0; }
u8 Allocator::GetStatusFlag() { return g_StatusFlag; }

u64 Allocator::GetUsedBytes() {
  Guard guard(m_MainLock);
  return (m_BackEnd ? m_BackEnd->GetCurrentBytes() : 0) + m_TempPoolSize;
}

u64 Allocator::GetPeakBytes() {
  Guard guard(m_MainLock);
  return m_BackEnd ? m_BackEnd->GetPeakBytes() : 0;
}

u64 Allocator::GetTotalPhysicalMemory() {
  Guard guard(m_MainLock);
  return g_AllocatorKind == ALLOCATOR_KIND_PRIVATE_HEAP ? m_HeapSize : QueryTotalPhysicalMemory();
}

u64 Allocator::GetAvailablePhysicalMemory() {
  Guard guard(m_MainLock);
  return QueryAvailablePhysicalMemory();
}

u32 Allocator::GetLargestFreeBlock(u32, u32) {
  Guard guard(m_MainLock);
  return 0xFFFFFFFFu;
}

u32 Allocator::GetBlockSize(void* block) {
  Guard guard(m_MainLock);
  BackEndAllocator* owner = FindOwner(block);
  return owner ? owner->GetAlignedSize(block) : 0;
}

}  // namespace mem
