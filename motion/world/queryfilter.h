// The filter record that scene queries hand to the broad phase's box and sweep
// queries: a flags word, the query's collision filter (whose first two words are also
// the plain test's two query words) and the body group that owns the query.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/collisionfilter.h"
#include "motion/world/bodystate.h"

namespace Motion {

struct QueryFilter {
  static constexpr u32 kFullTest = 0x80000000u;  // decide with AcceptsShape
  static constexpr u32 kSkipCloth = 0x400;       // bodies of kind 0x8003 fail
  static constexpr u32 kOnlyCloth = 0x200;       // only bodies of kind 0x8003 pass

  u32 flags = 0;
  CollisionFilter filter{};
  const BodyGroup* owner = nullptr;

  u32 QueryWord1() const { return static_cast<u32>(filter.collisionFlags); }
  u32 QueryWord2() const { return static_cast<u32>(filter.collisionFlags >> 32); }

  // The collision filter test of the query's filter against the body's, the same group
  // when the query's owner is the body's group, with the body's group-internal bit.
  bool AcceptsShape(const BodyState& state) const {
    return CollisionFilter::Test(filter, state.filter, owner == state.group,
                                 (state.flags & BodyStateFlag::kGroupFiltering) != 0);
  }
  // The broad phase's body test: the cloth bits, then the full test (bit 31) or the
  // query words against the body's ray-cast words.
  bool Accepts(const BodyState& state) const {
    const bool cloth = state.kind == BodyKind::kCloth;
    if ((flags & kSkipCloth) && cloth) return false;
    if ((flags & kOnlyCloth) && !cloth) return false;
    if (flags & kFullTest) return AcceptsShape(state);
    return ((static_cast<u32>(state.rayCastFlags) & QueryWord1()) |
            (static_cast<u32>(state.rayCastFlags >> 32) & QueryWord2())) != 0;
  }
};

}  // namespace Motion
