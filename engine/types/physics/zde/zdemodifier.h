// The event-zone type (engine type 19, "ZDE"): its modifier attaches a zone to a game object,
// a sphere or a box placed relative to the object, that tells which other zones it overlaps
// and whether a point lies in it. Each zone is one kinematic sensor body with one shape in the
// physics service's event-zone world (world 1), which holds nothing but zones: zones of one
// layer collide there, and the contact events the world gathers on a zone's body tell it whom
// it touches. The world's pre-step keeps the body at the zone's place. Scripts reach zones
// through the ZDE_ library; the sound types ask them for random points and containment.
// Main thread; the loader touches only the zone it makes.
#pragma once

#include "engine/base/math/transform.h"
#include "engine/base/services/userlistener.h"
#include "engine/types/physics/body.h"
#include "engine/world/modifier.h"

namespace loa {
struct RequestSlot;
}
namespace physics {
class Shape;
}

class ZdeModifier final : public Modifier, public UserListener, public physics::BodyGroupOwner {
 public:
  static constexpr u32 kType = 19;
  static constexpr u32 kTypeFlags = 0x10000001;
  // Shape types.
  static constexpr u8 kSphere = 0;
  static constexpr u8 kMovingBox = 1;   // turns and scales with the object
  static constexpr u8 kAlignedBox = 2;  // along the world axes
  static constexpr u8 kFreeBox = 3;     // with its own rotation
  static constexpr u8 kNoShape = 255;
  // Zone flags.
  static constexpr u8 kIgnoreScale = 0x1;
  static constexpr u8 kOff = 0x2;
  static constexpr u8 kActive = 0x8;
  // The owner's second flag word: apply-state changes without the switch are ignored.
  static constexpr u32 kObjectIgnoresApplyState = 0x10000;
  // The frame-event mask the zone registers with while it is in its world.
  static constexpr u32 kListenerMask = 0x2000;
  // The event-zone world's index in the physics service.
  static constexpr s32 kZoneWorld = 1;
  // Words of the bounds: the centre, then a box's minimum and maximum offsets from it (a
  // sphere keeps its radius in the first of them).
  static constexpr u32 kBoundsWords = 9;
  static constexpr u32 kRadius = 3;
  // The applied layer of a shape that has none yet (layer 0 is a layer).
  static constexpr u8 kNoLayer = 0xFF;

  // A zone with its body group in the event-zone world and one kinematic sensor body in it,
  // no shape yet. The group is made only while the physics service is published.
  ZdeModifier();
  // The group loses its owner and goes with its body; the listener base leaves the notifier.
  ~ZdeModifier() override;

  // The engine-type table's factory for type 19: a zone without a body group.
  static Modifier* CreatePrototype(u32 index);
  // The zone of a modifier of type 19, or null.
  static ZdeModifier* From(Modifier* modifier);

  // The object's n-th zone, or null.
  static ZdeModifier* OfObject(GameObject* object, u32 n);
  // The sound players' event-zone questions (their seam, installed at engine creation):
  // whether the owner's n-th zone holds the point; three values in [0, 1] to a point of that
  // zone (false when the owner has no such zone).
  static bool OwnerZoneContains(GameObject* owner, u32 n, const mth::Vector3& point);
  static bool OwnerZonePoint(GameObject* owner, u32 n, const f32 random[3], mth::Vector3& out);

  // The collision group and query flags of a layer.
  static u32 LayerCollisionGroup(u32 layer);
  static u64 LayerQueryFlags(u32 layer);

  // Modifier, in slot order.
  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  // (include & custom bits) != 0 and (exclude & custom bits) == 0.
  bool TestMask(u32 include, u32 exclude, u32) override;
  void RegisterScriptLibrary() override;
  Modifier* Create(void* newOwner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 mode, Modifier* existing) override;
  void OnApplyStateChanged(bool on, bool fromSwitch) override;
  // Always the box from (-1, -1, -1) to (1, 1, 1).
  bool GetLocalBoundingVolume(mth::Bounds& out) override;
  // The zone body's world box; false with the switch or without a body.
  bool GetGlobalBoundingBox(mth::Bounds& out, u32 fromSwitch) override;
  bool RequestLoad(void* newOwner, u32 key, void** slot, void* context) override;
  void PostLoadResolve() override;
  // After a world's load (which reinitialises nothing): the zone takes its activity.
  void PostLoadFinish() override;

  // physics::BodyGroupOwner: the event-zone world's pre-step (world list 0).
  u32 GetOwnerKind() override { return kEventZone; }
  Modifier* GetOwnerModifier() override { return this; }
  void PreStep(f32) override { FollowObject(); }

  // The placement the zone uses: the owner's world block for types 0 and 1, the zone's own
  // block at the owner's position for types 2 and 3, the zone's block for any other.
  ObjectMatrix GetZoneMatrix();
  // The body takes the zone block's rotation (without scale) and position when they moved.
  void FollowObject();

  void SetShapeType(u8 type);
  // Builds the library shape of the type when the built one is another.
  void ShapeChanged();
  // Pushes the bounds to the built shape.
  void UpdateShape();
  // Pushes the layer's collision group and query flags to the built shape.
  void UpdateLayer();
  // Active = the modifier's active-apply flag and the owner's effective apply flag; then the
  // world step below.
  void UpdateActivity();
  void SetActive(bool on);
  // Sphere or box of the owner's local bounding volume (its other modifiers' volumes).
  void FitToObjectBounds();

  void GetCentre(mth::Vector3& out) const;
  void SetCentre(const mth::Vector3& point);
  void GetMin(mth::Vector3& out) const;
  void GetMax(mth::Vector3& out) const;
  void SetMin(const mth::Vector3& point);
  void SetMax(const mth::Vector3& point);
  f32 GetSize() const;
  void SetSize(const mth::Vector3& size);
  // Type 3 only: the zone block's rotation (its scale kept).
  void SetFreeRotation(const mth::Matrix44& rotation);

  void GetGlobalPosition(mth::Vector3& out);
  void GetLocalExtents(mth::Vector3& outMin, mth::Vector3& outMax);
  void GetWorldSphere(mth::Vector3& centre, f32& radius);
  // Parameters in [0, 1] to a point of the zone; other types leave out as it is.
  void GetPointInZone(mth::Vector3& out, f32 u, f32 v, f32 w);
  // False unless the group is in its world and the body has a shape.
  bool ContainsPoint(const mth::Vector3& point);
  // The objects (or, with modifiers, their zones) whose zones touched this one in the last
  // step, each once, at most capacity, as 32-bit references; with positionInside only those
  // whose object's position lies in this zone. 0 without an array, a capacity below 1, out
  // of the world or without a shape.
  u32 CollectOverlapping(u32* out, s32 capacity, bool positionInside, bool modifiers);

  physics::BodyGroup* GetBodyGroup() const { return m_bodyGroup; }
  physics::Body* GetBody() const;
  // The built shape, or null.
  physics::Shape* GetShape() const;
  bool IsInWorld() const;

  u8 m_layer = 1;
  u8 m_appliedLayer = 0;
  u8 m_shapeType = kNoShape;
  u8 m_builtShapeType = kNoShape;
  u8 m_zoneFlags = 1;
  u8 m_initialFlags = 1;
  u32 m_customBits = 0;
  u32 m_initialCustomBits = 0;
  f32 m_bounds[kBoundsWords] = {};
  f32 m_appliedBounds[kBoundsWords] = {};
  ObjectMatrix m_zoneMatrix;
  ObjectMatrix m_appliedMatrix;
  u32 m_excluded = 0;

 private:
  struct NoBody {};
  explicit ZdeModifier(NoBody);
  friend void* LoadZdeObject(loa::RequestSlot* slot);
  // The fields after the headers; false when the file ends early.
  bool ReadFields(StreamReader& reader, u32 version);
  // Into the world and the notifier, or out of both, by the flags and excluded.
  void ApplyWorldState();
  mth::Vector3 Centre() const { return {m_bounds[0], m_bounds[1], m_bounds[2]}; }
  mth::Vector3 MinOffset() const { return {m_bounds[3], m_bounds[4], m_bounds[5]}; }
  mth::Vector3 MaxOffset() const { return {m_bounds[6], m_bounds[7], m_bounds[8]}; }

  physics::BodyGroup* m_bodyGroup = nullptr;
};

// The type's data loader: the zone file of the slot's key for the owner in the slot's user
// value; null when the file cannot be opened or ends early.
void* LoadZdeObject(loa::RequestSlot* slot);
