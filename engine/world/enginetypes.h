// The engine-type classes as the object model reaches them. Each family of types has a
// prototype factory the engine-type table calls; until a family's own subsystem brings
// its classes, its prototypes are plain modifiers carrying the type's index (they load
// nothing, like type 17). The few classes the object model calls directly are here with
// their least behaviour: the group (members and reference word), the skeleton and
// object-table links (no bone, no link), the dynamic body (velocity and state word, no
// contacts) and the physics body (no shapes). Main thread.
#pragma once

#include "engine/base/math/matrix.h"
#include "engine/world/modifier.h"

class RX3_geometric;

// Types 0 ("SCR") and 69 ("AI"). Their classes live in the script library above this
// one, which installs their factories through EngineTypeTable::SetPrototypeFactory; until
// then a type gets a plain modifier of its index.
class ScriptTypePrototypes {
 public:
  static constexpr u32 kScriptType = 0;
  static constexpr u32 kAiType = 69;
  static Modifier* Create(u32 index);
};

// Types 3, 9, 10, 11, 18, 24, 28, 35, 36, 39, 40, 42, 52, 53 and 82 to 86. Types 3 ("VIS"), 11 ("Flexi"),
// 40 ("RDP"), 28 ("GG"), 35 ("OCC"), 36 ("GZ"), 9 ("LIG"), 24 ("VP") and 52 ("CAM") come from
// engine/types/vis, engine/types/flexi, engine/types/rdp, engine/types/zones and
// engine/types/graphic, installed through EngineTypeTable::SetPrototypeFactory.
class GraphicTypePrototypes {
 public:
  static Modifier* Create(u32 index);
};

// Types 6 ("SKL"), 7, 13, 14, 15 ("ACT", engine/anim/actmodifier.h), 16 and 79.
class AnimationTypePrototypes {
 public:
  static Modifier* Create(u32 index);
};

// Types 19 ("ZDE"), 20 ("COB", engine/world/cobmodifier.h), 21 ("DYN") and 68: the
// bases below for 21 and 68, until the physics types' library (engine/types/physics)
// installs its own classes through EngineTypeTable::SetPrototypeFactory.
class PhysicsTypePrototypes {
 public:
  static Modifier* Create(u32 index);
};

// Types 22, 23, 41 and 57.
class SoundTypePrototypes {
 public:
  static Modifier* Create(u32 index);
};

// Types 1, 2, 4 ("GRP"), 5 ("NET"), 44, 45, 80, 81 and 87.
class LogicTypePrototypes {
 public:
  static Modifier* Create(u32 index);
};

// Types 8 ("TXT") and 56 ("WSP").
class UiTypePrototypes {
 public:
  static Modifier* Create(u32 index);
};

// Type 4: a group; its members' ownerGroup points back at it.
class GrpModifier : public GroupModifierBase {
 public:
  GrpModifier() = default;
};

// Type 6: a skeleton, as the object model reaches it. The skeleton type itself
// (SklModifier, engine/anim) derives from it and answers the bone look-ups; this base
// knows no bones.
class SklModifierBase : public Modifier {
 public:
  static constexpr u32 kType = 6;
  static constexpr u32 kNoBone = 255;
  static constexpr u32 kNoBoneKey = 0x9D9EEAFF;

  SklModifierBase() { typeIndex = kType; }
  // The bone the object is attached to through the object-table modifier (type 7), or
  // kNoBone (kNoBoneKey means none too).
  static u32 GetAttachedBone(Modifier* tableModifier, GameObject* object);
  static bool IsNoBone(u32 bone) { return bone == kNoBone || bone == kNoBoneKey; }
  // Whether the skeleton holds its skeleton data (the base has none).
  virtual bool HoldsSkeletonData() const { return false; }
  // The index of the bone of that id, or -1 (the base has no bones).
  virtual s32 FindBoneIndex(u32) const { return -1; }
  // The bone's current owner-space matrix (bone index within the skeleton), or null.
  virtual const mth::Matrix44* GetBoneMatrix(s32 boneIndex);
  // The index of the bone's father, or -1 (a root bone, or no such bone).
  virtual s32 GetBoneFather(s32) const { return -1; }
  // The bone's reference-pose (bind) matrix relative to its father, or null.
  virtual const mth::Matrix44* GetBoneReferenceMatrix(s32) const { return nullptr; }
  // The bone's local matrix becomes matrix and the pose is marked changed; bones the
  // skeleton has not are left alone.
  virtual void SetBoneMatrix(s32, const mth::Matrix44&) {}
};

// A modifier that plays on one of its object's skeletons (the animation and actions types):
// skeletonIndex is the rank, among the object's skeleton modifiers, of the one it poses.
// OBJ_SklMerge points it at the skeleton it merges in.
class SkeletonUserModifier : public Modifier {
 public:
  u32 skeletonIndex = 0;
};

// Type 7: the object table that links objects to a carrier.
class TblModifier : public Modifier {
 public:
  static constexpr u32 kType = 7;
  TblModifier() { typeIndex = kType; }
  // The object's link index in the table, or -1.
  static s32 FindLink(Modifier* tableModifier, GameObject* object);
  // Removes that object link; -1 and unknown links change nothing.
  static void DestroyLink(Modifier* tableModifier, s32 linkIndex);
  // Ends every link of the table to an object it did not create (those objects stay in
  // the world); anything but a table is left alone.
  static void UnlinkExternalOf(Modifier* tableModifier);

  // What the table knows of a linked object; the object types answer no link.
  virtual u32 BoneOf(GameObject*) { return SklModifierBase::kNoBone; }
  virtual s32 LinkOf(GameObject*) { return -1; }
  virtual void RemoveLink(s32) {}
  virtual void UnlinkExternal() {}
  // The objects of the table's object list, in order (walks over every modifier of a type
  // visit their modifiers too); the object types list none.
  virtual u32 ObjectCount() const { return 0; }
  virtual GameObject* ObjectAt(u32) const { return nullptr; }
};

// One contact of a dynamic body.
struct DynContact {
  Modifier* hit;
  mth::Vector3 position;
  u32 element;
  u32 triangle;
  f32 normalZThreshold;
};

// Type 21 ("DYN") as the object model and the RAY_ reaper reach it: a velocity the
// dynamics step applies and a state word; the base has no contacts.
class DynModifierBase : public Modifier {
 public:
  static constexpr u32 kType = 21;
  static constexpr u32 kStateCut = 0x8;  // set by OBJ_PosSetCut after a jump
  DynModifierBase() { typeIndex = kType; }
  // The n-th contact whose kind mask meets mask, or null.
  const DynContact* GetContact(u32 n, u32 mask) const;

  mth::Vector3 velocity = {0.0f, 0.0f, 0.0f};
  u32 state = 0;
};

// One shape of a physics body as the RAY_ reaper reads it.
struct PhyShapeView {
  // The public kinds: 1 sphere, 2 box, 3 capsule, 4 hull, 5 mesh.
  static constexpr u32 kBox = 2;
  static constexpr u32 kMesh = 5;
  u32 kind;
  mth::Vector3 referencePoint;  // world space
  Modifier* modifier;
  void* mesh;                        // mesh shapes: the CollisionMesh view of the geometry
  const RX3_geometric* geometry;     // mesh shapes: the geometry the mesh views
  u32 triangle;                      // mesh shapes: the reference triangle, numbered over the whole geometry
  mth::Matrix44 frame;       // box shapes: the box's unit axes (rows 0 to 2) and centre (row 3), world space
  mth::Vector3 halfExtents;  // box shapes: half the box's size along each axis
};

// Type 68 ("PHY") as the object model, the RAY_ reaper and the object tables reach it; the
// base has no shapes.
class PhyModifierBase : public Modifier {
 public:
  static constexpr u32 kType = 68;
  PhyModifierBase() { typeIndex = kType; }
  u32 GetShapeCount() const { return 0; }
  // Shape n of the body, or null.
  const PhyShapeView* GetShape(u32 n) const;
};
