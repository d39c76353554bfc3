// Engine type 11 ("Flexi"): moves a chain of game objects every frame as a flexible body
// hanging from, trailing behind or attached to the modifier's owner. One modifier holds one
// kind: a snake whose segments follow their predecessors with lag and bending, a rope of
// particles under gravity with distance constraints and world-plane limits, a blend of its
// node objects' placements, a snap onto another object, an aim at node 0's object, or a lag
// that lets node objects trail behind their rest pose. Each kind keeps its data record
// beside the nodes; every step runs in the update pass with the frame time and writes the
// objects through their transform setters. Loaded from ".tsr" files (LoadFlexiObject);
// scripts reach its parameters through the generic MDF_ functions (whole 64-bit codes).
// Main thread (the loader runs on the loading thread before the modifier is shared).
#pragma once

#include "engine/base/loa/interface.h"
#include "engine/base/math/transform.h"
#include "engine/world/modifier.h"

// One element of the chain: the node's last simulated or stored transform and its object
// (an arena reference; the data file stores the object key there until PostLoadResolve).
struct FlexiNode {
  ObjectTransform transform;
  u32 object;

  GameObject* Object() const;
};

// Kind 0. Parameters 1 to 9 are the floats in this order, parameter 10 the axis.
struct FlexiSnakeData {
  f32* restLengths;  // one per node; entry 0 unused
  f32 posRate;       // 1
  f32 axisRate;      // 2
  f32 lengthRate;    // 3
  f32 posRateStep;   // 4
  f32 axisRateStep;  // 5
  f32 lengthScale;   // 6
  f32 bendFirst;     // 7
  f32 bendSecond;    // 8
  f32 bendGrowth;    // 9
  u8 axis;           // 10: 0 along X (Z up), 1 along Y (Z up), 2 along Z (Y up), 3 free
  mth::Vector3 freeOrient;  // the free-orientation axis in each node's own frame
};

// Kind 1. The modifier flags 0x10000, 0x20000 and 0x40000 turn the X, Y and Z limits from
// floors into ceilings.
struct FlexiRopeData {
  mth::Vector3 gravity;  // units per second squared
  f32 segmentLength;
  f32 stiffnessFalloff;
  f32 stiffness;
  f32 damping;  // velocity factor per frame; 0 drops the velocities every frame
  f32 limitX, frictionX, limitY, frictionY, limitZ, frictionZ;
  mth::Vector3* corrections;
  mth::Vector3* velocities;
  mth::Vector3* previousPositions;
  ObjectTransform* transforms;  // the simulated state, one per node
  u8 axis;                      // 0 X, 1 Y, 2 Z, 3 free
  u8 iterations;                // constraint passes
  mth::Vector3 freeOrient;
};

// Kind 3: the offset added with the modifier flag 0x80000.
struct FlexiSnapData {
  mth::Vector3 offset;
};

struct FlexiBlendEntry {
  u8 mask;  // 0x1 position, 0x2 rotation, 0x4 scale
  f32 positionWeight;
  f32 rotationWeight;
  f32 scaleWeight;
};

// Kind 2.
struct FlexiBlendData {
  u32 entryCount;
  FlexiBlendEntry* entries;
  u32 lookAtNode;  // used with the modifier flag 0x10000
  u8 lookAtAxis;   // 0 X, 1 Y, 2 Z
};

// Kind 4.
struct FlexiAimData {
  u8 aimMode;  // 0 turn about the kept axis, 1 rebuild the whole basis
  u8 aimAxis;  // 0 X, 1 Y, 2 Z, 3 -X, 4 -Y, 5 -Z
  u8 unused[2];
};

struct FlexiLagEntry {
  static constexpr u32 kFollow = 0x1;
  static constexpr u32 kLimitBits = 0x3F0;  // 0x10/0x20 lower/upper X, 0x40/0x80 Y, 0x100/0x200 Z
  u32 lagFlags;
  s32 referenceNode;  // node whose frame the limits use; -1 the owner
  f32 lowerX, upperX, lowerY, upperY, lowerZ, upperZ;
  f32 lagLengthRate, rateX, rateY, rateZ;
};

// Kind 5.
struct FlexiLagData {
  u32 entryCount;
  FlexiLagEntry* entries;
  mth::Vector3 drift;  // world velocity added to every node; vector parameter 100
};

class FlexiModifier : public Modifier {
 public:
  static constexpr u32 kType = 11;
  static constexpr u32 kTypeFlags = 0x400000;  // updated every frame
  enum Kind : u32 { kSnake = 0, kRope = 1, kBlend = 2, kSnap = 3, kAim = 4, kLag = 5, kKindCount = 6 };
  // Modifier flags the kinds read.
  static constexpr u32 kFlagX = 0x10000;  // rope: X ceiling; snap: position; blend: look-at
  static constexpr u32 kFlagY = 0x20000;  // rope: Y ceiling; snap: rotation
  static constexpr u32 kFlagZ = 0x40000;  // rope: Z ceiling; snap: scale
  static constexpr u32 kFlagSnapOffset = 0x80000;
  // Parameter codes.
  static constexpr u64 kParamAxis = 10;
  static constexpr u64 kParamDrift = 100;
  // Steps are skipped below this frame time (seconds).
  static constexpr f32 kMinFrameTime = 1e-7f;

  FlexiModifier();
  ~FlexiModifier() override;

  // The engine-type table's prototype.
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  // The kind's step with the frame time.
  void Update() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  void SetIntProperty(u64 code, s64 value, u32 extra) override;
  void SetFloatProperty(u64 code, f32 value) override;
  void SetVectorProperty(u64 code, const mth::Vector3* value) override;
  s64 GetIntProperty(u64 code) override;
  f32 GetFloatProperty(u64 code) override;
  const mth::Vector3* GetVectorProperty(u64 code) override;
  // Every node naming replaced names replacement.
  void OnHierarchyChanged(GameObject* replaced, GameObject* replacement) override;
  // Reads the data file of key at once (LoadFlexiObject) and writes the modifier to the
  // slot; false, with a null slot, when the file is missing or refused.
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  // Turns every node's object key into its object.
  void PostLoadResolve() override;

  // Replaces the kind and its data record by the kind's defaults (nodes kept, per-node
  // arrays sized to them). False for an unknown kind or when memory ran out.
  bool SetKind(u32 kind);
  // Resizes the nodes (new ones zeroed) and the kind's per-node arrays: the snake's rest
  // lengths and the rope's state (new entries zeroed), the blend's and lag's entries
  // (existing ones kept, new ones with their defaults). 0 frees them. False when memory ran
  // out (nothing changed).
  bool SetNodeCount(u32 count);
  // The blend's or lag's entry count (entries kept up to the old count, later ones with their
  // defaults); false for other kinds or when memory ran out (nothing changed).
  bool SetEntryCount(u32 count);
  // The kind's step with the frame time dt (seconds); nothing below kMinFrameTime. A modifier
  // not reset since its kind or nodes were given runs its kind's reset first: a world's load
  // re-initialises none of the objects it reads, and a snake or lag stepped without its reset
  // has no rest lengths and no stored transforms to step from.
  void Step(f32 dt);
  // Whether the kind's reset ran since the kind or the nodes were last given.
  bool IsReset() const { return m_Reset; }

  u32 Kind() const { return m_Kind; }
  u32 NodeCount() const { return m_NodeCount; }
  FlexiNode* Nodes() { return m_Nodes; }
  void SetNodeObject(u32 node, GameObject* object);
  FlexiSnakeData* Snake() { return m_Kind == kSnake ? static_cast<FlexiSnakeData*>(m_Data) : nullptr; }
  FlexiRopeData* Rope() { return m_Kind == kRope ? static_cast<FlexiRopeData*>(m_Data) : nullptr; }
  FlexiBlendData* Blend() { return m_Kind == kBlend ? static_cast<FlexiBlendData*>(m_Data) : nullptr; }
  FlexiSnapData* Snap() { return m_Kind == kSnap ? static_cast<FlexiSnapData*>(m_Data) : nullptr; }
  FlexiAimData* Aim() { return m_Kind == kAim ? static_cast<FlexiAimData*>(m_Data) : nullptr; }
  FlexiLagData* Lag() { return m_Kind == kLag ? static_cast<FlexiLagData*>(m_Data) : nullptr; }

 private:
  void FreeData();
  // The kind's reset (snake, rope and lag; the others have none); the modifier is reset from
  // then until its kind or nodes change.
  void ResetKind();
  void StepSnake(f32 dt);
  void StepRope(f32 dt);
  void StepBlend();
  void StepSnap();
  void StepAim();
  void StepLag(f32 dt);
  void ResetSnake();
  void ResetRope();
  void ResetLag();

  u32 m_Kind = kSnake;
  u32 m_NodeCount = 0;
  FlexiNode* m_Nodes = nullptr;
  void* m_Data = nullptr;
  bool m_Reset = false;
};

// The loader: a new modifier for the slot's owner (its arena reference in userValue) read
// from the ".tsr" file of the slot's key, or null (nothing left) when the file is missing,
// refused, or its counts run past its data.
void* LoadFlexiObject(loa::RequestSlot* slot);
