// The constraint base of joints, temporary constraints and step-callback constraints,
// as bodies, groups and islands see it: a kind, the two bodies (the second may be null)
// with their ids, the links in both bodies' constraint lists, the island link and the
// host's value. Joint kinds: 1 point-to-point, 2 six degrees of freedom, 3 hinge, 4
// step callback, 5 spherical, 6 constraints made by the contact and query code.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"
#include "motion/world/pairlist.h"

namespace Motion {

class Island;

class Constraint : public ListedPair, public LibraryObject {
 public:
  // Between first and second (second null for a joint with one body), not linked.
  Constraint(u32 kind, Body* first, Body* second);
  // Unlinks the constraint from its bodies' lists when it is still linked, so that no
  // list keeps a destroyed constraint.
  ~Constraint() override;

  virtual u32 Kind() const { return m_Kind; }

  Island* island = nullptr;
  s32 indexInIsland = -1;
  u32 userData = 0;
  u8 reversed = 0;  // the bodies are stored in the opposite order of the host's

 private:
  u32 m_Kind;
};

}  // namespace Motion
