/*
 * Implements the list as a ring closed by the sentinel, whose next is the first node and previous
 * the last, so linking and unlinking need no null checks. The list owns its nodes, not the
 * textures.
 */
#include "engine/base/services/texturelist.h"

#include <new>

TextureOwnerList::TextureOwnerList() {
  m_Sentinel.next = m_Sentinel.previous = &m_Sentinel;
  m_Sentinel.texture = nullptr;
}

TextureOwnerList::~TextureOwnerList() {
  for (Node* node = m_Sentinel.next; node != &m_Sentinel;) {
    // Read before the delete, which ends the node's life.
    Node* next = node->next;
    delete node;
    node = next;
  }
}

bool TextureOwnerList::PushBack(Texture* texture) {
  Node* node = new (std::nothrow) Node{&m_Sentinel, m_Sentinel.previous, texture};
  if (!node) return false;
  m_Sentinel.previous->next = node;
  m_Sentinel.previous = node;
  ++m_Size;
  return true;
}

void TextureOwnerList::Remove(Texture* texture) {
  for (Node* node = m_Sentinel.next; node != &m_Sentinel; node = node->next) {
    if (node->texture != texture) continue;
    node->previous->next = node->next;
    node->next->previous = node->previous;
    delete node;
    --m_Size;
    return;
  }
}
