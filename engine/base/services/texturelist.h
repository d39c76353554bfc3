// The list of textures attached to a texture's owner: a doubly linked list with a
// sentinel node, each node holding one texture pointer, and the list's size.
#pragma once

#include "keel/core/types.h"

class Texture;

class TextureOwnerList {
 public:
  struct Node {
    Node* next;
    Node* previous;
    Texture* texture;
  };

  TextureOwnerList();
  ~TextureOwnerList();
  TextureOwnerList(const TextureOwnerList&) = delete;
  TextureOwnerList& operator=(const TextureOwnerList&) = delete;

  // Appends a node for the texture; false when memory runs out.
  bool PushBack(Texture* texture);
  // Unlinks and frees the first node holding the texture; nothing when it is absent.
  void Remove(Texture* texture);

  u32 Size() const { return m_Size; }
  const Node* First() const { return m_Sentinel.next; }
  const Node* End() const { return &m_Sentinel; }

 private:
  Node m_Sentinel;
  u32 m_Size = 0;
};
