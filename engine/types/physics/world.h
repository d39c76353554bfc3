// The engine's physics world over one library world. It turns a frame time into library
// sub-steps by its step mode and runs the engine passes before, between and after them
// over fourteen lists of engine objects (body groups, bodies, actions and suspended body
// pairs), which those objects join and leave themselves; the world only walks them. It
// also keeps the body pairs whose collisions are suspended. A new world has gravity
// (0, 0, -20) and does not step until its state bit 0 is set. Main thread only; the
// library step spreads its work over the library's workers and returns when done.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/math/vector.h"
#include "keel/core/types.h"

namespace Motion {
class World;
}

namespace physics {

class Body;
class BodyGroup;
class Constraint;

class WorldInterface {
 public:
  virtual ~WorldInterface() = default;
  // The library world's body groups and their engine groups (null for a group without one).
  virtual u32 GetGroupCount() = 0;
  virtual BodyGroup* GetGroup(u32 index) = 0;
  // SuspendPair for every body of a with every body of b, or of the body with every body of the group.
  virtual void SuspendGroupPairs(BodyGroup* a, BodyGroup* b, bool record) = 0;
  virtual void SuspendBodyGroupPairs(Body* body, BodyGroup* group, bool record) = 0;
  // The library stops colliding the pair: only when both bodies take part in the
  // simulation, both have a colliding shape, both groups are in a world and the pair is
  // not suspended yet. With record the pair joins list 13 once (in either order).
  virtual void SuspendPair(Body* a, Body* b, bool record) = 0;
  // The library collides the pair again; with forget the pair (in either order) leaves list 13.
  virtual void ResumePair(Body* a, Body* b, bool forget) = 0;
  virtual bool IsPairSuspended(Body* a, Body* b) = 0;
  // The library world's joints and their engine constraints (null without one).
  virtual u32 GetConstraintCount() = 0;
  virtual Constraint* GetConstraint(u32 index) = 0;
  virtual void SetGravity(const mth::Vector3& gravity) = 0;
  virtual mth::Vector3 GetGravity() = 0;
};

class World final : public WorldInterface {
 public:
  // The lists, each without duplicates.
  enum List : u32 {
    kListDrivenGroups = 0,        // groups with an active kinematic or motor-driven body: pre-step
    kListWriteBackGroups = 1,     // groups with a dynamic or write-back kinematic body: post-frame
    kListTrackedGroups = 2,       // groups tracking their motion
    kListSoundGroups = 3,         // tracked groups playing motion sounds
    kListConnectivityGroups = 4,  // groups with a connectivity check period
    kListReportBodies = 5,        // bodies reporting contacts
    kListEventBodies = 6,         // bodies keeping contact events
    kListTouchBodies = 7,
    kListContactBodies = 8,
    kListFluidVolumes = 9,
    kListImmersedBodies = 10,     // bodies in a fluid volume: before every sub-step
    kListActions = 11,            // running body actions
    kListBlendingBodies = 12,     // physics-object bodies with a running blend
    kListSuspendedPairs = 13,     // body pairs whose collisions are suspended
    kListCount = 14,
  };
  // Step modes: 0 a fixed number of equal sub-steps; 1 fixed sub-steps with the
  // leftover carried to the next frame; 2 as many equal sub-steps as fixed steps fit,
  // plus one; 3 fixed sub-steps and one of the remainder.
  static constexpr u32 kStepModeCount = 4;
  static constexpr u32 kStateSteps = 0x1;

  struct SuspendedPair {
    Body* a;
    Body* b;
  };

  // The engine world of a library world, or null.
  static World* FromLibrary(const Motion::World* world);

  // Destroys the engine groups of the library world, then the library world, then the lists.
  ~World() override;
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  u32 GetGroupCount() override;
  BodyGroup* GetGroup(u32 index) override;
  void SuspendGroupPairs(BodyGroup* a, BodyGroup* b, bool record) override;
  void SuspendBodyGroupPairs(Body* body, BodyGroup* group, bool record) override;
  void SuspendPair(Body* a, Body* b, bool record) override;
  void ResumePair(Body* a, Body* b, bool forget) override;
  bool IsPairSuspended(Body* a, Body* b) override;
  u32 GetConstraintCount() override;
  Constraint* GetConstraint(u32 index) override;
  void SetGravity(const mth::Vector3& gravity) override;
  mth::Vector3 GetGravity() override;

  // One frame of frameTime seconds: nothing unless state bit 0 is set and the time is
  // positive and finite.
  void Step(f32 frameTime);

  // Adds the entry to list 0 to 12 when it is absent (false when memory could not be had);
  // removes it by moving the last entry into its place.
  bool AddToList(u32 list, void* entry);
  void RemoveFromList(u32 list, void* entry);
  const Array<void*>& GetList(u32 list) const { return m_Lists[list]; }
  const Array<SuspendedPair>& GetSuspendedPairs() const { return m_SuspendedPairs; }
  // Every pair of list 13 naming the body leaves it.
  void ForgetSuspendedPairsOf(Body* body);

  Motion::World* GetLibraryWorld() const { return m_LibraryWorld; }
  const char* GetName() const { return m_Name; }
  u32 GetState() const { return m_State; }
  void SetState(u32 state) { m_State = state; }
  u32 GetStepMode() const { return m_StepMode; }
  // A mode past 3 is refused.
  void SetStepMode(u32 mode) {
    if (mode < kStepModeCount) m_StepMode = mode;
  }
  f32 GetFixedStep() const { return m_FixedStep; }
  // A step that is not positive is refused.
  void SetFixedStep(f32 seconds) {
    if (seconds > 0.0f) m_FixedStep = seconds;
  }
  u32 GetMaxSubSteps() const { return m_MaxSubSteps; }
  // 0 is refused.
  void SetMaxSubSteps(u32 count) {
    if (count) m_MaxSubSteps = count;
  }
  // The last frame's sub-steps: how many ran and the length of the last of them.
  u32 GetSubStepCount() const { return m_SubStepCount; }
  f32 GetSubStepLength() const { return m_SubStepLength; }
  // Mode 1: the time carried to the next frame, within [-fixed step, fixed step].
  f32 GetLeftover() const { return m_Leftover; }
  // Library steps run since the world was made.
  u32 GetLibraryStepCount() const { return m_LibrarySteps; }

 private:
  friend World* CreateWorld(const char* name);
  World() = default;

  void RunSubStep(f32 length);
  void PreStepPass(f32 time);
  void PostFramePass(f32 time);
  // Whether the body may have its collisions suspended.
  static bool CanSuspend(Body* body);
  s32 FindSuspendedPair(Body* a, Body* b) const;

  Motion::World* m_LibraryWorld = nullptr;
  u32 m_State = 0;
  Array<void*> m_Lists[kListSuspendedPairs];
  Array<SuspendedPair> m_SuspendedPairs;
  u32 m_StepMode = 2;
  f32 m_FixedStep = 0.02f;
  f32 m_SubStepLength = 0.0f;
  f32 m_Leftover = 0.0f;
  u32 m_MaxSubSteps = 3;
  u32 m_SubStepCount = 0;
  u32 m_LibrarySteps = 0;
  char m_Name[48] = {};
};

// A library world of that name with its engine world, linked both ways; gravity
// (0, 0, -20), step mode 2, fixed step 0.02 s, at most 3 sub-steps, state 0. Null when
// the library gives no world.
World* CreateWorld(const char* name);

}  // namespace physics
