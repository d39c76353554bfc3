// The swept collision stage of a world's solve stage. A small or fast body can pass
// through another within one step without the narrow phase ever seeing them overlap:
// before the islands are solved, every moving body that could travel farther in this
// step than its swept shapes are thick casts those shapes along its velocity through the
// world (cast slot 8, the library's own), and every hit on another body becomes a
// cast-contact joint between the two, solved with the islands of this step and removed
// right after them.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/arrays.h"
#include "motion/shapes/castrecords.h"

namespace Motion {

class Body;
class Constraint;
class World;
class WorldData;

// One registered sweep: the moving body, its cast and the unit direction of its motion.
struct SweepRecord {
  Body* body;
  CastHandle handle;
  f32 direction[3];
};

class SweepStage {
 public:
  static constexpr u32 kInlineSweeps = 128;
  // The cast slot of the swept casts.
  static constexpr u32 kCastSlot = 8;
  // Bodies slower than 0.01 per second are never swept.
  static constexpr f32 kMinSpeedSquared = 1e-4f;
  // A shape is swept when this many times the step's travel exceeds its extent along
  // the motion.
  static constexpr f32 kTravelFactor = 1.1111112f;
  // The casts' options: the collision-filter test of bodies and shapes, every hit kept,
  // at most 30 of them.
  static constexpr u32 kCastFlags = 0x80000004u;
  static constexpr u32 kMaxHits = 30;

  SweepStage() = default;
  SweepStage(const SweepStage&) = delete;
  SweepStage& operator=(const SweepStage&) = delete;
  ~SweepStage() { Release(); }

  // Over the world and its world data for one solve stage of dt: empty arrays, the
  // sweep records inline.
  void Init(World* stepped, f32 step);
  // RegisterSweeps; when at least one sweep was registered, the cast slot's run, then
  // CreateContactJoints.
  void Run();
  // Visits the bodies of the world's swept set (flagged set 0: the bodies with a shape
  // whose swept-collision bit is set) in ascending key order and registers a cast for
  // each swept shape of a body that moves fast enough: a sphere, box or capsule of the
  // shape's size at its world pose, along the body's velocity over this step's travel.
  void RegisterSweeps();
  // Every hit of every sweep on another body becomes a cast-contact joint between the
  // moving body and the body hit, in the bodies' common group or else in the world.
  void CreateContactJoints();
  // Every joint of the stage leaves its group or the world and is destroyed.
  void RemoveContactJoints();
  // Frees the joint array and any heap storage of the sweep records.
  void Release();
  // n up to 128: the records inline, capacity 128; above: a heap block of n records.
  // The count is clamped to the capacity. False, unchanged, when no block could be had.
  bool SetSweepCapacity(u32 n) { return sweeps.SetCapacity(n); }

  u32 SweepCount() const { return sweeps.count; }
  u32 SweepCapacity() const { return sweeps.capacity; }
  bool SweepsInline() const { return sweeps.IsInline(); }

  World* world = nullptr;
  f32 dt = 0.0f;
  WorldData* worldData = nullptr;
  InlineItemArray<SweepRecord, kInlineSweeps> sweeps;
  PtrArray<Constraint> joints;

 private:
  void RegisterBody(Body* body);
};

}  // namespace Motion
