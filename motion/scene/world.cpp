/*
 * Runs a physics world: it ties body groups, constraints, broad phase, narrow phase and islands
 * together and keeps them in agreement as bodies and joints come, go or change state. Changes
 * arrive by direct calls such as AddGroup and LinkConstraint, or through static handlers that find
 * the world through the group and take its lock. A step first turns the broad phase's lost and
 * candidate pairs into contacts, then runs callbacks, controllers, sweeps and the island solver,
 * and lastly the cloth bodies. A world read from a stream gets its contents from Read and its
 * groups' back pointers from Link.
 */
#include "motion/world/world.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "motion/joints/constraint.h"
#include "motion/joints/customjoint.h"
#include "motion/query/castmanager.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/services.h"
#include "motion/scene/narrowphase.h"
#include "motion/solver/islandsolver.h"
#include "motion/solver/sweepstage.h"
#include "motion/world/bodygroup.h"
#include "motion/world/contactpair.h"
#include "motion/world/dynamictreebroadphase.h"
#include "motion/world/island.h"
#include "motion/world/rigidbody.h"

namespace Motion {

namespace {

// Contact keys up to this number are collected on the stack in ResynchronizeContacts; a body with
// more uses the heap.
constexpr u32 kInlineResyncKeys = 64;

bool BodyAsleep(const Body* body) { return (body->state->motionState & MotionState::kMask) == MotionState::kAsleep; }

// Removes the entry equal to value, if any (the last takes its place).
template <class T, class V>
void RemoveValue(PtrArray<T>& list, const V* value) {
  // Compares as V pointers, so a list of CustomJoint can be searched with a Constraint pointer. It
  // stops at the first match, and the list's order is not kept.
  for (u32 i = 0; i < list.count; ++i) {
    if (static_cast<const V*>(list[i]) != value) continue;
    list.RemoveSwap(i);
    return;
  }
}

// The body's constraints (its constraint list) into out.
void GatherConstraints(Body* body, PtrArray<Constraint>& out) {
  // Callers work on this copy because unlinking a constraint changes the body's own list. Entries
  // are appended, so an array used again needs its count set to 0 first, as RemoveGroup does.
  body->ForEachPair(PairList::kConstraint, [&out](ListedPair* p) { out.Append(static_cast<Constraint*>(p)); });
}

// Null for a one-body joint, whose second body is null; callers test for that before they use the
// result.
Body* OtherBody(const Constraint* constraint, const Body* body) {
  return constraint->key.first == body ? constraint->key.second : constraint->key.first;
}

// A list of references of one type: count references into data[0..count) (the array
// sized first). A count the chunk cannot hold fails the reader and reads none.
template <class T>
void ReadReferenceList(ChunkReader& reader, u16 key, bool required, u32 count, PtrArray<T>& list, u16 type) {
  if (!reader.FindChunk(key, 0, 3, required)) return;
  // The count comes from the stream, so it is held against the chunk's payload before memory is
  // sized by it.
  if (!reader.CountFits(count, kReferenceBytes) || (count > list.capacity && !list.SetCapacity(count))) {
    reader.failed = 1;
    return;
  }
  // Every slot is null before the first reference is read, so a slot that ReadReference does not
  // fill holds null and not garbage.
  for (u32 i = 0; i < count; ++i) list.data[i] = nullptr;
  list.count = count;
  for (u32 i = 0; i < count; ++i)
    if (!reader.ReadReference(&list.data[i], type)) reader.failed = 1;
}

// The hooks "WorldModule" installs: the body-event handler and the body-group handlers.
class WorldHooks final : public Service {
 public:
  // The group callbacks are cleared only while they still point at the world's handlers, so a
  // handler installed later by someone else stays in place.
  ~WorldHooks() override {
    RemoveBodyHook(&World::HandleBodyEvent);
    if (g_GroupBodyCallback == &World::HandleGroupBody) SetBodyGroupBodyCallback(nullptr);
    if (g_GroupJointCallback == &World::HandleGroupJoint) SetBodyGroupJointCallback(nullptr);
  }
  void Initialize() override {
    // Worlds without their handler would miss every body change: the start-up fails.
    if (!AddBodyHook(&World::HandleBodyEvent)) MarkStartupFailed();
    SetBodyGroupBodyCallback(&World::HandleGroupBody);
    SetBodyGroupJointCallback(&World::HandleGroupJoint);
  }
};

}  // namespace

Service* CreateWorldHooks() { return MakeService<WorldHooks>(ServiceName::kWorldHooks); }

// True when the first body is kinematic and the second is missing, static or kinematic too, so the
// solver has nothing to move. A kinematic lift jointed to a static floor gives true; the same lift
// jointed to a free box gives false. Such constraints are kept out of the islands.
bool IsKinematicOnly(const Constraint* constraint) {
  const Body* first = constraint->key.first;
  const Body* second = constraint->key.second;
  return first->state->IsKinematic() && (!second || second->IsStatic() || second->state->IsKinematic());
}

// ---------------------------------------------------------------- settings

bool WorldSettings::Read(ChunkReader& reader) {
  if (!reader.FindChunk(kChunk, kFixedBytes, 3, true)) return false;
  // Values go into a copy that replaces the settings only after the whole chunk was read, so a
  // failure halfway leaves the current settings as they were.
  WorldSettings read = *this;
  read.gravity.x = reader.ReadF32();
  read.gravity.y = reader.ReadF32();
  read.gravity.z = reader.ReadF32();
  read.gravity.w = 0.0f;
  read.sleepingEnabled = reader.ReadU8() != 0;
  read.restitutionCutoff = reader.ReadF32();
  read.penetrationSlop = reader.ReadF32();
  read.solverDisabled = reader.ReadU8() != 0;
  read.warmStart = reader.ReadU8() != 0;
  read.solverFlag2 = reader.ReadU8() != 0;
  read.reservedFlag3 = reader.ReadU8() != 0;
  read.reservedFlag4 = reader.ReadU8() != 0;
  // Keeps the low two bits, so a stored 7 becomes 3.
  read.frictionMode = reader.ReadU8() & 3u;
  read.iterations = reader.ReadU16();
  read.positionIterations = reader.ReadU16();
  read.velocityCorrection = reader.ReadF32();
  read.positionCorrection = reader.ReadF32();
  read.sleepTime = reader.ReadF32();
  read.sleepLinearSpeed = reader.ReadF32();
  read.sleepAngularSpeed = reader.ReadF32();
  // The last two values are optional. With only four bytes left, the first is read and the second
  // gets 0.001.
  read.kinematicRestLinearSpeed = reader.PayloadLeft() >= 4 ? reader.ReadF32() : 0.001f;
  read.kinematicRestAngularSpeed = reader.PayloadLeft() >= 4 ? reader.ReadF32() : 0.001f;
  if (reader.failed) return false;
  *this = read;
  return true;
}

// Packs settings into one word: friction mode in bits 0-1, iterations in 2-15, position iterations
// in 16-26, then warm start, sleeping and solverFlag2 in 29, 30 and 31. Mode 1, 10 iterations, 4
// position iterations, warm start and sleeping on, solverFlag2 off give 1 + 40 + 0x40000 +
// 0x20000000 + 0x40000000 = 0x60040029. Larger counts lose their high bits: 16384 iterations pack
// as 0.
u32 WorldSettings::SolverWord() const {
  return (frictionMode & 3u) | (static_cast<u32>(iterations & 0x3FFF) << 2) |
         (static_cast<u32>(positionIterations & 0x7FF) << 16) | (warmStart ? 1u << 29 : 0u) |
         (sleepingEnabled ? 1u << 30 : 0u) | (solverFlag2 ? 1u << 31 : 0u);
}

// ---------------------------------------------------------------- flagged sets

bool FlaggedBodySet::Insert(Body* body) { return m_Map.Insert(body->state->id, body) || Contains(body); }
void FlaggedBodySet::Remove(const Body* body) { m_Map.Remove(body->state->id); }
// The map is keyed by id, so the stored pointer is compared as well: another body under the same
// id does not count. Insert falls back on this test, so inserting a body twice still returns true.
bool FlaggedBodySet::Contains(const Body* body) const {
  const s32 node = m_Map.Find(body->state->id);
  return node >= 0 && m_Map.At(node).value == body;
}
void FlaggedBodySet::Clear() {
  while (m_Map.RootIndex() >= 0) m_Map.Erase(m_Map.RootIndex());
}

// ---------------------------------------------------------------- world data

WorldData::WorldData() { groups.SetCapacity(kInitialGroups); }

WorldData::~WorldData() {
  controllers.Clear();
  // The world owns the constraints and groups still in its lists. The count is lowered before each
  // delete, so the list never shows an object that is being destroyed. Constraints go first
  // because they refer to bodies that the groups hold.
  for (u32 i = constraints.count; i-- > 0;) {
    Constraint* constraint = constraints[i];
    constraints.count = i;
    delete constraint;
  }
  for (u32 i = groups.count; i-- > 0;) {
    BodyGroup* group = groups[i];
    groups.count = i;
    if (!group) continue;
    // With no world set, the body and joint handlers return at once, so a group's destruction
    // cannot call back into a world that is being torn down.
    group->world = nullptr;
    group->indexInWorld = -1;
    group->settings = nullptr;
    delete group;
  }
  groups.Free();
  constraints.Free();
  // The callback lists own no joints; only their storage is freed.
  worldStepCallbacks.Free();
  groupStepCallbacks.Free();
}

bool WorldData::ReadFlaggedSets(ChunkReader& reader) {
  for (FlaggedBodySet& set : flaggedSets) set.Clear();
  u32 setCount = 0;
  if (reader.FindChunk(0x0901, 4, 3, false)) setCount = reader.ReadU32();
  // The count is used as an index into the fixed array flaggedSets, so a larger one fails the
  // read.
  if (setCount > kFlaggedSets) {
    reader.failed = 1;
    return false;
  }
  u32 capacities[kFlaggedSets] = {};
  if (reader.FindChunk(0x0902, 0, 3, false)) {
    if (!reader.CountFits(setCount, 4)) return false;
    for (u32 i = 0; i < setCount; ++i) capacities[i] = reader.ReadU32();
  }
  for (u32 i = 0; i < setCount; ++i) {
    // Set i has its own chunk, 0x0903 for the first and 0x0904 for the next. A missing chunk
    // leaves that set empty.
    if (!reader.FindChunk(static_cast<u16>(0x0903 + i), 0, 3, false)) continue;
    if (!reader.CountFits(capacities[i], kReferenceBytes)) break;
    flaggedSets[i].SetCapacity(capacities[i] > flaggedSets[i].Count() ? capacities[i] : flaggedSets[i].Count());
    // The chunk holds as many references as the set's capacity, not its body count; unused places
    // are null references and are skipped below.
    for (u32 r = 0; r < capacities[i]; ++r) {
      const u32 tag = reader.ReadU32();
      const u32 index = reader.ReadU32();
      // The reference tag sits in the high 16 bits and the type code in the low 16.
      if (tag != (static_cast<u32>(kReferenceTag) << 16 | TypeCode::kBody)) {
        reader.failed = 1;
        break;
      }
      if (index == kNullReference) continue;
      // References are resolved on the spot, so the bodies have to be in the reader's object list
      // before the sets are read.
      if (index >= reader.objects.count || reader.objects[index].typeCode != TypeCode::kBody) {
        reader.failed = 1;
        break;
      }
      flaggedSets[i].Insert(static_cast<Body*>(reader.objects[index].object));
    }
    if (reader.failed) break;
  }
  if (!reader.failed) return true;
  // A damaged set list leaves both sets empty.
  for (FlaggedBodySet& set : flaggedSets) set.Clear();
  return false;
}

bool WorldData::Read(ChunkReader& reader) {
  u32 groupCount = 0, constraintCount = 0, worldCallbacks = 0, groupCallbacks = 0;
  if (reader.FindChunk(0x0801, 8, 3, true)) {
    groupCount = reader.ReadU32();
    constraintCount = reader.ReadU32();
    // Words beyond the first two are read only if the payload still has them; a missing callback
    // count stays 0, and the fifth word is read just to be dropped.
    if (reader.PayloadLeft() >= 4) worldCallbacks = reader.ReadU32();
    if (reader.PayloadLeft() >= 4) groupCallbacks = reader.ReadU32();
    if (reader.PayloadLeft() >= 4) reader.ReadU32();
  }
  ReadReferenceList(reader, 0x0802, true, groupCount, groups, TypeCode::kBodyGroup);
  ReadReferenceList(reader, 0x0803, true, constraintCount, constraints, TypeCode::kJoint);
  ReadReferenceList(reader, 0x0806, false, worldCallbacks, worldStepCallbacks, TypeCode::kJoint);
  ReadReferenceList(reader, 0x0807, false, groupCallbacks, groupStepCallbacks, TypeCode::kJoint);
  ReadFlaggedSets(reader);
  settings.Read(reader);
  return reader.failed == 0;
}

// ---------------------------------------------------------------- the world

World* World::CreateUnlinked(const char* name) {
  // The components' names are not kept; a world read from a stream has unnamed ones.
  const bool named = name != nullptr;
  auto* broadPhase = new DynamicTreeBroadPhase(named ? "Dynamic tree multi-threaded broad phase" : nullptr);
  auto* narrowPhase = new NarrowPhase();
  auto* islands = new IslandManager(named ? "Multi threaded island manager" : nullptr);
  auto* world = new World();
  auto* data = world ? new WorldData() : nullptr;
  if (!broadPhase || !narrowPhase || !narrowPhase->Ready() || !islands || !islands->Ready() || !world || !data ||
      !data->groups.data) {
    // The world's data pointer is not set yet, so its destructor returns at once and the parts are
    // deleted one by one here, without being freed twice.
    delete data;
    delete world;
    delete islands;
    delete narrowPhase;
    delete broadPhase;
    return nullptr;
  }
  world->lock.Init();
  world->data = data;
  world->broadPhase = broadPhase;
  world->narrowPhase = narrowPhase;
  world->islands = islands;
  narrowPhase->SetStepStamp(world->stepCounter);
  world->PushIslandParameters();
  // Registration comes after the lock, data and parts are in place, since the root can hand the
  // world out from then on. For the same reason a refused world is deleted alone: its destructor
  // now frees the parts.
  if (g_Root && !g_Root->AddWorld(world)) {
    delete world;
    return nullptr;
  }
  return world;
}

World* World::Create(const char* name) {
  World* world = CreateUnlinked(name ? name : "");
  // CreateUnlinked does not announce the new world, so the observer is told here, once the world
  // is complete.
  if (world && g_Observer) g_Observer->NotifyWorld(world, 0, world->id);
  return world;
}

World::~World() {
  if (!data) return;  // never finished: nothing was announced or registered
  if (g_Observer) g_Observer->NotifyWorld(this, 1, id);
  if (g_Root) g_Root->RemoveWorld(this);
  // The parts go before the data, so no pairs or islands are left pointing at bodies when the
  // groups are deleted.
  delete narrowPhase;
  narrowPhase = nullptr;
  delete islands;
  islands = nullptr;
  delete broadPhase;
  broadPhase = nullptr;
  delete data;
  data = nullptr;
  lostContacts.Free();
  lock.Destroy();
}

// The islands are handed these three values and keep them, while the broad phase and the solver
// receive the settings anew in each step. Writing to the settings without this call leaves the
// islands with the old values.
void World::PushIslandParameters() {
  islands->SetSleepingEnabled(data->settings.sleepingEnabled);
  islands->SetKinematicRestLinearSpeed(data->settings.kinematicRestLinearSpeed);
  islands->SetKinematicRestAngularSpeed(data->settings.kinematicRestAngularSpeed);
}

void World::SetSettings(const WorldSettings& settings) {
  data->settings = settings;
  PushIslandParameters();
}

bool World::Read(ChunkReader& reader) {
  // Registered before its contents are read, so the world comes ahead of them in the reader's
  // object list.
  reader.Register(this, TypeCode::kWorld);
  if (reader.FindChunk(0x0301, 8, 3, false)) {
    id = reader.ReadU32();
    reader.ReadU32();
  }
  data->Read(reader);
  islands->Read(reader);
  narrowPhase->Read(reader);
  broadPhase->ReadExclusions(reader);
  // Done last, so the settings just read replace whatever the islands held before.
  PushIslandParameters();
  return reader.failed == 0;
}

// Second half of loading: Read fills the lists, and this sets the groups' back pointers, without
// which the handlers would ignore their events. Null groups and bodies are skipped. With
// skipBroadPhase set, no body is added to the broad phase.
void World::Link(bool skipBroadPhase) {
  for (u32 i = 0; i < data->groups.count; ++i) {
    BodyGroup* group = data->groups[i];
    if (!group) continue;
    group->world = this;
    group->indexInWorld = static_cast<s32>(i);
    group->settings = &data->settings;
    if (skipBroadPhase) continue;
    for (u32 b = 0; b < group->BodyCount(); ++b) {
      Body* body = group->GetBody(b);
      if (body && body->IsEnabled()) broadPhase->AddBody(body->state);
    }
  }
  islands->Reindex();
}

// ---------------------------------------------------------------- flagged sets of a body

void World::JoinFlaggedSets(Body* body) {
  // Bit i of the mask stands for set i, so a mask of 2 joins the second set alone.
  for (u32 i = 0; i < WorldData::kFlaggedSets; ++i)
    if (body->flaggedSetMask & (1u << i)) data->flaggedSets[i].Insert(body);
}

void World::LeaveFlaggedSets(Body* body) {
  // Goes through all sets without looking at the mask, so a bit cleared in the meantime leaves no
  // stale entry behind.
  for (FlaggedBodySet& set : data->flaggedSets) set.Remove(body);
}

// ---------------------------------------------------------------- groups and constraints

s32 World::AddGroup(BodyGroup* group, bool asleep) {
  // Fails before anything has changed, so the group stays without a world.
  if (!data->groups.Append(group)) return 0;
  group->world = this;
  group->indexInWorld = static_cast<s32>(data->groups.count - 1);
  group->settings = &data->settings;
  for (u32 j = 0; j < group->JointCount(); ++j) {
    Constraint* joint = group->GetJoint(j);
    if (joint->GetKind() == CustomJoint::kKind)
      data->groupStepCallbacks.Append(static_cast<CustomJoint*>(joint));
  }
  for (u32 b = 0; b < group->BodyCount(); ++b) {
    Body* body = group->GetBody(b);
    // A body that gets no place in the islands stays out of the broad phase and the flagged sets
    // too.
    if (!body->IsEnabled() || !islands->PlaceBody(body, asleep)) continue;
    broadPhase->AddBody(body->state);
    JoinFlaggedSets(body);
  }
  // A second pass over the joints, because both bodies need their place in the islands before a
  // joint can link them. A joint skipped for a disabled body is linked later by
  // LinkBodyConstraints, when that body is enabled.
  for (u32 j = 0; j < group->JointCount(); ++j) {
    Constraint* joint = group->GetJoint(j);
    const Body* second = joint->key.second;
    if (!joint->key.first->IsEnabled() || (second && !second->IsEnabled()) || IsKinematicOnly(joint)) continue;
    islands->LinkConstraint(joint);
  }
  return g_Observer ? g_Observer->NotifyBodyGroup(group, 2, group->userData) : 0;
}

void World::RemoveGroup(BodyGroup* group) {
  if (std::atomic_ref<u16>(group->pendingCasts).load(std::memory_order_relaxed) && g_CastManager)
    g_CastManager->ClearGroupReferences(group);
  // Gathers the constraints to detach from the islands in one call: those reaching into other
  // groups, then the group's own joints.
  PtrArray<Constraint> collected;
  PtrArray<Constraint> own;
  for (u32 b = 0; b < group->BodyCount(); ++b) {
    Body* body = group->GetBody(b);
    if (body->state->IsKinematic()) data->controllers.Remove(body);
    own.count = 0;
    GatherConstraints(body, own);
    for (u32 i = 0; i < own.count; ++i) {
      Constraint* constraint = own[i];
      const Body* other = OtherBody(constraint, body);
      if (!other || other->state->group == group) continue;
      // The island is left alone here because the detaching is done for all collected constraints
      // together further down.
      UnlinkConstraint(constraint, false);
      // With a disabled body at either end the constraint is not collected: it leaves its island,
      // if it has one, and is deleted now.
      if (!constraint->key.first->IsEnabled() || !other->IsEnabled()) {
        if (constraint->island) constraint->island->RemoveConstraint(constraint);
        delete constraint;
      } else if (!collected.Append(constraint)) {
        // The list could not grow, so this constraint is detached and deleted by itself.
        if (constraint->island) islands->DetachConstraints(&constraint, 1);
        delete constraint;
      }
    }
  }
  own.Free();
  for (u32 j = 0; j < group->JointCount(); ++j) {
    Constraint* joint = group->GetJoint(j);
    if (joint->GetKind() == CustomJoint::kKind) RemoveValue(data->groupStepCallbacks, joint);
    const Body* second = joint->key.second;
    if (joint->key.first->IsEnabled() && (!second || second->IsEnabled())) collected.Append(joint);
  }
  const u32 at = static_cast<u32>(group->indexInWorld);
  if (at < data->groups.count && data->groups[at] == group) {
    data->groups.RemoveSwap(at);
    // RemoveSwap put the last group into the gap, so that group's index has to follow. Removing
    // index 1 of four groups moves the group at 3 to 1.
    if (at < data->groups.count) data->groups[at]->indexInWorld = static_cast<s32>(at);
  }
  group->world = nullptr;
  group->indexInWorld = -1;
  group->settings = nullptr;
  // The constraints with an island to the front, detached together.
  u32 withIsland = 0;
  // Swaps each constraint that has an island to the front. For a, b, c, d where b and d have one,
  // the order becomes b, d, c, a and withIsland is 2.
  for (u32 i = 0; i < collected.count; ++i) {
    if (!collected[i]->island) continue;
    Constraint* swap = collected[withIsland];
    collected[withIsland++] = collected[i];
    collected[i] = swap;
  }
  islands->DetachConstraints(collected.data, withIsland);
  for (u32 i = 0; i < collected.count; ++i) {
    Constraint* constraint = collected[i];
    const Body* second = constraint->key.second;
    // Constraints between two groups cannot outlive the removal and are deleted. The group's own
    // joints were only detached and stay with it.
    if (second && second->state->group != constraint->key.first->state->group) delete constraint;
  }
  collected.Free();
  // The bodies leave the islands after their constraints have been detached, so no island keeps a
  // constraint to a body that is gone.
  islands->RemoveGroupBodies(group);
  for (u32 b = 0; b < group->BodyCount(); ++b) {
    Body* body = group->GetBody(b);
    if (!body->IsEnabled()) continue;
    narrowPhase->RemoveBodyPairs(body);
    broadPhase->RemoveBody(body->state);
    LeaveFlaggedSets(body);
  }
  if (g_Observer) g_Observer->NotifyBodyGroup(group, 3, group->userData);
}

// Puts the constraint in the world's list, which from now on owns it, and in its bodies' lists
// even if it cannot be solved yet. The island link waits while a body is disabled or both ends are
// kinematic or static; LinkBodyConstraints makes it once that changes.
void World::LinkConstraint(Constraint* constraint) {
  data->constraints.Append(constraint);
  constraint->Link(PairList::kConstraint);
  if (constraint->GetKind() == CustomJoint::kKind)
    data->worldStepCallbacks.Append(static_cast<CustomJoint*>(constraint));
  const Body* second = constraint->key.second;
  if (!constraint->key.first->IsEnabled() || (second && !second->IsEnabled()) || IsKinematicOnly(constraint)) return;
  islands->LinkConstraint(constraint);
}

// Does not delete the constraint. With islandStep false its island still refers to it, and the
// caller has to detach it before deleting it.
void World::UnlinkConstraint(Constraint* constraint, bool islandStep) {
  RemoveValue(data->constraints, constraint);
  if (constraint->GetKind() == CustomJoint::kKind) RemoveValue(data->worldStepCallbacks, constraint);
  constraint->Unlink(PairList::kConstraint);
  if (islandStep && constraint->island) islands->UnlinkConstraint(constraint);
}

bool World::AddMove(BodyController* controller) {
  lock.Enter();
  const bool stored = data->controllers.Set(controller);
  lock.Leave();
  return stored;
}

// The event handlers call this with the world lock already held, so the lock must let the same
// thread enter again. A body without an island is left alone, so placing comes before waking.
void World::WakeBody(Body* body) {
  if (!body->IsEnabled() || !body->island) return;
  lock.Enter();
  islands->ReevaluateBody(body);
  body->ResetSleep();
  lock.Leave();
}

// Drops the body's contact pairs after a change that made them stale: they leave the contact tree,
// then the islands, and are then recycled. That order matters, because the islands must not refer
// to a pair that has been recycled.
void World::ResynchronizeContacts(Body* body) {
  // The keys first: removing a pair changes the body's list.
  BodyPairKey inlineKeys[kInlineResyncKeys];
  Array<BodyPairKey, u32> heapKeys;
  u32 count = 0;
  body->ForEachPair(PairList::kContact, [&](ListedPair* p) {
    if (count < kInlineResyncKeys) {
      inlineKeys[count] = p->key;
    } else {
      // At the 65th contact the first 64 keys move to the heap array, and later ones follow them
      // there. With 70 contacts the array ends with 70 keys and the inline ones are no longer
      // used.
      if (count == kInlineResyncKeys)
        for (u32 i = 0; i < kInlineResyncKeys; ++i) heapKeys.Append(inlineKeys[i]);
      heapKeys.Append(p->key);
    }
    ++count;
  });
  const BodyPairKey* keys = count > kInlineResyncKeys ? heapKeys.data : inlineKeys;
  // An append may have failed, so the count is taken from what the array really holds.
  if (count > kInlineResyncKeys) count = heapKeys.count;
  PtrArray<ContactPair> removed;
  for (u32 i = 0; i < count; ++i) {
    ListedPair* pair = narrowPhase->contactTree.Remove(keys[i].firstId, keys[i].secondId);
    if (pair && !removed.Append(static_cast<ContactPair*>(pair))) {
      // The removed list could not grow: what it holds is detached now, and this one pair is taken
      // from its island and destroyed by itself.
      islands->DetachContacts(removed);
      auto* lone = static_cast<ContactPair*>(pair);
      if (lone->islandIndex >= 0 && lone->key.first->island) lone->key.first->island->RemoveContact(lone);
      ContactPair::Destroy(lone);
    }
  }
  islands->DetachContacts(removed);
  narrowPhase->RecyclePairs(removed, 1);
  removed.Free();
  heapKeys.Free();
}

// ---------------------------------------------------------------- body events

void World::HandleBodyEvent(Body* body, u32 event) {
  // Events from kDestroyed upward are ignored, as are bodies whose group is in no world. The rest
  // runs under the lock of the world found through the group.
  if (event >= BodyEvent::kDestroyed) return;
  BodyGroup* group = body->state->group;
  if (!group || !group->world) return;
  World* world = group->world;
  world->lock.Enter();
  world->HandleBodyEventLocked(body, event);
  world->lock.Leave();
}

void World::LinkBodyConstraints(Body* body) {
  PtrArray<Constraint> list;
  GatherConstraints(body, list);
  // One-body joints of the group are in no body's list.
  if (BodyGroup* group = body->state->group)
    for (u32 j = 0; j < group->JointCount(); ++j)
      if (group->GetJoint(j)->key.first == body && !group->GetJoint(j)->key.second) list.Append(group->GetJoint(j));
  for (u32 i = 0; i < list.count; ++i) {
    Constraint* constraint = list[i];
    const Body* other = OtherBody(constraint, body);
    // A constraint that already has an island is skipped, so calling this again for the same body
    // does not link it twice.
    if (constraint->island || (other && !other->IsEnabled()) || !constraint->key.first->IsEnabled() ||
        IsKinematicOnly(constraint))
      continue;
    islands->LinkConstraint(constraint);
  }
  list.Free();
}

// The order matters: WakeBody does nothing for a body without an island, and constraints can be
// linked only after the body has been placed.
void World::BodyEnabled(Body* body) {
  broadPhase->AddBody(body->state);
  islands->PlaceBody(body, false);
  WakeBody(body);
  LinkBodyConstraints(body);
  JoinFlaggedSets(body);
}

// Runs while the body still counts as enabled and has its island, otherwise WakeBody would return
// early. Constraints to other groups lose their island but stay in the body's list, where
// LinkBodyConstraints finds them when the body is enabled again.
void World::BodyDisabling(Body* body) {
  WakeBody(body);
  PtrArray<Constraint> list;
  GatherConstraints(body, list);
  for (u32 i = 0; i < list.count; ++i) {
    Constraint* constraint = list[i];
    const Body* other = OtherBody(constraint, body);
    if (other && other->state->group != body->state->group && other->IsEnabled() && constraint->island)
      islands->UnlinkConstraint(constraint);
  }
  list.Free();
  broadPhase->RemoveBody(body->state);
  islands->RemoveBody(body);
  narrowPhase->RemoveBodyPairs(body);
  LeaveFlaggedSets(body);
}

void World::HandleBodyEventLocked(Body* body, u32 event) {
  const bool moving = body->state->IsMoving();
  switch (event) {
    case BodyEvent::kChanged:
      // A moving body that is awake needs only the dirty mark below; one that sleeps is woken and
      // its contacts are dropped.
      if (moving) {
        if (BodyAsleep(body)) {
          WakeBody(body);
          ResynchronizeContacts(body);
        }
      } else if (body->state->stepStamp != stepCounter) {
        body->state->stepStamp = stepCounter;
        ResynchronizeContacts(body);
      }
      broadPhase->MarkDirty(!moving);
      break;
    case BodyEvent::kShapeRemoved:
      if (moving) {
        if (BodyAsleep(body))
          WakeBody(body);
        else
          body->ResetSleep();
      }
      broadPhase->MarkDirty(!moving);
      break;
    case BodyEvent::kWakeRequest:
      // A joint motor asks while its island is solved: waking or re-placing the body
      // then would change the island lists under the other workers, so the request
      // waits until the island jobs have ended (SolveStage applies it).
      if (islands->Solving())
        islands->wakeRequests.Append(body);
      else
        WakeBody(body);
      break;
    case BodyEvent::kLeavingWorld:
      if (body->state->IsKinematic()) data->controllers.Remove(body);
      break;
    case BodyEvent::kFlaggedSet:
      if (body->IsEnabled()) data->flaggedSets[0].Insert(body);
      break;
    case BodyEvent::kFlaggedClearing:
      if (body->IsEnabled()) data->flaggedSets[0].Remove(body);
      break;
    case BodyEvent::kEnabled:
      BodyEnabled(body);
      break;
    case BodyEvent::kDisabling:
      BodyDisabling(body);
      break;
    case BodyEvent::kKinematicOn: {
      PtrArray<Constraint> list;
      GatherConstraints(body, list);
      for (u32 i = 0; i < list.count; ++i) {
        Constraint* constraint = list[i];
        const Body* first = constraint->key.first;
        const Body* second = constraint->key.second;
        // Unlinks the constraints that have no movable end left, the same case IsKinematicOnly
        // keeps out when linking. A joint to a free body stays in its island.
        if (constraint->island && first->IsEnabled() && first->state->IsKinematic() &&
            (!second || (second->IsEnabled() && (second->IsStatic() || second->state->IsKinematic()))))
          islands->UnlinkConstraint(constraint);
      }
      list.Free();
      islands->KinematicChanged(body, true);
      break;
    }
    case BodyEvent::kKinematicOff:
      // The body is no longer kinematic, so its controller is dropped. A rigid body's centre of
      // mass and inertia are computed at once, which is why the pending flag can be cleared.
      data->controllers.Remove(body);
      if (body->state->kind == BodyKind::kRigid) {
        auto* rigid = static_cast<RigidBody*>(body);
        rigid->ComputeCenterOfMass();
        rigid->ComputeInertia();
        rigid->bodyFlags &= static_cast<u8>(~BodyFlag::kMassPending);
      }
      // Constraints left out while both ends were kinematic or static can be solved now, so they
      // are linked again.
      LinkBodyConstraints(body);
      islands->KinematicChanged(body, false);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- group events

void World::BodyLeavesGroup(Body* body) {
  WakeBody(body);
  PtrArray<Constraint> list;
  GatherConstraints(body, list);
  for (u32 i = 0; i < list.count; ++i) {
    Constraint* constraint = list[i];
    const Body* other = OtherBody(constraint, body);
    // Constraints inside the group are kept. The comparison needs the body to name its old group
    // still, so this has to run before the group pointer changes.
    if (!other || other->state->group == body->state->group) continue;
    UnlinkConstraint(constraint, true);
    delete constraint;
  }
  list.Free();
  // A disabled body already left the broad phase, islands, pairs and flagged sets in
  // BodyDisabling.
  if (!body->IsEnabled()) return;
  broadPhase->RemoveBody(body->state);
  islands->RemoveBody(body);
  narrowPhase->RemoveBodyPairs(body);
  LeaveFlaggedSets(body);
}

// Event 0 is a body joining the group and event 1 a body leaving it; others change nothing. The
// result is 0 in all cases.
s32 World::HandleGroupBody(BodyGroup* group, Body* body, s32 event) {
  World* world = group->world;
  if (!world) return 0;
  world->lock.Enter();
  if (event == 0) {
    if (body->IsEnabled() && world->islands->PlaceBody(body, false)) {
      world->broadPhase->AddBody(body->state);
      world->JoinFlaggedSets(body);
    }
  } else if (event == 1) {
    world->BodyLeavesGroup(body);
  }
  world->lock.Leave();
  return 0;
}

// Event 2 links a joint and event 3 takes it out again. The joint is not deleted here, and a
// custom joint also enters or leaves the list of step callbacks.
s32 World::HandleGroupJoint(BodyGroup* group, Constraint* joint, s32 event) {
  World* world = group->world;
  if (!world) return 0;
  world->lock.Enter();
  if (event == 2) {
    world->islands->LinkConstraint(joint);
    if (joint->GetKind() == CustomJoint::kKind)
      world->data->groupStepCallbacks.Append(static_cast<CustomJoint*>(joint));
  } else if (event == 3) {
    if (joint->GetKind() == CustomJoint::kKind) RemoveValue(world->data->groupStepCallbacks, joint);
    if (joint->island) world->islands->UnlinkConstraint(joint);
  }
  world->lock.Leave();
  return 0;
}

// ---------------------------------------------------------------- the step

bool World::ForwardSettingsToBroadPhase(const WorldSettings& settings) {
  broadPhase->Update(&settings);
  return true;
}

// The broad phase update comes first because it yields the lost and candidate pairs used here.
// Lost contacts leave the islands before candidates are processed, and EndCollision waits until
// both pair lists have been read.
void World::CollisionStage() {
  ForwardSettingsToBroadPhase(data->settings);
  narrowPhase->RemoveLost(broadPhase->GetLostPairs(), broadPhase->GetLostPairCount(), lostContacts);
  islands->DetachContacts(lostContacts);
  narrowPhase->ProcessCandidates(broadPhase->GetCandidatePairs(), broadPhase->GetCandidatePairCount(), lostContacts);
  broadPhase->EndCollision();
  // The new count goes to both phases so that their stamps agree with the one
  // HandleBodyEventLocked compares against.
  ++stepCounter;
  broadPhase->stamp = stepCounter;
  narrowPhase->SetStepStamp(stepCounter);
}

namespace {

// Called by the controllers for a body they moved, with the world as context; it wakes the body
// the way WakeBody does.
void AfterMove(Body* body, void* context) {
  auto* world = static_cast<World*>(context);
  if (!body->IsEnabled() || !body->island) return;
  world->lock.Enter();
  world->islands->ReevaluateBody(body);
  body->ResetSleep();
  world->lock.Leave();
}

}  // namespace

void World::SolveStage(f32 dt) {
  // Step has already turned away a dt that is zero, negative or not finite, so the division is
  // defined.
  const f32 inverseDt = 1.0f / dt;
  for (u32 i = 0; i < data->worldStepCallbacks.count; ++i) data->worldStepCallbacks[i]->Step(inverseDt);
  for (u32 i = 0; i < data->groupStepCallbacks.count; ++i) data->groupStepCallbacks[i]->Step(inverseDt);
  data->controllers.StepAll(dt, &AfterMove, this);
  // The sweeps start after the controllers have moved their bodies, so they work with this step's
  // positions.
  SweepStage sweeps;
  sweeps.Init(this, dt);
  sweeps.Run();
  // New contacts reach the islands before the solve, so they already count in this step.
  islands->AddNewContacts(narrowPhase->newContactPairs);
  for (u32 i = 0; i < islands->readdPairs.count; ++i) broadPhase->ReAddPair(islands->readdPairs[i]->key);
  islands->SolveIslands(dt, data->settings);
  // Applies the wake requests held back during the solve. Setting the count to 0 keeps the storage
  // for the next step.
  for (u32 i = 0; i < islands->wakeRequests.count; ++i) WakeBody(islands->wakeRequests[i]);
  islands->wakeRequests.count = 0;
  if (islands->active.count) broadPhase->MarkDirty(false);
  // Waits until the islands are solved, since the solver may still use these joints before that.
  sweeps.RemoveContactJoints();
  sweeps.Release();
}

// Returns the observer's answer, or 0 when there is no observer or nothing was stepped.
s32 World::Step(f32 dt) {
  // A zero, negative or non-finite step would divide by zero in the moves and the step
  // callbacks (the frame time can be 0): nothing steps.
  if (!(dt > 0.0f) || !std::isfinite(dt)) return 0;
  CollisionStage();
  SolveStage(dt);
  // The cloth bodies of every group step their cloths after the islands.
  for (u32 g = 0; g < data->groups.count; ++g) {
    BodyGroup* group = data->groups[g];
    if (!group) continue;
    for (u32 b = 0; b < group->BodyCount(); ++b) {
      Body* body = group->GetBody(b);
      // The tests for null cover groups and bodies from a stream, whose lists may hold empty
      // places.
      if (body && body->state && body->state->kind == BodyKind::kCloth && body->IsEnabled()) body->Step(dt);
    }
  }
  const s32 result = g_Observer ? g_Observer->NotifyStep(this, islands->sleptBodies.data, islands->sleptBodies.count,
                                                         islands->wokenBodies.data, islands->wokenBodies.count)
                                : 0;
  // Emptied after the observer has seen them, so a body's change is reported once; the observer
  // has to copy what it wants to keep.
  islands->sleptBodies.count = 0;
  islands->wokenBodies.count = 0;
  return result;
}

}  // namespace Motion
