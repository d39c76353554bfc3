// The engine's collision-shape handles. A shape of a library body is named by the pair
// {library body, shape index}; a handle wraps that pair, is the library shape's user
// object (so that a contact or a hit leads back to it) and knows its owning
// physics::Body. It converts the engine's conventions (densities relative to water,
// collision group and layer indices, transforms as mth::Matrix44) and keeps the shape's
// description, when it has one, informed of every change. There is one handle class per
// shape kind; the creation functions below make them, and a handle whose creation found
// no library shape answers IsAttached false (its other operations are not to be used).
// Destroying a handle removes its shape from the body. Main thread only.
#pragma once

#include "engine/base/math/matrix.h"
#include "engine/base/math/vector.h"
#include "keel/core/types.h"

namespace Motion {
class Body;
class TriangleMesh;
}  // namespace Motion

namespace physics {

class Body;
class Material;
class MeshHandle;

// The public shape kinds (the library's kind code less one).
enum ShapeKind : u32 {
  kShapeNone = 0,
  kShapeSphere = 1,
  kShapeBox = 2,
  kShapeCapsule = 3,
  kShapeConvexHull = 4,
  kShapeMesh = 5,
  kShapeHeightField = 6,
};

// A convex hull is built with this margin.
inline constexpr f32 kHullMargin = 0.03f;
// The most materials a mesh shape's triangles can name (one index byte each).
inline constexpr u32 kMostTriangleMaterials = 255;

// The copies a shape's description (the physics object's shape record) keeps of its
// handle's settings; a handle refreshes them after each of its setters.
struct ShapeDescription {
  enum Flag : u32 {
    kCollisionsOff = 0x1,
    kContactResponseOff = 0x2,
    kSweptCollision = 0x4,
    kRulesFollowGroup = 0x8,
    kQueryFlagsFollowGroup = 0x10,
  };
  mth::Matrix44 m_transformInBody = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  u32 m_collisionGroup = 0;
  u64 m_collisionRules = 0;
  u32 m_localCollisionLayer = 0;
  u32 m_localResponseFlags = 0;
  u64 m_queryFlags = 0;
  u32 m_shapeFlags = kRulesFollowGroup | kQueryFlagsFollowGroup;
};

class ShapeInterface {
 public:
  // Removes the library shape from its body, unless the handle refers to none.
  virtual ~ShapeInterface() = default;
  virtual bool IsAttached() = 0;
  virtual Body* GetBody() = 0;
  // A ShapeKind.
  virtual u32 GetKind() = 0;
  // The owner exists, is not static, and the shape is no triangle mesh.
  virtual bool IsMovable() = 0;
  virtual void SetLocalPosition(const mth::Vector3& position) = 0;
  virtual mth::Vector3 GetLocalPosition() = 0;
  virtual void SetLocalTransform(const mth::Matrix44& transform) = 0;
  virtual mth::Matrix44 GetLocalTransform() = 0;
  // Placed so that the shape lies there in the world, through the body's transform.
  virtual void SetWorldPosition(const mth::Vector3& position) = 0;
  virtual mth::Vector3 GetWorldPosition() = 0;
  virtual void SetWorldTransform(const mth::Matrix44& transform) = 0;
  virtual mth::Matrix44 GetWorldTransform() = 0;
  // The collision flags become the group's one bit (none for a group of 64 or more);
  // updateRules: the rules become the group's defaults. Then the kinematic rule: group 4
  // on a kinematic owner becomes 5, group 5 on an owner that is not kinematic becomes 4.
  virtual void SetCollisionGroup(u32 group, bool updateRules) = 0;
  // The highest set bit of the collision flags (0 when none).
  virtual u32 GetCollisionGroup() = 0;
  // The rules become the default rules of the current group.
  virtual void ResetCollisionRules() = 0;
  virtual void SetCollisionRules(u64 rules) = 0;
  virtual u64 GetCollisionRules() = 0;
  // The layer mask becomes 1 << (layer & 31); read back as the mask's highest set bit
  // (0 for the masks 0 and 1).
  virtual void SetLocalCollisionLayer(u32 layer) = 0;
  virtual u32 GetLocalCollisionLayer() = 0;
  virtual void SetLocalResponseFlags(u32 flags) = 0;
  virtual u32 GetLocalResponseFlags() = 0;
  virtual void SetQueryFlags(u64 flags) = 0;
  virtual u64 GetQueryFlags() = 0;
  // Off: the shape's contacts are still found and reported but not solved.
  virtual void SetContactResponse(bool on) = 0;
  virtual bool HasContactResponse() = 0;
  // Switched on, the owner stops colliding with the bodies it overlaps now until they part.
  virtual void SetCollisionsEnabled(bool on) = 0;
  virtual bool Collides() = 0;
  // On: each step casts the shape along its body's motion (spheres, boxes and capsules),
  // so that a fast body does not pass through others.
  virtual void SetSweptCollision(bool on) = 0;
  virtual bool HasSweptCollision() = 0;
  // The body's mass properties follow (a body out of the simulation only marks them stale).
  virtual void SetMass(f32 mass) = 0;
  virtual f32 GetMass() = 0;
  // Relative to water: the mass becomes volume x 1000 x density.
  virtual void SetDensity(f32 density) = 0;
  // 0 for a shape without volume.
  virtual f32 GetDensity() = 0;
  virtual f32 GetVolume() = 0;
  // The shape holds the wrapper's library material (null: none).
  virtual void SetMaterial(Material* material) = 0;
  virtual Material* GetMaterial() = 0;
  // Whether the world point lies in the shape (convex kinds).
  virtual bool ContainsPoint(const mth::Vector3& point) = 0;
};

// The common part of the five handle kinds.
class Shape : public ShapeInterface {
 public:
  // The handle that is the user object of a library body's shape, or null.
  static Shape* FromLibrary(const Motion::Body* body, u32 index);

  ~Shape() override;
  Shape(const Shape&) = delete;
  Shape& operator=(const Shape&) = delete;

  bool IsAttached() override { return m_Body != nullptr; }
  Body* GetBody() override { return m_Owner; }
  u32 GetKind() override;
  bool IsMovable() override;
  void SetLocalPosition(const mth::Vector3& position) override;
  mth::Vector3 GetLocalPosition() override;
  void SetLocalTransform(const mth::Matrix44& transform) override;
  mth::Matrix44 GetLocalTransform() override;
  void SetWorldPosition(const mth::Vector3& position) override;
  mth::Vector3 GetWorldPosition() override;
  void SetWorldTransform(const mth::Matrix44& transform) override;
  mth::Matrix44 GetWorldTransform() override;
  void SetCollisionGroup(u32 group, bool updateRules) override;
  u32 GetCollisionGroup() override;
  void ResetCollisionRules() override;
  void SetCollisionRules(u64 rules) override;
  u64 GetCollisionRules() override;
  void SetLocalCollisionLayer(u32 layer) override;
  u32 GetLocalCollisionLayer() override;
  void SetLocalResponseFlags(u32 flags) override;
  u32 GetLocalResponseFlags() override;
  void SetQueryFlags(u64 flags) override;
  u64 GetQueryFlags() override;
  void SetContactResponse(bool on) override;
  bool HasContactResponse() override;
  void SetCollisionsEnabled(bool on) override;
  bool Collides() override;
  void SetSweptCollision(bool on) override;
  bool HasSweptCollision() override;
  void SetMass(f32 mass) override;
  f32 GetMass() override;
  void SetDensity(f32 density) override;
  f32 GetDensity() override;
  f32 GetVolume() override;
  void SetMaterial(Material* material) override;
  Material* GetMaterial() override;
  bool ContainsPoint(const mth::Vector3& point) override;

  // A body that turned kinematic or dynamic: group 4 or 5 follows its new state.
  void ApplyKinematicRule();
  // The description kept informed (null: none); it is not owned.
  void SetDescription(ShapeDescription* description) { m_Description = description; }
  ShapeDescription* GetDescription() const { return m_Description; }
  Motion::Body* GetLibraryBody() const { return m_Body; }
  u32 GetShapeIndex() const { return m_Index; }
  // The creation functions: the handle refers to the library shape {body, index} (body
  // null: to none) of the owner and becomes its user object.
  void Attach(Motion::Body* body, u32 index, Body* owner);

 protected:
  Shape() = default;

 private:
  void ReadBackTransform();
  void SetDescriptionFlag(u32 flag, bool on);

  ShapeDescription* m_Description = nullptr;
  Motion::Body* m_Body = nullptr;
  u32 m_Index = 0;
  Shape* m_Self = nullptr;
  Body* m_Owner = nullptr;
};

class SphereShape final : public Shape {
 public:
  void SetRadius(f32 radius);
  f32 GetRadius();
};

// A capsule along its local y axis.
class CapsuleShape final : public Shape {
 public:
  void SetRadius(f32 radius);
  f32 GetRadius();
  void SetHalfHeight(f32 halfHeight);
  f32 GetHalfHeight();
};

class BoxShape final : public Shape {
 public:
  void SetHalfExtents(const mth::Vector3& halfExtents);
  mth::Vector3 GetHalfExtents();
};

class ConvexHullShape final : public Shape {};

class MeshShape final : public Shape {
 public:
  // The materials become the mesh shape's material table (each held once more; past
  // kMostTriangleMaterials only the first are kept) and the low byte of each triangle's
  // value, in the mesh's own triangle numbering, its index in the table. unused is not read.
  void SetTriangleMaterials(const u32* indices, u32 unused, Material* const* materials, u32 count);
  void SetScale(const mth::Vector3& scale);
  mth::Vector3 GetScale();
};

// Each adds a library shape of its kind to the owner's library body at the local
// transform and answers its new handle (null only when the handle cannot be allocated).
// A body that is not static keeps its density: the new shape's mass is 1000 x the
// owner's density x the shape's volume. The handle refers to no shape when the owner is
// null, the body holds 0x7FFF shapes already, or (hull) the points make no hull.
SphereShape* CreateSphereShape(const char* name, f32 radius, const mth::Matrix44& local, Body* owner);
CapsuleShape* CreateCapsuleShape(const char* name, f32 halfHeight, f32 radius, const mth::Matrix44& local,
                                 Body* owner);
BoxShape* CreateBoxShape(const char* name, const mth::Vector3& halfExtents, const mth::Matrix44& local, Body* owner);
// count points of three floats each; the hull is built with the margin kHullMargin.
ConvexHullShape* CreateConvexHullShape(const char* name, const f32* points, u32 count, const mth::Matrix44& local,
                                       Body* owner);
// The mesh shape of a mesh handle's library mesh, given the scale; no mass is set. A null
// handle, or one holding no mesh, gives a handle that refers to no shape.
MeshShape* CreateMeshShape(const char* name, MeshHandle* mesh, const mth::Vector3& scale, const mth::Matrix44& local,
                           Body* owner);
// The same over a library mesh (null: the handle refers to no shape).
MeshShape* CreateMeshShape(const char* name, Motion::TriangleMesh* mesh, const mth::Vector3& scale,
                           const mth::Matrix44& local, Body* owner);

}  // namespace physics
