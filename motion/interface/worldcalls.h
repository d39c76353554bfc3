// The flat interface's world calls: the host creates, steps and destroys worlds, adds
// and removes body groups, reads the world constraints and groups, changes gravity and
// the solver count, and turns collision between two bodies off and on. Host thread,
// while the library runs; arguments are taken as valid.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class Body;
class BodyGroup;
class Constraint;
class World;

// A new world with default settings (the name is not kept) into *out, which is
// returned; the world callback hears event 0. Null when it could not be made.
World** CreateWorld(World** out, const char* name);
// Removes the world's registered casts, destroys it and clears the handle.
void DestroyWorld(World** world);
// One step of dt seconds; the step callback's result (0 without one). A dt that is not
// a positive finite number steps nothing and answers 0.
s32 StepWorld(World* world, f32 dt);
// The body-group callback's result (event 2).
s32 WorldAddBodyGroup(World* world, BodyGroup* group, bool asleep);
// Nothing for a group in no world.
void WorldRemoveBodyGroup(BodyGroup* group);
Constraint** WorldGetConstraint(Constraint** out, World* world, u32 index);
u32 WorldGetConstraintCount(World* world);
BodyGroup** WorldGetBodyGroup(BodyGroup** out, World* world, u32 index);
u32 WorldGetBodyGroupCount(World* world);
// Three floats.
void WorldGetGravity(World* world, f32* out);
void WorldSetGravity(World* world, const f32* gravity);
void WorldSetSolverCount(World* world, u16 count);
// The host's object kept with the world (a 32-bit reference; 0 for none).
World* WorldSetUserData(World* world, u32 value);
u32 WorldGetUserData(const World* world);
// The pair of bodies by its body-pair key in the exclusion list of the first body's
// world; nothing (false) for a body whose group is in no world.
void DisablePairCollision(Body* a, Body* b);
bool IsPairCollisionDisabled(Body* a, Body* b);
void EnablePairCollision(Body* a, Body* b);

}  // namespace Motion
