/*
 * Carves blocks out of one contiguous region and links them by 32-bit offsets instead of pointers.
 * Fresh memory comes off m_Top; freed blocks merge with free neighbours, then small ones go
 * straight to a bin and larger ones wait on an unsorted list until an allocation files them. Each
 * block records its size at both ends, so neighbours can be found in either direction. PrivateHeap
 * obtains the region and supplies the lock, and BinHeapBackEnd owns a PrivateHeap and adds byte
 * counts. Create must succeed before blocks are requested.
 */
#include "engine/base/memory/binheap.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/memory/binheap_sysheap.h"

namespace mem {

// Sizes up to kSmallLimit get bins 4 bytes wide; after that each group of 128 bins doubles the
// width, starting at 8. Size 48 gives bin 47 / 4 = 11. With kSmallLimit at 512, size 1552 passes
// the first group, which ends at 1536, and lands in (1552 - 1537) / 16 + 256 = 256.
u32 BinIndex(u32 size) {
  if (size <= BinHeap::kSmallLimit) return size ? (size - 1) / 4 : 0;
  if (size > 0x7FFFE00u) return BinHeap::kBinCount - 1;
  u32 previousLimit = BinHeap::kSmallLimit, granule = 8, first = 128;
  for (;;) {
    const u32 limit = previousLimit + 128 * granule;
    if (size <= limit) return (size - (previousLimit + 1)) / granule + first;
    previousLimit = limit;
    granule *= 2;
    first += 128;
  }
}

// ---- set-up and lifecycle ----

bool BinHeap::Create(u32 regionSize) {
  if (!m_Start) return false;
  SetUp(regionSize);
  return true;
}

u32 BinHeap::Grow(u32) { return 0; }

void BinHeap::Destroy() { DeleteLock(); }

void BinHeap::InitLock() {}

void BinHeap::SetUp(u32 regionSize) {
  InitLock();
  for (u32& head : m_Bins) head = kNone;
  std::memset(m_Bitmap, 0, sizeof(m_Bitmap));
  m_Unsorted = kNone;
  m_RegionSize = regionSize;
  m_Top = m_Start;
  m_End = m_Start + regionSize;
}

// ---- lists ----

void BinHeap::SetBlock(u32 offset, u32 size, u32 flags) {
  // Block sizes are multiples of 16, which leaves the low bits of this word for flags. The copy in
  // the block's last four bytes carries no flags; Free reads it to step back to the preceding
  // block.
  At(offset)->sizeFlags = size | flags;
  std::memcpy(m_Start + offset + size - 4, &size, 4);
}

// Finds the head from the block's own flags and size, so a block must be unlinked before either is
// rewritten; otherwise Unlink could change the wrong list.
u32& BinHeap::ListOf(u32 offset) {
  return FlagsAt(offset) == kUnsorted ? m_Unsorted : m_Bins[BinIndex(SizeAt(offset))];
}

void BinHeap::PushHead(u32& head, u32 offset) {
  Header* h = At(offset);
  h->prev = kNone;
  h->next = head;
  if (head != kNone) At(head)->prev = offset;
  head = offset;
}

// Keeps the header's size readable, which callers rely on afterwards, and leaves the bitmap bit
// set even when the bin becomes empty.
void BinHeap::Unlink(u32 offset) {
  Header* h = At(offset);
  if (h->prev != kNone)
    At(h->prev)->next = h->next;
  else
    ListOf(offset) = h->next;
  if (h->next != kNone) At(h->next)->prev = h->prev;
}

void BinHeap::FileIntoBin(u32 offset) {
  const u32 size = SizeAt(offset);
  const u32 bin = BinIndex(size);
  SetBlock(offset, size, 0);
  m_Bitmap[bin >> 5] |= 1u << (bin & 31);
  // A small bin holds a single size, since it is 4 bytes wide and sizes step by 16, so order does
  // not matter there.
  if (size <= kSmallLimit || m_Bins[bin] == kNone || SizeAt(m_Bins[bin]) >= size) {
    PushHead(m_Bins[bin], offset);
    return;
  }
  // Larger bins stay in ascending size order: insert before the first block not smaller.
  u32 before = m_Bins[bin];
  while (At(before)->next != kNone && SizeAt(At(before)->next) < size) before = At(before)->next;
  Header* h = At(offset);
  h->prev = before;
  h->next = At(before)->next;
  if (h->next != kNone) At(h->next)->prev = offset;
  At(before)->next = offset;
}

// Expects the block to be unlinked and its size already in the header. Larger blocks skip the
// ordered insert for now and wait where a request of the same size can take them at once.
void BinHeap::PutFree(u32 offset) {
  const u32 size = SizeAt(offset);
  if (size > kSmallLimit) {
    SetBlock(offset, size, kUnsorted);
    PushHead(m_Unsorted, offset);
    return;
  }
  const u32 bin = BinIndex(size);
  SetBlock(offset, size, 0);
  PushHead(m_Bins[bin], offset);
  m_Bitmap[bin >> 5] |= 1u << (bin & 31);
}

// ---- allocation ----

bool BinHeap::BlockSizeFor(u32 size, u32& blockSize) {
  // Rounded up to 16 plus the 32 bytes of header, trailer and slack; a request whose
  // block size would not fit in 32 bits is refused.
  const u64 rounded = (u64(size) + 15) & ~u64(15);
  // A request of 100 bytes is rounded to 112 and becomes a 144-byte block; a request of 1 byte
  // becomes a 48-byte block.
  if (rounded + 32 > 0xFFFFFFF0ull) return false;
  blockSize = static_cast<u32>(rounded + 32);
  return true;
}

void* BinHeap::Allocate(u32 size) {
  if (size == 0) return nullptr;
  Lock();
  void* result = AllocateLocked(size);
  Unlock();
  return result;
}

// Runs with the lock held. Sources are tried in order: the exact small bin, the unsorted list, the
// request's own larger bin, the bins above, and last the untouched memory at m_Top.
void* BinHeap::AllocateLocked(u32 size) {
  u32 d;
  if (!BlockSizeFor(size, d)) return nullptr;
  u32 taken = kNone;
  const u32 bin = BinIndex(d);
  if (d <= kSmallLimit && m_Bins[bin] != kNone) {
    taken = m_Bins[bin];
    Unlink(taken);
  }
  // Empty the unsorted list: an exact fit is taken at once, everything else is filed.
  while (taken == kNone && m_Unsorted != kNone) {
    const u32 block = m_Unsorted;
    Unlink(block);
    if (SizeAt(block) == d)
      taken = block;
    else
      FileIntoBin(block);
  }
  if (taken == kNone && d > kSmallLimit) {
    // A larger bin can span several sizes, so its first blocks may be too small; ascending order
    // makes the first that fits the closest fit.
    for (u32 block = m_Bins[bin]; block != kNone; block = At(block)->next)
      if (SizeAt(block) >= d) {
        taken = block;
        Unlink(block);
        break;
      }
  }
  // The first non-empty bin above; stale bits of empty bins are cleared on the way.
  for (u32 i = bin + 1; taken == kNone && i < kBinCount;) {
    const u32 word = i >> 5;
    // Drops the bins below i: for i = 37 the word is 1 and bits 0 to 4 are masked off. The zero
    // test must precede __builtin_ctz, whose result is undefined for 0.
    const u32 bits = m_Bitmap[word] & (~0u << (i & 31));
    if (!bits) {
      i = (word + 1) << 5;
      continue;
    }
    const u32 j = (word << 5) + static_cast<u32>(__builtin_ctz(bits));
    if (m_Bins[j] == kNone) {
      m_Bitmap[word] &= ~(1u << (j & 31));
      i = j + 1;
      continue;
    }
    taken = m_Bins[j];
    Unlink(taken);
  }
  if (taken == kNone) {
    if (u64(m_End - m_Top) < d) return nullptr;
    taken = TopOffset();
    m_Top += d;
    SetBlock(taken, d, kInUse);
  }
  const u32 have = SizeAt(taken);
  // A remainder of 32 bytes or more becomes a block of its own, and a 16-byte one stays with the
  // allocation. For d = 144, a 176-byte block is split but a 160-byte block is handed out whole.
  if (have - d > 31) {
    SetBlock(taken + d, have - d, 0);
    PutFree(taken + d);
    SetBlock(taken, d, kInUse);
  } else {
    SetBlock(taken, have, kInUse);
  }
  // A distance of zero lets the aligned calls work on a plain block too.
  At(taken)->alignOffset = 0;
  return m_Start + taken + kHeaderSize;
}

void BinHeap::Free(void* block) {
  if (!block) return;
  Lock();
  u32 offset = static_cast<u32>(static_cast<u8*>(block) - m_Start) - kHeaderSize;
  u32 size = SizeAt(offset);
  if (offset != 0) {
    u32 previousSize;
    std::memcpy(&previousSize, m_Start + offset - 4, 4);
    const u32 previous = offset - previousSize;
    if (FlagsAt(previous) != kInUse) {
      Unlink(previous);
      offset = previous;
      size += previousSize;
    }
  }
  const u32 next = offset + size;
  // Nothing at m_Top has a header yet, so it must not be examined. A freed last block goes to a
  // list and m_Top stays where it is.
  if (next != TopOffset() && FlagsAt(next) != kInUse) {
    Unlink(next);
    size += SizeAt(next);
  }
  SetBlock(offset, size, 0);
  PutFree(offset);
  Unlock();
}

void* BinHeap::Reallocate(void* block, u32 size) {
  if (!block) return Allocate(size);
  if (size == 0) {
    Free(block);
    return nullptr;
  }
  u32 d;
  if (!BlockSizeFor(size, d)) return nullptr;
  Lock();
  const u32 offset = static_cast<u32>(static_cast<u8*>(block) - m_Start) - kHeaderSize;
  u32 have = SizeAt(offset);
  if (have < d) {
    const u32 next = offset + have;
    // Growing in place takes room from m_Top, or else absorbs a following block already filed in a
    // bin (flags 0). A neighbour on the unsorted list does not qualify, and the data moves.
    if (next == TopOffset() && u64(m_End - m_Top) >= d - have) {
      m_Top += d - have;
      have = d;
    } else if (next != TopOffset() && FlagsAt(next) == 0 && u64(have) + SizeAt(next) >= d) {
      Unlink(next);
      have += SizeAt(next);
    } else {
      // Allocate and Free take the lock themselves, so it is released before the move. If Allocate
      // fails, the old block stays intact.
      Unlock();
      void* moved = Allocate(size);
      if (!moved) return nullptr;
      const u32 oldUsable = GetSize(block), newUsable = GetSize(moved);
      std::memcpy(moved, block, oldUsable < newUsable ? oldUsable : newUsable);
      Free(block);
      return moved;
    }
  }
  // Covers shrinking as well as surplus from an absorbed neighbour: cutting a 176-byte block to a
  // request of 40 keeps 80 bytes and lists a 96-byte tail.
  if (have - d > 31) {
    SetBlock(offset + d, have - d, kUnsorted);
    PushHead(m_Unsorted, offset + d);
    have = d;
  }
  SetBlock(offset, have, kInUse);
  Unlock();
  return block;
}

u32 BinHeap::GetSize(const void* block) const {
  if (!block) return 0;
  const u32 offset = static_cast<u32>(static_cast<const u8*>(block) - m_Start) - kHeaderSize;
  return SizeAt(offset) - kOverhead;
}

// ---- aligned forms: the distance back to the data start sits just below the address ----

void* BinHeap::AllocateAligned(u32 size, u32 alignment) {
  if (size == 0) return nullptr;
  if (alignment == 0) alignment = 1;
  if (alignment & (alignment - 1)) return nullptr;  // powers of two only
  if (u64(size) + alignment - 1 > 0xFFFFFFFFull) return nullptr;
  // The extra bytes cover the largest possible distance. Size 100 with alignment 64 requests 163
  // bytes; if the raw address ends in 0x10, the result lies 48 bytes further on and 115 of them
  // remain.
  u8* raw = static_cast<u8*>(Allocate(size + alignment - 1));
  if (!raw) return nullptr;
  const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
  u8* aligned = raw + ((alignment - (address & (alignment - 1))) & (alignment - 1));
  const u32 distance = static_cast<u32>(aligned - raw);
  // Blocks start 16-aligned, so a non-zero distance is at least 16; zero is the
  // header's own alignment word.
  if (distance) std::memcpy(aligned - 4, &distance, 4);
  return aligned;
}

void BinHeap::FreeAligned(void* block) {
  if (!block) return;
  u32 distance;
  std::memcpy(&distance, static_cast<u8*>(block) - 4, 4);
  Free(static_cast<u8*>(block) - distance);
}

u32 BinHeap::GetAlignedSize(const void* block) const {
  if (!block) return 0;
  u32 distance;
  std::memcpy(&distance, static_cast<const u8*>(block) - 4, 4);
  return GetSize(static_cast<const u8*>(block) - distance) - distance;
}

void* BinHeap::ReallocateAligned(void* block, u32 size, u32 alignment) {
  if (!block) return AllocateAligned(size, alignment);
  if (size == 0) {
    FreeAligned(block);
    return nullptr;
  }
  // There is no in-place path, even for shrinking, so the old and new blocks exist side by side
  // until the copy is done.
  void* moved = AllocateAligned(size, alignment);
  if (!moved) return nullptr;
  const u32 oldUsable = GetAlignedSize(block);
  std::memcpy(moved, block, oldUsable < size ? oldUsable : size);
  FreeAligned(block);
  return moved;
}

// ---- inspection ----

u32 BinHeap::BinHeadSize(u32 bin) const { return m_Bins[bin] == kNone ? 0 : SizeAt(m_Bins[bin]); }

u32 BinHeap::UnsortedHeadSize() const { return m_Unsorted == kNone ? 0 : SizeAt(m_Unsorted); }

// Walks the region by size to count free blocks, then walks the lists and requires the same count,
// which also stops a looped list. A set bitmap bit on an empty bin is accepted, as Unlink leaves
// those behind. Takes no lock, so the heap must not change meanwhile.
bool BinHeap::CheckConsistency() const {
  if (m_Top < m_Start || m_Top > m_End) return false;
  u64 freeBlocks = 0, listed = 0;
  const u32 top = TopOffset();
  for (u32 offset = 0; offset < top;) {
    const u32 size = SizeAt(offset);
    u32 trailer;
    if (size < 32 || size % 16 || u64(offset) + size > top) return false;
    std::memcpy(&trailer, m_Start + offset + size - 4, 4);
    if (trailer != size) return false;
    if (FlagsAt(offset) != kInUse) ++freeBlocks;
    offset += size;
  }
  auto walk = [&](u32 head, u32 flags, s64 bin) {
    u32 previous = kNone, previousSize = 0;
    for (u32 b = head; b != kNone; previous = b, b = At(b)->next) {
      if (b >= top || FlagsAt(b) != flags || At(b)->prev != previous) return false;
      if (bin >= 0 && BinIndex(SizeAt(b)) != bin) return false;
      if (bin >= 0 && SizeAt(b) > kSmallLimit && SizeAt(b) < previousSize) return false;
      previousSize = SizeAt(b);
      if (++listed > freeBlocks) return false;
    }
    return true;
  };
  for (u32 bin = 0; bin < kBinCount; ++bin) {
    if (m_Bins[bin] != kNone && !IsBinMarked(bin)) return false;
    if (!walk(m_Bins[bin], 0, bin)) return false;
  }
  if (!walk(m_Unsorted, kUnsorted, -1)) return false;
  return listed == freeBlocks;
}

// ---- the private heap ----

PrivateHeap::~PrivateHeap() = default;

bool PrivateHeap::Create(u32 regionSize) {
  m_SystemHeap = sysheap::HeapCreate(sysheap::HEAP_NO_SERIALIZE, 1024, 0);
  if (!m_SystemHeap) return false;
  m_Start = static_cast<u8*>(sysheap::HeapAlloc(m_SystemHeap, sysheap::HEAP_NO_SERIALIZE, regionSize));
  if (!m_Start) {
    sysheap::HeapDestroy(m_SystemHeap);
    m_SystemHeap = nullptr;
    return false;
  }
  SetUp(regionSize);
  return true;
}

// Extends the region only where it stands, because callers hold pointers into it. Answers the new
// total size, or 0 with the bounds unchanged; totals beyond 32 bits are refused.
u32 PrivateHeap::Grow(u32 bytes) {
  if (!m_Start || u64(m_RegionSize) + bytes > 0xFFFFFFFFull) return 0;
  const u32 size = m_RegionSize + bytes;
  if (!sysheap::HeapReAlloc(m_SystemHeap, sysheap::HEAP_NO_SERIALIZE | sysheap::HEAP_REALLOC_IN_PLACE_ONLY, m_Start,
                            size))
    return 0;
  Lock();
  m_RegionSize = size;
  m_End = m_Start + size;
  Unlock();
  return size;
}

void PrivateHeap::Destroy() {
  DeleteLock();
  if (m_SystemHeap) {
    sysheap::HeapFree(m_SystemHeap, sysheap::HEAP_NO_SERIALIZE, m_Start);
    sysheap::HeapDestroy(m_SystemHeap);
  }
  m_SystemHeap = nullptr;
  m_Start = m_Top = m_End = nullptr;
}

void PrivateHeap::InitLock() {
  if (!m_Lock.IsInitialized()) m_Lock.Init();
}
void PrivateHeap::DeleteLock() {
  if (m_Lock.IsInitialized()) m_Lock.Destroy();
}
void PrivateHeap::Lock() { m_Lock.Enter(); }
void PrivateHeap::Unlock() { m_Lock.Leave(); }

// ---- the back end ----

BinHeapBackEnd::BinHeapBackEnd(u32 regionSize) {
  // The heap object lives in the C heap: it sits beneath the engine's operator new.
  void* memory = std::malloc(sizeof(PrivateHeap));
  if (!memory) return;
  PrivateHeap* heap = new (memory) PrivateHeap;
  if (!heap->Create(regionSize)) {
    heap->~PrivateHeap();
    std::free(memory);
    return;
  }
  m_Heap = heap;
}

BinHeapBackEnd::~BinHeapBackEnd() {
  if (!m_Heap) return;
  // The destructor of PrivateHeap gives nothing back, so Destroy has to release the region first.
  m_Heap->Destroy();
  m_Heap->~BinHeap();
  std::free(m_Heap);
}

void BinHeapBackEnd::Added(u32 bytes) {
  m_Current += bytes;
  if (m_Current > m_Peak) m_Peak = m_Current;
}

void* BinHeapBackEnd::Allocate(u32 size, const char*, s32) {
  if (!m_Heap) return nullptr;
  void* block = m_Heap->Allocate(size);
  // Counts the block's usable size, not the requested one, so Free can read the same figure back.
  // A failed allocation adds 0, the size of null.
  Added(m_Heap->GetSize(block));
  return block;
}
void* BinHeapBackEnd::Allocate(u32 size) { return Allocate(size, "Unknown", 0); }

void* BinHeapBackEnd::Reallocate(void* block, u32 size, const char*, s32) {
  if (!m_Heap) return nullptr;
  const u32 before = m_Heap->GetSize(block);
  void* result = m_Heap->Reallocate(block, size);
  // A failed move keeps the old block, and so its bytes.
  if (result || size == 0) {
    // Subtracting first keeps the peak from counting both blocks: with 1000 bytes held, resizing
    // 100 to 148 goes through 900 to 1048.
    m_Current -= before;
    Added(m_Heap->GetSize(result));
  }
  return result;
}
void* BinHeapBackEnd::Reallocate(void* block, u32 size) { return Reallocate(block, size, "Unknown", 0); }

void BinHeapBackEnd::Free(void* block) {
  if (!m_Heap || !block) return;
  m_Current -= m_Heap->GetSize(block);
  m_Heap->Free(block);
}

u32 BinHeapBackEnd::GetSize(void* block) { return m_Heap ? m_Heap->GetSize(block) : 0; }

void* BinHeapBackEnd::AllocateAligned(u32 size, u32 alignment, const char*, s32) {
  if (!m_Heap) return nullptr;
  void* block = m_Heap->AllocateAligned(size, alignment);
  Added(m_Heap->GetAlignedSize(block));
  return block;
}
void* BinHeapBackEnd::AllocateAligned(u32 size, u32 alignment) { return AllocateAligned(size, alignment, "Unknown", 0); }

void* BinHeapBackEnd::ReallocateAligned(void* block, u32 size, u32 alignment, const char*, s32) {
  if (!m_Heap) return nullptr;
  const u32 before = m_Heap->GetAlignedSize(block);
  void* result = m_Heap->ReallocateAligned(block, size, alignment);
  if (result || size == 0) {
    m_Current -= before;
    Added(m_Heap->GetAlignedSize(result));
  }
  return result;
}
void* BinHeapBackEnd::ReallocateAligned(void* block, u32 size, u32 alignment) {
  return ReallocateAligned(block, size, alignment, "Unknown", 0);
}

void BinHeapBackEnd::FreeAligned(void* block) {
  if (!m_Heap || !block) return;
  // Read before the release, since merging can rewrite the block's header.
  m_Current -= m_Heap->GetAlignedSize(block);
  m_Heap->FreeAligned(block);
}

u32 BinHeapBackEnd::GetAlignedSize(void* block) { return m_Heap ? m_Heap->GetAlignedSize(block) : 0; }
u64 BinHeapBackEnd::GetCurrentBytes() { return m_Current; }
u64 BinHeapBackEnd::GetPeakBytes() { return m_Peak; }

}  // namespace mem
