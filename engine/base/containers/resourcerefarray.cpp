/*
 * Holds reference entries in one new[] block that grows to exactly the size asked, without slack.
 */
#include "engine/base/containers/resourcerefarray.h"

#include <cstring>
#include <new>

void ResourceRefArray::Reserve(u32 n) {
  if (n == 0 || n <= m_Capacity || n > kMaxEntries) return;
  ResourceRef* entries = new (std::nothrow) ResourceRef[n];
  if (!entries) return;
  if (m_Count) std::memcpy(entries, m_Entries, static_cast<size_t>(m_Count) * sizeof(ResourceRef));
  delete[] m_Entries;
  m_Entries = entries;
  m_Capacity = n;
}

bool ResourceRefArray::Resize(u32 n, u32 newState) {
  Reserve(n);
  if (n > m_Capacity) return false;
  // Only entries past the old count are written: cutting 5 to 2 and going back to 5 resets entries
  // 2 to 4.
  for (u32 i = m_Count; i < n; ++i) m_Entries[i] = {0, newState, 0};
  m_Count = n;
  return true;
}

void ResourceRefArray::Free() {
  delete[] m_Entries;
  m_Entries = nullptr;
  m_Count = 0;
  m_Capacity = 0;
}
