#include "keel/pattern/map.h"

namespace Keel {

namespace {

using Node = MapBase::Node;
constexpr s32 kRed = MapBase::kRed;
constexpr s32 kBlack = MapBase::kBlack;

void RotateLeft(Node* x, Node*& root) {
  Node* y = x->right;
  x->right = y->left;
  if (y->left) y->left->parent = x;
  y->parent = x->parent;
  if (x == root)
    root = y;
  else if (x == x->parent->left)
    x->parent->left = y;
  else
    x->parent->right = y;
  y->left = x;
  x->parent = y;
}

void RotateRight(Node* x, Node*& root) {
  Node* y = x->left;
  x->left = y->right;
  if (y->right) y->right->parent = x;
  y->parent = x->parent;
  if (x == root)
    root = y;
  else if (x == x->parent->right)
    x->parent->right = y;
  else
    x->parent->left = y;
  y->right = x;
  x->parent = y;
}

bool IsBlack(const Node* n) { return !n || n->color == kBlack; }

}  // namespace

MapBase::MapBase(MemInterface* allocator, bool ownsAllocator)
    : m_allocator(allocator), m_ownsAllocator(ownsAllocator) {
  ResetHeader();
}

void MapBase::ResetHeader() {
  m_header.parent = nullptr;
  m_header.left = &m_header;
  m_header.right = &m_header;
  m_header.color = kRed;
  m_header.key = 0;
  m_count = 0;
}

void* MapBase::AllocateNode(u32 size) { return MemAllocate(MEM_TAG_ALLOC, size, 4, m_allocator); }

void MapBase::FreeNode(void* node) { MemFree(MEM_TAG_FREE, node, m_ownsAllocator ? m_allocator : nullptr); }

Node* MapBase::Minimum(Node* node) {
  while (node->left) node = node->left;
  return node;
}

Node* MapBase::Maximum(Node* node) {
  while (node->right) node = node->right;
  return node;
}

Node* MapBase::Next(Node* node) const {
  if (node == End()) return End();
  if (node->right) return Minimum(node->right);
  Node* parent = node->parent;
  while (node == parent->right) {
    node = parent;
    parent = parent->parent;
  }
  // Climbing out of the rightmost node ends at the header.
  if (node->right != parent) node = parent;
  return node;
}

Node* MapBase::Previous(Node* node) const {
  if (node == End()) return Root() ? m_header.right : End();
  if (node->left) return Maximum(node->left);
  Node* parent = node->parent;
  while (node == parent->left) {
    node = parent;
    parent = parent->parent;
  }
  return parent;
}

Node* MapBase::LowerBound(s32 key) const {
  Node* result = End();
  for (Node* n = Root(); n;) {
    if (n->key < key) {
      n = n->right;
    } else {
      result = n;
      n = n->left;
    }
  }
  return result;
}

Node* MapBase::Find(s32 key) const {
  Node* n = LowerBound(key);
  return n != End() && n->key == key ? n : End();
}

Node* MapBase::FindParent(s32 key) const {
  Node* parent = End();
  for (Node* n = Root(); n; n = key < n->key ? n->left : n->right) parent = n;
  return parent;
}

void MapBase::Link(Node* z, bool hintLeft, Node* parent) {
  Node* header = &m_header;
  z->left = nullptr;
  z->right = nullptr;
  z->parent = parent;
  if (parent == header || hintLeft || z->key < parent->key) {
    parent->left = z;  // also sets leftmost when parent is the header
    if (parent == header) {
      m_header.parent = z;
      m_header.right = z;
    } else if (parent == m_header.left) {
      m_header.left = z;
    }
  } else {
    parent->right = z;
    if (parent == m_header.right) m_header.right = z;
  }

  Node*& root = m_header.parent;
  Node* x = z;
  x->color = kRed;
  while (x != root && x->parent->color == kRed) {
    Node* grand = x->parent->parent;
    if (x->parent == grand->left) {
      Node* uncle = grand->right;
      if (uncle && uncle->color == kRed) {
        x->parent->color = kBlack;
        uncle->color = kBlack;
        grand->color = kRed;
        x = grand;
      } else {
        if (x == x->parent->right) {
          x = x->parent;
          RotateLeft(x, root);
        }
        x->parent->color = kBlack;
        x->parent->parent->color = kRed;
        RotateRight(x->parent->parent, root);
      }
    } else {
      Node* uncle = grand->left;
      if (uncle && uncle->color == kRed) {
        x->parent->color = kBlack;
        uncle->color = kBlack;
        grand->color = kRed;
        x = grand;
      } else {
        if (x == x->parent->left) {
          x = x->parent;
          RotateRight(x, root);
        }
        x->parent->color = kBlack;
        x->parent->parent->color = kRed;
        RotateLeft(x->parent->parent, root);
      }
    }
  }
  root->color = kBlack;
  ++m_count;
}

Node* MapBase::Unlink(Node* z) {
  Node* const next = Next(z);
  Node*& root = m_header.parent;
  Node*& leftmost = m_header.left;
  Node*& rightmost = m_header.right;
  Node* y = z;
  Node* x = nullptr;
  Node* xParent = nullptr;
  if (!y->left) {
    x = y->right;
  } else if (!y->right) {
    x = y->left;
  } else {
    y = Minimum(y->right);
    x = y->right;
  }
  if (y != z) {
    // z has two children: its successor y takes its place and its colour.
    z->left->parent = y;
    y->left = z->left;
    if (y != z->right) {
      xParent = y->parent;
      if (x) x->parent = y->parent;
      y->parent->left = x;
      y->right = z->right;
      z->right->parent = y;
    } else {
      xParent = y;
    }
    if (root == z)
      root = y;
    else if (z->parent->left == z)
      z->parent->left = y;
    else
      z->parent->right = y;
    y->parent = z->parent;
    const s32 color = y->color;
    y->color = z->color;
    z->color = color;
    y = z;
  } else {
    xParent = y->parent;
    if (x) x->parent = y->parent;
    if (root == z)
      root = x;
    else if (z->parent->left == z)
      z->parent->left = x;
    else
      z->parent->right = x;
    if (leftmost == z) leftmost = z->right ? Minimum(x) : z->parent;
    if (rightmost == z) rightmost = z->left ? Maximum(x) : z->parent;
  }
  if (y->color != kRed) {
    while (x != root && IsBlack(x)) {
      if (x == xParent->left) {
        Node* w = xParent->right;
        if (w->color == kRed) {
          w->color = kBlack;
          xParent->color = kRed;
          RotateLeft(xParent, root);
          w = xParent->right;
        }
        if (IsBlack(w->left) && IsBlack(w->right)) {
          w->color = kRed;
          x = xParent;
          xParent = xParent->parent;
        } else {
          if (IsBlack(w->right)) {
            if (w->left) w->left->color = kBlack;
            w->color = kRed;
            RotateRight(w, root);
            w = xParent->right;
          }
          w->color = xParent->color;
          xParent->color = kBlack;
          if (w->right) w->right->color = kBlack;
          RotateLeft(xParent, root);
          break;
        }
      } else {
        Node* w = xParent->left;
        if (w->color == kRed) {
          w->color = kBlack;
          xParent->color = kRed;
          RotateRight(xParent, root);
          w = xParent->left;
        }
        if (IsBlack(w->right) && IsBlack(w->left)) {
          w->color = kRed;
          x = xParent;
          xParent = xParent->parent;
        } else {
          if (IsBlack(w->left)) {
            if (w->right) w->right->color = kBlack;
            w->color = kRed;
            RotateLeft(w, root);
            w = xParent->left;
          }
          w->color = xParent->color;
          xParent->color = kBlack;
          if (w->left) w->left->color = kBlack;
          RotateRight(xParent, root);
          break;
        }
      }
    }
    if (x) x->color = kBlack;
  }
  --m_count;
  return next;
}

}  // namespace Keel
