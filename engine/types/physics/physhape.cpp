/*
 * Holds the editable description of each collision shape and builds the physics::Shape handle it
 * owns from that description. Values enter the fields through ReadRecord, CopyFrom or a setter.
 * CreatePhysicsShape then makes a handle, swaps it in with ReplaceHandle and sends the fields
 * through PushProperties, while ReadBack carries live values the other way. A handle needs the
 * owner's physics::Body first, and a mesh or hull also needs its geometry resolved. Until then a
 * shape is a plain description that can still be read, copied and duplicated.
 */
#include "engine/types/physics/physhape.h"

#include <cstdio>
#include <new>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/streamread.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/physics/body.h"
#include "engine/types/physics/constraint.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/types/physics/meshhandle.h"
#include "engine/types/physicsinterface.h"
#include "keel/memory/ref32.h"

namespace {

// The geometry flag that keeps a visual's points after its device form is built.
constexpr u32 kPhyGeometryKeepsPoints = 0x10;
// Per-triangle material index of a material past the table: the shape's own material.
constexpr u32 kPhyShapeOwnMaterial = 255;

// With no physics interface this gives 0, and ReadRecord and SetCollisionGroup store that 0 over
// the previous rules.
u64 PhyGroupRules(u32 group) { return physics::g_Interface ? physics::g_Interface->GetGroupCollisionRules(group) : 0; }

// whole: the group's flags; otherwise the shape's own bits stay in flags.
void PhyGroupQueryFlags(u64* flags, u32 group, bool whole) {
  // Without the interface a group contributes no bits: whole leaves 0, and otherwise just the
  // kOwnQueryFlags bits survive. In the second case flags is read as well as written, so it must
  // hold a value on entry.
  if (physics::g_Interface)
    physics::g_Interface->GetGroupQueryFlags(flags, group, whole);
  else if (whole)
    *flags = 0;
  else
    *flags &= physics::kOwnQueryFlags;
}

// A mesh handle leaves collisions and contact response of a static body's mesh alone.
bool PhyPushesResponse(physics::Shape* handle) {
  if (handle->GetKind() != physics::kShapeMesh) return true;
  // A mesh handle without a body is treated like one on a static body. PushProperties and ReadBack
  // both ask this function, so settings that were not pushed are not read back either.
  physics::Body* body = handle->GetBody();
  return body && !body->IsStatic();
}

}  // namespace

// ---- PhyShape ----

PhyShape::~PhyShape() { ReplaceHandle(nullptr); }

// Null both for a shape without an owner and for an owner whose body is not built yet. The
// CreatePhysicsShape methods take either as nothing to do.
physics::Body* PhyShape::OwnerBody() const { return m_owner ? m_owner->GetPhysicsBody() : nullptr; }

// The shape owns its handle, and this is where it is deleted. The link to the description is
// cleared first because ~PhyShape comes through here when the derived part is already gone. The
// argument must not be the handle already held, which would be deleted and then stored.
void PhyShape::ReplaceHandle(physics::Shape* handle) {
  if (m_handle) {
    m_handle->SetDescription(nullptr);
    delete m_handle;
  }
  m_handle = handle;
  if (m_handle) m_handle->SetDescription(this);
}

// Copies description fields only; owner and handle stay as they are. An existing handle keeps its
// old values until PushProperties runs or the shape is created again.
void PhyShape::CopyFrom(const PhyShape& other) {
  m_materialId = other.m_materialId;
  m_soundValue = other.m_soundValue;
  m_transformInBody = other.m_transformInBody;
  m_collisionGroup = other.m_collisionGroup;
  m_collisionRules = other.m_collisionRules;
  m_localCollisionLayer = other.m_localCollisionLayer;
  m_localResponseFlags = other.m_localResponseFlags;
  m_queryFlags = other.m_queryFlags;
  m_shapeFlags = other.m_shapeFlags;
  m_reservedWord2 = other.m_reservedWord2;
}

physics::Material* PhyShape::LookUpMaterial() const {
  const GmatLibrary* library = m_owner ? m_owner->GetMaterialLibrary() : nullptr;
  // Find is called even with a null library and its result is used unchecked, so it has to return
  // an entry for a null library or an unknown id.
  return GmatLibrary::Find(library, m_materialId)->physicsMaterial.Get();
}

void PhyShape::PushProperties() {
  if (!HasValidHandle()) return;
  // The handle refreshes these fields after each setter: push from a copy.
  const u64 rules = m_collisionRules;
  const u32 layer = m_localCollisionLayer;
  const u32 response = m_localResponseFlags;
  const u64 query = m_queryFlags;
  const u32 flags = m_shapeFlags;
  // The group is pushed first, so it can come straight from its field; the values copied above are
  // needed after at least one setter has run. Rules and query flags follow the group so that the
  // shape's own values have the last word.
  m_handle->SetCollisionGroup(m_collisionGroup, true);
  m_handle->SetCollisionRules(rules);
  m_handle->SetLocalCollisionLayer(layer);
  m_handle->SetLocalResponseFlags(response);
  m_handle->SetQueryFlags(query);
  m_handle->SetMaterial(LookUpMaterial());
  if (PhyPushesResponse(m_handle)) {
    m_handle->SetCollisionsEnabled((flags & kCollisionsOff) == 0);
    m_handle->SetContactResponse((flags & kContactResponseOff) == 0);
  }
  // For other handles kSweptCollision stays in the description without being pushed.
  if (m_handle->IsMovable() && m_handle->GetKind() != physics::kShapeConvexHull)
    m_handle->SetSweptCollision((flags & kSweptCollision) != 0);
}

void PhyShape::ReadBack() {
  if (!HasValidHandle()) return;
  m_collisionGroup = m_handle->GetCollisionGroup();
  m_collisionRules = m_handle->GetCollisionRules();
  m_localCollisionLayer = m_handle->GetLocalCollisionLayer();
  m_localResponseFlags = m_handle->GetLocalResponseFlags();
  m_queryFlags = m_handle->GetQueryFlags();
  // The two follow-group bits exist only in the description, so they are carried over. The rest of
  // the word is rebuilt from the handle, and a bit not handled here is dropped. Material id, sound
  // value and pose are not read back.
  const u32 kept = m_shapeFlags & (kRulesFollowGroup | kQueryFlagsFollowGroup);
  const u32 response = m_shapeFlags & (kCollisionsOff | kContactResponseOff);
  m_shapeFlags = kept;
  if (PhyPushesResponse(m_handle)) {
    if (!m_handle->Collides()) m_shapeFlags |= kCollisionsOff;
    if (!m_handle->HasContactResponse()) m_shapeFlags |= kContactResponseOff;
  } else {
    // The handle was never given these two settings, so its answers would say nothing about the
    // description; the bits saved above are put back.
    m_shapeFlags |= response;
  }
  if (m_handle->HasSweptCollision()) m_shapeFlags |= kSweptCollision;
}

// The version tests mirror the stored layout, so one wrong bound shifts every later read. A
// version 16 sphere, for example, has id 4, skipped 4, radius 4, flags 4, reserved word 4 and
// skipped 24: 44 bytes before the matrix. On a short read the fields already read keep their new
// values.
bool PhyShape::ReadRecord(StreamReader& reader, loa::Interface* loading, u32 version) {
  if (version >= 4) {
    u32 id = 0;
    if (reader.ReadU32(&id, "m_materialId") != 4) return false;
    const bool changed = id != m_materialId;
    m_materialId = id;
    if (changed && HasValidHandle()) m_handle->SetMaterial(LookUpMaterial());
  }
  if (version >= 28) {
    u32 sound = 0;
    if (reader.ReadU32(&sound, "m_soundValue") != 4) return false;
    m_soundValue = static_cast<s32>(sound);
  }
  if (version <= 23 && reader.Skip(4) != 4) return false;
  if (!ReadKindData(reader, loading, version)) return false;
  u32 flags = 0;
  if (version >= 15 && reader.ReadU32(&flags, "m_shapeFlags") != 4) return false;
  // Older records get the follow-group bits forced on. A version 32 record keeps its stored rules
  // bit but has the query bit set; version 34 is the first where both are taken as stored.
  if (version <= 29) flags |= kRulesFollowGroup;
  if (version <= 33) flags |= kQueryFlagsFollowGroup;
  m_shapeFlags = flags;
  m_reservedWord2 = 0;
  if (version >= 15 && reader.ReadU32(&m_reservedWord2, "m_reservedWord2") != 4) return false;
  if (version >= 6 && version <= 16 && reader.Skip(24) != 24) return false;
  if (version >= 17) {
    if (reader.ReadU32(&m_collisionGroup, "m_collisionGroup") != 4) return false;
    if (reader.ReadU64(&m_collisionRules) != 8) return false;
    if (reader.ReadU32(&m_localCollisionLayer, "m_localCollisionLayer") != 4) return false;
    if (reader.ReadU32(&m_localResponseFlags, "m_localResponseFlags") != 4) return false;
  }
  if (version >= 19 && reader.ReadU64(&m_queryFlags) != 8) return false;
  // Through version 46 whatever was read is replaced whole, the shape's own bits included. From 47
  // the stored value stands, and a shape that follows its group has only the group's part
  // refreshed below.
  if (version <= 46) PhyGroupQueryFlags(&m_queryFlags, m_collisionGroup, true);
  if (m_shapeFlags & kRulesFollowGroup) {
    m_collisionRules = PhyGroupRules(m_collisionGroup);
    if (HasValidHandle()) m_handle->SetCollisionRules(m_collisionRules);
  }
  if (m_shapeFlags & kQueryFlagsFollowGroup) {
    PhyGroupQueryFlags(&m_queryFlags, m_collisionGroup, false);
    if (HasValidHandle()) m_handle->SetQueryFlags(m_queryFlags);
  }
  // The pose is stored last and replaces the identity set by ReadKindData. It is not pushed to an
  // existing handle.
  return ReadMatrix44(reader, &m_transformInBody, "(mth::Matrix44 &)m_transformInBody") == sizeof(mth::Matrix44);
}

// The group's rules and whole query flags are taken over even for kFreeGroup. The cleared follow
// bits then keep them from being refreshed from the group again, as ReadRecord does when the bits
// are set.
void PhyShape::SetCollisionGroup(u32 group) {
  if (group == kFreeGroup)
    m_shapeFlags &= ~(kRulesFollowGroup | kQueryFlagsFollowGroup);
  else
    m_shapeFlags |= kRulesFollowGroup | kQueryFlagsFollowGroup;
  m_collisionGroup = group;
  const bool valid = HasValidHandle();
  if (valid) m_handle->SetCollisionGroup(group, true);
  // Assigned after the handle's group setter, since the handle's setters refresh these fields and
  // could overwrite an earlier assignment.
  m_collisionRules = PhyGroupRules(group);
  if (valid) m_handle->SetCollisionRules(m_collisionRules);
  PhyGroupQueryFlags(&m_queryFlags, group, true);
  if (valid) m_handle->SetQueryFlags(m_queryFlags);
}

// The copy is created with this shape's own kind, so the kind test in CopyFrom passes and sizes or
// geometry come along. It is handed over without a physics shape. With a null body it joins no
// list and the caller must keep the returned pointer.
PhyShape* PhyShape::DuplicateInto(PhyShapeOwner* body) const {
  PhyShape* copy = CreatePhyShape(m_kind, body);
  if (!copy) return nullptr;
  copy->CopyFrom(*this);
  copy->ReplaceHandle(nullptr);
  if (body) body->AddShape(copy);
  return copy;
}

// Null means either an unknown kind or failed allocation. The new shape has its owner set but is
// not added to the owner's list; that is left to the caller.
PhyShape* CreatePhyShape(s32 kind, PhyShapeOwner* owner) {
  switch (kind) {
    case PhyShape::kSphere:
      return new (std::nothrow) PhySphereShape(owner);
    case PhyShape::kBox:
      return new (std::nothrow) PhyBoxShape(owner);
    case PhyShape::kCapsule:
      return new (std::nothrow) PhyCapsuleShape(owner);
    case PhyShape::kMesh:
      return new (std::nothrow) PhyMeshShape(owner);
    case PhyShape::kHull:
      return new (std::nothrow) PhyHullShape(owner);
    default:
      return nullptr;
  }
}

// ---- sphere, box, capsule ----

void PhySphereShape::CopyFrom(const PhyShape& other) {
  PhyShape::CopyFrom(other);
  // The kind test guards the cast. From a shape of another kind only the common fields are taken
  // and the radius stays.
  if (other.GetKind() == kSphere) m_radius = static_cast<const PhySphereShape&>(other).m_radius;
}

void PhySphereShape::CreatePhysicsShape() {
  physics::Body* body = OwnerBody();
  if (!body) return;
  // The new shape is made before ReplaceHandle deletes the old one, so both exist briefly during a
  // rebuild.
  ReplaceHandle(physics::CreateSphereShape("", m_radius, m_transformInBody, body));
  PushProperties();
}

void PhySphereShape::ReadBack() {
  PhyShape::ReadBack();
  // The cast relies on the handle having been made by this class's CreatePhysicsShape.
  if (HasValidHandle()) m_radius = static_cast<physics::SphereShape*>(GetHandle())->GetRadius();
}

bool PhySphereShape::ReadKindData(StreamReader& reader, loa::Interface*, u32) {
  m_transformInBody = mth::Matrix44::Identity();
  return reader.ReadF32(&m_radius, "m_radius") == 4;
}

void PhyBoxShape::CopyFrom(const PhyShape& other) {
  PhyShape::CopyFrom(other);
  if (other.GetKind() == kBox) halfExtents = static_cast<const PhyBoxShape&>(other).halfExtents;
}

void PhyBoxShape::CreatePhysicsShape() {
  physics::Body* body = OwnerBody();
  if (!body) return;
  ReplaceHandle(physics::CreateBoxShape("", halfExtents, m_transformInBody, body));
  PushProperties();
}

void PhyBoxShape::ReadBack() {
  PhyShape::ReadBack();
  if (HasValidHandle()) halfExtents = static_cast<physics::BoxShape*>(GetHandle())->GetHalfExtents();
}

bool PhyBoxShape::ReadKindData(StreamReader& reader, loa::Interface*, u32) {
  m_transformInBody = mth::Matrix44::Identity();
  return ReadVector3(reader, &halfExtents, "(mth::Vector3 &) halfExtents") == 12;
}

void PhyCapsuleShape::CopyFrom(const PhyShape& other) {
  PhyShape::CopyFrom(other);
  if (other.GetKind() != kCapsule) return;
  const auto& capsule = static_cast<const PhyCapsuleShape&>(other);
  m_halfHeight = capsule.m_halfHeight;
  m_radius = capsule.m_radius;
}

void PhyCapsuleShape::CreatePhysicsShape() {
  physics::Body* body = OwnerBody();
  if (!body) return;
  // Half height comes before radius here, while the record stores radius first. Both are floats,
  // so a swap would compile unnoticed.
  ReplaceHandle(physics::CreateCapsuleShape("", m_halfHeight, m_radius, m_transformInBody, body));
  PushProperties();
}

void PhyCapsuleShape::ReadBack() {
  PhyShape::ReadBack();
  if (!HasValidHandle()) return;
  auto* capsule = static_cast<physics::CapsuleShape*>(GetHandle());
  m_radius = capsule->GetRadius();
  m_halfHeight = capsule->GetHalfHeight();
}

bool PhyCapsuleShape::ReadKindData(StreamReader& reader, loa::Interface*, u32) {
  m_transformInBody = mth::Matrix44::Identity();
  return reader.ReadF32(&m_radius, "m_radius") == 4 && reader.ReadF32(&m_halfHeight, "m_halfHeight") == 4;
}

// ---- mesh and hull ----

PhyGeometryShape::~PhyGeometryShape() { ReleaseGeometry(); }

// The reference is 32 bits wide because the loading service writes straight into the slot. It can
// still be empty after a successful read, so callers test for null.
RX3_Visual* PhyGeometryShape::GetGeometry() const { return static_cast<RX3_Visual*>(Keel::FromRef32(m_geometry)); }

RX3_geometric* PhyGeometryShape::GetGeometric() const {
  RX3_Visual* visual = GetGeometry();
  return visual ? visual->GetGeometric(0) : nullptr;
}

// Clearing the slot makes a second call do nothing, which matters because SetGeometry,
// ReadKindData and the destructor all come here.
void PhyGeometryShape::ReleaseGeometry() {
  if (RX3_Visual* visual = GetGeometry()) visual->Release();
  m_geometry = 0;
}

void PhyGeometryShape::KeepPointsAvailable() const {
  if (RX3_geometric* geometric = GetGeometric()) geometric->SetFlags(geometric->GetFlags() | kPhyGeometryKeepsPoints);
}

// With takeReference false the caller hands over a reference it already holds, which this shape
// later releases. The previous geometry is not released in that case, so the slot should be empty.
void PhyGeometryShape::SetGeometry(RX3_Visual* geometry, bool takeReference) {
  if (takeReference) {
    ReleaseGeometry();
    if (geometry)
      if (loa::Interface* loading = loa::GetInterface()) loading->AddRef(geometry);
  }
  m_geometry = Keel::ToRef32(geometry);
  if (GetKind() == kHull) KeepPointsAvailable();
}

void PhyGeometryShape::CopyFrom(const PhyShape& other) {
  PhyShape::CopyFrom(other);
  // Mesh and hull share this class, but geometry does not cross between the two kinds; the shape
  // keeps what it had.
  if (other.GetKind() != GetKind()) return;
  SetGeometry(static_cast<const PhyGeometryShape&>(other).GetGeometry(), true);
}

bool PhyGeometryShape::ReadKindData(StreamReader& reader, loa::Interface* loading, u32) {
  m_transformInBody = mth::Matrix44::Identity();
  u32 key = 0;
  if (reader.ReadU32(&key, "m_geometry") != 4) return false;
  // Released before the slot is refilled, otherwise the old reference would be overwritten and
  // lost. Key 0 then simply means no geometry and counts as a successful read.
  ReleaseGeometry();
  if (key == 0) return true;
  if (loading)
    loading->Request(key, &m_geometry, &RX3_LoadVisualSlot, 0, 1);
  else
    m_geometry = Keel::ToRef32(LoadVisualReference(key));
  return true;
}

void PhyGeometryShape::OnResolved() {
  if (!GetGeometric()) {
    std::fprintf(stderr, "qex: warning: a physics shape's geometry is not ready; it gets no library shape\n");
    return;
  }
  // The loading service fills the slot without passing through SetGeometry, so a hull read from a
  // record gets its flag here.
  if (GetKind() == kHull) KeepPointsAvailable();
}

void PhyMeshShape::CopyFrom(const PhyShape& other) {
  PhyGeometryShape::CopyFrom(other);
  if (other.GetKind() == kMesh) m_materialLibrary = static_cast<const PhyMeshShape&>(other).m_materialLibrary;
}

void PhyMeshShape::CreatePhysicsShape() {
  physics::Body* body = OwnerBody();
  RX3_geometric* geometric = GetGeometric();
  if (!body || !geometric) return;
  auto* mesh = reinterpret_cast<physics::MeshHandle*>(geometric->BuildCollisionMesh(true));
  mth::Vector3 scale = {1.0f, 1.0f, 1.0f};
  // GetOwner needs no test: a non-null body can only have come from an owner. Without a placement
  // the scale stays 1 on each axis.
  if (const ObjectTransform* transform = GetOwner()->GetObjectTransform()) {
    mth::Matrix44 m;
    transform->GetScaleMatrix(m);
    scale = {m.m[0][0], m.m[1][1], m.m[2][2]};
  }
  ReplaceHandle(physics::CreateMeshShape("", mesh, scale, m_transformInBody, body));
  // The shape material first: setting it empties a mesh shape's per-triangle table.
  PushProperties();
  SetTriangleMaterials();
}

// Builds a table of distinct materials and one index per triangle. Triangles with materials A, B,
// A give the table {A, B} and the indices 0, 1, 0. Without m_materialLibrary the mesh keeps just
// the shape material, which is looked up in the owner's library instead.
void PhyMeshShape::SetTriangleMaterials() {
  RX3_geometric* geometric = GetGeometric();
  if (!HasValidHandle() || !m_materialLibrary || !geometric) return;
  std::vector<u32> indices;
  indices.reserve(geometric->GetTriangleCount());
  std::vector<physics::Material*> table;
  for (u32 e = 0; e < geometric->GetElementCount(); ++e) {
    const RX3_GeometricElement* element = geometric->GetElement(e);
    // The collision mesh holds the triangles of elements that have them, in this order.
    if (!element->triangles) continue;
    for (u32 t = 0; t < element->triangleCount; ++t) {
      const u16 id = geometric->GetTriangleTag(0, e, t);
      physics::Material* material = GmatLibrary::Find(m_materialLibrary, id)->physicsMaterial.Get();
      u32 index = 0;
      while (index < table.size() && table[index] != material) ++index;
      if (index == table.size()) {
        // Once the table is full, a new material falls back to the shape's own, while materials
        // already listed are still found. Index 255 stays unambiguous only if the table holds at
        // most 255 entries, 0 to 254.
        if (table.size() < physics::kMostTriangleMaterials)
          table.push_back(material);
        else
          index = kPhyShapeOwnMaterial;
      }
      // Exactly one index per triangle, even on fallback; a missing one would shift the materials
      // of all later triangles.
      indices.push_back(index);
    }
  }
  static_cast<physics::MeshShape*>(GetHandle())->SetTriangleMaterials(
      indices.data(), static_cast<u32>(indices.size()), table.data(), static_cast<u32>(table.size()));
}

void PhyHullShape::CreatePhysicsShape() {
  physics::Body* body = OwnerBody();
  RX3_geometric* geometric = GetGeometric();
  if (!body || !geometric || !geometric->GetPoints()) return;
  KeepPointsAvailable();
  static_assert(sizeof(mth::Vector3) == 12, "hull points are three floats");
  // The points are passed as a run of floats starting at the first x, with the count in points: 8
  // points are 24 floats. The size check above ensures there is no padding between them. Unlike
  // the mesh, the hull gets no object scale here.
  ReplaceHandle(physics::CreateConvexHullShape("", &geometric->GetPoints()->x, geometric->GetPointCount(),
                                               m_transformInBody, body));
  PushProperties();
}
