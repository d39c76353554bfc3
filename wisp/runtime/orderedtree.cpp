#include "wisp/runtime/orderedtree.h"

#include <new>
#include <utility>

namespace Wisp {

namespace {

using Link = OrderedTree::Link;

void RotateLeft(Link* x, Link*& root) {
  Link* y = x->right;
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

void RotateRight(Link* x, Link*& root) {
  Link* y = x->left;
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

Link* Minimum(Link* x) {
  while (x->left) x = x->left;
  return x;
}
Link* Maximum(Link* x) {
  while (x->right) x = x->right;
  return x;
}

}  // namespace

OrderedTree::OrderedTree(HeapOwner* owner) : m_Owner(owner) {
  m_Header.left = m_Header.right = &m_Header;
  m_Header.parent = nullptr;
  m_Header.colour = kRed;
}

Link* OrderedTree::Next(Link* x) {
  if (x->right) return Minimum(x->right);
  Link* y = x->parent;
  while (x == y->right) {
    x = y;
    y = y->parent;
  }
  // The header's parent is the root: walking up from the rightmost node ends at the header.
  return x->right != y ? y : x;
}

Link* OrderedTree::Previous(Link* x) {
  // The header (red, whose root's parent is itself) steps back to the rightmost node.
  if (x->colour == kRed && (x->parent ? x->parent->parent == x : x->left == x)) return x->right;
  if (x->left) return Maximum(x->left);
  Link* y = x->parent;
  while (x == y->left) {
    x = y;
    y = y->parent;
  }
  return y;
}

OrderedTree::Node* OrderedTree::Find(Keel::uptr key) const {
  Link* x = m_Header.parent;
  while (x) {
    const Keel::uptr k = static_cast<Node*>(x)->key;
    if (key == k) return static_cast<Node*>(x);
    x = key < k ? x->left : x->right;
  }
  return nullptr;
}

OrderedTree::Node* OrderedTree::Insert(Keel::uptr key, void* value, bool* inserted) {
  if (inserted) *inserted = false;
  Link* parent = &m_Header;
  Link* x = m_Header.parent;
  bool left = true;
  while (x) {
    const Keel::uptr k = static_cast<Node*>(x)->key;
    if (key == k) return static_cast<Node*>(x);
    parent = x;
    left = key < k;
    x = left ? x->left : x->right;
  }
  Node* node = InsertBelow(parent, left, key, value);
  if (node && inserted) *inserted = true;
  return node;
}

OrderedTree::Node* OrderedTree::InsertBelow(Link* parent, bool left, Keel::uptr key, void* value) {
  void* memory = Heap::Allocate(sizeof(Node), 8, m_Owner, 0, 0);
  if (!memory) return nullptr;
  Node* node = new (memory) Node;
  node->left = node->right = nullptr;
  node->parent = parent;
  node->colour = kRed;
  node->key = key;
  node->value = value;
  Link* header = &m_Header;
  if (parent == header) {
    header->parent = node;
    header->left = header->right = node;
  } else if (left) {
    parent->left = node;
    if (parent == header->left) header->left = node;
  } else {
    parent->right = node;
    if (parent == header->right) header->right = node;
  }
  Link*& root = header->parent;
  Link* x = node;
  while (x != root && x->parent->colour == kRed) {
    Link* xpp = x->parent->parent;
    if (x->parent == xpp->left) {
      Link* y = xpp->right;
      if (y && y->colour == kRed) {
        x->parent->colour = kBlack;
        y->colour = kBlack;
        xpp->colour = kRed;
        x = xpp;
      } else {
        if (x == x->parent->right) {
          x = x->parent;
          RotateLeft(x, root);
        }
        x->parent->colour = kBlack;
        xpp->colour = kRed;
        RotateRight(xpp, root);
      }
    } else {
      Link* y = xpp->left;
      if (y && y->colour == kRed) {
        x->parent->colour = kBlack;
        y->colour = kBlack;
        xpp->colour = kRed;
        x = xpp;
      } else {
        if (x == x->parent->left) {
          x = x->parent;
          RotateRight(x, root);
        }
        x->parent->colour = kBlack;
        xpp->colour = kRed;
        RotateLeft(xpp, root);
      }
    }
  }
  root->colour = kBlack;
  root->parent = header;
  ++m_Count;
  return node;
}

void OrderedTree::Erase(Node* z) {
  Link* header = &m_Header;
  Link*& root = header->parent;
  Link*& leftmost = header->left;
  Link*& rightmost = header->right;
  Link* y = z;
  Link* x = nullptr;
  Link* xParent = nullptr;
  if (!y->left) {
    x = y->right;
  } else if (!y->right) {
    x = y->left;
  } else {
    y = Minimum(y->right);
    x = y->right;
  }
  if (y != z) {
    // z has two children: its successor y takes its place.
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
    std::swap(y->colour, z->colour);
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
  if (y->colour != kRed) {
    while (x != root && (!x || x->colour == kBlack)) {
      if (x == xParent->left) {
        Link* w = xParent->right;
        if (w->colour == kRed) {
          w->colour = kBlack;
          xParent->colour = kRed;
          RotateLeft(xParent, root);
          w = xParent->right;
        }
        if ((!w->left || w->left->colour == kBlack) && (!w->right || w->right->colour == kBlack)) {
          w->colour = kRed;
          x = xParent;
          xParent = xParent->parent;
        } else {
          if (!w->right || w->right->colour == kBlack) {
            w->left->colour = kBlack;
            w->colour = kRed;
            RotateRight(w, root);
            w = xParent->right;
          }
          w->colour = xParent->colour;
          xParent->colour = kBlack;
          if (w->right) w->right->colour = kBlack;
          RotateLeft(xParent, root);
          break;
        }
      } else {
        Link* w = xParent->left;
        if (w->colour == kRed) {
          w->colour = kBlack;
          xParent->colour = kRed;
          RotateRight(xParent, root);
          w = xParent->left;
        }
        if ((!w->right || w->right->colour == kBlack) && (!w->left || w->left->colour == kBlack)) {
          w->colour = kRed;
          x = xParent;
          xParent = xParent->parent;
        } else {
          if (!w->left || w->left->colour == kBlack) {
            w->right->colour = kBlack;
            w->colour = kRed;
            RotateLeft(w, root);
            w = xParent->left;
          }
          w->colour = xParent->colour;
          xParent->colour = kBlack;
          if (w->left) w->left->colour = kBlack;
          RotateRight(xParent, root);
          break;
        }
      }
    }
    if (x) x->colour = kBlack;
  }
  if (root) root->parent = header;
  if (!root) leftmost = rightmost = header;
  static_cast<Node*>(y)->~Node();
  Heap::Free(y);
  --m_Count;
}

bool OrderedTree::Erase(Keel::uptr key) {
  Node* node = Find(key);
  if (node) Erase(node);
  return node != nullptr;
}

void OrderedTree::FreeSubtree(Link* link) {
  while (link) {
    FreeSubtree(link->right);
    Link* left = link->left;
    static_cast<Node*>(link)->~Node();
    Heap::Free(link);
    link = left;
  }
}

void OrderedTree::Clear() {
  FreeSubtree(m_Header.parent);
  m_Header.parent = nullptr;
  m_Header.left = m_Header.right = &m_Header;
  m_Count = 0;
}

}  // namespace Wisp
