/*
 * Keeps many short lists in two parallel arrays, one of object references and one of next indices.
 * Unused nodes form a list of their own through the same next array, so taking or returning a node
 * only moves heads. Alloc grows the arrays when that free list is empty; nodes are named by index,
 * so heads stay valid when the arrays move.
 */
#include "engine/grd/grd_linkpool.h"

#include "engine/base/memory/allocator.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"

namespace {

GRD_LinkPool g_ElementLinks;
GRD_LinkPool g_GeometryLinks;

}  // namespace

GRD_LinkPool& GRD_GetElementLinkPool() { return g_ElementLinks; }
GRD_LinkPool& GRD_GetGeometryLinkPool() { return g_GeometryLinks; }

bool GRD_LinkPool::Grow() {
  // Capacity goes 16384, 32768, 49152, then 65534, so the highest index is 65533 and no node can
  // equal kEnd.
  const u32 capacity = m_Capacity + kGrowth < kMaxNodes ? m_Capacity + kGrowth : kMaxNodes;
  if (capacity <= m_Capacity) return false;
  void* objects = mem::AllocatorRealloc(m_Objects, capacity * 4, 16);
  if (!objects) return false;
  // Stored at once, since the old array may be gone even if the next reallocation fails.
  m_Objects = static_cast<u32*>(objects);
  void* next = mem::AllocatorRealloc(m_Next, capacity * 2, 16);
  if (!next) return false;  // the object array is merely larger than needed
  m_Next = static_cast<u16*>(next);
  for (u32 i = m_Capacity; i < capacity; ++i) {
    m_Next[i] = static_cast<u16>(i + 1);
    m_Objects[i] = 0;
  }
  // The last new node leads to the former free list, replacing the out-of-range index the loop
  // gave it.
  m_Next[capacity - 1] = m_FreeHead;
  m_FreeHead = static_cast<u16>(m_Capacity);
  m_FreeCount += capacity - m_Capacity;
  m_Capacity = capacity;
  return true;
}

u16 GRD_LinkPool::Alloc() {
  if (m_FreeHead == kEnd && !Grow()) {
    if (!m_Reported) {
      m_Reported = true;
      Keel::DebugPrintDefault("[GRD]Link pool exhausted (%u nodes): a reference was not made\n", m_Capacity);
    }
    return kEnd;
  }
  const u16 node = m_FreeHead;
  m_FreeHead = m_Next[node];
  --m_FreeCount;
  return node;
}

void* GRD_LinkPool::ObjectAt(u16 node) const { return Keel::FromRef32(m_Objects[node]); }

bool GRD_LinkPool::Contains(u16 head, const void* object) const {
  const u32 ref = Keel::ToRef32(object);
  for (u16 node = head; node != kEnd; node = m_Next[node])
    if (m_Objects[node] == ref) return true;
  return false;
}

u32 GRD_LinkPool::Count(u16 head) const {
  u32 count = 0;
  for (u16 node = head; node != kEnd; node = m_Next[node]) ++count;
  return count;
}

// On failure the head is unchanged.
bool GRD_LinkPool::AddUnique(u16& head, void* object) {
  if (Contains(head, object)) return true;
  const u16 node = Alloc();
  if (node == kEnd) return false;
  m_Objects[node] = Keel::ToRef32(object);
  m_Next[node] = head;
  head = node;
  return true;
}

void GRD_LinkPool::Remove(u16& head, void* object) {
  const u32 ref = Keel::ToRef32(object);
  u16 previous = kEnd;
  for (u16 node = head; node != kEnd; previous = node, node = m_Next[node]) {
    if (m_Objects[node] != ref) continue;
    // No previous node means the match is the head itself, which the owner's variable must then
    // skip.
    if (previous == kEnd) head = m_Next[node];
    else m_Next[previous] = m_Next[node];
    m_Objects[node] = 0;
    m_Next[node] = m_FreeHead;
    m_FreeHead = node;
    ++m_FreeCount;
    return;
  }
}

void GRD_LinkPool::FreeList(u16& head) {
  while (head != kEnd) {
    const u16 node = head;
    // The head has to advance before the node's next index is reused for the free list.
    head = m_Next[node];
    m_Objects[node] = 0;
    m_Next[node] = m_FreeHead;
    m_FreeHead = node;
    ++m_FreeCount;
  }
}

void GRD_LinkPool::Release() {
  if (m_Objects) mem::AllocatorFree(m_Objects);
  if (m_Next) mem::AllocatorFree(m_Next);
  *this = GRD_LinkPool();
}
