// The body state: the small per-body record through which the broad phase, the
// narrow phase, the islands and the queries see a body. The body owns it; it comes
// from block pool 8 (body states) when the body is built and goes back when the body
// is destroyed.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/collisionfilter.h"
#include "motion/shapes/shape.h"

namespace Motion {

class Body;
class BodyGroup;

// Body kinds: bit 15 set for moving bodies.
namespace BodyKind {
inline constexpr u16 kBase = 0;
inline constexpr u16 kStatic = 1;
inline constexpr u16 kClothSecond = 4;
inline constexpr u16 kRigid = 0x8002;
inline constexpr u16 kCloth = 0x8003;
inline constexpr u16 kMovingBit = 0x8000;
}  // namespace BodyKind

// The state's flags byte.
namespace BodyStateFlag {
inline constexpr u8 kDisabled = 0x01;          // outside the simulation
inline constexpr u8 kNoCollidingShape = 0x02;  // no live entry has its collides bit
inline constexpr u8 kTrigger = 0x04;
inline constexpr u8 kKinematic = 0x08;
inline constexpr u8 kGroupFiltering = 0x10;  // a copy of the group's internal-filtering switch
}  // namespace BodyStateFlag

// The low four bits of the motion-state byte.
namespace MotionState {
inline constexpr u8 kMask = 0x0F;
inline constexpr u8 kAwake = 0;
inline constexpr u8 kReadyToSleep = 1;
inline constexpr u8 kAsleep = 2;
}  // namespace MotionState

struct BodyState {
  s32 proxyIndex;  // the body's broad-phase proxy, -1 when in none
  Aabb bounds;     // the world box of the live entries, kept by UpdateBounds
  u32 stepStamp;   // written by the world when a static body changes
  BodyGroup* group;
  Body* owner;
  u64 rayCastFlags;        // the OR of the live entries' ray-cast words
  CollisionFilter filter;  // the ORs of the live entries' filter words
  u16 kind;
  u8 flags;
  u8 motionState;
  u32 id;  // drawn from the body id counter

  bool IsMoving() const { return (kind & BodyKind::kMovingBit) != 0; }
  bool IsKinematic() const { return (flags & BodyStateFlag::kKinematic) != 0; }
  bool IsDisabled() const { return (flags & BodyStateFlag::kDisabled) != 0; }
};

}  // namespace Motion
