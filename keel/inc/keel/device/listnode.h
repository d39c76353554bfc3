// Intrusive doubly-linked list of the device layer: devices, aliases and open
// files carry their own links, so linking never allocates.
#pragma once

#include "keel/core/types.h"

namespace Keel {

class ListNode {
 public:
  ListNode() = default;
  ListNode(const ListNode&) = delete;
  ListNode& operator=(const ListNode&) = delete;

  bool IsLinked() const { return m_pOwner != nullptr; }

 private:
  template <class T>
  friend class NodeList;
  ListNode* m_pNext = nullptr;
  ListNode* m_pPrev = nullptr;
  const void* m_pOwner = nullptr;
};

// T derives from ListNode. New nodes go to the tail.
template <class T>
class NodeList {
 public:
  bool Empty() const { return m_pHead == nullptr; }
  bool Contains(const T* node) const { return node && static_cast<const ListNode*>(node)->m_pOwner == this; }

  void PushBack(T* node) {
    ListNode* n = node;
    n->m_pPrev = m_pTail;
    n->m_pNext = nullptr;
    if (m_pTail)
      m_pTail->m_pNext = n;
    else
      m_pHead = n;
    m_pTail = n;
    n->m_pOwner = this;
  }

  // False when the node is not in this list.
  bool Remove(T* node) {
    if (!Contains(node)) return false;
    ListNode* n = node;
    if (n->m_pPrev)
      n->m_pPrev->m_pNext = n->m_pNext;
    else
      m_pHead = n->m_pNext;
    if (n->m_pNext)
      n->m_pNext->m_pPrev = n->m_pPrev;
    else
      m_pTail = n->m_pPrev;
    n->m_pNext = n->m_pPrev = nullptr;
    n->m_pOwner = nullptr;
    return true;
  }

  T* Head() const { return static_cast<T*>(m_pHead); }
  static T* Next(const T* node) { return static_cast<T*>(static_cast<const ListNode*>(node)->m_pNext); }

  // The node at a position, null past the end.
  T* At(u32 index) const {
    ListNode* n = m_pHead;
    while (n && index--) n = n->m_pNext;
    return static_cast<T*>(n);
  }

 private:
  ListNode* m_pHead = nullptr;
  ListNode* m_pTail = nullptr;
};

}  // namespace Keel
