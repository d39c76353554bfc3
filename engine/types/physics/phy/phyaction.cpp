/*
 * Loads actions from a versioned stream and carries them out on the bodies of the owning modifier.
 * Trigger either applies an action at once or puts it on the world's action list, where it waits
 * for Update to see its timer run out or a watched body in contact. Apply then runs each entry on
 * the bodies it names. Body indices are kept as read and checked only when used. m_listWorld
 * records the world that was joined, so that Leave removes the action from that same list even if
 * the owner's world has since changed.
 */
#include "engine/types/physics/phyaction.h"

#include <cmath>
#include <new>

#include "engine/base/math/tables.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/phy/phymodifier.h"
#include "engine/types/physics/world.h"
#include "engine/types/physicsinterface.h"

namespace {

bool ActionReadU32(StreamReader& reader, u32* value) { return reader.ReadU32(value) == 4; }
bool ActionReadS32(StreamReader& reader, s32* value) {
  u32 word = 0;
  if (reader.ReadU32(&word) != 4) return false;
  *value = static_cast<s32>(word);
  return true;
}
bool ActionReadF32(StreamReader& reader, f32* value) { return reader.ReadF32(value, "") == 4; }

// A list of u32 body indices behind its count; the count is checked against the bytes left.
bool ActionReadIndices(StreamReader& reader, Array<u32>* list) {
  u32 count = 0;
  // Dividing the bytes left, rather than multiplying the count, cannot overflow. With 40 bytes
  // left, a count above 10 is refused before anything is appended. Entries are added to what the
  // list already holds, so it should start empty.
  if (!ActionReadU32(reader, &count) || count > reader.BytesLeft() / 4) return false;
  for (u32 i = 0; i < count; ++i) {
    u32 index = 0;
    if (!ActionReadU32(reader, &index) || !list->Append(index)) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- entries

bool PhyActionEntry::Read(StreamReader& reader, u32 v) {
  if (!ActionReadIndices(reader, &m_bodies)) return false;
  // Version 32 alone has 12 bytes and a counted list of words here; they are skipped so that the
  // following fields are read from the right place.
  if (v == 32) {
    u32 count = 0;
    if (reader.Skip(12) != 12 || !ActionReadU32(reader, &count) || count > reader.BytesLeft() / 4 ||
        reader.Skip(4 * count) != 4 * count)
      return false;
  }
  if (v <= 47 && reader.Skip(12) != 12) return false;
  if (!ActionReadS32(reader, &m_motionMode)) return false;
  // Fields a version lacks keep the values they had before the read. After its body list, a
  // version 30 entry takes 36 bytes: 12 skipped, 4 for the mode, 8 for motor value and mass, 8 for
  // blend kind and target, and 4 for the duration.
  if (v >= 27 && (!ActionReadF32(reader, &m_jointMotorValue) || !ActionReadF32(reader, &m_mass))) return false;
  if (v >= 48 && (!ActionReadF32(reader, &m_linearDamping) || !ActionReadF32(reader, &m_angularDamping))) return false;
  if (v >= 31 && (!ActionReadU32(reader, &m_setGroup) || !ActionReadS32(reader, &m_group))) return false;
  if (v <= 28) {
    if (reader.Skip(8) != 8) return false;
  } else if (!ActionReadS32(reader, &m_blendKind) || !ActionReadF32(reader, &m_motorTarget)) {
    return false;
  }
  return ActionReadF32(reader, &m_blendDuration);
}

void PhyActionEntry::ApplyTo(PhyBody* body) {
  if (!body) return;
  if (physics::Body* engine = body->GetPhysicsBody()) {
    // Values out of range mean "leave as is". Zero is a real setting for damping and motor
    // strength, but not for mass, hence the stricter test here.
    if (m_mass > 0.0f) engine->SetMass(m_mass);
    if (m_linearDamping >= 0.0f) engine->SetLinearDamping(m_linearDamping);
    if (m_angularDamping >= 0.0f) engine->SetAngularDamping(m_angularDamping);
    if (m_jointMotorValue >= 0.0f) engine->SetParentMotorStrength(m_jointMotorValue);
    if (m_motionMode != -1) {
      u32 mode = static_cast<u32>(m_motionMode);
      // Only a body with a parent can be driven by its parent joint.
      if (mode == physics::kMotionMotor && body->m_parentIndex < 0) mode = physics::kMotionDynamic;
      engine->SetMotionMode(mode);
    }
    if (m_setGroup)
      for (u32 i = 0; i < body->GetShapeCount(); ++i)
        if (PhyShape* shape = body->GetShape(i)) shape->SetCollisionGroup(static_cast<u32>(m_group));
  }
  // The sign of the duration is dropped, so 0.5 and -0.5 both give a rate of 2. Blends start even
  // for a body without an engine body, and kinds other than 0 and 1 start none.
  const f32 rate = 1.0f / std::fabs(m_blendDuration);
  if (m_blendKind == 0)
    body->StartPoseBlend(rate);
  else if (m_blendKind == 1)
    body->StartMotorBlend(rate, m_motorTarget);
}

// ---------------------------------------------------------------- actions

PhyAction::~PhyAction() {
  // Leaving comes first, so that the world's list no longer points to the action while it is taken
  // apart.
  Leave();
  Reset();
  m_watchedBodies.Free();
  m_entries.Free();
}

void PhyAction::Reset() {
  m_id = -1;
  m_randomPick = 0;
  m_notifyGroup = 0;
  m_delayed = 0;
  m_randomDelay = 0;
  // Update counts down only timers above 0, so -1 means that no countdown is set.
  m_timer = -1.0f;
  m_waitForBodies = 0;
  m_watchedBodies.Clear();
  // The action owns its entries through plain pointers, so they must be deleted before the list is
  // cleared. World membership is not touched here.
  for (u32 i = 0; i < m_entries.Count(); ++i) delete m_entries[i];
  m_entries.Clear();
}

bool PhyAction::Read(StreamReader& reader, u32 v) {
  Reset();
  if (!ActionReadS32(reader, &m_id)) return false;
  if (v >= 27 && !ActionReadU32(reader, &m_randomPick)) return false;
  if (v >= 37 && !ActionReadU32(reader, &m_notifyGroup)) return false;
  if (v >= 33) {
    if (!ActionReadU32(reader, &m_delayed) || !ActionReadU32(reader, &m_randomDelay) ||
        !ActionReadU32(reader, &m_waitForBodies) || !ActionReadIndices(reader, &m_watchedBodies))
      return false;
  }
  u32 count = 0;
  // Every entry takes at least its body count, motion mode and blend duration.
  if (!ActionReadU32(reader, &count) || count > reader.BytesLeft() / 12) return false;
  for (u32 i = 0; i < count; ++i) {
    auto* entry = new (std::nothrow) PhyActionEntry(this);
    if (!entry) return false;
    // The entry joins the list before it is read, so if its read fails the next Reset or the
    // destructor deletes it.
    if (!m_entries.Append(entry)) {
      delete entry;
      return false;
    }
    if (!entry->Read(reader, v)) return false;
  }
  return true;
}

physics::World* PhyAction::RunningWorld() const {
  physics::BodyGroup* group = m_owner ? m_owner->GetBodyGroup() : nullptr;
  if (group) return group->IndexedWorld();
  // An object between two groups (a duplicate before its rebuild) will be in the world
  // its groups are made in.
  return physics::g_Interface ? physics::g_Interface->GetWorld(0) : nullptr;
}

bool PhyAction::IsRunning() const {
  // The world's own list decides, not m_listWorld alone.
  return m_listWorld && m_listWorld->GetList(physics::World::kListActions).Find(const_cast<PhyAction*>(this)) >= 0;
}

void PhyAction::Join() {
  physics::World* world = RunningWorld();
  // The old list is left first, so the action is never on the lists of two worlds.
  if (world != m_listWorld) Leave();
  // If the add is refused, m_listWorld stays as it was: null after leaving, or the world already
  // joined.
  if (world && world->AddToList(physics::World::kListActions, this)) m_listWorld = world;
}

void PhyAction::Leave() {
  if (m_listWorld) m_listWorld->RemoveFromList(physics::World::kListActions, this);
  m_listWorld = nullptr;
}

PhyBody* PhyAction::WatchedBody(u32 position) const {
  const u32 index = m_watchedBodies[position];
  return m_owner && index < m_owner->GetBodyCount() ? m_owner->GetBody(index) : nullptr;
}

void PhyAction::SetWatching(bool on) {
  for (u32 i = 0; i < m_watchedBodies.Count(); ++i) {
    PhyBody* body = WatchedBody(i);
    if (!body) continue;  // an index past the object's bodies
    if (on)
      body->m_bodyFlags |= kWatchedBodyFlag;
    else
      body->m_bodyFlags &= ~kWatchedBodyFlag;
    // A body without an engine body still gets or loses its flag; only the engine's reports are
    // skipped.
    if (physics::Body* engine = body->GetPhysicsBody()) engine->SetTimerReports(on);
  }
}

void PhyAction::Cancel() {
  // An action that is not waiting returns here, so its watched bodies' flags stay as they are.
  if (!IsRunning()) return;
  Leave();
  if (m_waitForBodies) SetWatching(false);
}

void PhyAction::Trigger(f32 value) {
  // Every action of the owner is cancelled, this one included, so a new trigger replaces whatever
  // was pending.
  if (m_owner)
    for (u32 i = 0; i < m_owner->m_actions.Count(); ++i) m_owner->m_actions[i]->Cancel();
  // A delayed action given 0 applies at once, even if it also waits for bodies. Given 2, it waits.
  // Without m_delayed, value is ignored and only contact can set the action off.
  if ((!m_delayed && !m_waitForBodies) || (m_delayed && value == 0.0f)) {
    Apply();
    return;
  }
  Join();
  if (m_delayed) {
    if (m_randomDelay) value *= mth::QuickRandom::TableNext();
    m_timer = value;
  }
  if (m_waitForBodies) SetWatching(true);
}

void PhyAction::Update(f32 dt) {
  bool due = false;
  // With 0.05 left and a dt of 0.1, the timer falls to -0.05, is set to 0 and the action is due.
  // Resting at 0 keeps it from falling due again on the next call.
  if (m_timer > 0.0f) {
    m_timer -= dt;
    if (m_timer <= 0.0f) {
      m_timer = 0.0f;
      due = true;
    }
  }
  if (m_waitForBodies) {
    bool touched = false;
    for (u32 i = 0; i < m_watchedBodies.Count() && !touched; ++i) {
      PhyBody* body = WatchedBody(i);
      physics::Body* engine = body ? body->GetPhysicsBody() : nullptr;
      touched = engine && engine->GetContactDetailCount() > 0;
    }
    // Timer and contact are alternatives: whichever comes first sets the action off, and watching
    // then stops for both.
    due = due || touched;
    if (due) SetWatching(false);
  }
  if (!due) return;
  Apply();
  // This shortens the world's action list, which a loop calling Update over that list has to allow
  // for.
  Leave();
}

void PhyAction::Apply() {
  if (!m_owner) return;
  // Entries run in order, so when two set the same property of one body, the later one wins.
  for (u32 e = 0; e < m_entries.Count(); ++e) {
    PhyActionEntry* entry = m_entries[e];
    for (u32 b = 0; b < entry->m_bodies.Count(); ++b) {
      const u32 index = entry->m_bodies[b];
      if (index < m_owner->GetBodyCount()) entry->ApplyTo(m_owner->GetBody(index));  // others are skipped
    }
  }
  // Sent after the entries have run, so the group is told once, with the changes already in place.
  if (m_notifyGroup)
    if (physics::BodyGroup* group = m_owner->GetBodyGroup()) group->OwnerNotify();
}

PhyAction* PhyAction::Duplicate(PhyModifier* newOwner) const {
  // The copy is made through the new owner, so it is already registered there; a failure further
  // down returns it with fewer entries rather than null.
  PhyAction* copy = newOwner ? newOwner->AddAction() : nullptr;
  if (!copy) return nullptr;
  copy->m_id = m_id;
  copy->m_randomPick = m_randomPick;
  copy->m_notifyGroup = m_notifyGroup;
  copy->m_delayed = m_delayed;
  copy->m_randomDelay = m_randomDelay;
  // The time left is copied, so a running action's copy continues the countdown instead of
  // starting it over.
  copy->m_timer = m_timer;
  copy->m_waitForBodies = m_waitForBodies;
  copy->m_watchedBodies.CopyFrom(m_watchedBodies);
  for (u32 i = 0; i < m_entries.Count(); ++i) {
    const PhyActionEntry* entry = m_entries[i];
    auto* twin = new (std::nothrow) PhyActionEntry(copy);
    if (!twin) break;
    twin->m_bodies.CopyFrom(entry->m_bodies);
    twin->m_motionMode = entry->m_motionMode;
    twin->m_jointMotorValue = entry->m_jointMotorValue;
    twin->m_mass = entry->m_mass;
    twin->m_linearDamping = entry->m_linearDamping;
    twin->m_angularDamping = entry->m_angularDamping;
    twin->m_setGroup = entry->m_setGroup;
    twin->m_group = entry->m_group;
    twin->m_blendKind = entry->m_blendKind;
    twin->m_motorTarget = entry->m_motorTarget;
    twin->m_blendDuration = entry->m_blendDuration;
    if (!copy->m_entries.Append(twin)) {
      delete twin;
      break;
    }
  }
  // Membership cannot be copied as a field, because the world's list holds pointers; the copy has
  // to join by itself.
  if (IsRunning()) copy->Join();
  return copy;
}
