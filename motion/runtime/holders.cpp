/*
 * Implements two owning slot tables, a pool-backed word array and a locked map. The tables destroy
 * what they hold in reverse slot order, the array moves its words when its capacity changes, and
 * the map takes a shared lock to look up and an exclusive one to change.
 */
#include "motion/runtime/holders.h"

#include <cstring>
#include <mutex>

#include "motion/runtime/root.h"
#include "motion/runtime/services.h"

namespace Motion {

std::atomic<u32> SlotTable::s_NextId{0};

// Relaxed order is enough: the counter only has to hand out distinct ids.
SlotTable::SlotTable() : id(s_NextId.fetch_add(1, std::memory_order_relaxed)) {
  std::memset(objects, 0, sizeof(objects));
  std::memset(records, 0, sizeof(records));
}

SlotTable::~SlotTable() {
  for (u32 i = kEntries; i-- > 0;) {
    if (SlotRecord* record = records[i].object) {
      // The hook is optional and must not free the record itself, since the next line does.
      if (record->release) record->release(record);
      LibraryFree(record);
    }
    records[i] = {};
  }
  for (u32 i = kEntries; i-- > 0;) {
    delete objects[i].object;
    objects[i] = {};
  }
}

bool ScratchWordArray::SetCapacity(u32 n) {
  if (n == capacity) return true;
  u32* block = nullptr;
  if (n > 0) {
    // The bound is in words, so the byte count 4 * n stays within the pool's largest block.
    if (!g_ScratchPool || n > ScratchPool::kMaxBlock / 4) return false;
    block = static_cast<u32*>(g_ScratchPool->Alloc(4 * n));
    if (!block) return false;
    const u32 kept = count < n ? count : n;
    if (kept) std::memcpy(block, data, 4u * kept);
  }
  // Freed only after the copy, so a failed allocation leaves the array intact. Going from 10 words
  // to a capacity of 4 keeps the first 4.
  if (data && g_ScratchPool) g_ScratchPool->Free(data);
  data = block;
  capacity = n;
  if (count > n) count = n;
  return true;
}

SolverObjectRegistry::SolverObjectRegistry() : id(NextSerial()) {}

SolverObjectRegistry::~SolverObjectRegistry() {
  for (u32 i = kSlots; i-- > 0;) {
    delete slots[i].second;
    delete slots[i].first;
    slots[i] = {};
  }
}

bool LockedMap::Insert(u32 key, void* value) {
  std::unique_lock hold(m_Lock);
  return m_Map.Insert(key, value);
}

void* LockedMap::Find(u32 key) const {
  std::shared_lock hold(m_Lock);
  const s32 node = m_Map.Find(key);
  // The lock covers the lookup only; the caller must know the returned object stays alive.
  return node < 0 ? nullptr : m_Map.At(node).value;
}

void LockedMap::Remove(u32 key) {
  std::unique_lock hold(m_Lock);
  m_Map.Remove(key);
}

u32 LockedMap::Count() const {
  std::shared_lock hold(m_Lock);
  return m_Map.Count();
}

void LockedMap::Trim() {
  std::unique_lock hold(m_Lock);
  m_Map.SetCapacity(m_Map.Used());
}

}  // namespace Motion
