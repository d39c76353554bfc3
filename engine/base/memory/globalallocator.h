// The engine's one general-purpose allocator: requests of up to 256 bytes go to
// sixteen size-class pools, a temporary pool serves short-lived blocks, and the
// rest goes to one general back end chosen by the allocator kind.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/memory/allocatorinterface.h"
#include "engine/base/memory/backend.h"
#include "engine/base/memory/cheapobject.h"
#include "engine/base/memory/sizeclass.h"
#include "engine/base/memory/temppool.h"
#include "keel/memory/arena.h"
#include "keel/thread/criticalsection.h"
#include "keel/thread/lockword.h"

namespace mem {

// The process-wide allocator kind (the dlmalloc back end); read when an allocator is built.
extern const u32 g_AllocatorKind;

class Allocator final : public AllocatorInterface, public CHeapObject {
 public:
  static constexpr u32 kClassCount = 16;
  static constexpr u32 kClassStep = 16;
  static constexpr u32 kLargestClassSize = kClassCount * kClassStep;
  static constexpr u32 kClassAlignment = 16;
  static constexpr u32 kHeapSize = 0x11400000;
  static constexpr u32 kTempPoolSize = 0x400000;
  static constexpr u32 kCacheLine = 64;

  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);

  // Builds the back end of the process's allocator kind.
  Allocator();
  // Takes over the given back end (tests and diagnosis). A null back end answers
  // null to every request that reaches it.
  explicit Allocator(BackEndAllocator* backEnd);
  ~Allocator() override;

  u32 GetInterfaceVersion() const override { return 5; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  void CheckMemory() override {}
  void* Allocate(u32 size, const char* file, s32 line, u32 extra) override;
  void* AllocatePlain(u32 size) override { return Allocate(size, kUnknownFile, 0, 0); }
  void* Reallocate(void* block, u32 size, const char* file, s32 line, u32 extra) override;
  void* ReallocatePlain(void* block, u32 size) override { return Reallocate(block, size, kUnknownFile, 0, 0); }
  void Free(void* block) override;
  void* AllocateAligned(u32 size, u32 alignment, const char* file, s32 line, u32 extra) override;
  void* AllocateAlignedPlain(u32 size, u32 alignment) override {
    return AllocateAligned(size, alignment, kUnknownFile, 0, 0);
  }
  void* ReallocateAligned(void* block, u32 size, u32 alignment, const char* file, s32 line, u32 extra) override;
  void* ReallocateAlignedPlain(void* block, u32 size, u32 alignment) override {
    return ReallocateAligned(block, size, alignment, kUnknownFile, 0, 0);
  }
  void FreeAligned(void* block) override;
  void* AllocateTemp(u32 size, const char* file, s32 line, u32 extra) override;
  void* AllocateTempPlain(u32 size) override;
  void FreeTemp(void* block) override;
  bool VerifyBackEnd() override;
  void OnShutdown() override {}
  void ClearStatusFlag() override;
  u8 GetStatusFlag() override;
  u64 GetUsedBytes() override;
  u64 GetPeakBytes() override;
  u64 GetTotalPhysicalMemory() override;
  u64 GetAvailablePhysicalMemory() override;
  u32 GetLargestFreeBlock(u32, u32) override;
  void Lock() override { m_MainLock.Enter(); }
  void Unlock() override { m_MainLock.Leave(); }

  // Usable size of a block as its owner reports it for aligned blocks.
  u32 GetBlockSize(void* block);

  // The pool or back end that owns a block: the size class whose region holds
  // it on an element boundary, otherwise the general back end. One look into
  // the page table (and one range test); takes no lock (the regions never move).
  BackEndAllocator* FindOwner(const void* block) const {
    const int c = FindClass(block);
    return c >= 0 ? m_Classes[c] : m_BackEnd;
  }
  BackEndAllocator* GetBackEnd() const { return m_BackEnd; }
  SizeClassAllocator* GetSizeClass(u32 index) const { return m_Classes[index]; }
  TempPool* GetTempPool() const { return m_TempPool; }

  static constexpr const char* kUnknownFile = "Unknown file";

 private:
  void Build();
  bool IsSizeClass(const BackEndAllocator* owner) const;
  // Moves a block out of its size class into a block from the given request.
  void* MoveOutOfClass(SizeClassAllocator* owner, void* block, u32 size, void* newBlock);
  void MarkClassPages(u32 index);
  // The temporary pool's allocation behind both of its slots.
  void* TakeTemp(u32 size, const char* file, s32 line, u32 extra);
  // The index of the size class that owns a block, -1 for the general back end.
  int FindClass(const void* block) const;
  int SearchClasses(const void* block) const;
  bool InClass(u32 index, const void* block) const {
    const ClassSlot& s = m_Slots[index];
    return SizeClassAllocator::IsElement(block, s.first, s.end, s.strideMultiple);
  }

  // A mark per 64 KiB page of the engine arena: 0 when no size-class region
  // touches the page, 1 + the class index when one does, kSharedPage when two do.
  static constexpr u32 kPageShift = 16;
  static constexpr u32 kPageCount = u32(Keel::Arena::kSize >> kPageShift);
  static constexpr u8 kSharedPage = 0xFF;
  // The main lock's spin before a waiter sleeps: an allocation is short.
  static constexpr u32 kMainLockSpin = Keel::CriticalSection::kDefaultSpinCount;
  // A waiter for the main lock looks at it once per this many pauses: an
  // allocation holds it for a few dozen nanoseconds and its owner usually
  // takes it again at once, and every look pulls the lock's line (and, on a
  // handover, the pools' headers) between the cores, which costs the owner
  // more than a later look costs the waiter.
  static constexpr u32 kMainLockFirstPauses = 2048;

  // What the fast paths need of a pool, kept in the allocator so that they read
  // no pool object: its header and its element bounds (fixed once built).
  struct ClassSlot {
    SizeClassAllocator::Header* header;
    const u8* first;
    const u8* end;
    u64 strideMultiple;
  };

  BackEndAllocator* m_BackEnd;
  TempPool* m_TempPool = nullptr;
  SizeClassAllocator* m_Classes[kClassCount] = {};
  ClassSlot m_Slots[kClassCount] = {};
  u32 m_HeapSize = kHeapSize;
  u32 m_TempPoolSize = kTempPoolSize;
  u8* m_ClassOfPage = nullptr;  // kPageCount marks, from the plain heap; null when it could not be had
  // The span of all size-class regions: a quick test before the sixteen.
  const u8* m_ClassesLow = nullptr;
  const u8* m_ClassesHigh = nullptr;
  // The locks sit on cache lines of their own (the object is only 16-byte
  // aligned, so a line's worth of padding on each side): the fields above are
  // read by every call before it locks and never change once built, and a
  // lock word sharing their line would have each taking of the lock by one
  // thread throw that line out of the other threads' caches.
  char m_BeforeLocks[kCacheLine] = {};
  Keel::CriticalSection m_MainLock;
  char m_BetweenLocks[kCacheLine] = {};
  // Nothing runs under the temporary-pool lock that could take it again (its
  // fall-backs run after it is let go), so it is a plain lock word: no owner or
  // recursion bookkeeping on the pool's hot path.
  Keel::LockWord m_TempLock;
  char m_AfterLocks[kCacheLine] = {};
};

// Total and available physical memory of the machine, in bytes.
u64 QueryTotalPhysicalMemory();
u64 QueryAvailablePhysicalMemory();

}  // namespace mem
