/*
 * Holds what shape kinds share (kind code, host value, counted material) and builds shapes from a
 * chunk stream. ReadShape picks the class from a stored kind index, then runs its Read; ReadBase
 * supplies the shared part. Stream faults are reported through the reader's failed flag.
 */
#include "motion/shapes/shape.h"

#include "motion/runtime/chunkreader.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/material.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/primitives.h"

namespace Motion {

Shape::Shape(u16 kindCode, bool withDefaultMaterial) : kind(kindCode) {
  if (withDefaultMaterial) material = GetDefaultMaterial();
}

Shape::~Shape() {
  if (material) material->Release();
}

// The new reference is taken before the old one is dropped, so a material both shapes already
// share cannot reach a zero count in between. Without a material here, other keeps its own.
void Shape::CopyBaseTo(Shape* other) const {
  other->kind = kind;
  if (!material) return;
  material->refCount.fetch_add(1, std::memory_order_acq_rel);
  if (other->material) other->material->Release();
  other->material = material;
}

// A missing 0x0301 resets userData to 0, while a missing 0x1202 leaves the material untouched.
void Shape::ReadBase(ChunkReader& reader) {
  reader.Register(this, TypeCode::kShape);
  userData = reader.FindChunk(0x0301, 8, 3, false) ? reader.ReadU32() : 0;
  if (!reader.FindChunk(0x1202, 8, 3, true)) return;
  // The material must be in the table already: the writer places materials first. The
  // null index is a shape without a material, not a fault.
  bool isNull = false;
  const ChunkReader::Entry* entry = reader.ReadKnownReference(TypeCode::kMaterial, &isNull);
  if (!entry && !isNull) {
    reader.failed = 1;
    return;
  }
  auto* read = entry ? static_cast<Material*>(entry->object) : nullptr;
  if (read) read->refCount.fetch_add(1, std::memory_order_acq_rel);
  if (material) material->Release();
  material = read;
}

// Index drops bit 15, so a box (0x8003) answers to 3.
bool Shape::IsOwnKind(s32 kindIndex) const { return kindIndex == ShapeKind::Index(kind); }

void Shape::FillHit(RayHit* hit, f32 distance, const f32 point[3], const f32 normal[3]) const {
  for (u32 i = 0; i < 3; ++i) {
    hit->point[i] = point[i];
    hit->normal[i] = normal[i];
  }
  hit->distance = distance;
  // No reference is added: the pointer is borrowed from the shape.
  hit->material = material;
  hit->feature = -1;
}

bool ConvexShape::IsKindOf(s32 kindIndex) const { return kindIndex == ShapeKind::kConvexFamily || IsOwnKind(kindIndex); }

Shape* ReadShape(ChunkReader& reader) {
  if (!reader.FindChunk(0x1201, 2, 3, true)) return nullptr;
  Shape* shape = nullptr;
  // Cases compare bare indices, so a sphere is stored as 2; 0x8002 would fall to default.
  switch (reader.ReadU16()) {
    case ShapeKind::Index(ShapeKind::kSphere):
      shape = new SphereShape(SphereShape::kForReading);
      break;
    case ShapeKind::Index(ShapeKind::kBox):
      shape = new BoxShape(BoxShape::kForReading);
      break;
    case ShapeKind::Index(ShapeKind::kCapsule):
      shape = new CapsuleShape(CapsuleShape::kForReading);
      break;
    case ShapeKind::Index(ShapeKind::kConvexHull):
      shape = new ConvexHullShape(ConvexHullShape::kForReading);
      break;
    case ShapeKind::kMesh:
      shape = new MeshShape(nullptr);
      break;
    case ShapeKind::kHeightField:
      shape = new HeightField();
      break;
    default:
      break;
  }
  // Reached for an unknown kind and also when a primitive's noexcept operator new returns null.
  if (!shape) {
    reader.failed = 1;
    return nullptr;
  }
  // Built for reading, the shape holds no material: the stream gives it.
  shape->Read(reader);
  // Returned even if Read failed, so callers must check the failed flag as well as null.
  return shape;
}

}  // namespace Motion
