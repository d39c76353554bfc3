// The filter record of shape entries, bodies, materials and queries: six 32-bit words,
// the 64-bit collision and response flags (low word first) and the 32-bit local
// collision and response flags.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class ChunkReader;

struct CollisionFilter {
  u64 collisionFlags;
  u64 responseFlags;
  u32 localCollisionFlags;
  u32 localResponseFlags;

  // Every bit set.
  static constexpr CollisionFilter All() { return {~0ull, ~0ull, ~0u, ~0u}; }

  // Reads the six words at the reader's cursor (24 bytes). Six words that do not fit
  // in the chunk's payload set the reader's failed flag and leave the record unchanged.
  bool Read(ChunkReader& reader);
  // The same pieces in the same order (the two 64-bit words, then each 32-bit word),
  // as long as the chunk's payload still holds the next one; every piece after the
  // payload's end keeps its value.
  void ReadPartial(ChunkReader& reader);

  // Whether two filters let their owners collide: across groups (A's response AND B's
  // collision) OR (B's response AND A's collision), 64-bit; inside one group with its
  // internal filtering on, the same with the local words (32-bit); inside one group
  // without it, both tests.
  static bool Test(const CollisionFilter& a, const CollisionFilter& b, bool sameGroup, bool groupInternal) {
    const bool across = ((a.responseFlags & b.collisionFlags) | (b.responseFlags & a.collisionFlags)) != 0;
    if (!sameGroup) return across;
    const bool local =
        ((a.localCollisionFlags & b.localResponseFlags) | (a.localResponseFlags & b.localCollisionFlags)) != 0;
    return groupInternal ? local : (across && local);
  }
};
static_assert(sizeof(CollisionFilter) == 24, "six 32-bit words");

}  // namespace Motion
