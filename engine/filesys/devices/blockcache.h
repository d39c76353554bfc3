// BlockCache: expanded blocks of compressed big files, held in slots that one
// reader (private cache) or several readers (one of ten shared caches) fill
// through the expander thread and copy out of. Every operation takes the
// cache's mutex; a pinned slot is never handed to the expander, so a reader
// copies out of it without the lock.
#pragma once

#include <mutex>
#include <vector>

#include "keel/core/types.h"

class CompressedBigFileReader;

// A block entry as the reader keeps it: the stored entry's six fields, then
// where it was found in the block table. The zero descriptor means no block.
struct BlockDescriptor {
  u64 start = 0;
  u64 filePosition = 0;
  u32 checksum = 0;
  u32 checksumHigh = 0;
  u32 uncompressedSize = 0;
  u32 storedSize = 0;
  u64 pageIndex = 0;
  u32 indexInPage = 0;

  u64 End() const { return start + uncompressedSize; }
  bool IsNull() const { return start == 0; }
  bool SameRange(const BlockDescriptor& other) const { return start == other.start && End() == other.End(); }
};

enum BlockSlotState : u32 {
  kSlotFree = 0,
  kSlotPinned = 1,    // a reader copies out of it
  kSlotDemanded = 2,  // expanded for a reader that waits for it
  kSlotReserved = 3,  // being expanded
  kSlotReady = 4,
  kSlotNone = 5,  // StateOf: the reader has no slot with that block
};

struct ConsumedRange {
  u64 from;
  u64 to;
};

struct BlockCacheSlot {
  u32 state = kSlotFree;
  const CompressedBigFileReader* owner = nullptr;
  BlockDescriptor block;
  u32 capacity = 0;
  u8* buffer = nullptr;
  u32 useStamp = 0;
  u32 pins = 0;  // readers copying out of the slot; it returns to ready when the last one ends
  std::vector<ConsumedRange> consumed;
  u32 consumedBytes = 0;

  // Adds [from, to), merged with every range it overlaps or touches.
  void AddConsumed(u64 from, u64 to);
  bool Contains(u64 position) const { return position >= block.start && position < block.End(); }
};

class BlockCache {
 public:
  static constexpr u32 kSharedCount = 10;

  BlockCache() = default;
  ~BlockCache();
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // One of the ten shared caches (index 0 to 9), created together on first use and kept until the process ends.
  static BlockCache* Shared(u32 index);

  // Gives a cache without slots its method and slot count; a cache already set up keeps its own.
  void SetUpOnce(u32 method, u32 slotCount);
  u32 Method();
  u32 SlotCount();

  // The first slot of reader holding position: pinned and returned when pinned, demanded or ready; else null.
  BlockCacheSlot* FindAndPin(u64 position, const CompressedBigFileReader* reader);
  // The same search without pinning (state unchanged), stamped.
  BlockCacheSlot* FindAndTouch(u64 position, const CompressedBigFileReader* reader);
  // Ends one reader's pin of a slot; the last one makes it ready again.
  void Unpin(BlockCacheSlot* slot);
  // State of reader's slot holding exactly this block, kSlotNone when none.
  u32 StateOf(const BlockDescriptor& block, const CompressedBigFileReader* reader);
  void SetState(u32 state, const BlockDescriptor& block, const CompressedBigFileReader* reader);
  // Stamps the first ready slot of reader that holds position.
  void Touch(u64 position, const CompressedBigFileReader* reader);
  // Pointer to position's byte in reader's slot and the slot's end; null when no slot holds it.
  const u8* DataAt(u64 position, const CompressedBigFileReader* reader, u64* end);
  // Records [from, to) of slot as copied out.
  void AddConsumed(BlockCacheSlot* slot, u64 from, u64 to);
  // Frees every slot of reader, keeping the buffers for reuse.
  void ReleaseReader(const CompressedBigFileReader* reader);

  // Expander side: a free slot, else a ready one read completely, else the least recently
  // used ready one, reserved (state 3) with owner and block cleared; null when none is free or ready.
  BlockCacheSlot* SlotForExpansion();
  // Grows a reserved slot's buffer to size bytes; false when memory runs out.
  bool GrowSlot(BlockCacheSlot* slot, u32 size);
  // Gives a reserved slot its new block and owner, clears its consumed ranges and stamps it.
  void FillSlot(BlockCacheSlot* slot, const CompressedBigFileReader* owner, const BlockDescriptor& block);
  // Sets a slot's state (the expander's end of an expansion).
  void SetSlotState(BlockCacheSlot* slot, u32 state);
  // Returns a reserved slot whose expansion failed to the free slots.
  void FreeSlot(BlockCacheSlot* slot);

  // A copy of one slot for inspection.
  BlockCacheSlot SlotCopy(u32 index);

 private:
  BlockCacheSlot* Find(u64 position, const CompressedBigFileReader* reader, bool pin);
  void Clear(BlockCacheSlot& slot);

  std::mutex m_Mutex;
  std::vector<BlockCacheSlot> m_Slots;
  u32 m_Method = 0;
  s32 m_LastPinned = -1;
  u32 m_UseCounter = 0;
};
