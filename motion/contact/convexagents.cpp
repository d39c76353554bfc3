/*
 * Picks the direct agent for an ordered pair of convex shape types, and supplies the stub contact
 * routine that reports zero contacts.
 */
#include "motion/contact/convexagents.h"

#include "motion/shapes/shape.h"

namespace Motion {

s32 NoConvexContacts(const AgentPair&, ContactPoint*, s32) { return 0; }

CollisionAgent* CreateConvexAgent(u16 codeA, u16 codeB) {
  // The pair packs into one number: box against hull is 3 * 8 + 5 = 29; reversed, 43, it matches
  // no case.
  switch (ShapeKind::Index(codeA) * 8 + ShapeKind::Index(codeB)) {
    case 2 * 8 + 2: return new SphereSphereAgent();
    case 2 * 8 + 3: return new SphereBoxAgent();
    case 2 * 8 + 4: return new SphereCapsuleAgent();
    case 2 * 8 + 5: return new SphereHullAgent();
    case 3 * 8 + 3: return new BoxBoxAgent();
    case 3 * 8 + 4: return new BoxCapsuleAgent();
    case 3 * 8 + 5: return new BoxHullAgent();
    case 4 * 8 + 4: return new CapsuleCapsuleAgent();
    case 4 * 8 + 5: return new CapsuleHullAgent();
    case 5 * 8 + 5: return new HullHullAgent();
    default: return nullptr;
  }
}

}  // namespace Motion
