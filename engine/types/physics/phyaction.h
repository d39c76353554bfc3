// The actions of physics objects. An action is a batch of changes to some of its object's
// bodies (motion mode, mass, damping, parent-joint motor, collision group, a pose or motor
// blend), triggered by id or at random, applied at once or after a delay and/or when one
// of its watched bodies is touched. A running action waits on its world's list of running
// actions (list 11), which updates it once per frame. Main thread only.
#pragma once

#include "engine/base/containers/array.h"
#include "keel/core/types.h"

class PhyAction;
class PhyBody;
class PhyModifier;
class StreamReader;

namespace physics {
class World;
}

// One batch of changes and the bodies it is applied to.
class PhyActionEntry {
 public:
  explicit PhyActionEntry(PhyAction* owner) : m_owner(owner) {}
  ~PhyActionEntry() { m_bodies.Free(); }
  PhyActionEntry(const PhyActionEntry&) = delete;
  PhyActionEntry& operator=(const PhyActionEntry&) = delete;

  // The entry record for the object's version; false when it is cut short or its body
  // list does not fit the bytes left.
  bool Read(StreamReader& reader, u32 version);
  // The changes made to one body.
  void ApplyTo(PhyBody* body);

  PhyAction* m_owner;
  Array<u32> m_bodies;
  s32 m_motionMode = -1;
  f32 m_jointMotorValue = 1.0f;
  f32 m_mass = 0.0f;
  f32 m_linearDamping = -1.0f;
  f32 m_angularDamping = -1.0f;
  u32 m_setGroup = 0;
  s32 m_group = 5;
  s32 m_blendKind = -1;
  f32 m_motorTarget = -1.0f;
  f32 m_blendDuration = 0.0f;
};

class PhyAction {
 public:
  // The trigger id that picks one of the actions marked for random picking.
  static constexpr s32 kRandomId = 14;
  // Body flag of a watched body while its action runs.
  static constexpr u32 kWatchedBodyFlag = 0x100;

  explicit PhyAction(PhyModifier* owner) : m_owner(owner) {}
  // Entries and watched list freed; the action leaves the running list.
  ~PhyAction();
  PhyAction(const PhyAction&) = delete;
  PhyAction& operator=(const PhyAction&) = delete;

  // The defaults; the entries go.
  void Reset();
  // The action record for the object's version; false when it is cut short or a count
  // does not fit the bytes left.
  bool Read(StreamReader& reader, u32 version);
  // Cancels the object's running actions, then applies this one now or starts it running.
  void Trigger(f32 value);
  // Once per frame while running: counts the delay down and watches the bodies.
  void Update(f32 dt);
  void Apply();
  // A copy in the new owner's actions, running when this one runs.
  PhyAction* Duplicate(PhyModifier* newOwner) const;

  bool IsRunning() const;
  // Off the running list without being applied; watched bodies are released.
  void Cancel();

  PhyModifier* m_owner;
  s32 m_id = -1;
  u32 m_randomPick = 0;
  u32 m_notifyGroup = 0;
  u32 m_delayed = 0;
  u32 m_randomDelay = 0;
  f32 m_timer = -1.0f;
  u32 m_waitForBodies = 0;
  Array<u32> m_watchedBodies;
  Array<PhyActionEntry*> m_entries;

 private:
  // The world whose running list holds the object's actions, or null.
  physics::World* RunningWorld() const;
  // The watched bodies that are in the object's list.
  PhyBody* WatchedBody(u32 position) const;
  void SetWatching(bool on);
  // On and off the running list of the object's world.
  void Join();
  void Leave();

  physics::World* m_listWorld = nullptr;
};
