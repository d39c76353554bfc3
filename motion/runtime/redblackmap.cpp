#include "motion/runtime/redblackmap.h"

#include "motion/runtime/allocator.h"

namespace Motion {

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
  InsertFixup(z);
  return true;
}

void RedBlackMap::Remove(u32 key) {
  const s32 n = Find(key);
  if (n >= 0) Erase(n);
}

void RedBlackMap::RotateLeft(s32 x) {
  const s32 y = m_Nodes[x].right;
  m_Nodes[x].right = m_Nodes[y].left;
  if (m_Nodes[y].left >= 0) m_Nodes[m_Nodes[y].left].parent = x;
  Transplant(x, y);
  m_Nodes[y].left = x;
  m_Nodes[x].parent = y;
}

void RedBlackMap::RotateRight(s32 x) {
  const s32 y = m_Nodes[x].left;
  m_Nodes[x].left = m_Nodes[y].right;
  if (m_Nodes[y].right >= 0) m_Nodes[m_Nodes[y].right].parent = x;
  Transplant(x, y);
  m_Nodes[y].right = x;
  m_Nodes[x].parent = y;
}

// Puts v (or no node) where u hangs.
void RedBlackMap::Transplant(s32 u, s32 v) {
  const s32 p = m_Nodes[u].parent;
  if (p < 0)
    m_Root = v;
  else if (m_Nodes[p].left == u)
    m_Nodes[p].left = v;
  else
    m_Nodes[p].right = v;
  if (v >= 0) m_Nodes[v].parent = p;
}

void RedBlackMap::InsertFixup(s32 z) {
  while (z != m_Root && Red(m_Nodes[z].parent)) {
    s32 p = m_Nodes[z].parent;
    const s32 g = m_Nodes[p].parent;
    const bool parentIsLeft = m_Nodes[g].left == p;
    const s32 uncle = parentIsLeft ? m_Nodes[g].right : m_Nodes[g].left;
    if (Red(uncle)) {
      m_Nodes[p].red = 0;
      m_Nodes[uncle].red = 0;
      m_Nodes[g].red = 1;
      z = g;
      continue;
    }
    if (parentIsLeft) {
      if (z == m_Nodes[p].right) {
        z = p;
        RotateLeft(z);
        p = m_Nodes[z].parent;
      }
      m_Nodes[p].red = 0;
      m_Nodes[g].red = 1;
      RotateRight(g);
    } else {
      if (z == m_Nodes[p].left) {
        z = p;
        RotateRight(z);
        p = m_Nodes[z].parent;
      }
      m_Nodes[p].red = 0;
      m_Nodes[g].red = 1;
      RotateLeft(g);
    }
  }
  m_Nodes[m_Root].red = 0;
}

void RedBlackMap::Erase(s32 z) {
  s32 y = z;
  bool removedRed = m_Nodes[y].red != 0;
  s32 x;
  s32 xParent;
  if (m_Nodes[z].left < 0) {
    x = m_Nodes[z].right;
    xParent = m_Nodes[z].parent;
    Transplant(z, x);
  } else if (m_Nodes[z].right < 0) {
    x = m_Nodes[z].left;
    xParent = m_Nodes[z].parent;
    Transplant(z, x);
  } else {
    y = m_Nodes[z].right;
    while (m_Nodes[y].left >= 0) y = m_Nodes[y].left;
    removedRed = m_Nodes[y].red != 0;
    x = m_Nodes[y].right;
    if (m_Nodes[y].parent == z) {
      xParent = y;
    } else {
      xParent = m_Nodes[y].parent;
      Transplant(y, x);
      m_Nodes[y].right = m_Nodes[z].right;
      m_Nodes[m_Nodes[y].right].parent = y;
    }
    Transplant(z, y);
    m_Nodes[y].left = m_Nodes[z].left;
    m_Nodes[m_Nodes[y].left].parent = y;
    m_Nodes[y].red = m_Nodes[z].red;
  }
  if (!removedRed) EraseFixup(x, xParent);
  m_Nodes[z] = Node{m_FreeHead, -1, -1, 0, 0, nullptr, 0};
  m_FreeHead = z;
  --m_Count;
}

void RedBlackMap::EraseFixup(s32 x, s32 parent) {
  while (x != m_Root && !Red(x)) {
    if (x == m_Nodes[parent].left) {
      s32 w = m_Nodes[parent].right;
      if (Red(w)) {
        m_Nodes[w].red = 0;
        m_Nodes[parent].red = 1;
        RotateLeft(parent);
        w = m_Nodes[parent].right;
      }
      if (!Red(m_Nodes[w].left) && !Red(m_Nodes[w].right)) {
        m_Nodes[w].red = 1;
        x = parent;
        parent = m_Nodes[x].parent;
      } else {
        if (!Red(m_Nodes[w].right)) {
          m_Nodes[m_Nodes[w].left].red = 0;
          m_Nodes[w].red = 1;
          RotateRight(w);
          w = m_Nodes[parent].right;
        }
        m_Nodes[w].red = m_Nodes[parent].red;
        m_Nodes[parent].red = 0;
        m_Nodes[m_Nodes[w].right].red = 0;
        RotateLeft(parent);
        x = m_Root;
      }
    } else {
      s32 w = m_Nodes[parent].left;
      if (Red(w)) {
        m_Nodes[w].red = 0;
        m_Nodes[parent].red = 1;
        RotateRight(parent);
        w = m_Nodes[parent].left;
      }
      if (!Red(m_Nodes[w].left) && !Red(m_Nodes[w].right)) {
        m_Nodes[w].red = 1;
        x = parent;
        parent = m_Nodes[x].parent;
      } else {
        if (!Red(m_Nodes[w].left)) {
          m_Nodes[m_Nodes[w].right].red = 0;
          m_Nodes[w].red = 1;
          RotateLeft(w);
          w = m_Nodes[parent].left;
        }
        m_Nodes[w].red = m_Nodes[parent].red;
        m_Nodes[parent].red = 0;
        m_Nodes[m_Nodes[w].left].red = 0;
        RotateRight(parent);
        x = m_Root;
      }
    }
  }
  if (x >= 0) m_Nodes[x].red = 0;
}

}  // namespace Motion
