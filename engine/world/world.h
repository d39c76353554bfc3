// A loaded world as its world-level modifiers see it: the table of those modifiers
// (one pointer slot each, filled by their loaders; slots may be null until the first
// post-load phase removes them) and the lookups by type, id and occurrence over it. The
// lookups have no cache. The world's files, objects and life cycle build on this class.
// Main thread.
#pragma once

#include "engine/base/containers/dynarray.h"

class Modifier;

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Appends a world-level modifier slot; false when the table cannot grow.
  bool AddWorldModifier(Modifier* modifier);
  u32 WorldModifierCount() const { return worldModifiers.Count(); }
  Modifier* WorldModifierAt(u32 index) const { return *static_cast<Modifier**>(worldModifiers.At(index)); }

  // The index of the first modifier of the type after after (-1: from the start), or -1.
  s32 FindModifierIndex(u32 type, s32 after) const;
  // The n-th (0-based) modifier of the type, or null.
  Modifier* GetModifier(u32 type, u32 n) const;
  Modifier* GetModifierUncached(u32 type, u32 n) const;
  // The first modifier of the type with that id, or null.
  Modifier* FindModifierById(u32 type, s16 id) const;
  // The modifier's index (-1 when absent) and the number of its type before it.
  s32 GetModifierIndex(const Modifier* modifier, u32* sameTypeBefore) const;

  DynArray worldModifiers;
};
