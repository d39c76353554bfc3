// Node-linking algorithms of a red-black tree whose header is the end node: the header's
// parent is the root, its left and right links are the leftmost and rightmost nodes (the
// header itself when the tree is empty) and the root's parent is the header. A node type
// N has N* left, right and parent members; kColour names its colour member, holding
// kRed (0) or kBlack (1). Each side is written once and mirrored through member pointers.
#pragma once

namespace Keel::RedBlack {

inline constexpr int kRed = 0;
inline constexpr int kBlack = 1;

template <class N>
using Side = N* N::*;

template <class N>
N* Minimum(N* x) {
  while (x->left) x = x->left;
  return x;
}

template <class N>
N* Maximum(N* x) {
  while (x->right) x = x->right;
  return x;
}

// In-order successor of a node; the successor of the rightmost node is the header.
template <class N>
N* Successor(N* x) {
  if (x->right) return Minimum(x->right);
  N* y = x->parent;
  while (x == y->right) {
    x = y;
    y = y->parent;
  }
  // Climbing out of the rightmost node ends at the header, whose parent is the root.
  return x->right != y ? y : x;
}

// In-order predecessor of a node other than the header.
template <class N>
N* Predecessor(N* x) {
  if (x->left) return Maximum(x->left);
  N* y = x->parent;
  while (x == y->left) {
    x = y;
    y = y->parent;
  }
  return y;
}

// Rotates x down towards side a: its child on side b takes its place.
template <class N>
void Rotate(N* x, N*& root, Side<N> a, Side<N> b) {
  N* y = x->*b;
  x->*b = y->*a;
  if (y->*a) (y->*a)->parent = x;
  y->parent = x->parent;
  if (x == root)
    root = y;
  else if (x == x->parent->*a)
    x->parent->*a = y;
  else
    x->parent->*b = y;
  y->*a = x;
  x->parent = y;
}

template <class N, auto kColour>
bool IsBlack(const N* x) {
  return !x || x->*kColour == kBlack;
}

// Links z as the left or right child of parent (always the root when parent is the
// header), keeps the header's leftmost and rightmost links, and rebalances.
template <class N, auto kColour>
void LinkAndRebalance(N* z, N* parent, bool left, N* header) {
  z->left = nullptr;
  z->right = nullptr;
  z->parent = parent;
  z->*kColour = kRed;
  if (parent == header) {
    header->parent = z;
    header->left = header->right = z;
  } else if (left) {
    parent->left = z;
    if (parent == header->left) header->left = z;
  } else {
    parent->right = z;
    if (parent == header->right) header->right = z;
  }
  N*& root = header->parent;
  N* x = z;
  while (x != root && x->parent->*kColour == kRed) {
    N* grand = x->parent->parent;
    const bool parentLeft = x->parent == grand->left;
    const Side<N> near = parentLeft ? &N::left : &N::right;
    const Side<N> far = parentLeft ? &N::right : &N::left;
    N* uncle = grand->*far;
    if (uncle && uncle->*kColour == kRed) {
      x->parent->*kColour = kBlack;
      uncle->*kColour = kBlack;
      grand->*kColour = kRed;
      x = grand;
    } else {
      if (x == x->parent->*far) {
        x = x->parent;
        Rotate(x, root, near, far);
      }
      x->parent->*kColour = kBlack;
      grand->*kColour = kRed;
      Rotate(grand, root, far, near);
    }
  }
  root->*kColour = kBlack;
}

// Unlinks z, keeps the header's links and rebalances. z's memory is the caller's to free.
template <class N, auto kColour>
void UnlinkAndRebalance(N* z, N* header) {
  N*& root = header->parent;
  N*& leftmost = header->left;
  N*& rightmost = header->right;
  N* y = z;
  N* x = nullptr;
  N* xParent = nullptr;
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
    const auto colour = y->*kColour;
    y->*kColour = z->*kColour;
    z->*kColour = colour;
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
  if (y->*kColour != kRed) {
    while (x != root && IsBlack<N, kColour>(x)) {
      const bool xLeft = x == xParent->left;
      const Side<N> near = xLeft ? &N::left : &N::right;
      const Side<N> far = xLeft ? &N::right : &N::left;
      N* w = xParent->*far;
      if (w->*kColour == kRed) {
        w->*kColour = kBlack;
        xParent->*kColour = kRed;
        Rotate(xParent, root, near, far);
        w = xParent->*far;
      }
      if (IsBlack<N, kColour>(w->*near) && IsBlack<N, kColour>(w->*far)) {
        w->*kColour = kRed;
        x = xParent;
        xParent = xParent->parent;
      } else {
        if (IsBlack<N, kColour>(w->*far)) {
          if (w->*near) (w->*near)->*kColour = kBlack;
          w->*kColour = kRed;
          Rotate(w, root, far, near);
          w = xParent->*far;
        }
        w->*kColour = xParent->*kColour;
        xParent->*kColour = kBlack;
        if (w->*far) (w->*far)->*kColour = kBlack;
        Rotate(xParent, root, near, far);
        break;
      }
    }
    if (x) x->*kColour = kBlack;
  }
  if (root) root->parent = header;
  if (!root) leftmost = rightmost = header;
}

}  // namespace Keel::RedBlack
