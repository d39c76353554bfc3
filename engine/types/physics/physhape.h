// The collision shapes of a physics object's bodies. A PhyShape is the engine-side
// description of one library shape: its kind and dimensions, its placement in the body,
// its game material, its collision filter, its query flags and a few switches. It is read
// from the body record of a physics-object file or built at run time, and it keeps its own
// copy of every property (the physics::ShapeDescription part, which its handle refreshes
// after every setter) so that the library shape can be rebuilt, duplicated or read back.
// Main thread only.
#pragma once

#include "engine/types/physics/shape.h"
#include "keel/core/types.h"

class RX3_Visual;
class RX3_geometric;
class StreamReader;
struct GmatLibrary;
struct ObjectTransform;

namespace loa {
class Interface;
}  // namespace loa

class PhyShape;

// What a shape needs of the body that lists it: the physics object's body implements it.
class PhyShapeOwner {
 public:
  virtual ~PhyShapeOwner() = default;
  // The body's engine body (null until the body is built).
  virtual physics::Body* GetPhysicsBody() = 0;
  // The material library of the physics object that owns the body (null: none).
  virtual const GmatLibrary* GetMaterialLibrary() = 0;
  // The placement of the owning game object, its world matrix up to date (null: none).
  virtual const ObjectTransform* GetObjectTransform() = 0;
  // Appends the shape to the body's shape list; the body owns it from then on.
  virtual void AddShape(PhyShape* shape) = 0;
};

class PhyShape : public physics::ShapeDescription {
 public:
  enum Kind : s32 {
    kNone = -1,
    kSphere = 0,
    kBox = 1,
    kCapsule = 2,
    kMesh = 3,
    kHull = 4,
  };
  static constexpr u32 kDefaultMaterialId = 25;
  // The group whose shapes keep rules and query flags of their own.
  static constexpr u32 kFreeGroup = 14;

  // Destroys the handle (and with it the library shape).
  virtual ~PhyShape();
  PhyShape(const PhyShape&) = delete;
  PhyShape& operator=(const PhyShape&) = delete;

  // Every field but the handle; mesh and hull shapes reference the other's geometry.
  virtual void CopyFrom(const PhyShape& other);
  // Builds the library shape in the owner's engine body, replacing any handle, and
  // pushes every property. Nothing without an owner, an engine body or (mesh, hull) a
  // geometry that holds points.
  virtual void CreatePhysicsShape() = 0;
  // The library shape's current properties become the fields (nothing without a handle).
  virtual void ReadBack();
  // The kind data of a shape record; false when the record is cut short.
  virtual bool ReadKindData(StreamReader& reader, loa::Interface* loading, u32 version) = 0;
  // After the file's references are resolved.
  virtual void OnResolved() {}

  // The shape record that follows the kind word, for the body record's version. Cut
  // short: false, the fields not reached keep their values.
  bool ReadRecord(StreamReader& reader, loa::Interface* loading, u32 version);
  // Group 14 frees rules and query flags from the group table, any other ties them; the
  // group's default rules and whole query flags become the shape's.
  void SetCollisionGroup(u32 group);
  // A shape of the same kind in the new body, copied from this one and without a library
  // shape, appended to the new body's list. Null when it cannot be made.
  PhyShape* DuplicateInto(PhyShapeOwner* body) const;
  // Pushes every property to a valid handle.
  void PushProperties();
  // The handle goes, and with it the library shape (the body's group is about to go).
  void DropHandle() { ReplaceHandle(nullptr); }

  s32 GetKind() const { return m_kind; }
  PhyShapeOwner* GetOwner() const { return m_owner; }
  physics::Shape* GetHandle() const { return m_handle; }
  bool HasValidHandle() const { return m_handle && m_handle->IsAttached(); }
  u32 GetMaterialId() const { return m_materialId; }
  void SetMaterialId(u32 id) { m_materialId = id; }
  s32 GetSoundValue() const { return m_soundValue; }
  u32 GetReservedWord2() const { return m_reservedWord2; }
  // The library material of the material id in the owner's library (the library's
  // default record for a missing id).
  physics::Material* LookUpMaterial() const;

 protected:
  PhyShape(s32 kind, PhyShapeOwner* owner) : m_owner(owner), m_kind(kind) {}
  // The new handle replaces the old one (null: the shape has none).
  void ReplaceHandle(physics::Shape* handle);
  // The owner's engine body, or null.
  physics::Body* OwnerBody() const;

 private:
  PhyShapeOwner* m_owner;
  physics::Shape* m_handle = nullptr;
  u32 m_materialId = kDefaultMaterialId;
  s32 m_soundValue = -1;
  s32 m_kind;
  u32 m_reservedWord2 = 0;
};

class PhySphereShape final : public PhyShape {
 public:
  explicit PhySphereShape(PhyShapeOwner* owner) : PhyShape(kSphere, owner) {}
  void CopyFrom(const PhyShape& other) override;
  void CreatePhysicsShape() override;
  void ReadBack() override;
  bool ReadKindData(StreamReader& reader, loa::Interface* loading, u32 version) override;
  f32 m_radius = 0.0f;
};

class PhyBoxShape final : public PhyShape {
 public:
  explicit PhyBoxShape(PhyShapeOwner* owner) : PhyShape(kBox, owner) {}
  void CopyFrom(const PhyShape& other) override;
  void CreatePhysicsShape() override;
  void ReadBack() override;
  bool ReadKindData(StreamReader& reader, loa::Interface* loading, u32 version) override;
  mth::Vector3 halfExtents = {0.0f, 0.0f, 0.0f};
};

// Along the shape's local y axis.
class PhyCapsuleShape final : public PhyShape {
 public:
  explicit PhyCapsuleShape(PhyShapeOwner* owner) : PhyShape(kCapsule, owner) {}
  void CopyFrom(const PhyShape& other) override;
  void CreatePhysicsShape() override;
  void ReadBack() override;
  // The record holds the radius first.
  bool ReadKindData(StreamReader& reader, loa::Interface* loading, u32 version) override;
  f32 m_halfHeight = 0.0f;
  f32 m_radius = 0.0f;
};

// Mesh and hull shapes: one counted reference to a loaded render geometry.
class PhyGeometryShape : public PhyShape {
 public:
  // Releases the geometry.
  ~PhyGeometryShape() override;
  void CopyFrom(const PhyShape& other) override;
  // The geometry key, requested through the loading service (loaded at once without one).
  bool ReadKindData(StreamReader& reader, loa::Interface* loading, u32 version) override;
  void OnResolved() override;
  // takeReference: the current geometry is released and the new one gains a use. A hull
  // keeps the new geometry's points available to the physics code (geometry flag 0x10).
  void SetGeometry(RX3_Visual* geometry, bool takeReference);
  RX3_Visual* GetGeometry() const;
  // The geometry's geometric form, or null.
  RX3_geometric* GetGeometric() const;

 protected:
  PhyGeometryShape(s32 kind, PhyShapeOwner* owner) : PhyShape(kind, owner) {}
  // Sets geometry flag 0x10 on the geometric form.
  void KeepPointsAvailable() const;

 private:
  void ReleaseGeometry();
  // A 32-bit arena reference, written by the loading service.
  u32 m_geometry = 0;
};

class PhyMeshShape final : public PhyGeometryShape {
 public:
  explicit PhyMeshShape(PhyShapeOwner* owner) : PhyGeometryShape(kMesh, owner) {}
  void CopyFrom(const PhyShape& other) override;
  void CreatePhysicsShape() override;
  // The material library of the owning object (not owned; null: none).
  const GmatLibrary* m_materialLibrary = nullptr;

 private:
  void SetTriangleMaterials();
};

class PhyHullShape final : public PhyGeometryShape {
 public:
  explicit PhyHullShape(PhyShapeOwner* owner) : PhyGeometryShape(kHull, owner) {}
  void CreatePhysicsShape() override;
};

// The shape of the kind (0 to 4) with default fields, or null for another kind. The
// caller adds it to the body's shape list.
PhyShape* CreatePhyShape(s32 kind, PhyShapeOwner* owner);
