// The library's general-purpose allocator: a private dlmalloc heap per object
// whose pages all come through the page marker.
#pragma once

#include "keel/memory/dlheap.h"
#include "keel/memory/memallocfixed.h"
#include "keel/memory/meminterface.h"
#include "keel/thread/spinlock.h"

namespace Keel {

class MemAllocDL283 : public MemInterface {
 public:
  // Without an argument the pages come from the system page allocator.
  MemAllocDL283();
  explicit MemAllocDL283(MemPageInterface* pageAllocator);
  ~MemAllocDL283() override;

  void* Allocate(u32 size) override;
  void* AllocateAligned(u32 size, u32 alignment) override;
  void* Reallocate(void* pointer, u32 size) override;
  void* ReallocateAligned(void* pointer, u32 size, u32 alignment) override;
  void Free(void* pointer) override;
  uptr GetMaxAllocationSize() override;
  // The whole chunk size (header included); overhead 4, or 8 for a directly mapped block.
  u32 GetSize(void* pointer, u32* overhead) override;
  u32 GetAlignment() override { return 8; }
  const char* GetName() override { return "Keel DL Malloc"; }
  const char* GetVersion() override { return "2.83"; }
  u32 GetOverhead() override { return 4; }
  u32 GetQueryA() override { return 8; }
  u32 GetQueryB() override { return 0; }
  void Trim() override;
  virtual u32 GetQueryC() { return 0; }
  // Gives back every segment that is entirely free; answers the bytes.
  virtual uptr ReleaseUnusedSegments();
  // true: a freed chunk of a granularity or more gives its whole segment back;
  // false: segments stay until Trim or ReleaseUnusedSegments.
  virtual void SetReleaseFreeSegments(bool enable);

  // The heap's state (tests and statistics).
  const DlHeap& GetHeap() const { return m_Heap; }
  void CheckHeap();
  // Turns the algorithm's per-operation checks on or off (on in debug builds).
  void SetChecks(bool on);
  MemAllocFixed& GetSegmentPool() { return m_SegmentPool; }

 private:
  class System : public DlHeapSystem {
   public:
    explicit System(MemAllocDL283& owner) : m_Owner(owner) {}
    void* MapSegment(u32 size) override;
    void* MapDirect(u32 size) override;
    bool QueryRegion(void* address, MemRegionInfo& info) override;
    bool ReleaseRegion(void* base, uptr size) override;
    DlSegment* NewSegmentRecord() override;
    void DeleteSegmentRecord(DlSegment* record) override;

   private:
    MemAllocDL283& m_Owner;
  };
  void Construct();

  SpinLock m_Lock;       // every heap operation
  SpinLock m_ParamLock;  // the first setting of the parameters
  MemAllocFixed m_SegmentPool;
  System m_System;
  DlHeap m_Heap;
};

}  // namespace Keel
