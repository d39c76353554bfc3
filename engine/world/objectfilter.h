// Object filters and ray-query records. A filter is five groups of at most 16 typed
// conditions: group 0 selects game objects, 1 modifiers, 2 surface flag words, 3
// collision element masks, 4 the collision-map cast's elements; a group passes when
// every condition in it passes (an empty group passes). The ray query is the record
// every ray cast fills, and an asynchronous cast slot is one entry of the world
// manager's 128-entry table. The records are laid out in 32-bit words: pointers in
// them are 32-bit references. Main thread.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/memory/ref32.h"

class Modifier;

// kind: the test in the high 16 bits, the group in the low 16; p1 to p4 are type
// indices, masks, values or object references by kind.
struct FilterCondition {
  u32 kind;
  u32 p1, p2, p3, p4;
};

struct ObjectFilter {
  static constexpr u32 kGroupCount = 5;
  static constexpr u32 kSlotsPerGroup = 16;
  // Groups.
  static constexpr u32 kObjects = 0;
  static constexpr u32 kModifiers = 1;
  static constexpr u32 kSurfaces = 2;
  static constexpr u32 kElements = 3;
  static constexpr u32 kCollisionMap = 4;

  const FilterCondition* Group(u32 group) const { return &conditions[group * kSlotsPerGroup]; }

  FilterCondition conditions[kGroupCount * kSlotsPerGroup];  // group-major
  u32 counts[kGroupCount];
};
static_assert(sizeof(FilterCondition) == 20, "a condition is five words");
static_assert(sizeof(ObjectFilter) == 1620, "80 conditions and five counts");

// What a ray cast fills. The casts fill words 0 to 8, 10 and 12 to 17; words 18 to 20
// cache the last hit so the next cast with the same record tries it first.
struct RayQuery {
  static constexpr u32 kFirstHit = 0x1;  // flags: stop at the first hit

  mth::Vector3 position;     // hit position
  mth::Vector3 normal;       // hit normal
  mth::Vector3 nextNormal;   // the mesh reaper's next-triangle normal
  f32 length;                // length of the cast (the maximum distance)
  s32 shape;                 // hit shape, -1 none
  u32 flags;
  s32 element;               // hit mesh element, -1 none
  s32 triangle;              // hit triangle within the element, -1 none
  u32 gameMaterial;   // 32-bit reference of the game-material record
  u32 materialExtra;  // 32-bit reference of the second material record
  s32 materialId;
  Keel::Ref32<Modifier> hitModifier;
  Keel::Ref32<Modifier> cachedModifier;
  s32 cachedElement;
  s32 cachedTriangle;
};
static_assert(sizeof(RayQuery) == 21 * 4, "a ray query is 21 words");

// The mesh reaper's parameters; words 6 to 9 are not used.
struct ReaperCastParams {
  u32 resultA, switchA, resultB, switchB, resultC, switchC;
  u32 unused[4];
  u32 zMaxSet;
  f32 zMax;
  u32 creaseResult;
  f32 creaseMinCos;
  u32 distanceResult;
  f32 maxDistance;
  u32 heightResult;
  f32 maxHeight;
  u32 zMinSet;
  f32 zMin;
  s32 startIndex;
  s32 maxSteps;
};
static_assert(sizeof(ReaperCastParams) == 22 * 4, "the reaper's parameters are 22 words");

// One entry of the world manager's asynchronous cast table. A handle is
// generation << 12 | slot index.
struct AsyncRayCastSlot {
  static constexpr u32 kIndexMask = 0xFFF;
  static constexpr u32 kGenerationShift = 12;
  enum State : s32 { kFree = 0, kPending = 1, kDone = 3 };

  mth::Vector3 origin;
  mth::Vector3 direction;
  s32 handle;  // -1 until assigned
  s32 generation;
  s32 state;
  u32 flags;
  u32 rayCastType;  // the collision ray-cast type at request time
  f32 priority;
  ObjectFilter filter;  // the default filter at request time
  u32 parameters[22];
  RayQuery query;
  u32 reserved[2];
};
static_assert(sizeof(AsyncRayCastSlot) == 1848, "an asynchronous cast slot is one 1848-byte table entry");
