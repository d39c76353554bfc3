// Pending body moves: a move carries a body to a target position (BodyMoveAction), or
// to a target position and orientation (BodyMoveRotateAction), within one step. A body
// with nothing to push against is placed at the target at once; otherwise it gets the
// velocities that reach the target in one step and is stopped in the next. The
// velocities come from the placement captured when the move was made. A world keeps at
// most one pending move per body, in its MoveMap.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/math.h"
#include "motion/runtime/redblackmap.h"

namespace Motion {

class Body;

class MoveAction {
 public:
  static constexpr s32 kPending = 0;
  static constexpr s32 kMoving = 1;
  static constexpr s32 kFinished = 2;

  virtual ~MoveAction() = default;
  // One solve stage. A dt not above 0 changes nothing.
  virtual void Step(f32 dt) = 0;

  Body* body = nullptr;
  s32 state = kFinished;

 protected:
  explicit MoveAction(Body* moved) : body(moved) {}
};

class BodyMoveAction final : public MoveAction {
 public:
  // From the position-move pool: start = the body's translation; null when the pool
  // could not grow.
  static BodyMoveAction* Create(Body* body, const Vector4& target);
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  // The record goes back to its pool.
  static void operator delete(void* storage) noexcept;

  void Step(f32 dt) override;

  f32 start[3];
  f32 target[3];

 private:
  explicit BodyMoveAction(Body* moved) : MoveAction(moved) {}
};

class BodyMoveRotateAction final : public MoveAction {
 public:
  // From the position-and-orientation move pool: start = the body's transform, the
  // body's centre of mass kept; null when the pool could not grow.
  static BodyMoveRotateAction* Create(Body* body, const Transform& target);
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void* storage) noexcept;

  void Step(f32 dt) override;
  // The velocities that take the centre of mass and the orientation from the start to
  // the target in dt.
  void ComputeVelocities(f32 dt, Vector4* linear, Vector4* angular) const;

  f32 start[12];   // rotation rows, translation
  f32 target[12];
  f32 centerOfMass[3];

 private:
  explicit BodyMoveRotateAction(Body* moved) : MoveAction(moved) {}
};

// The pending moves of a world by body id.
class MoveMap {
 public:
  using BodyCallback = void (*)(Body* body, void* context);

  MoveMap() = default;
  MoveMap(const MoveMap&) = delete;
  MoveMap& operator=(const MoveMap&) = delete;
  ~MoveMap() { Clear(); }

  // Destroys the body's pending move, if any, and stores the new one. False (the new
  // action destroyed) when the map could not grow.
  bool Replace(MoveAction* action);
  // Removes and destroys the body's move, if any.
  void Remove(const Body* body);
  // Destroys every move.
  void Clear();
  // In body-id order: each move's step, then the callback with its body; a finished
  // move is removed and destroyed.
  void StepAll(f32 dt, BodyCallback callback, void* context);

  MoveAction* Find(const Body* body) const;
  u32 Count() const { return m_Map.Count(); }

 private:
  // The live node with the smallest key above key (or at least key when inclusive), or -1.
  s32 NextAtOrAfter(u32 key, bool inclusive) const;
  RedBlackMap m_Map;
};

}  // namespace Motion
