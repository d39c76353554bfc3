// The ten direct agents of the convex primitive pairs (shape type A not above type B:
// sphere 2, box 3, capsule 4, convex hull 5). Each is a bare table of two routines, its
// overlap test and its contact routine; the filtered operations ignore both masks (they
// select triangles, which convex shapes do not have) and run the unfiltered ones. The
// box-box, box-capsule, box-hull, capsule-hull and hull-hull contact routines are not
// built yet: those agents answer no contact, and box-box overlaps by the portal test
// meanwhile. Agents keep no state: any number of threads may call one at once.
#pragma once

#include "motion/contact/capsulecollide.h"
#include "motion/contact/portaloverlap.h"
#include "motion/contact/spherecollide.h"

namespace Motion {

// The contact routine of a pair whose contacts are not built yet: none.
s32 NoConvexContacts(const AgentPair& pair, ContactPoint* contacts, s32 capacity);

template <bool (*OverlapsRoutine)(const AgentPair&), s32 (*CollideRoutine)(const AgentPair&, ContactPoint*, s32)>
class ConvexPairAgent final : public CollisionAgent {
 public:
  static bool Overlaps(const AgentPair& pair) { return OverlapsRoutine(pair); }
  static s32 Collide(const AgentPair& pair, ContactPoint* contacts, s32 capacity) {
    return CollideRoutine(pair, contacts, capacity);
  }

  u32 Generate(const CollisionQuery& query, ContactPoint* points, u32 capacity) override {
    const AgentPair pair = PairOf(query);
    return Count(CollideRoutine(pair, points, Capacity(capacity)));
  }
  bool Overlap(const CollisionQuery& query) override {
    const AgentPair pair = PairOf(query);
    return OverlapsRoutine(pair);
  }
  bool TestOverlap(const AgentPair& pair, u32, u32) override { return OverlapsRoutine(pair); }
  u32 CollectContacts(const AgentPair& pair, ContactPoint* contacts, u32 capacity, u32, u32) override {
    return Count(CollideRoutine(pair, contacts, Capacity(capacity)));
  }

 private:
  static s32 Capacity(u32 capacity) { return capacity > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<s32>(capacity); }
  static u32 Count(s32 count) { return count > 0 ? static_cast<u32>(count) : 0; }
  static AgentPair PairOf(const CollisionQuery& query) {
    AgentPair pair;
    pair.transformA = query.transformA;
    pair.transformB = query.transformB;
    pair.shapeA = query.shapeA;
    pair.shapeB = query.shapeB;
    pair.merge = 0;
    pair.reserved = 0;
    return pair;
  }
};

using SphereSphereAgent = ConvexPairAgent<SphereSphereOverlaps, SphereSphereCollide>;
using SphereBoxAgent = ConvexPairAgent<SphereBoxOverlaps, SphereBoxCollide>;
using SphereCapsuleAgent = ConvexPairAgent<SphereCapsuleOverlaps, SphereCapsuleCollide>;
using SphereHullAgent = ConvexPairAgent<PortalOverlapTest, SphereHullCollide>;
using BoxBoxAgent = ConvexPairAgent<PortalOverlapTest, NoConvexContacts>;
using BoxCapsuleAgent = ConvexPairAgent<PortalOverlapTest, NoConvexContacts>;
using BoxHullAgent = ConvexPairAgent<PortalOverlapTest, NoConvexContacts>;
using CapsuleCapsuleAgent = ConvexPairAgent<CapsuleCapsuleOverlaps, CapsuleCapsuleCollide>;
using CapsuleHullAgent = ConvexPairAgent<PortalOverlapTest, NoConvexContacts>;
using HullHullAgent = ConvexPairAgent<PortalOverlapTest, NoConvexContacts>;

// A new direct agent for the type codes (masked to 15 bits) when 2 <= codeA <= codeB <= 5,
// from the library allocator; null for any other pair or when storage could not be had.
CollisionAgent* CreateConvexAgent(u16 codeA, u16 codeB);

}  // namespace Motion
