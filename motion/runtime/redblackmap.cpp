/*
 * Keeps the tree and the free list in the same node array, linked by index, so the array can move
 * when it grows without touching a link. Insert and Erase make the plain search-tree change first
 * and then let MapLinks restore the balance. Erase hands the emptied slot to Release, and Insert
 * takes slots from there before using fresh ones.
 */
#include "motion/runtime/redblackmap.h"

#include "motion/runtime/allocator.h"
#include "motion/runtime/indexredblack.h"

namespace Motion {

using MapLinks = IndexRedBlack<RedBlackMap::Node>;

RedBlackMap::~RedBlackMap() { LibraryFree(m_Nodes); }

bool RedBlackMap::SetCapacity(u32 n) {
  if (n < Used()) n = Used();
  if (n == m_Capacity) return true;
  if (n == 0) {
    LibraryFree(m_Nodes);
    m_Nodes = nullptr;
  } else {
    const u32 bytes = n * static_cast<u32>(sizeof(Node));
    void* moved = m_Nodes ? LibraryRealloc(m_Nodes, bytes) : LibraryAlloc(bytes);
    if (!moved) return false;
    m_Nodes = static_cast<Node*>(moved);
  }
  m_Capacity = n;
  return true;
}

s32 RedBlackMap::Find(u32 key) const {
  s32 n = m_Root;
  while (n >= 0) {
    if (key < m_Nodes[n].key)
      n = m_Nodes[n].left;
    else if (key > m_Nodes[n].key)
      n = m_Nodes[n].right;
    else
      return n;
  }
  return -1;
}

bool RedBlackMap::Insert(u32 key, void* value) {
  s32 parent = -1;
  bool left = false;
  for (s32 n = m_Root; n >= 0;) {
    parent = n;
    if (key < m_Nodes[n].key) {
      n = m_Nodes[n].left;
      left = true;
    } else if (key > m_Nodes[n].key) {
      n = m_Nodes[n].right;
      left = false;
    } else {
      return false;
    }
  }
  // Runs before anything is linked, so a failed growth leaves the tree as it was. parent is an
  // index and stays valid when the array moves.
  if (m_Count == m_Capacity && !SetCapacity(m_Capacity ? m_Capacity * 2 : 4)) return false;
  s32 z = m_FreeHead;
  if (z >= 0) {
    m_FreeHead = m_Nodes[z].right;
    if (m_FreeHead >= 0) m_Nodes[m_FreeHead].left = -1;
    --m_FreeCount;
  } else {
    z = static_cast<s32>(m_Count);
  }
  m_Nodes[z] = Node{-1, -1, parent, 1, 0, 0, value, key};
  if (parent < 0)
    m_Root = z;
  else if (left)
    m_Nodes[parent].left = z;
  else
    m_Nodes[parent].right = z;
  ++m_Count;
  MapLinks::FixInsert(m_Nodes, m_Root, z);
  return true;
}

void RedBlackMap::Remove(u32 key) {
  const s32 n = Find(key);
  if (n >= 0) Erase(n);
}

void RedBlackMap::Erase(s32 z) {
  if (m_Nodes[z].left >= 0 && m_Nodes[z].right >= 0) {
    s32 y = m_Nodes[z].left;
    while (m_Nodes[y].right >= 0) y = m_Nodes[y].right;
    // The predecessor's entry changes slots here: an index held for it goes stale, while z stays
    // live under the new key.
    m_Nodes[z].key = m_Nodes[y].key;
    m_Nodes[z].value = m_Nodes[y].value;
    z = y;
  }
  const s32 x = m_Nodes[z].left >= 0 ? m_Nodes[z].left : m_Nodes[z].right;
  // Read before the splice because x may be -1, which has no parent field for FixRemove to start
  // from.
  const s32 xParent = m_Nodes[z].parent;
  MapLinks::Transplant(m_Nodes, m_Root, z, x);
  if (!m_Nodes[z].red) MapLinks::FixRemove(m_Nodes, m_Root, x, xParent);
  --m_Count;
  Release(z);
}

void RedBlackMap::Release(s32 z) {
  // m_Count is already lowered, so the sum is an index: with live slots 0, 1, 4 and free slots 2,
  // 3, erasing slot 4 gives 2 + 2 = 4, and the loop below then drops 3 and 2.
  const u32 last = m_Count + m_FreeCount;  // the last slot in use, before the release
  if (static_cast<u32>(z) < last) {
    m_Nodes[z] = Node{-1, m_FreeHead, -1, 0, 1, 0, nullptr, 0};
    if (m_FreeHead >= 0) m_Nodes[m_FreeHead].left = z;
    m_FreeHead = z;
    ++m_FreeCount;
    return;
  }
  // The last slot: it goes, and so does every free node that then ends the used part.
  for (s32 end = static_cast<s32>(Used()) - 1; end >= 0 && m_Nodes[end].free; --end) {
    const Node& n = m_Nodes[end];
    if (n.left >= 0)
      m_Nodes[n.left].right = n.right;
    else
      m_FreeHead = n.right;
    if (n.right >= 0) m_Nodes[n.right].left = n.left;
    m_Nodes[end].free = 0;
    --m_FreeCount;
  }
}

s32 RedBlackMap::First() const {
  s32 n = m_Root;
  if (n < 0) return -1;
  while (m_Nodes[n].left >= 0) n = m_Nodes[n].left;
  return n;
}

s32 RedBlackMap::Successor(s32 n) const {
  if (m_Nodes[n].right >= 0) {
    n = m_Nodes[n].right;
    while (m_Nodes[n].left >= 0) n = m_Nodes[n].left;
    return n;
  }
  // Without a right subtree, climbs until the step up comes from a left child; climbing past the
  // root gives -1.
  s32 p = m_Nodes[n].parent;
  while (p >= 0 && m_Nodes[p].right == n) {
    n = p;
    p = m_Nodes[p].parent;
  }
  return p;
}

}  // namespace Motion
