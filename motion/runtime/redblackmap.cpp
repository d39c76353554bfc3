#include "motion/runtime/redblackmap.h"

#include "motion/runtime/allocator.h"
#include "motion/runtime/indexredblack.h"

namespace Motion {

using MapLinks = IndexRedBlack<RedBlackMap::Node>;

RedBlackMap::~RedBlackMap() { LibraryFree(m_Nodes); }

bool RedBlackMap::SetCapacity(u32 n) {
  if (n < m_Used) n = m_Used;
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
  s32 z = m_FreeHead;
  if (z >= 0) {
    m_FreeHead = m_Nodes[z].left;
  } else {
    if (m_Used == m_Capacity && !SetCapacity(m_Capacity ? m_Capacity * 2 : 4)) return false;
    z = static_cast<s32>(m_Used++);
  }
  m_Nodes[z] = Node{-1, -1, parent, 1, 0, value, key};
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
  s32 y = z;
  bool removedRed = m_Nodes[y].red != 0;
  s32 x;
  s32 xParent;
  if (m_Nodes[z].left < 0) {
    x = m_Nodes[z].right;
    xParent = m_Nodes[z].parent;
    MapLinks::Transplant(m_Nodes, m_Root, z, x);
  } else if (m_Nodes[z].right < 0) {
    x = m_Nodes[z].left;
    xParent = m_Nodes[z].parent;
    MapLinks::Transplant(m_Nodes, m_Root, z, x);
  } else {
    y = m_Nodes[z].right;
    while (m_Nodes[y].left >= 0) y = m_Nodes[y].left;
    removedRed = m_Nodes[y].red != 0;
    x = m_Nodes[y].right;
    if (m_Nodes[y].parent == z) {
      xParent = y;
    } else {
      xParent = m_Nodes[y].parent;
      MapLinks::Transplant(m_Nodes, m_Root, y, x);
      m_Nodes[y].right = m_Nodes[z].right;
      m_Nodes[m_Nodes[y].right].parent = y;
    }
    MapLinks::Transplant(m_Nodes, m_Root, z, y);
    m_Nodes[y].left = m_Nodes[z].left;
    m_Nodes[m_Nodes[y].left].parent = y;
    m_Nodes[y].red = m_Nodes[z].red;
  }
  if (!removedRed) MapLinks::FixRemove(m_Nodes, m_Root, x, xParent);
  m_Nodes[z] = Node{m_FreeHead, -1, -1, 0, 0, nullptr, 0};
  m_FreeHead = z;
  --m_Count;
}

}  // namespace Motion
