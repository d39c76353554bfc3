/*
 * Turns each engine call on a collision shape into a library call on the pair {library body, shape
 * index}, then brings the shape's description, when one is attached, into line. A creation
 * function packs the transform, reads the owner's density, adds the library shape, gives a convex
 * shape its mass, and lets ShapeMake build the handle and Attach it. Attach stores the handle as
 * the shape's user data, which is how FromLibrary later finds it from a contact or a hit. The
 * library holds the settings themselves, so getters ask it each time, and several setters read the
 * result back before they write the description.
 */
#include "engine/types/physics/shape.h"

#include <new>

#include "engine/types/physics/body.h"
#include "engine/types/physics/constraint.h"
#include "engine/types/physics/meshhandle.h"
#include "engine/types/physicsinterface.h"
#include "keel/memory/ref32.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/shapecalls.h"

namespace physics {

namespace {

// A density relative to water, in mass per cubic unit.
constexpr f32 kShapeWaterDensity = 1000.0f;
// The kinematic rule's pair of groups.
constexpr u32 kShapeDynamicGroup = 4;
constexpr u32 kShapeKinematicGroup = 5;
// Collision flags have one bit per group of a 64-bit word.
constexpr u32 kShapeFlagBits = 64;
// Keeps the layer's shift inside a 32-bit word: layer 33 becomes 33 & 31 = 1.
constexpr u32 kShapeLayerMask = 31;

// The index of the highest set bit, 0 when none.
u32 ShapeHighestBit(u64 value) { return value ? 63u - static_cast<u32>(__builtin_clzll(value)) : 0u; }

// No owner counts as not kinematic, so group 5 on a shape without an owner turns into 4.
bool ShapeOwnerKinematic(Body* owner) { return owner && owner->IsKinematic(); }

// The new shape of a handle that refers to {body, index}, or none when the add failed.
template <class T>
T* ShapeMake(const Motion::ShapeHandle& added, Body* owner) {
  T* handle = new (std::nothrow) T();
  if (!handle) {
    // Without a handle nothing would own the shape just added, so it is taken off the body again.
    // The copy is there because added is const and the removal takes a pointer it may write
    // through.
    Motion::ShapeHandle shape = added;
    if (shape.body) Motion::BodyRemoveShape(&shape);
    return nullptr;
  }
  // Also runs when the add gave no body: the handle then refers to no shape but still knows its
  // owner.
  handle->Attach(added.body, static_cast<u32>(added.index), owner);
  return handle;
}

// The owner's density for a new shape: 0 for a static body (nor for none).
f32 ShapeOwnerDensity(Body* owner) { return owner && !owner->IsStatic() ? owner->GetDensity() : 0.0f; }

// A new convex shape keeps its body's density.
void ShapeKeepDensity(const Motion::ShapeHandle& added, f32 density) {
  // A density of 0 means a static owner or none, and the mass is then left as the add made it.
  // Otherwise the relative density is scaled up for the library: 0.5 becomes 1000 x 0.5 = 500.
  if (added.body && density != 0.0f)
    Motion::BodySetShapeDensity(added.body, static_cast<u32>(added.index), kShapeWaterDensity * density);
}

// A null owner gives a null body, which makes the creation functions skip the add.
Motion::Body* ShapeLibraryBody(Body* owner) { return owner ? owner->GetLibraryBody() : nullptr; }

}  // namespace

// ---------------------------------------------------------------- the handle

Shape* Shape::FromLibrary(const Motion::Body* body, u32 index) {
  // The casts undo Attach in reverse: the stored reference is to the ShapeInterface part, so it
  // must be read as that type before the step down to Shape.
  return static_cast<Shape*>(
      static_cast<ShapeInterface*>(Keel::FromRef32(Motion::BodyGetShapeUserData(body, index))));
}

Shape::~Shape() {
  if (!m_Body) return;
  // Cleared while the pair still names this shape, so the library cannot lead back to a handle
  // that is being destroyed.
  Motion::BodySetShapeUserData(m_Body, m_Index, 0);
  Motion::ShapeHandle shape{m_Body, static_cast<s32>(m_Index)};
  Motion::BodyRemoveShape(&shape);
  m_Body = nullptr;
}

// Meant for a fresh handle: a shape it already referred to would be neither removed nor have its
// user data cleared. The description is left alone, so a caller that wants one sets it separately.
void Shape::Attach(Motion::Body* body, u32 index, Body* owner) {
  m_Body = body;
  m_Index = body ? index : 0;
  m_Self = this;
  m_Owner = owner;
  // Stored as a ShapeInterface pointer because FromLibrary reads it back as one; the two casts
  // must change together.
  if (body) Motion::BodySetShapeUserData(body, index, Keel::ToRef32(static_cast<ShapeInterface*>(this)));
}

// A handle without a shape answers kShapeNone without asking the library.
u32 Shape::GetKind() { return m_Body ? Motion::BodyGetShapeType(m_Body, m_Index) : kShapeNone; }

bool Shape::IsMovable() { return m_Owner && !m_Owner->IsStatic() && GetKind() != kShapeMesh; }

// Asks the library for the transform instead of copying a setter's argument, because the
// description holds a transform within the body while the world setters are given one in the
// world.
void Shape::ReadBackTransform() {
  if (m_Description) m_Description->m_transformInBody = GetLocalTransform();
}

void Shape::SetDescriptionFlag(u32 flag, bool on) {
  if (!m_Description) return;
  if (on)
    m_Description->m_shapeFlags |= flag;
  else
    m_Description->m_shapeFlags &= ~flag;
}

void Shape::SetLocalPosition(const mth::Vector3& position) {
  const f32 p[3] = {position.x, position.y, position.z};
  Motion::BodySetShapeLocalPosition(m_Body, m_Index, p, true);
  ReadBackTransform();
}

mth::Vector3 Shape::GetLocalPosition() {
  f32 p[3] = {};
  Motion::BodyGetShapeLocalPosition(m_Body, m_Index, p);
  return {p[0], p[1], p[2]};
}

void Shape::SetLocalTransform(const mth::Matrix44& transform) {
  f32 packed[12];
  PackTransform(transform, packed);
  Motion::BodySetShapeLocalTransform(m_Body, m_Index, packed, true);
  ReadBackTransform();
}

mth::Matrix44 Shape::GetLocalTransform() {
  f32 packed[12];
  Motion::BodyGetShapeLocalTransform(m_Body, m_Index, packed);
  return UnpackTransform(packed);
}

// The description receives the resulting place in the body, not this world position.
void Shape::SetWorldPosition(const mth::Vector3& position) {
  const f32 p[3] = {position.x, position.y, position.z};
  Motion::BodySetShapeWorldPosition(m_Body, m_Index, p, true);
  ReadBackTransform();
}

mth::Vector3 Shape::GetWorldPosition() {
  f32 p[3] = {};
  Motion::BodyGetShapeWorldPosition(m_Body, m_Index, p);
  return {p[0], p[1], p[2]};
}

void Shape::SetWorldTransform(const mth::Matrix44& transform) {
  f32 packed[12];
  PackTransform(transform, packed);
  Motion::BodySetShapeWorldTransform(m_Body, m_Index, packed, true);
  ReadBackTransform();
}

mth::Matrix44 Shape::GetWorldTransform() {
  f32 packed[12];
  Motion::BodyGetShapeWorldTransform(m_Body, m_Index, packed);
  return UnpackTransform(packed);
}

// Traced for group 4 on a kinematic owner: bit 4 is set, the group reads back as 4, and the call
// repeats itself with 5. There the group already suits the owner, so the recursion stops after one
// step.
void Shape::SetCollisionGroup(u32 group, bool updateRules) {
  // A group past the 64-bit word sets no bit rather than shifting past it.
  Motion::BodySetShapeFilter(m_Body, m_Index, group < kShapeFlagBits ? u64(1) << group : 0);
  // Comes after the filter is written, since the default rules are looked up by the group read
  // from it. If the group is then swapped, the inner call looks them up again for the final group.
  if (updateRules) ResetCollisionRules();
  // Read back instead of using the argument: a group of 64 or more has set no bit and counts as 0
  // from here on.
  const u32 now = GetCollisionGroup();
  const bool kinematic = ShapeOwnerKinematic(m_Owner);
  if (now == kShapeDynamicGroup && kinematic)
    SetCollisionGroup(kShapeKinematicGroup, updateRules);
  else if (now == kShapeKinematicGroup && !kinematic)
    SetCollisionGroup(kShapeDynamicGroup, updateRules);
  // Read once more because the swap above may have changed the group.
  if (m_Description) m_Description->m_collisionGroup = GetCollisionGroup();
}

// With several bits set the highest wins: flags 0x30 give group 5. Flags 0 and 1 both read as
// group 0.
u32 Shape::GetCollisionGroup() { return ShapeHighestBit(Motion::BodyGetShapeFilter(m_Body, m_Index)); }

// Passes the present group, not the wanted one, and leaves the swap to SetCollisionGroup. Rules
// set by hand are replaced by the new group's defaults when a swap happens, and stay when the
// group already fits.
void Shape::ApplyKinematicRule() {
  const u32 group = GetCollisionGroup();
  const bool kinematic = ShapeOwnerKinematic(m_Owner);
  if ((group == kShapeDynamicGroup && kinematic) || (group == kShapeKinematicGroup && !kinematic))
    SetCollisionGroup(group, true);
}

// Uses the group the filter holds now, so a new group must be written first. Without a physics
// service the rules become 0.
void Shape::ResetCollisionRules() {
  // The service answers no rules for a group past its table.
  SetCollisionRules(g_Interface ? g_Interface->GetGroupCollisionRules(GetCollisionGroup()) : 0);
}

void Shape::SetCollisionRules(u64 rules) {
  Motion::BodySetShapeResponseFilter(m_Body, m_Index, rules);
  if (m_Description) m_Description->m_collisionRules = rules;
}

u64 Shape::GetCollisionRules() { return Motion::BodyGetShapeResponseFilter(m_Body, m_Index); }

void Shape::SetLocalCollisionLayer(u32 layer) {
  Motion::BodySetShapeLocalFilter(m_Body, m_Index, 1u << (layer & kShapeLayerMask));
  // Read back so that the description holds the wrapped layer: 1 for a request of 33.
  if (m_Description) m_Description->m_localCollisionLayer = GetLocalCollisionLayer();
}

u32 Shape::GetLocalCollisionLayer() { return ShapeHighestBit(Motion::BodyGetShapeLocalFilter(m_Body, m_Index)); }

void Shape::SetLocalResponseFlags(u32 flags) {
  Motion::BodySetShapeLocalResponseFilter(m_Body, m_Index, flags);
  if (m_Description) m_Description->m_localResponseFlags = flags;
}

u32 Shape::GetLocalResponseFlags() { return Motion::BodyGetShapeLocalResponseFilter(m_Body, m_Index); }

void Shape::SetQueryFlags(u64 flags) {
  Motion::BodySetShapeRayCastFlags(m_Body, m_Index, flags);
  if (m_Description) m_Description->m_queryFlags = flags;
}

u64 Shape::GetQueryFlags() { return Motion::BodyGetShapeRayCastFlags(m_Body, m_Index); }

void Shape::SetContactResponse(bool on) {
  // An unchanged state returns early and leaves the description's flag as it was.
  if (HasContactResponse() == on) return;
  Motion::BodySetShapeResponds(m_Body, m_Index, on);
  // The flag has the opposite sense: it is set when the response is off.
  SetDescriptionFlag(ShapeDescription::kContactResponseOff, !HasContactResponse());
}

bool Shape::HasContactResponse() { return Motion::BodyGetShapeResponds(m_Body, m_Index); }

void Shape::SetCollisionsEnabled(bool on) {
  // Matters beyond saving work: switching on a shape that already collides must not suspend the
  // owner's present overlaps again.
  if (Collides() == on) return;
  Motion::BodySetShapeCollides(m_Body, m_Index, on);
  if (on && m_Owner) m_Owner->SuspendOverlapCollisions();
  SetDescriptionFlag(ShapeDescription::kCollisionsOff, !Collides());
}

bool Shape::Collides() { return Motion::BodyGetShapeCollides(m_Body, m_Index); }

void Shape::SetSweptCollision(bool on) {
  if (HasSweptCollision() == on) return;
  Motion::BodySetShapeFlagged(m_Body, m_Index, on);
  // Not inverted, unlike the two flags above: set means swept collision is on.
  SetDescriptionFlag(ShapeDescription::kSweptCollision, HasSweptCollision());
}

bool Shape::HasSweptCollision() { return Motion::BodyGetShapeFlagged(m_Body, m_Index); }

void Shape::SetMass(f32 mass) { Motion::BodySetShapeMass(m_Body, m_Index, mass); }

f32 Shape::GetMass() { return Motion::BodyGetShapeMass(m_Body, m_Index); }

// For a volume of 0.002 and a density of 0.5 the mass is 0.002 x 1000 x 0.5 = 1. A shape without
// volume gets mass 0.
void Shape::SetDensity(f32 density) { SetMass(GetVolume() * kShapeWaterDensity * density); }

f32 Shape::GetDensity() {
  // A shape without volume (a mesh) has no density rather than a division by zero.
  const f32 volume = GetVolume();
  // The inverse of SetDensity: mass 1 over 0.002 x 1000 gives 0.5 again.
  return volume != 0.0f ? GetMass() / (volume * kShapeWaterDensity) : 0.0f;
}

f32 Shape::GetVolume() { return Motion::BodyGetShapeVolume(m_Body, m_Index); }

void Shape::SetMaterial(Material* material) {
  Motion::BodySetShapeMaterial(m_Body, m_Index, material ? material->GetLibraryMaterial() : nullptr);
}

Material* Shape::GetMaterial() {
  // Starts as null, so no stray pointer reaches FromLibrary if the call writes nothing.
  Motion::Material* library = nullptr;
  Motion::BodyGetShapeMaterial(&library, m_Body, m_Index);
  return Material::FromLibrary(library);
}

bool Shape::ContainsPoint(const mth::Vector3& point) {
  const f32 p[3] = {point.x, point.y, point.z};
  return Motion::BodyShapeContainsPoint(m_Body, m_Index, p);
}

// ---------------------------------------------------------------- the kinds

void SphereShape::SetRadius(f32 radius) { Motion::BodySetShapeSphereRadius(GetLibraryBody(), GetShapeIndex(), radius); }

f32 SphereShape::GetRadius() { return Motion::BodyGetShapeSphereRadius(GetLibraryBody(), GetShapeIndex()); }

void CapsuleShape::SetRadius(f32 radius) {
  // Needs the capsule's own radius call; the sphere's call would change the half height.
  Motion::BodySetShapeCapsuleRadius(GetLibraryBody(), GetShapeIndex(), radius);
}

f32 CapsuleShape::GetRadius() { return Motion::BodyGetShapeCapsuleRadius(GetLibraryBody(), GetShapeIndex()); }

// The library keeps a capsule's half height where a sphere keeps its radius.
void CapsuleShape::SetHalfHeight(f32 halfHeight) {
  Motion::BodySetShapeSphereRadius(GetLibraryBody(), GetShapeIndex(), halfHeight);
}

f32 CapsuleShape::GetHalfHeight() { return Motion::BodyGetShapeSphereRadius(GetLibraryBody(), GetShapeIndex()); }

void BoxShape::SetHalfExtents(const mth::Vector3& halfExtents) {
  const f32 half[3] = {halfExtents.x, halfExtents.y, halfExtents.z};
  Motion::BodySetShapeBoxHalfExtents(GetLibraryBody(), GetShapeIndex(), half);
}

mth::Vector3 BoxShape::GetHalfExtents() {
  f32 half[3] = {};
  Motion::BodyGetShapeBoxHalfExtents(GetLibraryBody(), GetShapeIndex(), half);
  return {half[0], half[1], half[2]};
}

void MeshShape::SetTriangleMaterials(const u32* indices, u32 unused, Material* const* materials, u32 count) {
  // A count of 300 is cut to 255, which also keeps the loop below inside the table.
  const u32 kept = count < kMostTriangleMaterials ? count : kMostTriangleMaterials;
  Motion::Material* table[kMostTriangleMaterials] = {};
  // Null entries are allowed and stay null in the table, so later materials keep their index.
  for (u32 i = 0; i < kept; ++i) table[i] = materials[i] ? materials[i]->GetLibraryMaterial() : nullptr;
  Motion::BodySetShapeMeshMaterials(GetLibraryBody(), GetShapeIndex(), indices, unused, table, kept);
}

void MeshShape::SetScale(const mth::Vector3& scale) {
  const f32 s[3] = {scale.x, scale.y, scale.z};
  Motion::BodySetShapeMeshScale(GetLibraryBody(), GetShapeIndex(), s);
}

mth::Vector3 MeshShape::GetScale() {
  f32 s[3] = {};
  Motion::BodyGetShapeMeshScale(GetLibraryBody(), GetShapeIndex(), s);
  return {s[0], s[1], s[2]};
}

// ---------------------------------------------------------------- creation

SphereShape* CreateSphereShape(const char* name, f32 radius, const mth::Matrix44& local, Body* owner) {
  f32 packed[12];
  PackTransform(local, packed);
  // Read before the add, so that it is the density of the body without the new shape.
  const f32 density = ShapeOwnerDensity(owner);
  // Stays {null, 0} when the add is skipped; ShapeKeepDensity then does nothing and ShapeMake
  // returns a handle that refers to no shape.
  Motion::ShapeHandle added{nullptr, 0};
  if (Motion::Body* body = ShapeLibraryBody(owner)) Motion::BodyAddSphereShape(&added, name, radius, body, packed);
  ShapeKeepDensity(added, density);
  return ShapeMake<SphereShape>(added, owner);
}

// The half height comes before the radius here, the reverse of the capsule sweep and its
// descriptor; both are f32, so swapped arguments still compile.
CapsuleShape* CreateCapsuleShape(const char* name, f32 halfHeight, f32 radius, const mth::Matrix44& local,
                                 Body* owner) {
  f32 packed[12];
  PackTransform(local, packed);
  const f32 density = ShapeOwnerDensity(owner);
  Motion::ShapeHandle added{nullptr, 0};
  if (Motion::Body* body = ShapeLibraryBody(owner))
    Motion::BodyAddCapsuleShape(&added, name, halfHeight, radius, body, packed);
  ShapeKeepDensity(added, density);
  return ShapeMake<CapsuleShape>(added, owner);
}

BoxShape* CreateBoxShape(const char* name, const mth::Vector3& halfExtents, const mth::Matrix44& local, Body* owner) {
  f32 packed[12];
  PackTransform(local, packed);
  const f32 half[3] = {halfExtents.x, halfExtents.y, halfExtents.z};
  const f32 density = ShapeOwnerDensity(owner);
  Motion::ShapeHandle added{nullptr, 0};
  if (Motion::Body* body = ShapeLibraryBody(owner)) Motion::BodyAddBoxShape(&added, name, half, body, packed);
  ShapeKeepDensity(added, density);
  return ShapeMake<BoxShape>(added, owner);
}

ConvexHullShape* CreateConvexHullShape(const char* name, const f32* points, u32 count, const mth::Matrix44& local,
                                       Body* owner) {
  f32 packed[12];
  PackTransform(local, packed);
  const f32 density = ShapeOwnerDensity(owner);
  // Null points are treated like a missing owner: no add is tried and the handle refers to no
  // shape.
  Motion::ShapeHandle added{nullptr, 0};
  if (Motion::Body* body = ShapeLibraryBody(owner); body && points)
    Motion::BodyAddConvexHullShape(&added, name, points, count, body, packed, kHullMargin);
  ShapeKeepDensity(added, density);
  return ShapeMake<ConvexHullShape>(added, owner);
}

MeshShape* CreateMeshShape(const char* name, MeshHandle* mesh, const mth::Vector3& scale, const mth::Matrix44& local,
                           Body* owner) {
  // A null handle is passed on as a null mesh, which the overload below accepts.
  return CreateMeshShape(name, mesh ? mesh->GetMesh() : nullptr, scale, local, owner);
}

MeshShape* CreateMeshShape(const char* name, Motion::TriangleMesh* mesh, const mth::Vector3& scale,
                           const mth::Matrix44& local, Body* owner) {
  f32 packed[12];
  PackTransform(local, packed);
  // No density step as for the convex kinds: a mesh has no volume to derive a mass from.
  Motion::ShapeHandle added{nullptr, 0};
  if (Motion::Body* body = ShapeLibraryBody(owner); body && mesh)
    Motion::BodyAddMeshShape(&added, name, mesh, body, packed);
  MeshShape* handle = ShapeMake<MeshShape>(added, owner);
  // The add takes no scale, so it is set afterwards through the handle, and just when there is a
  // library shape to receive it.
  if (handle && handle->IsAttached()) handle->SetScale(scale);
  return handle;
}

}  // namespace physics
