#include "engine/types/physics/world.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/types/physics/body.h"
#include "engine/types/physics/constraint.h"
#include "engine/types/physics/phyaction.h"
#include "engine/types/physics/physbody.h"
#include "keel/memory/ref32.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/jointcalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/world/world.h"

namespace physics {

namespace {

// The work of one list in one pass, given the entry and the pass's time. The classes
// that fill the lists bring their work; a pass step without work walks nothing.
using EntryWork = void (*)(void* entry, f32 time);

struct PassStep {
  u32 list;
  bool lastFirst;
  EntryWork work;
};

void WorldPreStepGroup(void* entry, f32 time) {
  if (BodyGroupOwner* owner = static_cast<BodyGroup*>(entry)->GetOwner()) owner->PreStep(time);
}
void WorldPostFrameGroup(void* entry, f32) {
  if (BodyGroupOwner* owner = static_cast<BodyGroup*>(entry)->GetPhysicsObject()) owner->PostFrame();
}
void WorldUpdateAction(void* entry, f32 time) { static_cast<PhyAction*>(entry)->Update(time); }
void WorldFetchReports(void* entry, f32) { static_cast<Body*>(entry)->FetchReports(); }
void WorldFetchPairs(void* entry, f32) { static_cast<Body*>(entry)->FetchPairs(); }
void WorldBuildContactEvents(void* entry, f32) { static_cast<Body*>(entry)->BuildContactEvents(); }
void WorldBuildContactDetails(void* entry, f32) { static_cast<Body*>(entry)->BuildContactDetails(); }
void WorldDropEndedSplashes(void* entry, f32) { static_cast<Body*>(entry)->DropEndedSplashes(); }
void WorldApplyBuoyancy(void* entry, f32 time) { static_cast<Body*>(entry)->ApplyBuoyancy(time); }
void WorldPushTouchingBodies(void* entry, f32 time) { static_cast<Body*>(entry)->PushTouchingBodies(time); }
void WorldDragTouchingBodies(void* entry, f32 time) { static_cast<Body*>(entry)->DragTouchingBodies(time); }
void WorldUpdateFluidVolume(void* entry, f32 time) { static_cast<Body*>(entry)->UpdateFluidVolume(time); }
void WorldUpdateBlend(void* entry, f32 time) { static_cast<PhyBody*>(entry)->UpdateBlend(time); }
void WorldTrackMotion(void* entry, f32 time) { static_cast<BodyGroup*>(entry)->TrackMotion(time); }
void WorldPlayMotionSounds(void* entry, f32) { static_cast<BodyGroup*>(entry)->PlayMotionSounds(); }
void WorldCheckConnectivity(void* entry, f32 time) { static_cast<BodyGroup*>(entry)->RunConnectivityCheck(time); }
// A suspended pair whose first body no longer overlaps the second's group collides again.
void WorldCheckSuspendedPair(void* entry, f32) {
  const World::SuspendedPair pair = *static_cast<World::SuspendedPair*>(entry);
  World* world = pair.a && pair.a->GetGroup() ? pair.a->GetGroup()->GetWorld() : nullptr;
  if (world && !pair.a->OverlapsGroupOf(pair.b)) world->ResumePair(pair.a, pair.b, true);
}

// Before the sub-steps, with the frame time: driven groups move their bodies toward what
// they follow (physics objects) or update (event zones).
constexpr PassStep kWorldPreStep[] = {
    {World::kListDrivenGroups, false, WorldPreStepGroup},
};
// Before every sub-step, with its length: buoyancy of immersed bodies.
constexpr PassStep kWorldPreSubStep[] = {
    {World::kListImmersedBodies, false, WorldApplyBuoyancy},
};
// After every sub-step: bodies fetch the sub-step's contact reports, then contact pairs.
constexpr PassStep kWorldPostSubStep[] = {
    {World::kListReportBodies, false, WorldFetchReports},
    {World::kListEventBodies, false, WorldFetchPairs},
};
// After the sub-steps, with the frame time, in this order.
constexpr PassStep kWorldPostFrame[] = {
    {World::kListFluidVolumes, false, WorldDropEndedSplashes},  // splash records of removed bodies dropped
    {World::kListEventBodies, false, WorldBuildContactEvents},  // contact events
    {World::kListReportBodies, false, WorldBuildContactDetails},  // contact details
    {World::kListActions, true, WorldUpdateAction},  // body actions
    {World::kListBlendingBodies, true, WorldUpdateBlend},  // body blends
    {World::kListTouchBodies, false, WorldPushTouchingBodies},    // touch bodies push what they touch
    {World::kListContactBodies, false, WorldDragTouchingBodies},  // contact bodies drag what lies on them
    {World::kListFluidVolumes, false, WorldUpdateFluidVolume},    // bodies enter and leave the volumes
    {World::kListWriteBackGroups, false, WorldPostFrameGroup},  // body transforms back to their objects
    {World::kListTrackedGroups, false, WorldTrackMotion},    // motion tracking
    {World::kListSoundGroups, false, WorldPlayMotionSounds},  // motion sounds
    {World::kListSuspendedPairs, true, WorldCheckSuspendedPair},  // pairs that no longer overlap resume
    {World::kListConnectivityGroups, true, WorldCheckConnectivity},
};

constexpr f32 kWorldGravityZ = -20.0f;
// Mode 3's remainder sub-step runs only above this time.
constexpr f32 kWorldRemainderEpsilon = 1e-7f;

}  // namespace

World* CreateWorld(const char* name) {
  Motion::World* library = nullptr;
  Motion::CreateWorld(&library, name);
  if (!library) return nullptr;
  World* world = new (std::nothrow) World();
  if (!world) {
    Motion::DestroyWorld(&library);
    return nullptr;
  }
  world->m_LibraryWorld = library;
  Motion::WorldSetUserData(library, Keel::ToRef32(world));
  if (name) std::strncpy(world->m_Name, name, sizeof(world->m_Name) - 1);
  world->SetGravity({0.0f, 0.0f, kWorldGravityZ});
  return world;
}

World* World::FromLibrary(const Motion::World* world) {
  return world ? static_cast<World*>(Keel::FromRef32(Motion::WorldGetUserData(world))) : nullptr;
}

World::~World() {
  if (m_LibraryWorld) {
    // The engine constraints between groups go first, then the engine groups with
    // their bodies and joints; groups and joints without an engine object go with the
    // library world.
    for (u32 i = GetConstraintCount(); i-- > 0;)
      if (Constraint* constraint = GetConstraint(i)) DestroyConstraint(constraint);
    for (u32 i = GetGroupCount(); i-- > 0;) DestroyBodyGroup(GetGroup(i));
    Motion::WorldSetUserData(m_LibraryWorld, 0);
    Motion::DestroyWorld(&m_LibraryWorld);
  }
  for (Array<void*>& list : m_Lists) list.Free();
  m_SuspendedPairs.Free();
}

u32 World::GetGroupCount() { return Motion::WorldGetBodyGroupCount(m_LibraryWorld); }

BodyGroup* World::GetGroup(u32 index) {
  Motion::BodyGroup* group = nullptr;
  Motion::WorldGetBodyGroup(&group, m_LibraryWorld, index);
  return BodyGroup::FromLibrary(group);
}

u32 World::GetConstraintCount() { return Motion::WorldGetConstraintCount(m_LibraryWorld); }

Constraint* World::GetConstraint(u32 index) {
  Motion::Constraint* joint = nullptr;
  Motion::WorldGetConstraint(&joint, m_LibraryWorld, index);
  return joint ? static_cast<Constraint*>(Keel::FromRef32(Motion::JointGetUserData(joint))) : nullptr;
}

void World::SetGravity(const mth::Vector3& gravity) {
  const f32 g[3] = {gravity.x, gravity.y, gravity.z};
  Motion::WorldSetGravity(m_LibraryWorld, g);
}

mth::Vector3 World::GetGravity() {
  f32 g[3];
  Motion::WorldGetGravity(m_LibraryWorld, g);
  return {g[0], g[1], g[2]};
}

bool World::CanSuspend(Body* body) {
  const BodyGroup* group = body ? body->GetGroup() : nullptr;
  return group && Motion::BodyIsEnabled(body->GetLibraryBody()) && body->AnyShapeCollides() && group->IsInWorld();
}

s32 World::FindSuspendedPair(Body* a, Body* b) const {
  for (u32 i = 0; i < m_SuspendedPairs.Count(); ++i) {
    const SuspendedPair& pair = m_SuspendedPairs[i];
    if ((pair.a == a && pair.b == b) || (pair.a == b && pair.b == a)) return static_cast<s32>(i);
  }
  return -1;
}

void World::SuspendPair(Body* a, Body* b, bool record) {
  if (!CanSuspend(a) || !CanSuspend(b) || IsPairSuspended(a, b)) return;
  Motion::DisablePairCollision(a->GetLibraryBody(), b->GetLibraryBody());
  if (record && IsPairSuspended(a, b) && FindSuspendedPair(a, b) < 0) m_SuspendedPairs.Append({a, b});
}

void World::ResumePair(Body* a, Body* b, bool forget) {
  if (!a || !b) return;
  Motion::EnablePairCollision(a->GetLibraryBody(), b->GetLibraryBody());
  if (!forget) return;
  const s32 at = FindSuspendedPair(a, b);
  if (at < 0) return;
  const u32 last = m_SuspendedPairs.Count() - 1;
  m_SuspendedPairs[static_cast<u32>(at)] = m_SuspendedPairs[last];
  m_SuspendedPairs.RemoveN(last, 1);
}

void World::ForgetSuspendedPairsOf(Body* body) {
  for (u32 i = m_SuspendedPairs.Count(); i-- > 0;) {
    const SuspendedPair& pair = m_SuspendedPairs[i];
    if (pair.a != body && pair.b != body) continue;
    m_SuspendedPairs[i] = m_SuspendedPairs[m_SuspendedPairs.Count() - 1];
    m_SuspendedPairs.RemoveN(m_SuspendedPairs.Count() - 1, 1);
  }
}

bool World::IsPairSuspended(Body* a, Body* b) {
  return a && b && Motion::IsPairCollisionDisabled(a->GetLibraryBody(), b->GetLibraryBody());
}

void World::SuspendGroupPairs(BodyGroup* a, BodyGroup* b, bool record) {
  if (!a || !b) return;
  for (u32 i = 0; i < a->GetBodyCount(); ++i)
    if (Body* body = a->GetBody(i)) SuspendBodyGroupPairs(body, b, record);
}

void World::SuspendBodyGroupPairs(Body* body, BodyGroup* group, bool record) {
  if (!body || !group) return;
  for (u32 i = 0; i < group->GetBodyCount(); ++i)
    if (Body* other = group->GetBody(i)) SuspendPair(body, other, record);
}

bool World::AddToList(u32 list, void* entry) {
  if (list >= kListSuspendedPairs || !entry) return false;
  Array<void*>& entries = m_Lists[list];
  return entries.Find(entry) >= 0 || entries.Append(entry);
}

void World::RemoveFromList(u32 list, void* entry) {
  if (list >= kListSuspendedPairs) return;
  Array<void*>& entries = m_Lists[list];
  const s32 at = entries.Find(entry);
  if (at < 0) return;
  const u32 last = entries.Count() - 1;
  entries[static_cast<u32>(at)] = entries[last];
  entries.RemoveN(last, 1);
}

namespace {

// What a pass step's work gets: the pointer a list holds, or a suspended pair's record.
void* WorldEntryOf(void* entry) { return entry; }
void* WorldEntryOf(World::SuspendedPair& pair) { return &pair; }

// One pass step over its list; an entry may leave the list during its work.
template <class T>
void WorldRunPassStep(const PassStep& step, Array<T>& entries, f32 time) {
  if (!step.work) return;
  if (step.lastFirst) {
    for (u32 i = entries.Count(); i-- > 0;)
      if (i < entries.Count()) step.work(WorldEntryOf(entries[i]), time);
  } else {
    for (u32 i = 0; i < entries.Count(); ++i) step.work(WorldEntryOf(entries[i]), time);
  }
}

}  // namespace

void World::PreStepPass(f32 time) {
  for (const PassStep& step : kWorldPreStep) WorldRunPassStep(step, m_Lists[step.list], time);
}

void World::RunSubStep(f32 length) {
  for (const PassStep& step : kWorldPreSubStep) WorldRunPassStep(step, m_Lists[step.list], length);
  Motion::StepWorld(m_LibraryWorld, length);
  ++m_LibrarySteps;
  ++m_SubStepCount;
  m_SubStepLength = length;
  for (const PassStep& step : kWorldPostSubStep) WorldRunPassStep(step, m_Lists[step.list], length);
}

void World::PostFramePass(f32 time) {
  for (const PassStep& step : kWorldPostFrame) {
    if (step.list == kListSuspendedPairs)
      WorldRunPassStep(step, m_SuspendedPairs, time);
    else
      WorldRunPassStep(step, m_Lists[step.list], time);
  }
}

void World::Step(f32 frameTime) {
  if (!(m_State & kStateSteps) || !m_LibraryWorld || !(frameTime > 0.0f) || !std::isfinite(frameTime)) return;
  const f32 fixed = m_FixedStep;
  const u32 most = m_MaxSubSteps;
  m_SubStepCount = 0;
  switch (m_StepMode) {
    case 0: {
      const f32 length = frameTime / static_cast<f32>(most);
      PreStepPass(frameTime);
      for (u32 i = 0; i < most; ++i) RunSubStep(length);
      break;
    }
    case 1: {
      const f32 total = m_Leftover + frameTime;
      const f64 fits = std::floor(static_cast<f64>(total) / fixed);
      const u32 n = fits < 1.0 ? 1 : (fits >= most ? most : static_cast<u32>(fits));
      // The leftover stays within one fixed step either way: frames shorter than half a
      // step would otherwise drive it down without bound.
      f32 leftover = total - static_cast<f32>(n) * fixed;
      if (leftover > fixed) leftover = fixed;
      if (leftover < -fixed) leftover = -fixed;
      m_Leftover = leftover;
      PreStepPass(static_cast<f32>(n) * fixed);
      for (u32 i = 0; i < n; ++i) RunSubStep(fixed);
      break;
    }
    case 2: {
      const f64 fits = static_cast<f64>(frameTime) / fixed;
      const u32 n = fits + 1.0 >= most ? most : static_cast<u32>(fits) + 1;
      const f32 length = frameTime / static_cast<f32>(n);
      PreStepPass(frameTime);
      for (u32 i = 0; i < n; ++i) RunSubStep(length);
      break;
    }
    default: {
      const f64 fits = std::ceil(static_cast<f64>(frameTime) / fixed);
      const u32 n = fits < 1.0 ? 1 : (fits >= most ? most : static_cast<u32>(fits));
      PreStepPass(frameTime);
      if (n == 1) {
        RunSubStep(frameTime);
        break;
      }
      for (u32 i = 0; i + 1 < n; ++i) RunSubStep(fixed);
      const f32 rest = frameTime - static_cast<f32>(n - 1) * fixed;
      if (rest > kWorldRemainderEpsilon) RunSubStep(rest);
      break;
    }
  }
  PostFramePass(frameTime);
}

}  // namespace physics
