// The private-heap bin allocator: a segregated-fit heap with 2,432 bins over one large
// region taken at start from a private system heap. It backs allocator kind 1.
//
// Block layout in the region: a 16-byte header {size and flags, previous and next block
// of its list, alignment offset}, the data, and the size again in the block's last word.
// List links are offsets from the region start (kNone for none), so the header keeps its
// 16 bytes whatever the width of a pointer.
#pragma once

#include "engine/base/memory/backend.h"
#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"

namespace mem {

// Bin of a block size: 4-byte granules up to 512, then 18 ranges of 128 bins whose
// granule doubles from one range to the next; sizes above 0x7FFFE00 go to the last bin.
u32 BinIndex(u32 size);

class BinHeap {
 public:
  static constexpr u32 kBinCount = 2432;
  static constexpr u32 kBitmapWords = kBinCount / 32;
  static constexpr u32 kHeaderSize = 16;
  static constexpr u32 kOverhead = 20;      // header plus trailing size word
  static constexpr u32 kSmallLimit = 512;   // blocks up to this size skip the unsorted list
  static constexpr u32 kNone = 0xFFFFFFFFu;
  static constexpr u32 kFlagsMask = 3;
  static constexpr u32 kInUse = 3;          // both flag bits
  static constexpr u32 kUnsorted = 2;       // bit 1 alone; both clear = filed in a bin

  BinHeap() = default;
  virtual ~BinHeap() = default;
  BinHeap(const BinHeap&) = delete;
  BinHeap& operator=(const BinHeap&) = delete;

  // Sets the heap up over the region already obtained (m_Start). False without one.
  virtual bool Create(u32 regionSize);
  // Enlarges the region by bytes; the base refuses (0).
  virtual u32 Grow(u32 bytes);
  virtual void Destroy();
  virtual void InitLock();
  virtual void DeleteLock() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

  void* Allocate(u32 size);
  void Free(void* block);
  void* Reallocate(void* block, u32 size);
  u32 GetSize(const void* block) const;  // usable bytes; 0 for null
  void* AllocateAligned(u32 size, u32 alignment);
  void FreeAligned(void* block);
  void* ReallocateAligned(void* block, u32 size, u32 alignment);
  u32 GetAlignedSize(const void* block) const;

  // Inspection (tests and diagnostics).
  u8* RegionStart() const { return m_Start; }
  u8* RegionEnd() const { return m_End; }
  u8* Top() const { return m_Top; }
  u32 BinHeadSize(u32 bin) const;   // size of the bin's first block, 0 when empty
  bool IsBinMarked(u32 bin) const { return (m_Bitmap[bin >> 5] >> (bin & 31)) & 1u; }
  u32 UnsortedHeadSize() const;     // 0 when the unsorted list is empty
  // Walks every block from the region start to top and every list; false on any mismatch.
  bool CheckConsistency() const;

 protected:
  // Set-up over [m_Start, m_Start + regionSize).
  void SetUp(u32 regionSize);

  u8* m_Start = nullptr;
  u8* m_End = nullptr;
  u8* m_Top = nullptr;
  u32 m_RegionSize = 0;

 private:
  struct Header {
    u32 sizeFlags;
    u32 prev;
    u32 next;
    u32 alignOffset;
  };
  static_assert(sizeof(Header) == kHeaderSize);

  Header* At(u32 offset) const { return reinterpret_cast<Header*>(m_Start + offset); }
  u32 SizeAt(u32 offset) const { return At(offset)->sizeFlags & ~kFlagsMask; }
  u32 FlagsAt(u32 offset) const { return At(offset)->sizeFlags & kFlagsMask; }
  u32 TopOffset() const { return static_cast<u32>(m_Top - m_Start); }
  void SetBlock(u32 offset, u32 size, u32 flags);
  u32& ListOf(u32 offset);
  void PushHead(u32& head, u32 offset);
  void Unlink(u32 offset);
  void FileIntoBin(u32 offset);
  void PutFree(u32 offset);
  void* AllocateLocked(u32 size);
  static bool BlockSizeFor(u32 size, u32& blockSize);

  u32 m_Bins[kBinCount];
  u32 m_Unsorted = kNone;
  u32 m_Bitmap[kBitmapWords];
};

// The heap over a region from a private system heap, locked by a critical section.
class PrivateHeap : public BinHeap {
 public:
  ~PrivateHeap() override;
  bool Create(u32 regionSize) override;
  u32 Grow(u32 bytes) override;
  void Destroy() override;
  void InitLock() override;
  void DeleteLock() override;
  void Lock() override;
  void Unlock() override;

 private:
  void* m_SystemHeap = nullptr;
  Keel::CriticalSection m_Lock;
};

// The back end of allocator kind 1: byte accounting over a private heap. The plain
// operations pass file "Unknown" and line 0 to those with file and line.
class BinHeapBackEnd final : public BackEndAllocator {
 public:
  // Creates the heap over regionSize bytes; IsReady tells whether that worked.
  explicit BinHeapBackEnd(u32 regionSize);
  ~BinHeapBackEnd() override;
  BinHeapBackEnd(const BinHeapBackEnd&) = delete;
  BinHeapBackEnd& operator=(const BinHeapBackEnd&) = delete;

  bool IsReady() const { return m_Heap != nullptr; }
  BinHeap* Heap() const { return m_Heap; }

  void* Allocate(u32 size, const char* file, s32 line) override;
  void* Allocate(u32 size) override;
  void* Reallocate(void* block, u32 size, const char* file, s32 line) override;
  void* Reallocate(void* block, u32 size) override;
  void Free(void* block) override;
  u32 GetSize(void* block) override;
  void* AllocateAligned(u32 size, u32 alignment, const char* file, s32 line) override;
  void* AllocateAligned(u32 size, u32 alignment) override;
  void* ReallocateAligned(void* block, u32 size, u32 alignment, const char* file, s32 line) override;
  void* ReallocateAligned(void* block, u32 size, u32 alignment) override;
  void FreeAligned(void* block) override;
  u32 GetAlignedSize(void* block) override;
  u64 GetCurrentBytes() override;
  u64 GetPeakBytes() override;

 private:
  void Added(u32 bytes);

  BinHeap* m_Heap = nullptr;
  u64 m_Current = 0;
  u64 m_Peak = 0;
};

}  // namespace mem
