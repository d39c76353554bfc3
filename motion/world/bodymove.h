// Pending body moves: a move carries a body to a target position (BodyMoveAction), or
// to a target position and orientation (BodyMoveRotateAction), within one step. A body
// with nothing to push against is placed at the target at once; otherwise it gets the
// velocities that reach the target in one step and is stopped in the next. The
// velocities come from the placement captured when the move was made. Moves are body
// controllers: a world keeps at most one per body, in its ControllerMap.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/math.h"
#include "motion/world/bodycontroller.h"

namespace Motion {

class Body;

// The names the world's step and the flat interface know the moves by.
using MoveAction = BodyController;
using MoveMap = ControllerMap;

class BodyMoveAction final : public BodyController {
 public:
  // From the position-move pool: start = the body's translation; null when the pool
  // could not grow.
  static BodyMoveAction* Create(Body* body, const Vector4& target);
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  // The record goes back to its pool.
  static void operator delete(void* storage) noexcept;

  // One solve stage. A dt not above 0 changes nothing.
  void Update(f32 dt) override;

  f32 start[3];
  f32 target[3];

 private:
  explicit BodyMoveAction(Body* moved) : BodyController(moved) {}
};

class BodyMoveRotateAction final : public BodyController {
 public:
  // From the position-and-orientation move pool: start = the body's transform, the
  // body's centre of mass kept; null when the pool could not grow.
  static BodyMoveRotateAction* Create(Body* body, const Transform& target);
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void* storage) noexcept;

  // One solve stage. A dt not above 0 changes nothing.
  void Update(f32 dt) override;
  // The velocities that take the centre of mass and the orientation from the start to
  // the target in dt.
  void ComputeVelocities(f32 dt, Vector4* linear, Vector4* angular) const;

  f32 start[12];   // rotation rows, translation
  f32 target[12];
  f32 centerOfMass[3];

 private:
  explicit BodyMoveRotateAction(Body* moved) : BodyController(moved) {}
};

}  // namespace Motion
