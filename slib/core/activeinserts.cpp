/*
 * Keeps a list of registered inserts ordered by address and, for each channel, a map from key to
 * use count. Add stores the mask and key with the insert and raises the counts; Remove lowers them
 * from that stored entry. Query reads the maps alone.
 */
#include "slib/core/activeinserts.h"

#include <cstdint>

namespace SLib {

ActiveInsertRegistry::ActiveInsertRegistry() {
  for (IntHashMap& channel : m_Channels) channel.Init();
}

ActiveInsertRegistry::~ActiveInsertRegistry() {
  for (IntHashMap& channel : m_Channels) channel.Free();
}

s32 ActiveInsertRegistry::FindInsert(const void* insert) const {
  // Binary search: the entries stay ordered by address.
  u32 low = 0, high = m_Inserts.Count();
  while (low < high) {
    const u32 mid = low + (high - low) / 2;
    const uintptr_t at = reinterpret_cast<uintptr_t>(m_Inserts[mid].insert);
    if (at == reinterpret_cast<uintptr_t>(insert)) return static_cast<s32>(mid);
    if (at < reinterpret_cast<uintptr_t>(insert))
      low = mid + 1;
    else
      high = mid;
  }
  // A miss returns the insertion index negated and less one, so index 0 stays distinct from a hit:
  // index 2 gives -3, which Add turns back into 2.
  return -static_cast<s32>(low) - 1;
}

void ActiveInsertRegistry::Add(const void* insert, u32 mask, u32 key) {
  const s32 found = FindInsert(insert);
  if (found >= 0) return;
  // Registering comes before counting, so a failed insertion leaves no counts that Remove could
  // not find.
  if (!m_Inserts.InsertN(static_cast<u32>(-found - 1), 1, Entry{insert, mask, key})) return;
  // Key 0 is the maps' empty key: such an insert is registered but counted on no channel.
  if (key == 0) return;
  for (u32 i = 0; i < kChannels; ++i) {
    if (!(mask & (1u << i))) continue;
    if (u32* uses = m_Channels[i].Get(key))
      ++*uses;
    else
      m_Channels[i].Insert(key, 1);
  }
}

void ActiveInsertRegistry::Remove(const void* insert) {
  const s32 found = FindInsert(insert);
  if (found < 0) return;
  // Copied because the mask and key are needed after RemoveN.
  const Entry entry = m_Inserts[static_cast<u32>(found)];
  m_Inserts.RemoveN(static_cast<u32>(found), 1);
  if (entry.key == 0) return;
  for (u32 i = 0; i < kChannels; ++i) {
    if (!(entry.mask & (1u << i))) continue;
    u32* uses = m_Channels[i].Get(entry.key);
    if (!uses) continue;
    // The last use removes the key, since Query takes mere presence as active, even with a zero
    // count.
    if (*uses <= 1)
      m_Channels[i].Remove(entry.key);
    else
      --*uses;
  }
}

u32 ActiveInsertRegistry::Query(u32 mask, u32 key) {
  for (u32 i = 0; i < kChannels; ++i) {
    if (!(mask & (1u << i))) continue;
    if (key ? m_Channels[i].Get(key) != nullptr : m_Channels[i].Count() != 0) return 1;
  }
  return 0;
}

}  // namespace SLib
