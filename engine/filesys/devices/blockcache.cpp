// Block cache slots and their states; see blockcache.h.
#include "engine/filesys/devices/blockcache.h"

#include "engine/base/memory/allocator.h"

// The stored ranges never overlap or touch each other, so one pass is enough: widening by one
// range cannot reach another that was already passed over. Adding [100, 200) to [0, 100) and [200,
// 300) absorbs both, takes their 200 bytes off the count and leaves the single range [0, 300) with
// 300 bytes. A removed entry is replaced by the last one, so i stays put to examine it.
void BlockCacheSlot::AddConsumed(u64 from, u64 to) {
  for (size_t i = 0; i < consumed.size();) {
    const ConsumedRange r = consumed[i];
    if (r.to >= from && r.from <= to) {
      from = r.from < from ? r.from : from;
      to = r.to > to ? r.to : to;
      consumedBytes -= static_cast<u32>(r.to - r.from);
      consumed[i] = consumed.back();
      consumed.pop_back();
    } else {
      ++i;
    }
  }
  consumed.push_back({from, to});
  consumedBytes += static_cast<u32>(to - from);
}

BlockCache::~BlockCache() {
  for (auto& slot : m_Slots)
    if (slot.buffer) mem::AllocatorFree(slot.buffer);
}

BlockCache* BlockCache::Shared(u32 index) {
  static BlockCache* caches = new BlockCache[kSharedCount];
  return index < kSharedCount ? &caches[index] : nullptr;
}

// An empty slot list is the sign that the cache is not set up yet. The list is sized once and then
// keeps its size, which keeps the slot pointers handed out by the other methods valid.
void BlockCache::SetUpOnce(u32 method, u32 slotCount) {
  std::lock_guard lock(m_Mutex);
  if (!m_Slots.empty()) return;
  m_Method = method;
  m_Slots.resize(slotCount);
}

u32 BlockCache::Method() {
  std::lock_guard lock(m_Mutex);
  return m_Method;
}

u32 BlockCache::SlotCount() {
  std::lock_guard lock(m_Mutex);
  return static_cast<u32>(m_Slots.size());
}

// The caller holds m_Mutex. Reserved slots are passed over because their bytes are not released to
// readers yet; with pin set, such a match ends the search at once. Pinning turns a demanded slot
// into a pinned one, so its later Unpin leads to ready.
BlockCacheSlot* BlockCache::Find(u64 position, const CompressedBigFileReader* reader, bool pin) {
  for (size_t i = 0; i < m_Slots.size(); ++i) {
    BlockCacheSlot& slot = m_Slots[i];
    if (slot.owner != reader || !slot.Contains(position)) continue;
    const bool usable = slot.state == kSlotPinned || slot.state == kSlotDemanded || slot.state == kSlotReady;
    if (!usable) {
      if (pin) return nullptr;
      continue;
    }
    slot.useStamp = m_UseCounter++;
    if (pin) {
      slot.state = kSlotPinned;
      ++slot.pins;
      m_LastPinned = static_cast<s32>(i);
    }
    return &slot;
  }
  return nullptr;
}

BlockCacheSlot* BlockCache::FindAndPin(u64 position, const CompressedBigFileReader* reader) {
  std::lock_guard lock(m_Mutex);
  return Find(position, reader, true);
}

BlockCacheSlot* BlockCache::FindAndTouch(u64 position, const CompressedBigFileReader* reader) {
  std::lock_guard lock(m_Mutex);
  return Find(position, reader, false);
}

void BlockCache::Unpin(BlockCacheSlot* slot) {
  std::lock_guard lock(m_Mutex);
  // With two readers copying, the first Unpin only lowers the count from 2 to 1 and the slot stays
  // pinned.
  if (slot->pins && --slot->pins == 0) slot->state = kSlotReady;
}

u32 BlockCache::StateOf(const BlockDescriptor& block, const CompressedBigFileReader* reader) {
  std::lock_guard lock(m_Mutex);
  for (const auto& slot : m_Slots)
    if (slot.owner == reader && slot.block.SameRange(block)) return slot.state;
  return kSlotNone;
}

void BlockCache::SetState(u32 state, const BlockDescriptor& block, const CompressedBigFileReader* reader) {
  std::lock_guard lock(m_Mutex);
  for (auto& slot : m_Slots)
    if (slot.owner == reader && slot.block.SameRange(block)) {
      slot.state = state;
      return;
    }
}

void BlockCache::Touch(u64 position, const CompressedBigFileReader* reader) {
  std::lock_guard lock(m_Mutex);
  for (auto& slot : m_Slots)
    if (slot.owner == reader && slot.state == kSlotReady && slot.Contains(position)) {
      slot.useStamp = m_UseCounter++;
      return;
    }
}

const u8* BlockCache::DataAt(u64 position, const CompressedBigFileReader* reader, u64* end) {
  std::lock_guard lock(m_Mutex);
  // Calls Find directly, since FindAndTouch would lock the non-recursive mutex a second time.
  BlockCacheSlot* slot = Find(position, reader, false);
  if (!slot) return nullptr;
  if (end) *end = slot->block.End();
  return slot->buffer + (position - slot->block.start);
}

void BlockCache::AddConsumed(BlockCacheSlot* slot, u64 from, u64 to) {
  std::lock_guard lock(m_Mutex);
  slot->AddConsumed(from, to);
}

// Leaves state, buffer and capacity alone: the caller sets the state under the same lock, and the
// buffer is reused by the next block.
void BlockCache::Clear(BlockCacheSlot& slot) {
  slot.owner = nullptr;
  slot.block = BlockDescriptor{};
  slot.consumed.clear();
  slot.consumedBytes = 0;
  slot.pins = 0;
}

// Slots are freed whatever their state, pinned ones included, so the reader must have finished its
// copies before this call.
void BlockCache::ReleaseReader(const CompressedBigFileReader* reader) {
  std::lock_guard lock(m_Mutex);
  for (auto& slot : m_Slots)
    if (slot.owner == reader) {
      Clear(slot);
      slot.state = kSlotFree;
    }
}

BlockCacheSlot* BlockCache::SlotForExpansion() {
  std::lock_guard lock(m_Mutex);
  BlockCacheSlot* taken = nullptr;
  for (auto& slot : m_Slots)
    if (slot.state == kSlotFree) {
      slot.state = kSlotReserved;
      return &slot;
    }
  for (auto& slot : m_Slots) {
    if (slot.state != kSlotReady) continue;
    // A block read to its end will not be asked for again soon.
    if (slot.consumedBytes >= slot.block.uncompressedSize) {
      taken = &slot;
      break;
    }
    // Among ready slots with stamps 7, 3 and 9 and none read to its end, the one stamped 3 is
    // taken.
    if (!taken || slot.useStamp < taken->useStamp) taken = &slot;
  }
  if (taken) {
    taken->state = kSlotReserved;
    // Dropping the owner stops Find and StateOf from matching the old block while its bytes are
    // overwritten.
    Clear(*taken);
  }
  return taken;
}

// Works without the mutex because a reserved slot belongs to the expander alone. When memory runs
// out, the slot's buffer and capacity fields keep their old values.
bool BlockCache::GrowSlot(BlockCacheSlot* slot, u32 size) {
  if (slot->capacity >= size) return true;
  void* grown = slot->buffer ? mem::AllocatorRealloc(slot->buffer, size, 8) : mem::AllocatorAlloc(size, 8);
  if (!grown) return false;
  slot->buffer = static_cast<u8*>(grown);
  slot->capacity = size;
  return true;
}

// Called after the bytes have been expanded. The slot stays reserved until SetSlotState, so
// StateOf already reports the block while Find still withholds it.
void BlockCache::FillSlot(BlockCacheSlot* slot, const CompressedBigFileReader* owner, const BlockDescriptor& block) {
  std::lock_guard lock(m_Mutex);
  slot->owner = owner;
  slot->block = block;
  slot->consumed.clear();
  slot->consumedBytes = 0;
  slot->pins = 0;
  slot->useStamp = m_UseCounter++;
}

void BlockCache::SetSlotState(BlockCacheSlot* slot, u32 state) {
  std::lock_guard lock(m_Mutex);
  slot->state = state;
}

void BlockCache::FreeSlot(BlockCacheSlot* slot) {
  std::lock_guard lock(m_Mutex);
  Clear(*slot);
  slot->state = kSlotFree;
}

BlockCacheSlot BlockCache::SlotCopy(u32 index) {
  std::lock_guard lock(m_Mutex);
  // The copy shares the buffer pointer with the real slot and does not own it.
  return index < m_Slots.size() ? m_Slots[index] : BlockCacheSlot{};
}
