/*
 * Passes the host's calls on to World, its groups and its broad phase, and keeps no state here.
 * Gravity and the solver count change by copying the whole settings record, altering one field and
 * handing the copy to SetSettings, so the other settings keep their values. The three pair calls
 * build their key with the same BodyPairKey::Make, so an exclusion added by one is what the others
 * test or remove.
 */
#include "motion/interface/worldcalls.h"

#include "motion/query/castmanager.h"
#include "motion/runtime/services.h"
#include "motion/world/body.h"
#include "motion/world/bodygroup.h"
#include "motion/world/dynamictreebroadphase.h"
#include "motion/world/world.h"

namespace Motion {

namespace {

// Null when the body has no group or its group is in no world; the pair calls then do nothing or
// answer false. The body and its state are read unchecked and must exist.
BroadPhase* BroadPhaseOf(const Body* body) {
  const BodyGroup* group = body->state->group;
  return group && group->world ? group->world->broadPhase : nullptr;
}

}  // namespace

World** CreateWorld(World** out, const char* name) {
  *out = World::Create(name);
  return out;
}

void DestroyWorld(World** world) {
  if (!*world) return;
  // The casts are picked out by the world's broad phase, so they must go while the world can still
  // be asked for it.
  if (g_CastManager) g_CastManager->RemoveWorldCasts((*world)->broadPhase);
  delete *world;
  *world = nullptr;
}

s32 StepWorld(World* world, f32 dt) { return world->Step(dt); }

s32 WorldAddBodyGroup(World* world, BodyGroup* group, bool asleep) { return world->AddGroup(group, asleep); }

void WorldRemoveBodyGroup(BodyGroup* group) {
  if (group->world) group->world->RemoveGroup(group);
}

Constraint** WorldGetConstraint(Constraint** out, World* world, u32 index) {
  *out = world->data->constraints[index];
  return out;
}

u32 WorldGetConstraintCount(World* world) { return world->data->constraints.count; }

BodyGroup** WorldGetBodyGroup(BodyGroup** out, World* world, u32 index) {
  *out = world->data->groups[index];
  return out;
}

u32 WorldGetBodyGroupCount(World* world) { return world->data->groups.count; }

void WorldGetGravity(World* world, f32* out) {
  for (u32 k = 0; k < 3; ++k) out[k] = world->Settings().gravity[k];
}

void WorldSetGravity(World* world, const f32* gravity) {
  WorldSettings settings = world->Settings();
  // Three floats are read from the caller; the fourth component is always 0.
  settings.gravity = Vector4{gravity[0], gravity[1], gravity[2], 0.0f};
  world->SetSettings(settings);
}

void WorldSetSolverCount(World* world, u16 count) {
  WorldSettings settings = world->Settings();
  settings.iterations = count;
  world->SetSettings(settings);
}

World* WorldSetUserData(World* world, u32 value) {
  world->userData = value;
  return world;
}

u32 WorldGetUserData(const World* world) { return world->userData; }

void DisablePairCollision(Body* a, Body* b) {
  if (BroadPhase* broadPhase = BroadPhaseOf(a)) broadPhase->AddExclusion(BodyPairKey::Make(a, b));
}

bool IsPairCollisionDisabled(Body* a, Body* b) {
  const BroadPhase* broadPhase = BroadPhaseOf(a);
  return broadPhase && broadPhase->IsExcluded(BodyPairKey::Make(a, b));
}

void EnablePairCollision(Body* a, Body* b) {
  if (BroadPhase* broadPhase = BroadPhaseOf(a)) broadPhase->RemoveExclusion(BodyPairKey::Make(a, b));
}

}  // namespace Motion
