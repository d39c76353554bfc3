// A private heap running the published dlmalloc 2.8 algorithm (boundary-tagged
// chunks, segregated small bins, tree bins, a designated victim, a top chunk,
// non-contiguous segments), one heap state per object.
//
// Every chunk lies in the engine arena, so the heap keeps the algorithm's 32-bit
// layout: 4-byte size words and 32-bit references for its links (8-byte
// alignment, 4 bytes of header overhead, 16-byte minimum chunk). The heap takes
// no lock; its owner serialises the calls. System memory comes through a
// DlHeapSystem that the owner provides.
#pragma once

#include "keel/core/types.h"
#include "keel/memory/arena.h"

namespace Keel {

// A segment record: one range of system memory the heap grows into.
struct DlSegment {
  u32 base;   // reference of the segment's start
  u32 size;   // bytes
  u32 next;   // reference of the next record, 0 at the end
  u32 flags;  // DlHeap::SEGMENT_MAPPED
};

// Where a heap's system memory comes from.
class DlHeapSystem {
 public:
  virtual ~DlHeapSystem() = default;
  // Maps size bytes (a multiple of the granularity), read-write, for a segment
  // or for one directly mapped chunk (which prefers high addresses). Null on failure.
  virtual void* MapSegment(u32 size) = 0;
  virtual void* MapDirect(u32 size) = 0;
  // The region queries and whole-reservation releases used to give memory back.
  virtual bool QueryRegion(void* address, MemRegionInfo& info) = 0;
  virtual bool ReleaseRegion(void* base, uptr size) = 0;
  // Segment records kept outside the segments (heaps built with external records).
  virtual DlSegment* NewSegmentRecord() { return nullptr; }
  virtual void DeleteSegmentRecord(DlSegment*) {}
};

// System memory straight from the arena: segments from the lowest free
// addresses, directly mapped chunks from the highest.
class DlArenaSystem : public DlHeapSystem {
 public:
  void* MapSegment(u32 size) override;
  void* MapDirect(u32 size) override;
  bool QueryRegion(void* address, MemRegionInfo& info) override;
  bool ReleaseRegion(void* base, uptr size) override;

 private:
  static void* Map(u32 size, bool topDown);
};

struct DlHeapParams {
  u32 pageSize = 0x10000;
  u32 granularity = 0x10000;
  u32 mmapThreshold = 0x40000;          // requests at or above it are mapped directly
  u32 trimThreshold = 0x200000;         // a top chunk above it is trimmed on free
  u32 releaseThreshold = 0xFFFFFFFF;    // a freed chunk this big may give its whole segment back
  u32 releaseCheckRate = 0;             // every so many frees, give back unused segments (0: never)
  u32 magic = 0x58585858;
  bool useMmap = true;
  bool externalRecords = false;         // segment records from the system, not from the segments
  bool retryDirectAfterRelease = false;  // a failed direct mapping gives unused segments back and retries
  bool checks = true;                   // the algorithm's consistency checks
  const char* reportFile = "src\\memory\\dlheap";
};

// The algorithm's statistics.
struct DlHeapInfo {
  uptr arena = 0;     // bytes in segments, top foot included
  u32 ordblks = 0;    // free chunks (top included)
  uptr hblkhd = 0;    // bytes in directly mapped chunks
  uptr usmblks = 0;   // peak footprint
  uptr uordblks = 0;  // bytes in use: footprint less free bytes
  uptr fordblks = 0;  // free bytes
  uptr keepcost = 0;  // top chunk size
};

class DlHeap {
 public:
  enum : u32 { SEGMENT_MAPPED = 1 };
  static constexpr u32 kMaxRequest = 0xFFFFFFC0;  // requests at or above it fail
  static constexpr u32 kChunkOverhead = 4;
  static constexpr u32 kMappedOverhead = 8;

  // The chunk layouts (defined by the heap's source).
  struct Chunk;
  struct TreeChunk;

  DlHeap() = default;
  DlHeap(const DlHeap&) = delete;
  DlHeap& operator=(const DlHeap&) = delete;

  // Sets the parameters and the system source; the heap is empty until its
  // first allocation.
  void Init(const DlHeapParams& params, DlHeapSystem* system);
  DlHeapParams& Params() { return m_Params; }

  void* Malloc(u32 bytes);
  void Free(void* mem);
  void* Realloc(void* mem, u32 bytes);
  void* Memalign(u32 alignment, u32 bytes);
  // Resizes a block without moving it: shrinking splits off a tail of at least
  // 16 bytes and frees it, growing succeeds only into the top chunk. Null when
  // the block cannot stay where it is.
  void* ResizeInPlace(void* mem, u32 bytes);

  // The block's whole chunk size (header included), 0 for null or a free chunk.
  u32 ChunkSize(const void* mem) const;
  // Bytes the caller may use: chunk size less the overhead; 0 for null or a free chunk.
  u32 UsableSize(const void* mem) const;
  bool IsMapped(const void* mem) const;

  // Gives memory no block uses back: keeps pad bytes of the top chunk.
  bool Trim(u32 pad);
  // Gives back every segment (but the head one) that is entirely free; answers the bytes.
  uptr ReleaseUnusedSegments();
  // Gives every segment back (the heap's owner is going away); mapped chunks stay.
  void ReleaseAll();

  // True when the address lies in one of the heap's segments.
  bool Owns(const void* address) const;
  uptr Footprint() const { return m_Footprint; }
  uptr MaxFootprint() const { return m_MaxFootprint; }
  DlHeapInfo Info() const;
  u32 SegmentCount() const;
  // Head of the segment list, and the record that follows a record.
  const DlSegment& HeadSegment() const { return m_Seg; }
  // Walks every bin and chunk with the algorithm's checks (reported when they fail).
  void CheckState() const;

 private:
  bool IsInitialized() const { return m_Top != nullptr; }
  void InitTop(Chunk* p, u32 psize);
  void InitBins();
  u32 TopFootSize() const;
  DlSegment* SegmentHolding(const char* address) const;
  bool HasSegmentLink(const DlSegment* sp) const;
  static DlSegment* NextSegment(const DlSegment* sp);
  static char* SegBase(const DlSegment* sp);

  void InsertSmallChunk(Chunk* p, u32 s);
  void UnlinkSmallChunk(Chunk* p, u32 s);
  Chunk* UnlinkFirstSmallChunk(u32 idx);
  void InsertLargeChunk(TreeChunk* x, u32 s);
  void UnlinkLargeChunk(TreeChunk* x);
  void InsertChunk(Chunk* p, u32 s);
  void UnlinkChunk(Chunk* p, u32 s);
  void ReplaceDv(Chunk* p, u32 s);

  void* TmallocSmall(u32 nb);
  void* TmallocLarge(u32 nb);
  void* SysAlloc(u32 nb);
  void* MmapAlloc(u32 nb);
  void* PrependAlloc(char* newbase, char* oldbase, u32 nb);
  bool AddSegment(char* tbase, u32 tsize, u32 flags);
  bool Unmap(char* base, uptr size);
  bool SysTrim(u32 pad);
  bool TryReleaseSegmentOnFree(Chunk* p, u32 psize, bool isDv);
  void MoveSegmentToFront(DlSegment* sp);
  void CorruptionError() const;

  void CheckAnyChunk(const Chunk* p) const;
  void CheckTopChunk(const Chunk* p) const;
  void CheckMmappedChunk(const Chunk* p) const;
  void CheckInuseChunk(const Chunk* p) const;
  void CheckFreeChunk(const Chunk* p) const;
  void CheckMallocedChunk(const void* mem, u32 s) const;
  void CheckTree(const TreeChunk* t) const;
  void CheckTreebin(u32 i) const;
  void CheckSmallbin(u32 i) const;
  bool BinFind(const Chunk* x) const;
  uptr TraverseAndCheck() const;

  DlHeapParams m_Params;
  DlHeapSystem* m_System = nullptr;
  u32 m_Smallmap = 0;
  u32 m_Treemap = 0;
  u32 m_Dvsize = 0;
  u32 m_Topsize = 0;
  char* m_LeastAddr = nullptr;
  Chunk* m_Dv = nullptr;
  Chunk* m_Top = nullptr;
  u32 m_TrimCheck = 0;
  u32 m_ReleaseChecks = 0;
  u32 m_Smallbins[32] = {};  // first chunk of each small bin (reference), 0 when empty
  u32 m_Treebins[32] = {};   // root of each tree bin (reference)
  uptr m_Footprint = 0;
  uptr m_MaxFootprint = 0;
  DlSegment m_Seg = {0, 0, 0, 0};
};

}  // namespace Keel
