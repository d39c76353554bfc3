/*
 * Lets a host add, remove, read and change the shapes of a body, naming a shape by its body and
 * entry index. The add calls pass through Receiver, which admits a body with room for one more
 * entry, and then hand the new shape to Attach; the hull call does Attach's work itself because it
 * builds in stages. Per-shape calls resolve their index through LiveEntry first, so a bad index
 * ends as a no-op or a neutral answer before an entry is touched. Setters write the entry or its
 * shape first and then bring the body's derived state (filter unions, state bits, mass, bounds)
 * into line.
 */
#include "motion/interface/shapecalls.h"

#include <cstring>

#include "motion/runtime/services.h"
#include "motion/runtime/tempbuffer.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/hullbuilder.h"
#include "motion/shapes/material.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/preparedhull.h"
#include "motion/shapes/primitives.h"
#include "motion/shapes/trianglemesh.h"
#include "motion/world/bodygroup.h"
#include "motion/world/rigidbody.h"
#include "motion/world/world.h"

namespace Motion {

namespace {

// The most table materials a mesh shape's index bytes can name.
constexpr u32 kMeshShapeMaterials = 255;

// IsKindOf rather than an equality test lets rigid bodies through as well, since they carry
// entries like static ones. The kind must be tested before the cast: static_cast itself checks
// nothing.
StaticBody* ShapedBody(Body* body) {
  return body && body->IsKindOf(BodyKind::kStatic) ? static_cast<StaticBody*>(body) : nullptr;
}
// The same test for the queries, so they need not cast const away.
const StaticBody* ShapedBody(const Body* body) {
  return body && body->IsKindOf(BodyKind::kStatic) ? static_cast<const StaticBody*>(body) : nullptr;
}

// The live entry the host names, or null (an index past the entries, a hole, a body
// without shapes).
ShapeEntry* LiveEntry(Body* body, u32 index) {
  StaticBody* shaped = ShapedBody(body);
  // The order of the tests matters: the entries may be read only once the body is known to carry
  // them and the index is below the count. A hole is an entry whose shape is null. With entries
  // {A, hole, B}, index 1 and index 3 give null and index 2 gives B.
  if (!shaped || index >= shaped->entryCount || !shaped->entries[index].shape) return nullptr;
  return &shaped->entries[index];
}
const ShapeEntry* LiveEntry(const Body* body, u32 index) {
  const StaticBody* shaped = ShapedBody(body);
  if (!shaped || index >= shaped->entryCount || !shaped->entries[index].shape) return nullptr;
  return &shaped->entries[index];
}

// Expects a body that is not null; callers come here after LiveEntry has found an entry. The kind
// is compared exactly, so a static body gives null and its callers skip the mass work.
RigidBody* ShapeOwnerRigid(Body* body) {
  return body->state->kind == BodyKind::kRigid ? static_cast<RigidBody*>(body) : nullptr;
}

// One bit of the kind word marks the convex shapes, so volume and containment need no switch over
// kinds. The shape must not be null.
const ConvexShape* ConvexOf(const Shape* shape) {
  return (shape->kind & ShapeKind::kConvexBit) ? static_cast<const ConvexShape*>(shape) : nullptr;
}

// A body may have no group, or a group that is in no world yet; then there is nothing to wake and
// the setter's change simply stands.
void WakeShapeOwner(Body* body) {
  const BodyGroup* group = body->state->group;
  if (group && group->world) group->world->WakeBody(body);
}

// Floats 0 to 8 are the rotation row by row and floats 9 to 11 the translation: packed[5] becomes
// row 1, column 2, and packed[10] becomes translation y.
Transform UnpackShapeTransform(const f32* packed) {
  Transform t{};
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) t.rotation.Row(r)[c] = packed[r * 3 + c];
  for (u32 c = 0; c < 3; ++c) t.translation[c] = packed[9 + c];
  return t;
}

// Writes the layout UnpackShapeTransform reads, so a transform from a query can be handed back to
// a setter or an add call. The two must be changed together.
void PackShapeTransform(const Transform& t, f32* out) {
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) out[r * 3 + c] = t.rotation.At(r, c);
  for (u32 c = 0; c < 3; ++c) out[9 + c] = t.translation[c];
}

// Copies exactly three floats, so the fourth component of a Vector4 source is left out and a host
// array of three is not overrun. The two ranges must not overlap, as memcpy requires.
void StoreShapeVector(const f32* v, f32* out) { std::memcpy(out, v, 3 * sizeof(f32)); }

// The body that may take one more shape, or null (no shapes, or 0x7FFF entries).
StaticBody* Receiver(Body* body) {
  // Asked before the shape is allocated, so a refusal leaves nothing to free. A body with 0x7FFE
  // entries still takes one more; with 0x7FFF it is refused.
  StaticBody* shaped = ShapedBody(body);
  return shaped && shaped->entryCount < StaticBody::kMaxEntries ? shaped : nullptr;
}

// Attaches a new shape; a shape that found no place is destroyed.
ShapeHandle* Attach(ShapeHandle* out, StaticBody* body, Shape* shape, const f32* transform) {
  *out = ShapeHandle{nullptr, 0};
  // out already holds {null, 0} here, so both failure exits can return it as it is.
  if (!shape) return out;
  const s32 index = body->AddShape(shape, UnpackShapeTransform(transform));
  // A negative index means the body did not take the shape. It then still belongs to this
  // function, which has to delete it; after success the body holds it.
  if (index < 0) {
    delete shape;
    return out;
  }
  // Told after AddShape because the entry index is part of the message. The observer is optional,
  // hence the null test.
  if (g_Observer) g_Observer->NotifyBodyShape(body, static_cast<u32>(index), 0, shape->userData);
  *out = ShapeHandle{body, index};
  return out;
}

// Mass refresh after an entry's mass changed (a rigid body only).
void RefreshOwnerMass(Body* body, bool updateMass) {
  // Callers pass true after writing an entry's mass and false after a size change, where the total
  // mass must stay and only centre and inertia move. A static body passes through untouched.
  if (RigidBody* rigid = ShapeOwnerRigid(body)) rigid->RefreshMass(updateMass);
}

// A size changed: a rigid body's centre and inertia follow (its mass stays), then the
// bounds with hook 0.
void SizeChanged(Body* body) {
  RefreshOwnerMass(body, false);
  // The cast needs no new kind test: the size setters get here only after LiveEntry has accepted
  // the body.
  static_cast<StaticBody*>(body)->UpdateBoundsAndNotify(BodyEvent::kChanged);
}

// The body state's union of one filter word, over the live entries.
template <class T, class Field>
T EntryUnion(const StaticBody& body, Field field) {
  // Rebuilt from all entries instead of patched, because a bit taken from one entry may still be
  // set in another. Entries 0x1 and 0x6 give 0x7; after the second becomes 0x2 the union is 0x3.
  // Holes are skipped, so a stale word in one cannot leak in, and a body without live entries
  // gives 0.
  T all = 0;
  for (u32 i = 0; i < body.entryCount; ++i)
    if (body.entries[i].shape) all |= body.entries[i].*field;
  return all;
}

// Whether any live entry has the flag bit.
bool AnyEntryHas(const StaticBody& body, u8 flag) {
  // Stops at the first hit. Without live entries the answer is false, which makes the callers set
  // their "no such shape" bit.
  for (u32 i = 0; i < body.entryCount; ++i)
    if (body.entries[i].shape && (body.entries[i].entryFlags & flag)) return true;
  return false;
}

// Other bits stay as they are: 0x07 with flag 0x02 switched off gives 0x05. The complement is
// computed as an int, so the cast brings it back to eight bits.
void SetEntryBit(ShapeEntry& entry, u8 flag, bool on) {
  if (on)
    entry.entryFlags |= flag;
  else
    entry.entryFlags &= static_cast<u8>(~flag);
}

}  // namespace

// ---------------------------------------------------------------- adding and removing

ShapeHandle* BodyAddSphereShape(ShapeHandle* out, const char*, f32 radius, Body* body, const f32* transform) {
  StaticBody* receiver = Receiver(body);
  if (!receiver) {
    *out = ShapeHandle{nullptr, 0};
    return out;
  }
  // From here the new shape is Attach's to place or delete, so the add calls have no clean-up of
  // their own.
  return Attach(out, receiver, new SphereShape(radius), transform);
}

ShapeHandle* BodyAddBoxShape(ShapeHandle* out, const char*, const f32* halfExtents, Body* body,
                             const f32* transform) {
  StaticBody* receiver = Receiver(body);
  if (!receiver) {
    *out = ShapeHandle{nullptr, 0};
    return out;
  }
  // The three values are half sides: {1, 2, 3} makes a box of 2 by 4 by 6.
  return Attach(out, receiver, new BoxShape(halfExtents[0], halfExtents[1], halfExtents[2]), transform);
}

ShapeHandle* BodyAddCapsuleShape(ShapeHandle* out, const char*, f32 halfHeight, f32 radius, Body* body,
                                 const f32* transform) {
  StaticBody* receiver = Receiver(body);
  if (!receiver) {
    *out = ShapeHandle{nullptr, 0};
    return out;
  }
  // Half height comes before radius, here and in the constructor. Both are plain floats, so the
  // compiler would not notice a swap.
  return Attach(out, receiver, new CapsuleShape(halfHeight, radius), transform);
}

ShapeHandle* BodyAddMeshShape(ShapeHandle* out, const char*, TriangleMesh* mesh, Body* body,
                              const f32* transform) {
  StaticBody* receiver = Receiver(body);
  if (!receiver) {
    *out = ShapeHandle{nullptr, 0};
    return out;
  }
  return Attach(out, receiver, new MeshShape(mesh), transform);
}

// The path is points, hull, PreparedHullShape, support grid, entry, placement. out is set to
// {null, 0} before the first step, so that each early return already reports failure.
ShapeHandle* BodyAddConvexHullShape(ShapeHandle* out, const char*, const f32* points, u32 count, Body* body,
                                    const f32* transform, f32 tolerance) {
  *out = ShapeHandle{nullptr, 0};
  // Refused at 0x7FFF entries like the other add calls: the 16-bit entry count must not
  // overflow.
  StaticBody* receiver = Receiver(body);
  if (!receiver) return out;
  HullResult result;
  // Anything but kBuilt ends the call before a shape exists, so there is nothing to delete on this
  // exit.
  if (BuildConvexHull(points, count, tolerance, &result) != HullBuild::kBuilt) return out;
  // The builder's arrays go in as flat pointers, and the last argument counts indices, not
  // triangles: a tetrahedron has 4 vertices and 4 triangles, hence 12 indices.
  auto* hull = new PreparedHullShape(&result.vertices.data[0].x, result.vertices.count,
                                     &result.triangles.data[0].v[0], 3 * result.triangles.count);
  if (!hull) return out;
  // A constructor cannot return a failure, so its result is checked by comparing counts with the
  // builder's. A mismatch means the shape did not take in the whole hull, and it must not reach
  // the body.
  if (hull->VertexCount() != result.vertices.count || hull->triangles.count != result.triangles.count) {
    delete hull;
    return out;
  }
  // Done before AddShape, so the body does not get a hull that still lacks its support grid.
  hull->Prepare(1);
  // The hull enters at the identity placement and is moved to the host's transform by the
  // SetShapeTransform call below, whose true asks for the bounds to be updated at once.
  const s32 index = receiver->AddShape(hull, *g_IdentityTransform);
  if (index < 0) {
    delete hull;
    return out;
  }
  receiver->SetShapeTransform(static_cast<u32>(index), UnpackShapeTransform(transform), true);
  // Reported last, when the hull already stands at its final place.
  if (g_Observer) g_Observer->NotifyBodyShape(receiver, static_cast<u32>(index), 0, hull->userData);
  *out = ShapeHandle{receiver, index};
  return out;
}

// The handle is cleared even if nothing was removed, so using it a second time meets a null body
// and does nothing. Copies of the handle held elsewhere are not changed.
void BodyRemoveShape(ShapeHandle* shape) {
  // The sign is tested before the cast: the -1 that BodyGetShape gives for a missing shape would
  // otherwise become 0xFFFFFFFF.
  if (shape->index >= 0 && LiveEntry(shape->body, static_cast<u32>(shape->index)))
    static_cast<StaticBody*>(shape->body)->RemoveShape(static_cast<u32>(shape->index));
  *shape = ShapeHandle{nullptr, 0};
}

// ---------------------------------------------------------------- queries

ShapeHandle* BodyGetShape(ShapeHandle* out, Body* body, u32 rank) {
  *out = ShapeHandle{body, -1};
  // The handle starts with index -1 because 0 is a real entry index and could not stand for "not
  // found".
  const StaticBody* shaped = ShapedBody(body);
  if (!shaped) return out;
  // As many live shapes as entries means there are no holes, so the rank is the index and no walk
  // is needed.
  if (shaped->entryCount == shaped->liveCount) {
    if (rank < shaped->entryCount) out->index = static_cast<s32>(rank);
    return out;
  }
  // With holes the rank counts live entries only. For {A, hole, B}, rank 1 gives index 2, while
  // rank 2 runs off the end and leaves -1.
  u32 seen = 0;
  for (u32 i = 0; i < shaped->entryCount; ++i) {
    if (!shaped->entries[i].shape) continue;
    if (seen++ == rank) {
      out->index = static_cast<s32>(i);
      break;
    }
  }
  return out;
}

u32 BodyGetShapeType(const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  if (!entry) return 0;
  // The host's numbers lie one below the kind's own index: the sphere's 1 comes from index 2 and
  // the heightfield's 6 from 7. A kind outside that range answers 0, like a missing shape.
  const u32 kind = ShapeKind::Index(entry->shape->kind);
  return kind >= ShapeKind::Index(ShapeKind::kSphere) && kind <= ShapeKind::kHeightField ? kind - 1 : 0;
}

// A 0 can be a stored value or a missing shape; the answer does not tell them apart. The same
// holds for the mass and filter queries below.
u32 BodyGetShapeUserData(const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  return entry ? entry->shape->userData : 0;
}

// The reference count is not raised here, so a caller who keeps the pointer must take a hold of
// its own.
Material** BodyGetShapeMaterial(Material** out, const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  *out = entry ? entry->shape->material : nullptr;
  return out;
}

f32 BodyGetShapeVolume(const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  const ConvexShape* convex = entry ? ConvexOf(entry->shape) : nullptr;
  return convex ? convex->GetVolume() : 0.0f;
}

// This is the entry's own share, not the mass of the whole body.
f32 BodyGetShapeMass(const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  return entry ? entry->entryMass : 0.0f;
}

// Answers the word of this one entry; the union over the entries is kept in the body's state.
u64 BodyGetShapeFilter(const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  return entry ? entry->collisionFlags : 0;
}

u64 BodyGetShapeResponseFilter(const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  return entry ? entry->responseFlags : 0;
}

u32 BodyGetShapeLocalFilter(const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  return entry ? entry->localCollisionFlags : 0;
}

u32 BodyGetShapeLocalResponseFilter(const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  return entry ? entry->localResponseFlags : 0;
}

u64 BodyGetShapeRayCastFlags(const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  return entry ? entry->rayCastFlags : 0;
}

bool BodyGetShapeCollides(const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  // Both bits are needed. Comparing with the mask matters, because a bare & would be true with
  // just one of them set.
  constexpr u8 kBoth = EntryFlag::kValid | EntryFlag::kCollides;
  return entry && (entry->entryFlags & kBoth) == kBoth;
}

bool BodyGetShapeResponds(const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  // kCollides plays no part in this answer, so a shape can be reported as colliding but not
  // responding, or the reverse.
  constexpr u8 kBoth = EntryFlag::kValid | EntryFlag::kResponds;
  return entry && (entry->entryFlags & kBoth) == kBoth;
}

bool BodyGetShapeFlagged(const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  return entry && (entry->entryFlags & EntryFlag::kFlagged);
}

void BodyGetShapeLocalPosition(const Body* body, u32 index, f32* out) {
  const ShapeEntry* entry = LiveEntry(body, index);
  // Stands in for a missing shape, so out is written on both paths.
  const f32 zero[3] = {0.0f, 0.0f, 0.0f};
  StoreShapeVector(entry ? &entry->localTransform->translation.x : zero, out);
}

void BodyGetShapeLocalTransform(const Body* body, u32 index, f32* out) {
  const ShapeEntry* entry = LiveEntry(body, index);
  // A missing shape reads as the identity placement, not as twelve zeros.
  PackShapeTransform(entry ? *entry->localTransform : *g_IdentityTransform, out);
}

void BodyGetShapeWorldPosition(const Body* body, u32 index, f32* out) {
  // Starting from the identity covers the missing shape: its translation is then the answer, and
  // only a live entry overwrites it.
  Transform world = *g_IdentityTransform;
  if (LiveEntry(body, index)) static_cast<const StaticBody*>(body)->GetShapeWorldTransform(index, &world);
  StoreShapeVector(&world.translation.x, out);
}

void BodyGetShapeWorldTransform(const Body* body, u32 index, f32* out) {
  Transform world = *g_IdentityTransform;
  if (LiveEntry(body, index)) static_cast<const StaticBody*>(body)->GetShapeWorldTransform(index, &world);
  PackShapeTransform(world, out);
}

bool BodyShapeContainsPoint(const Body* body, u32 index, const f32* point) {
  const ShapeEntry* entry = LiveEntry(body, index);
  const ConvexShape* convex = entry ? ConvexOf(entry->shape) : nullptr;
  if (!convex) return false;
  Transform world;
  static_cast<const StaticBody*>(body)->GetShapeWorldTransform(index, &world);
  // The point is moved into the shape's frame, since Contains tests local points. For an unrotated
  // shape at (5, 6, 7), the world point (5, 6, 8) is tested as (0, 0, 1).
  Vector4 local;
  local.SetInverseTransformPoint(world, Vector4{point[0], point[1], point[2], 0.0f});
  return convex->Contains(local);
}

// Reads the same two fields that BodySetShapeSphereRadius writes, so a value read here and written
// back leaves the size as it was.
f32 BodyGetShapeSphereRadius(const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  if (!entry) return 0.0f;
  if (entry->shape->kind == ShapeKind::kSphere) return static_cast<const SphereShape*>(entry->shape)->radius;
  if (entry->shape->kind == ShapeKind::kCapsule) return static_cast<const CapsuleShape*>(entry->shape)->halfHeight;
  return 0.0f;
}

f32 BodyGetShapeCapsuleRadius(const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  if (!entry || entry->shape->kind != ShapeKind::kCapsule) return 0.0f;
  return static_cast<const CapsuleShape*>(entry->shape)->radius;
}

void BodyGetShapeBoxHalfExtents(const Body* body, u32 index, f32* out) {
  const ShapeEntry* entry = LiveEntry(body, index);
  const f32 zero[3] = {0.0f, 0.0f, 0.0f};
  const bool box = entry && entry->shape->kind == ShapeKind::kBox;
  StoreShapeVector(box ? static_cast<const BoxShape*>(entry->shape)->halfExtents : zero, out);
}

// A missing shape or another kind reads as scale 0, not 1, so the answer must not be used as a
// neutral scale.
void BodyGetShapeMeshScale(const Body* body, u32 index, f32* out) {
  const ShapeEntry* entry = LiveEntry(body, index);
  const f32 zero[3] = {0.0f, 0.0f, 0.0f};
  const bool mesh = entry && entry->shape->kind == ShapeKind::kMesh;
  StoreShapeVector(mesh ? static_cast<const MeshShape*>(entry->shape)->scale : zero, out);
}

// No hold is added for the caller by this call.
TriangleMesh* BodyGetShapeMesh(const Body* body, u32 index) {
  const ShapeEntry* entry = LiveEntry(body, index);
  return entry && entry->shape->kind == ShapeKind::kMesh ? static_cast<const MeshShape*>(entry->shape)->mesh : nullptr;
}

// ---------------------------------------------------------------- setters

void BodySetShapeUserData(Body* body, u32 index, u32 value) {
  // The value sits on the shape, not on the entry. No union, mass or bounds follow from it, and
  // the body is not woken.
  if (ShapeEntry* entry = LiveEntry(body, index)) entry->shape->userData = value;
}

void BodySetShapeMaterial(Body* body, u32 index, Material* material) {
  ShapeEntry* entry = LiveEntry(body, index);
  if (!entry) return;
  Shape* shape = entry->shape;
  // The new hold comes before the old release, in case both are the same material: a count of 1
  // then goes 1, 2, 1 instead of dropping to 0 in between.
  if (material) material->refCount.fetch_add(1, std::memory_order_acq_rel);
  if (shape->material) shape->material->Release();
  shape->material = material;
  if (shape->IsKindOf(ShapeKind::kMesh)) {
    auto* mesh = static_cast<MeshShape*>(shape);
    // The table holds plain pointers with one hold each, so these must be released by hand before
    // the array is emptied. Null slots carry no hold.
    for (u32 i = 0; i < mesh->materials.count; ++i)
      if (mesh->materials[i]) mesh->materials[i]->Release();
    mesh->materials.count = 0;
    mesh->materials.Free();
    mesh->materialIndices.Free();
  } else if (shape->IsKindOf(ShapeKind::kHeightField)) {
    static_cast<HeightField*>(shape)->ClearMaterials();
  }
}

void BodySetShapeMeshMaterials(Body* body, u32 index, const u32* indexSource, u32, Material* const* materials,
                               u32 count) {
  ShapeEntry* entry = LiveEntry(body, index);
  if (!entry || entry->shape->kind != ShapeKind::kMesh) return;
  auto* shape = static_cast<MeshShape*>(entry->shape);
  // At most 255 materials: the first 255 are kept (a count of 256 must not wrap to none).
  const u32 kept = count < kMeshShapeMaterials ? count : kMeshShapeMaterials;
  // The caller's array may be the shape's own table: it is copied first.
  TempBuffer buffer(kept * static_cast<u32>(sizeof(Material*)));
  auto* copy = static_cast<Material**>(buffer.Payload());
  // A count of 0 is legal, needs no buffer and goes on to empty the table. Only a buffer that was
  // needed and not obtained stops the call, and at this point the shape is unchanged.
  if (kept && !copy) return;
  if (kept) std::memcpy(copy, materials, kept * sizeof(Material*));
  // As in BodySetShapeMaterial, new holds come before old releases, because a material may stand
  // in both lists.
  for (u32 i = 0; i < kept; ++i)
    if (copy[i]) copy[i]->refCount.fetch_add(1, std::memory_order_acq_rel);
  for (u32 i = 0; i < shape->materials.count; ++i)
    if (shape->materials[i]) shape->materials[i]->Release();
  shape->materials.count = 0;
  // The holds just taken are given back on failure. The old table is already released by now, so
  // the shape is left with an empty one.
  if (!shape->materials.SetCapacity(kept)) {
    for (u32 i = 0; i < kept; ++i)
      if (copy[i]) copy[i]->Release();
    return;
  }
  for (u32 i = 0; i < kept; ++i) shape->materials[i] = copy[i];
  shape->materials.count = kept;
  const TriangleMesh* mesh = shape->mesh;
  // Without a mesh the count is 0, which keeps the last loop from using the null pointer.
  const u32 triangles = mesh ? mesh->triangles.count : 0;
  // Clears just the bytes past the old count, so added triangles begin with material 0. Growing
  // from 2 to 5 clears bytes 2 to 4.
  if (shape->materialIndices.count < triangles) {
    if (!shape->materialIndices.SetCapacity(triangles)) return;
    std::memset(shape->materialIndices.data + shape->materialIndices.count, 0,
                triangles - shape->materialIndices.count);
    shape->materialIndices.count = triangles;
  }
  // Without a source the index bytes stay as they are and only the table has changed.
  if (!indexSource) return;
  // InputIndex leads from the mesh's triangle number back to the caller's. If mesh triangle 1 was
  // the caller's triangle 2, it takes the low byte of indexSource[2], where 0x103 is stored as 3.
  for (u32 t = 0; t < triangles; ++t)
    shape->materialIndices[t] = static_cast<u8>(indexSource[mesh->InputIndex(t)] & 0xFF);
}

void BodySetShapeDensity(Body* body, u32 index, f32 density) {
  ShapeEntry* entry = LiveEntry(body, index);
  if (!entry) return;
  const ConvexShape* convex = ConvexOf(entry->shape);
  // Density 2 with volume 3 gives mass 6. A shape that is not convex counts as volume 0 and so
  // gets mass 0 at any density.
  entry->entryMass = density * (convex ? convex->GetVolume() : 0.0f);
  RefreshOwnerMass(body, true);
  WakeShapeOwner(body);
}

void BodySetShapeMass(Body* body, u32 index, f32 mass) {
  ShapeEntry* entry = LiveEntry(body, index);
  if (!entry) return;
  entry->entryMass = mass;
  // Has to follow the write above, so that the refresh works with the entry's new mass.
  RefreshOwnerMass(body, true);
  WakeShapeOwner(body);
}

void BodySetShapeFilter(Body* body, u32 index, u64 flags) {
  ShapeEntry* entry = LiveEntry(body, index);
  if (!entry) return;
  entry->collisionFlags = flags;
  // Computed after the entry's word is stored; the other way round the body would keep a union
  // with the previous word in it.
  body->state->filter.collisionFlags = EntryUnion<u64>(*ShapedBody(body), &ShapeEntry::collisionFlags);
  WakeShapeOwner(body);
}

void BodySetShapeResponseFilter(Body* body, u32 index, u64 flags) {
  ShapeEntry* entry = LiveEntry(body, index);
  if (!entry) return;
  entry->responseFlags = flags;
  body->state->filter.responseFlags = EntryUnion<u64>(*ShapedBody(body), &ShapeEntry::responseFlags);
  WakeShapeOwner(body);
}

void BodySetShapeLocalFilter(Body* body, u32 index, u32 flags) {
  ShapeEntry* entry = LiveEntry(body, index);
  if (!entry) return;
  entry->localCollisionFlags = flags;
  // The local words are 32 bits wide, and the template argument has to match the field so that the
  // union loses no bits.
  body->state->filter.localCollisionFlags = EntryUnion<u32>(*ShapedBody(body), &ShapeEntry::localCollisionFlags);
  WakeShapeOwner(body);
}

void BodySetShapeLocalResponseFilter(Body* body, u32 index, u32 flags) {
  ShapeEntry* entry = LiveEntry(body, index);
  if (!entry) return;
  entry->localResponseFlags = flags;
  body->state->filter.localResponseFlags = EntryUnion<u32>(*ShapedBody(body), &ShapeEntry::localResponseFlags);
  WakeShapeOwner(body);
}

void BodySetShapeRayCastFlags(Body* body, u32 index, u64 flags) {
  ShapeEntry* entry = LiveEntry(body, index);
  if (!entry) return;
  entry->rayCastFlags = flags;
  // This union lies directly in the state, beside the filter record rather than inside it.
  body->state->rayCastFlags = EntryUnion<u64>(*ShapedBody(body), &ShapeEntry::rayCastFlags);
}

void BodySetShapeCollides(Body* body, u32 index, bool collides) {
  ShapeEntry* entry = LiveEntry(body, index);
  if (!entry) return;
  StaticBody* shaped = ShapedBody(body);
  SetEntryBit(*entry, EntryFlag::kCollides, collides);
  // The body's bit is inverted: it is set when no live shape collides. Of two colliding shapes,
  // switching off the first leaves the bit clear and switching off the second sets it.
  if (AnyEntryHas(*shaped, EntryFlag::kCollides))
    body->state->flags &= static_cast<u8>(~BodyStateFlag::kNoCollidingShape);
  else
    body->state->flags |= BodyStateFlag::kNoCollidingShape;
  // Needed only on the way off, when the narrow phase may still hold something about the shape.
  if (!collides) shaped->ForgetShape(index);
  WakeShapeOwner(body);
}

void BodySetShapeResponds(Body* body, u32 index, bool responds) {
  ShapeEntry* entry = LiveEntry(body, index);
  if (!entry) return;
  SetEntryBit(*entry, EntryFlag::kResponds, responds);
  // The same inverted rule as for colliding, but this bit lives in bodyFlags and not in the
  // state's flags.
  if (AnyEntryHas(*ShapedBody(body), EntryFlag::kResponds))
    body->bodyFlags &= static_cast<u8>(~BodyFlag::kNoRespondingShape);
  else
    body->bodyFlags |= BodyFlag::kNoRespondingShape;
  WakeShapeOwner(body);
}

void BodySetShapeFlagged(Body* body, u32 index, bool flagged) {
  // Left to the body, which tracks its flagged shapes as a set; writing the entry bit with
  // SetEntryBit would bypass that.
  if (LiveEntry(body, index)) ShapedBody(body)->SetShapeFlagged(index, flagged);
}

void BodySetShapeLocalPosition(Body* body, u32 index, const f32* position, bool update) {
  if (!LiveEntry(body, index)) return;
  ShapedBody(body)->SetShapePosition(index, Vector4{position[0], position[1], position[2], 0.0f}, update);
  WakeShapeOwner(body);
}

void BodySetShapeLocalTransform(Body* body, u32 index, const f32* transform, bool update) {
  if (!LiveEntry(body, index)) return;
  ShapedBody(body)->SetShapeTransform(index, UnpackShapeTransform(transform), update);
  WakeShapeOwner(body);
}

void BodySetShapeWorldPosition(Body* body, u32 index, const f32* position, bool update) {
  const ShapeEntry* entry = LiveEntry(body, index);
  if (!entry) return;
  // Starts from the current placement because only the translation is to change and the local
  // rotation must survive. For an unrotated body at (10, 0, 0), the world position (12, 0, 0)
  // becomes local (2, 0, 0).
  Transform local = *entry->localTransform;
  local.translation.SetInverseTransformPoint(body->transform, Vector4{position[0], position[1], position[2], 0.0f});
  ShapedBody(body)->SetShapeTransform(index, local, update);
  WakeShapeOwner(body);
}

void BodySetShapeWorldTransform(Body* body, u32 index, const f32* transform, bool update) {
  if (!LiveEntry(body, index)) return;
  const Transform world = UnpackShapeTransform(transform);
  Transform local{};
  // Takes the body's turn out of the world rotation. A rotation's transpose is its inverse, so no
  // matrix has to be inverted; this relies on the body's rotation being orthonormal.
  local.rotation.SetMulTransposed(body->transform.rotation, world.rotation);
  local.translation.SetInverseTransformPoint(body->transform, world.translation);
  ShapedBody(body)->SetShapeTransform(index, local, update);
  WakeShapeOwner(body);
}

void BodySetShapeSphereRadius(Body* body, u32 index, f32 radius) {
  ShapeEntry* entry = LiveEntry(body, index);
  if (!entry) return;
  if (entry->shape->kind == ShapeKind::kSphere)
    static_cast<SphereShape*>(entry->shape)->radius = radius;
  else if (entry->shape->kind == ShapeKind::kCapsule)
    static_cast<CapsuleShape*>(entry->shape)->halfHeight = radius;
  else
    return;
  // Reached only if a size was written; other kinds have returned, so they cause no bounds update
  // and no event.
  SizeChanged(body);
}

void BodySetShapeCapsuleRadius(Body* body, u32 index, f32 radius) {
  ShapeEntry* entry = LiveEntry(body, index);
  if (!entry || entry->shape->kind != ShapeKind::kCapsule) return;
  static_cast<CapsuleShape*>(entry->shape)->radius = radius;
  SizeChanged(body);
}

void BodySetShapeBoxHalfExtents(Body* body, u32 index, const f32* halfExtents) {
  ShapeEntry* entry = LiveEntry(body, index);
  if (!entry || entry->shape->kind != ShapeKind::kBox) return;
  // Copied into the shape, so the caller's array is not needed after the call.
  StoreShapeVector(halfExtents, static_cast<BoxShape*>(entry->shape)->halfExtents);
  SizeChanged(body);
}

void BodySetShapeMeshScale(Body* body, u32 index, const f32* scale) {
  ShapeEntry* entry = LiveEntry(body, index);
  if (!entry || entry->shape->kind != ShapeKind::kMesh) return;
  // The scale belongs to this shape. The triangle mesh is not modified, so another shape that uses
  // it keeps its size.
  StoreShapeVector(scale, static_cast<MeshShape*>(entry->shape)->scale);
  SizeChanged(body);
}

}  // namespace Motion
