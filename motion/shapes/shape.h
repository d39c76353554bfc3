// Shapes: the collision geometry a body carries. Every kind derives from Shape, which
// holds the host's value, a counted reference to a surface material and the 16-bit kind
// code (bits 0 to 14 the kind index, bit 15 set for convex kinds). The convex kinds
// (sphere, box, capsule, convex hull) add the support, point-test and mass operations of
// ConvexShape. Every operation works in the shape's own coordinates; the read-only ones
// (ComputeAabb, Support, Contains, RayCast into a caller's list, RayTest) may run on
// several threads at once.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/math.h"

namespace Motion {

class ChunkReader;
class Material;
struct CastEntry;
struct SweepHitList;

// The kind codes.
namespace ShapeKind {
inline constexpr u16 kConvexBit = 0x8000;
inline constexpr u16 kConvexFamily = 1;  // the index IsKindOf accepts for every convex kind
inline constexpr u16 kSphere = 0x8002;
inline constexpr u16 kBox = 0x8003;
inline constexpr u16 kCapsule = 0x8004;
inline constexpr u16 kConvexHull = 0x8005;
inline constexpr u16 kMesh = 0x0006;
inline constexpr u16 kHeightField = 0x0007;
inline constexpr u16 Index(u16 code) { return code & 0x7FFF; }
}  // namespace ShapeKind

// An axis-aligned box in world coordinates.
struct Aabb {
  f32 min[3];
  f32 max[3];
};

// A ray in a shape's coordinates: unit direction, length, origin.
struct LocalRay {
  f32 direction[3];
  f32 length;
  f32 origin[3];
};

// A ray query as shapes read it.
struct RayQuery {
  static constexpr u32 kTwoSided = 0x2;   // report rays that start inside, and where rays leave
  static constexpr u32 kBackFaces = 0x80;  // mesh and heightfield triangles answer from behind too
  u32 flags = 0;
  u32 includeMask = 0xFFFFFFFF;  // tested against a triangle material's tag
  u32 requireMask = 0;
  LocalRay ray{};
};

// One hit of a shape ray cast, in the shape's coordinates.
struct RayHit {
  f32 point[3];
  f32 normal[3];    // unit, out of the shape
  f32 distance;     // along the query ray from the query's origin
  Material* material;
  s32 feature;      // -1 for primitives, the triangle for meshes, the plane for hulls
};

// The hits of a ray cast; RayCast appends to it. The caller owns it.
struct RayHitList : Array<RayHit, u32> {
  RayHitList() = default;
  RayHitList(const RayHitList&) = delete;
  RayHitList& operator=(const RayHitList&) = delete;
  ~RayHitList() { Free(); }
};

class Shape : public LibraryObject {
 public:
  // Releases the material reference (the storage goes back where it came from).
  virtual ~Shape();
  Shape(const Shape&) = delete;
  Shape& operator=(const Shape&) = delete;

  // True for the shape's own kind index; convex kinds also for 1.
  virtual bool IsKindOf(s32 kindIndex) const = 0;
  // The world box of the shape placed by the transform.
  virtual void ComputeAabb(const Transform& transform, Aabb* box) const = 0;
  // Appends the hits of the query's local ray; true when at least one was appended.
  virtual bool RayCast(const RayQuery& query, RayHitList& hits) const = 0;
  // Whether the ray hits, with no records.
  virtual bool RayTest(const RayQuery& query) const = 0;
  // The ray of a ray cast entry, already in this shape's frame, through RayCast and
  // RayTest: two-sided with the cast's exit-hits flag, the triangle material masks from
  // its options words 6 and 7. RayCastHits appends each hit (feature as index) to hits
  // and answers whether it appended any; RayCastAny answers whether the ray hits.
  bool RayCastHits(const CastEntry& entry, SweepHitList& hits) const;
  bool RayCastAny(const CastEntry& entry) const;
  // Reads the shape from a chunk stream; true when the reader's failed flag is clear.
  virtual bool Read(ChunkReader& reader) = 0;
  // A new shape of the same kind and parameters with the same material; userData 0.
  // Null when storage could not be had.
  virtual Shape* Clone() const = 0;
  // Copies the kind word to other and, when this shape has a material, gives other a
  // new reference to it in place of its own.
  virtual void CopyBaseTo(Shape* other) const;

  u32 userData = 0;
  Material* material = nullptr;
  u16 kind;

 protected:
  // withDefaultMaterial false: the shape is built to be read from a stream and gets its
  // material from there.
  Shape(u16 kindCode, bool withDefaultMaterial);
  // The shape base chunks: registration with code 0x9FB7, 0x0301 and the material
  // reference of 0x1202.
  void ReadBase(ChunkReader& reader);
  // The kind index part of IsKindOf.
  bool IsOwnKind(s32 kindIndex) const;
  // The material of a hit: the shape's own.
  void FillHit(RayHit* hit, f32 distance, const f32 point[3], const f32 normal[3]) const;
};

class ConvexShape : public Shape {
 public:
  bool IsKindOf(s32 kindIndex) const override;

  // The point farthest along direction d; the four-lane form leaves w 0.
  virtual void SupportSimd(const Vector4& direction, Vector4* point) const = 0;
  virtual void Support(const Vector4& direction, Vector4* point) const = 0;
  // Whether the point lies in the shape, boundary included (w ignored).
  virtual bool ContainsSimd(const Vector4& point) const = 0;
  virtual bool Contains(const Vector4& point) const = 0;
  virtual f32 GetVolume() const = 0;
  virtual void GetCenter(Vector4* center) const = 0;
  // The inertia tensor at density 1 about the centre, in shape axes.
  virtual void GetUnitInertia(Matrix33* inertia) const = 0;
  virtual f32 GetDiameter() const = 0;
  virtual f32 GetMaxDimension() const = 0;
  virtual void GetMaxDimensionSimd(Vector4* out) const = 0;

 protected:
  using Shape::Shape;
};

// Reads one shape through the shape kind chunk 0x1201 (among the next three chunks,
// required): the kind's shape built for reading, then its Read. Null (with the failed
// flag) when the chunk is missing or no code makes the kind yet.
Shape* ReadShape(ChunkReader& reader);

}  // namespace Motion
