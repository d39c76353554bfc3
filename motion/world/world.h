// A world: the unit the host fills with body groups and constraints and steps once per
// frame. It owns its world data (settings, groups, world-level constraints, the two
// flagged-body sets, body controllers), its broad phase, narrow phase and island
// manager. One step runs the collision stage (broad-phase update, lost pairs out of
// the islands, candidates through the narrow phase) and the solve stage (step
// callbacks, body controllers, the swept collision stage's casts and contact joints,
// new contacts into islands, the parallel island solve and sleep, the swept stage's
// joints removed), then tells the host which bodies fell asleep and which woke up.
//
// Body events and body-group events reach the world through handlers the "WorldModule"
// installs at start-up; they run under the world lock. The host must not change a
// world from another thread while it steps that world.
#pragma once

#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/redblackmap.h"
#include "motion/runtime/root.h"
#include "motion/world/bodymove.h"
#include "motion/world/worldsettings.h"

namespace Motion {

class Body;
class BodyGroup;
class ChunkReader;
class Constraint;
class ContactPair;
class DynamicTreeBroadPhase;
class IslandManager;
class NarrowPhase;
class CustomJoint;

// An ordered set of bodies by body id (a body is in set i while bit i of its
// flagged-set mask is set).
class FlaggedBodySet {
 public:
  bool Insert(Body* body);
  void Remove(const Body* body);
  bool Contains(const Body* body) const;
  u32 Count() const { return m_Map.Count(); }
  u32 Capacity() const { return m_Map.Capacity(); }
  // Empties the set (its nodes are chained for reuse).
  void Clear();
  bool SetCapacity(u32 n) { return m_Map.SetCapacity(n); }
  // Calls f with every body, by id.
  template <class F>
  void ForEach(F&& f) const {
    Walk(m_Map.RootIndex(), f);
  }

 private:
  template <class F>
  void Walk(s32 node, F& f) const {
    if (node < 0) return;
    Walk(m_Map.At(node).left, f);
    f(static_cast<Body*>(m_Map.At(node).value));
    Walk(m_Map.At(node).right, f);
  }
  RedBlackMap m_Map;
};

class WorldData : public LibraryObject {
 public:
  static constexpr u32 kFlaggedSets = 2;
  static constexpr u32 kInitialGroups = 128;

  WorldData();
  // Destroys the body controllers, the world constraints (the last first) and the body
  // groups (the last first, each with its world cleared), then frees the arrays.
  ~WorldData();
  WorldData(const WorldData&) = delete;
  WorldData& operator=(const WorldData&) = delete;

  // The world data's chunks (0x0801 to 0x0807, the flagged sets 0x0901 on, the settings
  // 0x0805); true when the reader has not failed.
  bool Read(ChunkReader& reader);

  WorldSettings settings;
  PtrArray<BodyGroup> groups;
  PtrArray<Constraint> constraints;
  PtrArray<CustomJoint> worldStepCallbacks;
  PtrArray<CustomJoint> groupStepCallbacks;
  FlaggedBodySet flaggedSets[kFlaggedSets];
  ControllerMap controllers;

 private:
  bool ReadFlaggedSets(ChunkReader& reader);
};

class World final : public RegistryMember, public LibraryObject {
 public:
  using LibraryObject::operator new;
  using LibraryObject::operator delete;

  // The broad phase, narrow phase and island manager, then the world with default
  // settings, registered in the root; null when anything could not be had. The name is
  // not kept.
  static World* Create(const char* name);
  // Notifies the world callback (event 1), leaves the root's registry, destroys the
  // narrow phase, the island manager, the broad phase and the world data.
  ~World() override;
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The world's chunks (type code 0x9FB4): id, world data, island manager, narrow
  // phase, the broad phase's exclusions. True when the reader has not failed.
  virtual bool Read(ChunkReader& reader);
  // After loading: every group learns its world and index; the enabled bodies join the
  // broad phase unless skipped; the islands are re-indexed.
  virtual void Link(bool skipBroadPhase);

  // One step; the step callback's result (0 without one). A step that is not a positive
  // finite number steps nothing and answers 0.
  s32 Step(f32 dt);
  void CollisionStage();
  void SolveStage(f32 dt);

  // The group joins the world: its bodies into islands (sleeping with the flag), the
  // broad phase and their flagged sets, its constraints into islands. The body-group
  // callback's result (event 2).
  s32 AddGroup(BodyGroup* group, bool asleep);
  // The group leaves: constraints to other groups are destroyed, its own stay with it;
  // its bodies leave the islands, pairs, broad phase and flagged sets.
  void RemoveGroup(BodyGroup* group);
  // A constraint between bodies of different groups joins the world.
  void LinkConstraint(Constraint* constraint);
  // It leaves the world's lists and its bodies' lists, and its island when islandStep.
  void UnlinkConstraint(Constraint* constraint, bool islandStep = true);
  // Replaces the body's controller (under the world lock); false when it could not be
  // stored (the new controller is destroyed).
  bool AddMove(BodyController* controller);
  // An enabled body in an island: re-evaluated by the island manager and woken.
  void WakeBody(Body* body);

  // Writes the settings back and pushes the island manager's parameters again.
  void SetSettings(const WorldSettings& settings);
  const WorldSettings& Settings() const { return data->settings; }
  // The collision stage's first step: the settings handed to the broad phase through its
  // settings operation. Answers true.
  bool ForwardSettingsToBroadPhase(const WorldSettings& settings);
  // The island manager's sleeping switch and rest speeds from the settings.
  void PushIslandParameters();

  // The contact pairs of the body leave the narrow phase and the islands and are
  // recycled, so that the next collision stage builds them again.
  void ResynchronizeContacts(Body* body);
  // The body joins (or leaves) the flagged sets of its mask.
  void JoinFlaggedSets(Body* body);
  void LeaveFlaggedSets(Body* body);

  // The library's handlers: body events and body-group events of groups in a world.
  static void HandleBodyEvent(Body* body, u32 event);
  static s32 HandleGroupBody(BodyGroup* group, Body* body, s32 event);
  static s32 HandleGroupJoint(BodyGroup* group, Constraint* joint, s32 event);

  u32 id = 0;
  WorldData* data = nullptr;
  DynamicTreeBroadPhase* broadPhase = nullptr;
  IslandManager* islands = nullptr;
  NarrowPhase* narrowPhase = nullptr;
  u32 stepCounter = 1;
  // The host's object (a 32-bit reference; 0 for none).
  u32 userData = 0;
  Keel::CriticalSection lock;
  // The contact pairs the collision stage removes, kept between steps.
  PtrArray<ContactPair> lostContacts;

 private:
  World() = default;
  // The components of a world read from a stream (unnamed), registered; null when
  // anything could not be had.
  friend class Root;
  static World* CreateUnlinked(const char* name);
  void HandleBodyEventLocked(Body* body, u32 event);
  void BodyEnabled(Body* body);
  void BodyDisabling(Body* body);
  void BodyLeavesGroup(Body* body);
  // Links the body's constraints that have no island and take part into islands.
  void LinkBodyConstraints(Body* body);
};

// Whether a constraint leaves nothing for the solver to move: its first body kinematic
// and its second absent, static or kinematic.
bool IsKinematicOnly(const Constraint* constraint);

}  // namespace Motion
