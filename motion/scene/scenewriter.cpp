/*
 * Writes body groups, with their bodies, shapes, materials and joints, as a stream of chunks.
 * WriteScene works in two passes: it first gathers every object into a SceneTable and checks that
 * it can be written, then writes the objects in table order. Objects refer to each other by their
 * position in that table, so the lists must be complete before the first reference is written, and
 * the write order must match them. A scene that fails a check leaves the writer untouched.
 * WriteBodyBase stands apart and writes the base state of a single body without a table.
 */
#include "motion/scene/scenewriter.h"

#include <vector>

#include "motion/joints/constraint.h"
#include "motion/joints/jointwriter.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/material.h"
#include "motion/shapes/primitives.h"
#include "motion/world/bodygroup.h"
#include "motion/world/rigidbody.h"
#include "motion/world/staticbody.h"

namespace Motion {

namespace {

// The object table of the scene as LoadScene fills it: the root, the materials, the
// groups, the bodies group by group, the shapes body by body, the joints group by group.
struct SceneTable {
  std::vector<const Material*> materials;
  std::vector<const BodyGroup*> groups;
  std::vector<const Body*> bodies;
  std::vector<const Shape*> shapes;
  std::vector<const Constraint*> joints;

  // Linear search for the first match; first is the table index of the list's first element. An
  // object that is not listed gives kNullReference.
  static u32 Find(const auto& list, const void* object, u32 first) {
    for (u32 i = 0; i < list.size(); ++i)
      if (list[i] == object) return first + i;
    return kNullReference;
  }
  // Index 0 is the root's, so materials start at 1 and each list starts where the one before it
  // ends. With 2 materials, 1 group, 3 bodies and 4 shapes, the group is 3, the bodies 4 to 6, the
  // shapes 7 to 10 and the joints start at 11.
  u32 FirstMaterial() const { return 1; }
  u32 FirstGroup() const { return FirstMaterial() + static_cast<u32>(materials.size()); }
  u32 FirstBody() const { return FirstGroup() + static_cast<u32>(groups.size()); }
  u32 FirstShape() const { return FirstBody() + static_cast<u32>(bodies.size()); }
  u32 FirstJoint() const { return FirstShape() + static_cast<u32>(shapes.size()); }
  u32 MaterialIndex(const Material* m) const { return Find(materials, m, FirstMaterial()); }
  // A joint may lack a body, and null then becomes the null reference.
  u32 BodyIndex(const Body* b) const { return b ? Find(bodies, b, FirstBody()) : kNullReference; }
  u32 ShapeIndex(const Shape* s) const { return Find(shapes, s, FirstShape()); }
  u32 JointIndex(const Constraint* j) const { return Find(joints, j, FirstJoint()); }
};

// Must agree with the switch in WriteShape: a kind accepted here without a case there would be
// written without its geometry.
bool Writable(const Shape& shape) {
  switch (shape.kind) {
    case ShapeKind::kSphere:
    case ShapeKind::kBox:
    case ShapeKind::kCapsule:
    case ShapeKind::kConvexHull:
    case ShapeKind::kHeightField: return true;
    default: return false;
  }
}

void WriteFilter(ChunkWriter& w, const CollisionFilter& filter) {
  w.U64(filter.collisionFlags);
  w.U64(filter.responseFlags);
  w.U32(filter.localCollisionFlags);
  w.U32(filter.localResponseFlags);
}

// Twelve floats: three from each rotation row, then three of the translation. Any fourth component
// is dropped.
void WritePackedTransform(ChunkWriter& w, const Transform& t) {
  for (u32 row = 0; row < 3; ++row)
    for (u32 column = 0; column < 3; ++column) w.F32(t.rotation.Row(row)[column]);
  for (u32 i = 0; i < 3; ++i) w.F32(t.translation[i]);
}

// The value takes the first word of a two-word payload; the second is always zero.
void WriteUserData(ChunkWriter& w, u32 value) {
  w.BeginChunk(0x0301);
  w.U32(value);
  w.U32(0);
  w.EndChunk();
}

void WriteMaterial(ChunkWriter& w, const Material& material) {
  WriteUserData(w, material.userData);
  w.BeginChunk(0x2201);
  w.S32(material.tag);
  w.F32(material.friction);
  w.F32(material.restitution);
  WriteFilter(w, material.filter);
  w.EndChunk();
}

// The counts come first, so a reader knows how many references the next two chunks hold. Bodies
// and joints are written after the groups, so these are forward references, which work because the
// table is already complete.
void WriteGroup(ChunkWriter& w, const BodyGroup& group, const SceneTable& table) {
  WriteUserData(w, group.userData);
  w.BeginChunk(0x0A01);
  w.U32(group.BodyCount());
  w.U32(group.JointCount());
  w.EndChunk();
  w.BeginChunk(0x0A03);
  for (u32 b = 0; b < group.BodyCount(); ++b) w.Reference(TypeCode::kBody, table.BodyIndex(group.GetBody(b)));
  w.EndChunk();
  w.BeginChunk(0x0A02);
  for (u32 j = 0; j < group.JointCount(); ++j) w.Reference(TypeCode::kJoint, table.JointIndex(group.GetJoint(j)));
  w.EndChunk();
  w.BeginChunk(0x0A06);
  w.U8(group.internalFiltering ? 1 : 0);
  w.EndChunk();
}

// The body's kind, its state and flags, its place and its entries (no island: the world
// the host adds it to places it), then a rigid body's mass, velocities and damping.
// The kind chunk and the state and flag chunks that Body::Read takes.
void WriteBodyState(ChunkWriter& w, const Body& body, u16 kind) {
  w.BeginChunk(0x0C01);
  w.U16(kind);
  w.U16(0);
  w.EndChunk();
  w.BeginChunk(0x0C02);
  w.U16(0xFFFF);
  w.EndChunk();
  const BodyState& state = *body.state;
  w.BeginChunk(0x0C05);
  for (f32 v : state.bounds.min) w.F32(v);
  for (f32 v : state.bounds.max) w.F32(v);
  w.U64(state.rayCastFlags);
  WriteFilter(w, state.filter);
  // Only the bits in the mask are stored; anything else kept in motionState stays out of the
  // stream.
  w.U8(state.motionState & MotionState::kMask);
  w.U8(state.flags);
  w.EndChunk();
  w.BeginChunk(0x0C06);
  w.U8(body.bodyFlags);
  w.U16(body.flaggedSetMask);
  w.EndChunk();
}

void WriteBody(ChunkWriter& w, const StaticBody& body, const SceneTable& table) {
  // A body that is not rigid is written as static, whatever its exact kind. The caller must have
  // checked that it is at least a StaticBody.
  const bool rigid = body.IsKindOf(BodyKind::kRigid);
  WriteBodyState(w, body, rigid ? BodyKind::kRigid : BodyKind::kStatic);
  WriteUserData(w, body.userData);
  w.BeginChunk(0x0E01);
  WritePackedTransform(w, body.transform);
  w.EndChunk();
  w.BeginChunk(0x0E02);
  // Counts empty entries too, so it equals the number of entry chunks that follow.
  w.U32(body.EntryCount());
  w.EndChunk();
  for (u32 e = 0; e < body.EntryCount(); ++e) {
    const ShapeEntry& entry = body.Entry(e);
    if (!entry.shape) {
      // An empty chunk holds the place of an entry without a shape, so later entries keep their
      // indexes.
      w.BeginChunk(0x0E04);
      w.EndChunk();
      continue;
    }
    w.BeginChunk(0x0E03);
    w.Reference(TypeCode::kShape, table.ShapeIndex(entry.shape));
    // An entry with a shape must also have a local transform, as the pointer is not tested.
    WritePackedTransform(w, *entry.localTransform);
    w.U64(entry.rayCastFlags);
    w.U64(entry.collisionFlags);
    w.U64(entry.responseFlags);
    w.U32(entry.localCollisionFlags);
    w.U32(entry.localResponseFlags);
    w.F32(entry.entryMass);
    // The flag bytes in the order the reader takes them: mass, collides, responds,
    // flagged, valid.
    for (u8 bit :
         {EntryFlag::kMass, EntryFlag::kCollides, EntryFlag::kResponds, EntryFlag::kFlagged, EntryFlag::kValid})
      w.U8((entry.entryFlags & bit) ? 1 : 0);
    w.EndChunk();
  }
  if (!rigid) return;
  const auto& r = static_cast<const RigidBody&>(body);
  auto write3 = [&w](const Vector4& v) {
    for (u32 k = 0; k < 3; ++k) w.F32(v[k]);
  };
  // Holds 23 floats: mass, inverse mass, three for the center of mass and nine for each of the two
  // matrices. The inverses are stored as they are, not left to be worked out again.
  w.BeginChunk(0x1001);
  w.F32(r.mass);
  w.F32(r.inverseMass);
  write3(r.centerOfMass);
  for (const Matrix33* m : {&r.inertia, &r.inverseInertia})
    for (u32 row = 0; row < 3; ++row) write3(m->Row(row));
  w.EndChunk();
  w.BeginChunk(0x1002);
  write3(r.linearVelocity);
  write3(r.angularVelocity);
  w.EndChunk();
  // Damping and sleep thresholds are optional, and each chunk is written only if the body has
  // them. Note that the angular damping goes before the linear.
  if (r.damping) {
    w.BeginChunk(0x1003);
    w.F32(r.damping->angular);
    for (f32 v : r.damping->linear) w.F32(v);
    w.EndChunk();
  }
  if (r.sleepThresholds) {
    w.BeginChunk(0x1004);
    w.F32(r.sleepThresholds->linearSpeed);
    w.F32(r.sleepThresholds->angularSpeed);
    w.F32(r.sleepThresholds->time);
    w.EndChunk();
  }
}

void WriteShape(ChunkWriter& w, const Shape& shape, const SceneTable& table) {
  w.BeginChunk(0x1201);
  w.U16(ShapeKind::Index(shape.kind));
  w.EndChunk();
  WriteUserData(w, shape.userData);
  w.BeginChunk(0x1202);
  // Always finds the material, since WriteScene lists each shape's material and turns down shapes
  // without one.
  w.Reference(TypeCode::kMaterial, table.MaterialIndex(shape.material));
  w.EndChunk();
  switch (shape.kind) {
    case ShapeKind::kSphere:
      w.BeginChunk(0x1203);
      w.F32(static_cast<const SphereShape&>(shape).radius);
      w.EndChunk();
      break;
    case ShapeKind::kBox:
      w.BeginChunk(0x1204);
      for (f32 h : static_cast<const BoxShape&>(shape).halfExtents) w.F32(h);
      w.EndChunk();
      break;
    case ShapeKind::kCapsule: {
      const auto& capsule = static_cast<const CapsuleShape&>(shape);
      w.BeginChunk(0x1205);
      w.F32(capsule.radius);
      w.F32(capsule.halfHeight);
      w.EndChunk();
      break;
    }
    case ShapeKind::kConvexHull: WriteConvexHullChunks(w, static_cast<const ConvexHullShape&>(shape)); break;
    case ShapeKind::kHeightField: {
      const auto& field = static_cast<const HeightField&>(shape);
      w.BeginChunk(0x1801);
      w.U8(field.flipDiagonal);
      w.F32(field.sizeX);
      w.F32(field.sizeY);
      w.F32(field.heightScale);
      w.U16(field.columns);
      w.U16(field.rows);
      w.EndChunk();
      w.BeginChunk(0x1802);
      // Heights are copied as raw memory, four bytes each. The chunk is written even when empty,
      // so the sequence of chunks stays the same for every height field.
      if (field.heights.count) w.Bytes(field.heights.data, field.heights.count * 4u);
      w.EndChunk();
      w.BeginChunk(0x1803);
      // Both counts go ahead of their arrays, so a reader can size its storage before the data
      // arrives.
      w.U32(field.cellMaterials.count);
      w.U32(field.materials.count);
      w.EndChunk();
      w.BeginChunk(0x1804);
      if (field.cellMaterials.count) w.Bytes(field.cellMaterials.data, field.cellMaterials.count);
      w.EndChunk();
      w.BeginChunk(0x1805);
      for (u32 i = 0; i < field.materials.count; ++i)
        w.Reference(TypeCode::kMaterial, table.MaterialIndex(field.materials[i]));
      w.EndChunk();
      break;
    }
    default: break;
  }
}

}  // namespace

// The kind is the caller's choice, where WriteBody derives it from the body. User data and shape
// entries are not written, and the transform goes into a chunk of its own.
void WriteBodyBase(ChunkWriter& writer, const Body& body, u16 kind) {
  WriteBodyState(writer, body, kind);
  writer.BeginChunk(0x0C0B);
  WritePackedTransform(writer, body.transform);
  writer.EndChunk();
}

// Returns false on the first object that cannot be written, before anything reaches the writer.
// With a count of zero it writes just the zero counts and returns true.
bool WriteScene(ChunkWriter& writer, const BodyGroup* const* groups, u32 count) {
  SceneTable table;
  // Lists a material once, at its first use, and returns false for null. It can look up indexes
  // while the lists still grow because materials start at a fixed 1; the other lists' indexes
  // shift until gathering is done.
  auto addMaterial = [&table](const Material* material) {
    if (material && table.MaterialIndex(material) == kNullReference) table.materials.push_back(material);
    return material != nullptr;
  };
  for (u32 g = 0; g < count; ++g) {
    const BodyGroup* group = groups[g];
    table.groups.push_back(group);
    for (u32 b = 0; b < group->BodyCount(); ++b) {
      const Body* body = group->GetBody(b);
      // The casts to StaticBody below and in the write pass rest on this check.
      if (!body->IsKindOf(BodyKind::kStatic)) return false;
      table.bodies.push_back(body);
    }
  }
  for (const Body* body : table.bodies) {
    const auto& holder = static_cast<const StaticBody&>(*body);
    for (u32 e = 0; e < holder.EntryCount(); ++e) {
      const Shape* shape = holder.Entry(e).shape;
      if (!shape) continue;
      if (!Writable(*shape) || !addMaterial(shape->material)) return false;
      if (shape->kind == ShapeKind::kHeightField) {
        const auto& field = static_cast<const HeightField&>(*shape);
        // A height field has a list of materials besides the shape's own, and its reference chunk
        // needs all of them in the table.
        for (u32 i = 0; i < field.materials.count; ++i)
          if (!addMaterial(field.materials[i])) return false;
      }
      table.shapes.push_back(shape);
    }
  }
  for (const BodyGroup* group : table.groups) {
    for (u32 j = 0; j < group->JointCount(); ++j) {
      const Constraint* joint = group->GetJoint(j);
      const u32 kind = joint->GetKind();
      // Accepts one unbroken range of joint kinds, so the order of the JointKind values matters
      // here.
      if (kind < JointKind::kPointToPoint || kind > JointKind::kSpherical) return false;
      // Both bodies must belong to the joint's own group. One outside the table would otherwise
      // turn into a null reference and read as no body at all.
      for (const Body* body : {joint->key.first, joint->key.second})
        if (body && body->state->group != group) return false;
      table.joints.push_back(joint);
    }
  }
  // Counts: worlds, groups, unused, shapes, materials, joints, meshes, islands, pairs.
  writer.BeginChunk(0x0601);
  // With 2 groups, 3 shapes, 1 material and no joints this writes 0, 2, 0, 3, 1, 0, 0, 0, 0.
  // Bodies have no slot here; their numbers come from the group chunks.
  for (size_t n : {size_t{0}, table.groups.size(), size_t{0}, table.shapes.size(), table.materials.size(),
                   table.joints.size(), size_t{0}, size_t{0}, size_t{0}})
    writer.U32(static_cast<u32>(n));
  writer.EndChunk();
  // These loops must keep the table's order, since a reference is just a position in it. Swapping
  // two of them would make references point at the wrong objects.
  for (const Material* material : table.materials) WriteMaterial(writer, *material);
  for (const BodyGroup* group : table.groups) WriteGroup(writer, *group, table);
  for (const Body* body : table.bodies) WriteBody(writer, static_cast<const StaticBody&>(*body), table);
  for (const Shape* shape : table.shapes) WriteShape(writer, *shape, table);
  for (const Constraint* joint : table.joints) {
    JointStreamReferences refs;
    refs.bodyA = table.BodyIndex(joint->key.first);
    refs.bodyB = table.BodyIndex(joint->key.second);
    WriteJoint(writer, *joint, refs);
  }
  return true;
}

}  // namespace Motion
