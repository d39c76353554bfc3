// The pair lists of a body. Contact pairs, trigger pairs and constraints each sit in
// the lists of the two bodies they join: one circular, doubly linked list per body and
// kind, whose head the body holds. A listed pair keeps its two bodies and their ids
// and one next/previous link pair for each of its bodies. ListedPair is the first (and
// polymorphic) base of every listed kind, so a pair's address is its ListedPair's: the
// chunk stream's references to contact pairs and joints fill ListedPair slots.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class Body;

// Which of a body's lists.
namespace PairList {
inline constexpr u32 kTrigger = 0;
inline constexpr u32 kContact = 1;
inline constexpr u32 kConstraint = 2;
}  // namespace PairList

// Two bodies and their ids. Made by Make, the bodies are ordered: a moving body before
// a static one, otherwise the smaller id first; an absent second body gives {a, none,
// a's id, 0}. Pair lists sort by SortKey (the second id in the high half).
struct BodyPairKey {
  Body* first = nullptr;
  Body* second = nullptr;
  u32 firstId = 0;
  u32 secondId = 0;

  static BodyPairKey Make(Body* a, Body* b);
  u64 SortKey() const { return static_cast<u64>(secondId) << 32 | firstId; }
};

struct ListedPair {
  ListedPair() = default;
  ListedPair(const ListedPair&) = delete;
  ListedPair& operator=(const ListedPair&) = delete;
  virtual ~ListedPair() = default;

  BodyPairKey key;
  ListedPair* nextFirst = nullptr;  // in the first body's list
  ListedPair* previousFirst = nullptr;
  ListedPair* nextSecond = nullptr;  // in the second body's list
  ListedPair* previousSecond = nullptr;

  // Inserts the pair right after the head of each of its bodies' lists of the kind (it
  // becomes the head, pointing to itself, in an empty list). A null second body has no
  // list.
  void Link(u32 list);
  // Splices the pair out of both lists (a head moves on to the next pair, or is
  // cleared when the pair was the only one) and clears the four links. Nothing for a
  // pair that is not linked.
  void Unlink(u32 list);
  bool IsLinked() const { return nextFirst != nullptr; }
  // The pair after this one in the body's list.
  ListedPair* NextFor(const Body* body) const { return key.first == body ? nextFirst : nextSecond; }
};

}  // namespace Motion
