/*
 * Checks collision shapes against answers worked out by hand or reached by a second route: support
 * points, containment, mass figures, bounds, ray hits, and reading from and cloning after a chunk
 * stream. Expected values mostly sit in small case tables that a test loops over under a
 * SCOPED_TRACE naming the case. The stream tests write chunks with a ChunkWriter, register the
 * objects that references may name with a ChunkReader, and then read a shape from it. Reference
 * counts tie these steps together: a test adds its own hold before a shape takes one, so the
 * object outlives the shape and its count can be compared after each step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/root.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/material.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/primitives.h"
#include "motion/shapes/trianglemesh.h"

namespace {

using Motion::ChunkReader;
using Motion::ChunkWriter;
using Motion::Vector4;
namespace TypeCode = Motion::TypeCode;

constexpr f32 kPi = 3.14159265358979f;

// Adds nothing to RunningMotionLibrary; the class only gives these tests a suite name of their
// own.
class MotionShapes : public RunningMotionLibrary {};

// The fourth lane defaults to 0, so a test that wants to show that w is ignored has to set it by
// itself.
Vector4 V(f32 x, f32 y, f32 z, f32 w = 0.0f) { return Vector4{x, y, z, w}; }

// Compares x, y and z only. A caller that cares about the w lane checks it separately, as the SIMD
// support test does.
void ExpectPoint(const Vector4& expected, const Vector4& actual, f32 tolerance = 1e-5f) {
  EXPECT_NEAR(expected.x, actual.x, tolerance);
  EXPECT_NEAR(expected.y, actual.y, tolerance);
  EXPECT_NEAR(expected.z, actual.z, tolerance);
}

// Divides the direction by its length, so that the ray length and the hit distances count in world
// units: (1, 1, 0) becomes about (0.707, 0.707, 0), and a length of 10 then reaches 10 units, not
// 14.1. The direction must not be zero, since the division would give NaN.
Motion::RayQuery Ray(Vector4 origin, Vector4 direction, f32 length, u32 flags = 0) {
  Motion::RayQuery query;
  query.flags = flags;
  const f32 norm = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  for (u32 i = 0; i < 3; ++i) {
    query.ray.origin[i] = origin[i];
    query.ray.direction[i] = direction[i] / norm;
  }
  query.ray.length = length;
  return query;
}

// Shapes go back through their deleting destructors.
struct ShapeDeleter {
  void operator()(Motion::Shape* shape) const { delete shape; }
};
using ShapePtr = std::unique_ptr<Motion::Shape, ShapeDeleter>;

// Asks the same three shapes each question in the scalar and, where there is one, the SIMD form,
// and holds both against one expected value, so the two forms cannot drift apart unnoticed.
TEST_F(MotionShapes, ConvexPrimitivesAnswerSupportContainsAndMass) {
  Motion::SphereShape sphere(2.0f);  // (on the stack: the deleting destructor is not used)
  ShapePtr box(new Motion::BoxShape(1.0f, 2.0f, 3.0f));
  ShapePtr capsule(new Motion::CapsuleShape(1.0f, 1.0f));
  // The deleters work on the base type while the queries belong to ConvexShape, hence the casts.
  // The references are good for as long as box and capsule own their shapes.
  auto& b = static_cast<Motion::ConvexShape&>(*box);
  auto& c = static_cast<Motion::ConvexShape&>(*capsule);

  struct SupportCase {
    const char* name;
    const Motion::ConvexShape* shape;
    Vector4 direction;
    Vector4 expected;
  };
  // A zero component counts as positive. The box (1, 2, 3) asked along (0, -1, 0) therefore
  // answers (1, -2, 3), and the capsule asked along +x takes its upper end, y 1, plus the radius
  // in x. With no direction at all the sphere and the capsule answer as if asked along +x.
  // Downwards the capsule gives y -1 from the lower end less the radius 1, that is -2.
  const std::vector<SupportCase> supports = {
      {"sphere, zero direction", &sphere, V(0, 0, 0), V(2, 0, 0)},
      {"sphere, unnormalised", &sphere, V(0, 0, -5), V(0, 0, -2)},
      {"box, a zero component takes +h", &b, V(0, -1, 0), V(1, -2, 3)},
      {"box, mixed signs", &b, V(-1, 1, -1), V(-1, 2, -3)},
      {"capsule, zero direction", &c, V(0, 0, 0), V(1, 1, 0)},
      {"capsule, down", &c, V(0, -3, 0), V(0, -2, 0)},
      {"capsule, sideways", &c, V(4, 0, 0), V(1, 1, 0)},
  };
  for (const SupportCase& s : supports) {
    SCOPED_TRACE(s.name);
    Vector4 scalar;
    s.shape->Support(s.direction, &scalar);
    ExpectPoint(s.expected, scalar);
    // Filled with 9 beforehand so that a lane the call does not write shows up; w in particular
    // has to come back as 0.
    Vector4 lanes = V(9, 9, 9, 9);
    Vector4 direction = s.direction;
    direction.w = 7.0f;  // the pad lane plays no part
    s.shape->SupportSimd(direction, &lanes);
    ExpectPoint(s.expected, lanes);
    EXPECT_EQ(0.0f, lanes.w);
  }

  struct ContainsCase {
    const Motion::ConvexShape* shape;
    Vector4 point;
    bool inside;
  };
  // Points on the surface count as inside, such as (0, 2, 0) on the sphere of radius 2. For the
  // capsule the distance is taken from the nearer end of its segment: (0.7, 1.7) lies 0.7 and 0.7
  // from the upper end, squared 0.98, inside; (0.9, 1.5) gives 0.81 + 0.25 = 1.06, outside.
  const std::vector<ContainsCase> contains = {
      {&sphere, V(0, 2, 0), true},      {&sphere, V(1.5f, 1.5f, 0), false}, {&b, V(1, -2, 3), true},
      {&b, V(1.01f, 0, 0), false},      {&c, V(0, 2, 0), true},             {&c, V(0.9f, 1.5f, 0), false},
      {&c, V(1, -1, 0), true},          {&c, V(0.7f, 1.7f, 0), true},
  };
  for (const ContainsCase& k : contains) {
    SCOPED_TRACE(testing::Message() << k.point.x << ", " << k.point.y << ", " << k.point.z);
    EXPECT_EQ(k.inside, k.shape->Contains(k.point));
    Vector4 point = k.point;
    // A huge pad lane would turn an inside point into an outside one if it entered the comparison
    // or the squared distance.
    point.w = 1e9f;
    EXPECT_EQ(k.inside, k.shape->ContainsSimd(point));
  }

  struct MassCase {
    const char* name;
    const Motion::ConvexShape* shape;
    f32 volume, diameter, maxDimension;
    Vector4 inertia;
  };
  // Cylinder of radius 1 and length 2, plus the two hemispheres that together make one sphere of
  // radius 1.
  const f32 capsuleVolume = 2.0f * kPi + 4.0f * kPi / 3.0f;
  const f32 sphereVolume = 32.0f * kPi / 3.0f;
  // The inertia is that of unit density, so the mass equals the volume. For the box the volume is
  // 2 * 4 * 6 = 48, and about x it gives 48 / 3 * (4 + 9) = 208, about y 16 * (1 + 9) = 160, about
  // z 16 * (1 + 4) = 80. Its diameter is the full diagonal, 2 * sqrt(1 + 4 + 9). The sphere has
  // 0.4 * volume * r * r on every axis.
  const std::vector<MassCase> masses = {
      {"box (1, 2, 3)", &b, 48.0f, 2.0f * std::sqrt(14.0f), 6.0f, V(208, 160, 80)},
      {"sphere r 2", &sphere, sphereVolume, 4.0f, 4.0f, V(0.4f * sphereVolume * 4, 0.4f * sphereVolume * 4,
                                                          0.4f * sphereVolume * 4)},
      {"capsule c 1, r 1", &c, capsuleVolume, 4.0f, 4.0f, V(0, 0, 0)},
  };
  for (const MassCase& m : masses) {
    SCOPED_TRACE(m.name);
    EXPECT_NEAR(m.volume, m.shape->GetVolume(), 1e-4f);
    EXPECT_NEAR(m.diameter, m.shape->GetDiameter(), 1e-5f);
    EXPECT_NEAR(m.maxDimension, m.shape->GetMaxDimension(), 1e-6f);
    Vector4 lanes;
    m.shape->GetMaxDimensionSimd(&lanes);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(m.maxDimension, lanes[i]);
    Motion::Matrix33 inertia;
    m.shape->GetUnitInertia(&inertia);
    EXPECT_EQ(0.0f, inertia.At(0, 1) + inertia.At(0, 2) + inertia.At(1, 2) + inertia.At(1, 0));
    // The capsule's row holds zeros for the inertia because its formula has two parts; it is
    // worked out after the loop instead.
    if (m.shape != &c) {
      for (u32 i = 0; i < 3; ++i) EXPECT_NEAR(m.inertia[i], inertia.At(i, i), 1e-3f);
    }
  }
  // The capsule's split: L = 2, cylinder 3L / (3L + 4r) of the volume, hemispheres the rest.
  Motion::Matrix33 inertia;
  c.GetUnitInertia(&inertia);
  // With L = 2 and r = 1 the share is 6 / (6 + 4) = 0.6, the same as 2 pi out of 2 pi + 4 pi / 3.
  const f32 cylinder = capsuleVolume * 6.0f / 10.0f;
  const f32 spheres = capsuleVolume * 4.0f / 10.0f;
  // Across the axis the cylinder adds L * L / 12 + r * r / 4 per unit of mass. The hemispheres add
  // 0.4 * r * r for themselves, L * L / 4 = 1 for their offset and 3 * L * r / 8 = 0.75 because
  // their centres of mass lie beyond the ends of the segment. Along the axis, in the next check,
  // offsets play no part and only 0.4 and 0.5 remain.
  EXPECT_NEAR(spheres * (0.4f + 1.0f + 0.75f) + cylinder * (4.0f / 12.0f + 0.25f), inertia.At(0, 0), 1e-4f);
  EXPECT_NEAR((0.4f * spheres + 0.5f * cylinder), inertia.At(1, 1), 1e-4f);
  // Exact equality: the shape is round about y, so x and z have to carry the very same value.
  EXPECT_EQ(inertia.At(0, 0), inertia.At(2, 2));
}

TEST_F(MotionShapes, BoundsUnderARotationAndKindTests) {
  Motion::Transform transform;
  // The axis has length 1 (0.2304 + 0.36 + 0.4096) and no zero component, so the rotation mixes
  // all three axes and a swapped row and column cannot pass unnoticed.
  transform.rotation.SetFromAxisAngle(V(0.48f, 0.6f, 0.64f), 0.7f);
  transform.translation = V(3, -2, 5);
  ShapePtr sphere(new Motion::SphereShape(0.75f));
  ShapePtr box(new Motion::BoxShape(1.0f, 2.0f, 3.0f));
  ShapePtr capsule(new Motion::CapsuleShape(1.5f, 0.5f));
  for (Motion::Shape* shape : {sphere.get(), box.get(), capsule.get()}) {
    SCOPED_TRACE(shape->kind);
    Motion::Aabb bounds;
    shape->ComputeAabb(transform, &bounds);
    // Along world axis j the shape reaches t_j + support . (column j of the rotation).
    for (u32 j = 0; j < 3; ++j) {
      for (f32 sign : {1.0f, -1.0f}) {
        // This is the signed world axis seen from the shape's own space, which is the space
        // Support works in.
        const Vector4 axis = V(sign * transform.rotation.At(0, j), sign * transform.rotation.At(1, j),
                               sign * transform.rotation.At(2, j));
        Vector4 far;
        static_cast<Motion::ConvexShape*>(shape)->Support(axis, &far);
        const f32 reach = far.x * axis.x + far.y * axis.y + far.z * axis.z;
        // The reach is measured along the signed axis, so on the lower side it is subtracted. An
        // unrotated box of half width 1 at x 3 would give 3 + 1 = 4 for the maximum and 3 - 1 = 2
        // for the minimum.
        const f32 expected = transform.translation[j] + sign * reach;
        EXPECT_NEAR(expected, sign > 0 ? bounds.max[j] : bounds.min[j], 1e-4f);
      }
    }
  }

  const Motion::HeightField::Sizes sizes{4.0f, 2.0f, 1.0f};
  const f32 heights[4] = {0, 1, 2, 3};
  ShapePtr field(new Motion::HeightField(2, 2, heights, sizes, 0));
  // A mesh shape without a mesh is enough here, since below only its kind is asked.
  ShapePtr mesh(new Motion::MeshShape(nullptr));
  struct KindCase {
    const Motion::Shape* shape;
    bool convexFamily;
    bool box;
    s32 ownIndex;
  };
  // Index 1 stands for the whole convex family, which the sphere, box and capsule answer to
  // besides their own index; the mesh and the height field answer to their own but not to 1.
  // Indices 0 and 8 have to be turned down by every shape. The own indices are also the kind
  // numbers that the stream tests write.
  for (const KindCase& k : std::vector<KindCase>{{sphere.get(), true, false, 2},
                                                 {box.get(), true, true, 3},
                                                 {capsule.get(), true, false, 4},
                                                 {mesh.get(), false, false, 6},
                                                 {field.get(), false, false, 7}}) {
    EXPECT_EQ(k.convexFamily, k.shape->IsKindOf(1));
    EXPECT_EQ(k.box, k.shape->IsKindOf(3));
    EXPECT_TRUE(k.shape->IsKindOf(k.ownIndex));
    EXPECT_FALSE(k.shape->IsKindOf(0));
    EXPECT_FALSE(k.shape->IsKindOf(8));
  }
}

TEST_F(MotionShapes, RaysReportEntriesAndTwoSidedExits) {
  ShapePtr sphere(new Motion::SphereShape(1.0f));
  ShapePtr box(new Motion::BoxShape(1.0f, 1.0f, 1.0f));
  ShapePtr capsule(new Motion::CapsuleShape(1.0f, 1.0f));
  // One list serves the casts below, and the exact counts expected after each of them need RayCast
  // to start the list over instead of adding to it.
  Motion::RayHitList hits;

  // From inside: nothing one-sided; two-sided only the exit, normal outward.
  for (Motion::Shape* shape : {sphere.get(), box.get(), capsule.get()}) {
    SCOPED_TRACE(shape->kind);
    const Motion::RayQuery inside = Ray(V(0.2f, 0.1f, 0), V(1, 0.2f, 0), 10.0f);
    EXPECT_FALSE(shape->RayCast(inside, hits));
    EXPECT_FALSE(shape->RayTest(inside));
    Motion::RayQuery twoSided = inside;
    twoSided.flags = Motion::RayQuery::kTwoSided;
    ASSERT_TRUE(shape->RayCast(twoSided, hits));
    EXPECT_TRUE(shape->RayTest(twoSided));
    ASSERT_EQ(1u, hits.count);
    const Motion::RayHit& exit = hits[0];
    // A positive product of normal and direction means that the normal points the way the ray is
    // leaving, that is, out of the shape.
    f32 along = 0.0f;
    for (u32 i = 0; i < 3; ++i) along += exit.normal[i] * twoSided.ray.direction[i];
    EXPECT_GT(along, 0.0f);
    EXPECT_GT(exit.distance, 0.0f);
    // Primitives have no triangles to number, so the hit's feature is -1.
    EXPECT_EQ(-1, exit.feature);
    EXPECT_EQ(shape->material, exit.material);
    // The exit lies on the surface: just inside, a step on it is outside.
    auto* convex = static_cast<Motion::ConvexShape*>(shape);
    // Scaling the point about the origin is a valid step inwards or outwards because all three
    // shapes are convex and centred on the origin.
    EXPECT_TRUE(convex->Contains(V(exit.point[0] * 0.999f, exit.point[1] * 0.999f, exit.point[2] * 0.999f)));
    EXPECT_FALSE(convex->Contains(V(exit.point[0] * 1.001f, exit.point[1] * 1.001f, exit.point[2] * 1.001f)));
  }

  // Box edges and faces give the normals of the faces they cross.
  const f32 h = 1.0f / std::sqrt(2.0f);
  struct BoxCase {
    Vector4 origin;
    Vector4 direction;
    Vector4 normal;
    f32 distance;
  };
  for (const BoxCase& k : std::vector<BoxCase>{{V(-2, -2, 0), V(1, 1, 0), V(-h, -h, 0), std::sqrt(2.0f)},
                                               {V(-2, -2, 0.5f), V(1, 1, 0), V(-h, -h, 0), std::sqrt(2.0f)},
                                               {V(-2, 0.3f, 0), V(1, 0, 0), V(-1, 0, 0), 1.0f}}) {
    SCOPED_TRACE(testing::Message() << k.origin.x << ", " << k.origin.y << ", " << k.origin.z);
    ASSERT_TRUE(box->RayCast(Ray(k.origin, k.direction, 10.0f), hits));
    ASSERT_EQ(1u, hits.count);
    ExpectPoint(k.normal, V(hits[0].normal[0], hits[0].normal[1], hits[0].normal[2]));
    EXPECT_NEAR(k.distance, hits[0].distance, 1e-5f);
  }

  // Capsule caps and side, entry and two-sided exit.
  struct CapsuleCase {
    Vector4 origin;
    Vector4 direction;
    f32 entry;
    Vector4 normal;
    f32 exit;
  };
  // The capsule spans y -2 to 2. The ray from y 5 enters after 3 and leaves after 7; the one from
  // x -5 crosses the side at 4 and 6. At y -1.5 the third passes 0.5 below the lower end, so half
  // its chord through the cap is sqrt(1 - 0.25) = 0.866, which puts the hits at 3.134 and 4.866.
  for (const CapsuleCase& k : std::vector<CapsuleCase>{{V(0, 5, 0), V(0, -1, 0), 3.0f, V(0, 1, 0), 7.0f},
                                                       {V(-5, 0.5f, 0), V(1, 0, 0), 4.0f, V(-1, 0, 0), 6.0f},
                                                       {V(0, -1.5f, -4), V(0, 0, 1), 4.0f - std::sqrt(0.75f),
                                                        V(0, -0.5f, -std::sqrt(0.75f)), 4.0f + std::sqrt(0.75f)}}) {
    SCOPED_TRACE(testing::Message() << k.origin.x << ", " << k.origin.y << ", " << k.origin.z);
    ASSERT_TRUE(capsule->RayCast(Ray(k.origin, k.direction, 10.0f, Motion::RayQuery::kTwoSided), hits));
    // With the two-sided flag a ray from outside reports two hits, the entry first and the exit
    // second.
    ASSERT_EQ(2u, hits.count);
    EXPECT_NEAR(k.entry, hits[0].distance, 1e-5f);
    ExpectPoint(k.normal, V(hits[0].normal[0], hits[0].normal[1], hits[0].normal[2]));
    EXPECT_NEAR(k.exit, hits[1].distance, 1e-5f);
  }

  // A far origin: the distance counts from the query's own origin.
  ASSERT_TRUE(sphere->RayCast(Ray(V(-1000, 0, 0), V(1, 0, 0), 2000.0f), hits));
  // The tolerance is wider than above because neighbouring f32 values near 1000 are already about
  // 6e-5 apart and the squares taken on the way can lose more.
  EXPECT_NEAR(999.0f, hits[0].distance, 1e-2f);
  ASSERT_TRUE(capsule->RayCast(Ray(V(-1000, 0.5f, 0), V(1, 0, 0), 2000.0f), hits));
  EXPECT_NEAR(999.0f, hits[0].distance, 1e-2f);
  ExpectPoint(V(-1, 0, 0), V(hits[0].normal[0], hits[0].normal[1], hits[0].normal[2]));
  // Too short to arrive.
  EXPECT_FALSE(sphere->RayCast(Ray(V(-1000, 0, 0), V(1, 0, 0), 998.0f), hits));

  // RayTest agrees with RayCast on random rays.
  std::mt19937 random(227);
  std::uniform_real_distribution<f32> coordinate(-4.0f, 4.0f);
  std::uniform_real_distribution<f32> reach(0.0f, 8.0f);
  for (Motion::Shape* shape : {sphere.get(), box.get(), capsule.get()}) {
    SCOPED_TRACE(shape->kind);
    u32 hitCount = 0;
    for (u32 n = 0; n < 2000; ++n) {
      // The language leaves open in which order the three arguments draw their numbers, so the
      // rays may differ from one compiler to another. The checks below do not depend on particular
      // rays.
      const Vector4 origin = V(coordinate(random), coordinate(random), coordinate(random));
      const Vector4 direction = V(coordinate(random), coordinate(random), coordinate(random));
      // Odd numbers are two-sided, so each shape gets 1000 rays of either sort.
      const Motion::RayQuery query = Ray(origin, direction, reach(random), n % 2 ? Motion::RayQuery::kTwoSided : 0);
      const bool cast = shape->RayCast(query, hits);
      EXPECT_EQ(cast, shape->RayTest(query)) << n;
      hitCount += cast;
      // Runs after a miss as well: hits left over from an earlier, longer ray could then exceed
      // this query's length.
      for (u32 k = 0; k < hits.count; ++k) {
        EXPECT_LE(hits[k].distance, query.ray.length + 1e-4f);
        EXPECT_GE(hits[k].distance, 0.0f);
      }
    }
    // Guards against an empty agreement, in which both calls simply miss every time.
    EXPECT_GT(hitCount, 20u);
  }
}

// A stream of the shape base chunks (userData, material reference) and one kind chunk.
void ShapeStream(ChunkWriter& writer, u16 kind, u32 userData, u32 materialIndex,
                 u16 materialCode = TypeCode::kMaterial) {
  // The kind goes in first, as the shape to be filled by the later chunks depends on it.
  writer.BeginChunk(0x1201);
  writer.U16(kind);
  writer.EndChunk();
  writer.BeginChunk(0x0301);
  writer.U32(userData);
  writer.U32(0);
  writer.EndChunk();
  writer.BeginChunk(0x1202);
  // A reference is a type code and an index into the reader's table, so materialIndex has to match
  // the order in which the test registers its objects.
  writer.Reference(materialCode, materialIndex);
  writer.EndChunk();
}

void MaterialStream(ChunkWriter& writer, s32 tag, u32 filterBytes = 0) {
  writer.BeginChunk(0x2201);
  writer.S32(tag);
  writer.F32(0.75f);
  writer.F32(0.5f);
  // Rising byte values make a wrong offset or byte order visible: the first eight, read as one
  // little-endian word, are 0x1716151413121110.
  for (u32 i = 0; i < filterBytes; ++i) writer.U8(static_cast<u8>(0x10 + i));
  writer.EndChunk();
}

// Covers three things in turn: the two optional header chunks, a filter of which only a part is in
// the chunk, and the life of the shared default material.
TEST_F(MotionShapes, MaterialsReadTheirHeaderAndFilterAndTheDefaultComesBack) {
  struct HeaderCase {
    const char* name;
    bool userDataChunk;
    bool holdsChunk;
    u32 userData;
    s32 holds;
  };
  // A header chunk that is left out must give 0, not keep what the object held before.
  for (const HeaderCase& k : std::vector<HeaderCase>{{"both chunks", true, true, 7, 2},
                                                     {"without 0x0501", true, false, 7, 0},
                                                     {"without 0x0301", false, true, 0, 2}}) {
    SCOPED_TRACE(k.name);
    ChunkWriter writer;
    if (k.userDataChunk) {
      writer.BeginChunk(0x0301);
      writer.U32(7);
      writer.U32(0);
      writer.EndChunk();
    }
    if (k.holdsChunk) {
      writer.BeginChunk(0x0501);
      writer.S32(2);
      writer.EndChunk();
    }
    MaterialStream(writer, 5);
    auto* material = new Motion::Material(0.25f, -1, 0.0f);
    // An odd value beforehand, so that the case without 0x0301 shows the field being reset and not
    // merely left alone.
    material->userData = 99;
    {
      ChunkReader reader(writer.Data(), writer.Size());
      EXPECT_TRUE(material->Read(reader));
      // Reading also enters the material as the first object in the reader's table, where later
      // references could name it.
      EXPECT_EQ(material, reader.objects[0].object);
    }
    EXPECT_EQ(k.userData, material->userData);
    // The count from 0x0501 replaces both counters, the 2 of the stream and the 0 of a missing
    // chunk alike.
    EXPECT_EQ(k.holds, material->userCount.load());
    EXPECT_EQ(k.holds, material->refCount.load());
    EXPECT_EQ(5, material->tag);
    EXPECT_EQ(0.75f, material->friction);
    // Deleted directly, because the counters now hold what the stream said and no longer match
    // real holds that Release could count down.
    delete material;
  }

  // The filter: only the fields that fit in the chunk.
  struct FilterCase {
    u32 extraBytes;
    u64 collision;
    u64 response;
  };
  // With no extra bytes every field keeps all its bits set. Eight bytes fill exactly the collision
  // flags, and the response flags and both local fields stay as they were.
  for (const FilterCase& k :
       std::vector<FilterCase>{{0, ~0ull, ~0ull}, {8, 0x1716151413121110ull, ~0ull}}) {
    SCOPED_TRACE(k.extraBytes);
    ChunkWriter writer;
    MaterialStream(writer, 1, k.extraBytes);
    Motion::Material* material = Motion::MaterialCreate("m", 0.0f, 0, 0.0f);
    ChunkReader reader(writer.Data(), writer.Size());
    EXPECT_TRUE(material->Read(reader));
    EXPECT_EQ(k.collision, material->filter.collisionFlags);
    EXPECT_EQ(k.response, material->filter.responseFlags);
    EXPECT_EQ(~0u, material->filter.localCollisionFlags);
    EXPECT_EQ(~0u, material->filter.localResponseFlags);
    delete material;
  }

  // The default material: built on demand, destroyed in place by its last release,
  // built again by the next demand.
  const u32 registered = Motion::g_Root->materials.count;
  Motion::Material* first = Motion::GetDefaultMaterial();
  Motion::Material* second = Motion::GetDefaultMaterial();
  EXPECT_EQ(first, second);
  // Each call adds a hold for its caller, so two calls need two releases.
  EXPECT_EQ(2, first->refCount.load());
  EXPECT_EQ(registered + 1, Motion::g_Root->materials.count);
  // Marks this instance. The tag of -1 found further down then proves that the material was built
  // anew and not handed out again.
  first->tag = 77;
  first->Release();
  second->Release();
  EXPECT_EQ(nullptr, Motion::g_DefaultMaterialStorage->material.load());
  EXPECT_EQ(registered, Motion::g_Root->materials.count);
  Motion::Material* again = Motion::GetDefaultMaterial();
  EXPECT_EQ(0.25f, again->friction);
  EXPECT_EQ(-1, again->tag);
  EXPECT_EQ(0.0f, again->restitution);
  EXPECT_EQ(~0ull, again->filter.collisionFlags);
  again->Release();
}

// The expected counts follow the holders: 1 for the test, 2 once a shape has read the material, 3
// with the clone. Both pointers end with the loop body, so every case starts from 1 again.
TEST_F(MotionShapes, PrimitivesReadFromAStreamAndClone) {
  Motion::Material* material = Motion::MaterialCreate("stone", 0.5f, 3, 0.0f);
  material->refCount.fetch_add(1);  // the test's hold
  struct ReadCase {
    const char* name;
    u16 kind;
    std::function<void(ChunkWriter&)> kindChunk;
    std::function<void(const Motion::Shape&)> check;
    bool failed;
  };
  // In the case without its own chunk the sphere is still returned, with radius 1, but the reader
  // is marked as failed. The checks run on the clone as well and so must not rely on anything that
  // a clone does not copy.
  const std::vector<ReadCase> cases = {
      {"sphere", 2,
       [](ChunkWriter& w) {
         w.BeginChunk(0x1203);
         w.F32(2.5f);
         w.EndChunk();
       },
       [](const Motion::Shape& s) { EXPECT_EQ(2.5f, static_cast<const Motion::SphereShape&>(s).radius); }, false},
      {"sphere without 0x1203", 2, [](ChunkWriter&) {},
       [](const Motion::Shape& s) { EXPECT_EQ(1.0f, static_cast<const Motion::SphereShape&>(s).radius); }, true},
      {"box", 3,
       [](ChunkWriter& w) {
         w.BeginChunk(0x1204);
         for (f32 v : {1.0f, 2.0f, 3.0f}) w.F32(v);
         w.EndChunk();
       },
       [](const Motion::Shape& s) { EXPECT_EQ(3.0f, static_cast<const Motion::BoxShape&>(s).halfExtents[2]); },
       false},
      {"capsule: radius, then half height", 4,
       [](ChunkWriter& w) {
         w.BeginChunk(0x1205);
         w.F32(0.25f);
         w.F32(2.0f);
         w.EndChunk();
       },
       [](const Motion::Shape& s) {
         EXPECT_EQ(0.25f, static_cast<const Motion::CapsuleShape&>(s).radius);
         EXPECT_EQ(2.0f, static_cast<const Motion::CapsuleShape&>(s).halfHeight);
       },
       false},
  };
  for (const ReadCase& k : cases) {
    SCOPED_TRACE(k.name);
    ChunkWriter writer;
    ShapeStream(writer, k.kind, 41, 0);
    k.kindChunk(writer);
    ChunkReader reader(writer.Data(), writer.Size());
    // The first object registered gets index 0, the one that the stream's material reference
    // names.
    reader.Register(material, TypeCode::kMaterial, material);
    ShapePtr shape(Motion::ReadShape(reader));
    ASSERT_NE(nullptr, shape);
    EXPECT_EQ(k.failed, reader.failed != 0);
    EXPECT_EQ(41u, shape->userData);
    EXPECT_EQ(material, shape->material);
    EXPECT_EQ(2, material->refCount.load());
    k.check(*shape);
    ShapePtr clone(shape->Clone());
    ASSERT_NE(nullptr, clone);
    // The clone starts with userData 0 instead of taking over the 41 of its source, while the
    // material is shared.
    EXPECT_EQ(0u, clone->userData);
    EXPECT_EQ(material, clone->material);
    EXPECT_EQ(3, material->refCount.load());
    EXPECT_EQ(shape->kind, clone->kind);
    k.check(*clone);
  }
  EXPECT_EQ(1, material->refCount.load());

  // A material reference of another code, or to an object not read yet, flags the
  // reader; the null index does not. None of them leaves a material or a hold on the
  // material in the table.
  struct MaterialReferenceCase {
    const char* name;
    u32 index;
    u16 code;
    bool failed;
  };
  // The table holds a single object, so index 1 lies past it. The first case points at the right
  // entry but announces a shape.
  for (const MaterialReferenceCase& k :
       std::vector<MaterialReferenceCase>{{"another code", 0, TypeCode::kShape, true},
                                          {"not read yet", 1, TypeCode::kMaterial, true},
                                          {"null index", Motion::kNullReference, TypeCode::kMaterial, false}}) {
    SCOPED_TRACE(k.name);
    ChunkWriter writer;
    ShapeStream(writer, 2, 0, k.index, k.code);
    // With the radius present, the material reference is the only thing left that can mark the
    // reader as failed.
    writer.BeginChunk(0x1203);
    writer.F32(1.5f);
    writer.EndChunk();
    ChunkReader reader(writer.Data(), writer.Size());
    reader.Register(material, TypeCode::kMaterial, material);
    ShapePtr shape(Motion::ReadShape(reader));
    ASSERT_NE(nullptr, shape);
    EXPECT_EQ(k.failed, reader.failed != 0);
    EXPECT_EQ(nullptr, shape->material);
    EXPECT_EQ(1, material->refCount.load());
  }
  // A null reference read into a shape that holds a material (the default one here)
  // gives that material back.
  {
    // Has no kind chunk, since the shape exists already and is filled through Read instead of
    // ReadShape.
    ChunkWriter writer;
    writer.BeginChunk(0x1202);
    writer.Reference(TypeCode::kMaterial, Motion::kNullReference);
    writer.EndChunk();
    writer.BeginChunk(0x1203);
    writer.F32(1.5f);
    writer.EndChunk();
    // Taken before the shape is made: without this hold the shape's would be the last, and giving
    // it back would destroy the material whose count is checked afterwards.
    Motion::Material* standard = Motion::GetDefaultMaterial();  // the test's hold
    ShapePtr shape(new Motion::SphereShape(1.0f));
    ASSERT_EQ(standard, shape->material);
    EXPECT_EQ(2, standard->refCount.load());
    ChunkReader reader(writer.Data(), writer.Size());
    EXPECT_TRUE(shape->Read(reader));
    EXPECT_EQ(nullptr, shape->material);
    EXPECT_EQ(1.5f, static_cast<Motion::SphereShape&>(*shape).radius);
    EXPECT_EQ(1, standard->refCount.load());
    standard->Release();
  }
  {
    ChunkWriter writer;
    // Kind 9 belongs to no shape, which gives a null result as well as a marked reader.
    ShapeStream(writer, 9, 0, 0);
    ChunkReader reader(writer.Data(), writer.Size());
    EXPECT_EQ(nullptr, Motion::ReadShape(reader));
    EXPECT_TRUE(reader.failed);
  }
  material->Release();  // the test's hold was the last
}

TEST_F(MotionShapes, MeshShapesReadTheirTableAndKeepBoundsTheRightWayRound) {
  // Stays without triangles. Only the box of its tree is set, x -1 to 1, y 0 to 4 and z 2 to 3,
  // because the bounds of the shape are taken from there.
  auto* mesh = new Motion::TriangleMesh();
  const f32 minimum[3] = {-1.0f, 0.0f, 2.0f};
  const f32 extent[3] = {2.0f, 4.0f, 1.0f};
  for (u32 i = 0; i < 3; ++i) {
    mesh->tree.minimum[i] = minimum[i];
    mesh->tree.extent[i] = extent[i];
  }
  Motion::Material* table = Motion::MaterialCreate("table", 0.5f, 8, 0.0f);
  Motion::Material* own = Motion::MaterialCreate("own", 0.5f, 9, 0.0f);
  for (Motion::SharedObject* held : {static_cast<Motion::SharedObject*>(mesh), static_cast<Motion::SharedObject*>(table),
                                     static_cast<Motion::SharedObject*>(own)})
    held->refCount.fetch_add(1);  // the test's holds

  ChunkWriter writer;
  // Index 2 is the shape's own material, the one used for triangles that the table does not cover.
  ShapeStream(writer, 6, 0, 2);
  writer.BeginChunk(0x1601);
  writer.Reference(TypeCode::kTriangleMesh, 0);
  for (f32 s : {-2.0f, 1.0f, 1.0f}) writer.F32(s);
  writer.EndChunk();
  writer.BeginChunk(0x1602);
  writer.U32(2);  // index bytes
  writer.U32(1);  // materials
  writer.EndChunk();
  writer.BeginChunk(0x1603);
  writer.U8(0);
  writer.U8(5);  // past the table
  writer.EndChunk();
  writer.BeginChunk(0x1604);
  writer.Reference(TypeCode::kMaterial, 1);
  writer.EndChunk();

  ChunkReader reader(writer.Data(), writer.Size());
  // The order of these three calls makes the indices 0, 1 and 2 used in the stream above.
  reader.Register(mesh, TypeCode::kTriangleMesh, mesh);
  reader.Register(table, TypeCode::kMaterial, table);
  reader.Register(own, TypeCode::kMaterial, own);
  ShapePtr shape(Motion::ReadShape(reader));
  ASSERT_NE(nullptr, shape);
  EXPECT_FALSE(reader.failed);
  auto& meshShape = static_cast<Motion::MeshShape&>(*shape);
  EXPECT_EQ(mesh, meshShape.mesh);
  EXPECT_EQ(2, mesh->refCount.load());
  EXPECT_EQ(table, meshShape.GetTriangleMaterial(0));
  EXPECT_EQ(own, meshShape.GetTriangleMaterial(1));  // its byte is past the table
  EXPECT_EQ(own, meshShape.GetTriangleMaterial(2));  // past the stored bytes

  // Scale x -2 maps the stored x range [-1, 1] to [-2, 2], not to an inverted box.
  Motion::Transform identity;
  identity.SetIdentity();
  Motion::Aabb bounds;
  meshShape.ComputeAabb(identity, &bounds);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ((std::vector<f32>{-2, 0, 2})[i], bounds.min[i]);
    EXPECT_FLOAT_EQ((std::vector<f32>{2, 4, 3})[i], bounds.max[i]);
  }
  // The ray crosses the box of the tree, but without triangles there is nothing to hit.
  EXPECT_FALSE(meshShape.RayTest(Ray(V(0, 0, 10), V(0, 0, -1), 20.0f)));

  // A clone shares the mesh and the table and copies the bytes and the scale.
  {
    // Holds are now the test's, the shape's and the clone's. The block ends the clone, so that
    // resetting the shape afterwards has to bring each count down to 1.
    ShapePtr clone(shape->Clone());
    auto& copy = static_cast<Motion::MeshShape&>(*clone);
    EXPECT_EQ(3, mesh->refCount.load());
    EXPECT_EQ(3, table->refCount.load());
    EXPECT_EQ(3, own->refCount.load());
    EXPECT_EQ(2u, copy.materialIndices.count);
    EXPECT_EQ(-2.0f, copy.scale[0]);
    EXPECT_EQ(own, copy.GetTriangleMaterial(1));
  }
  shape.reset();
  EXPECT_EQ(1, table->refCount.load());
  EXPECT_EQ(1, own->refCount.load());
  EXPECT_EQ(1, mesh->refCount.load());
  table->Release();
  own->Release();
  mesh->Release();

  // Without the table chunk the table and the bytes are emptied; a count the chunk
  // cannot hold reads nothing.
  for (u32 declared : {1u, 0x20000000u}) {
    SCOPED_TRACE(declared);
    ChunkWriter w;
    ShapeStream(w, 6, 0, 0);
    w.BeginChunk(0x1601);
    w.Reference(TypeCode::kTriangleMesh, 1);
    w.EndChunk();
    w.BeginChunk(0x1602);
    w.U32(1);
    w.U32(declared);
    w.EndChunk();
    w.BeginChunk(0x1603);
    w.U8(0);
    w.EndChunk();
    if (declared != 1) {
      w.BeginChunk(0x1604);
      w.Reference(TypeCode::kMaterial, 0);
      w.EndChunk();
    }
    Motion::Material* m = Motion::MaterialCreate("m", 0.5f, 1, 0.0f);
    auto* other = new Motion::TriangleMesh();
    m->refCount.fetch_add(1);  // the test's holds
    other->refCount.fetch_add(1);
    ChunkReader r(w.Data(), w.Size());
    r.Register(m, TypeCode::kMaterial, m);
    r.Register(other, TypeCode::kTriangleMesh, other);
    ShapePtr read(Motion::ReadShape(r));
    EXPECT_TRUE(r.failed);
    auto& s = static_cast<Motion::MeshShape&>(*read);
    EXPECT_EQ(0u, s.materials.count);
    EXPECT_EQ(0u, s.materialIndices.count);
    // With table and bytes both gone, the lookup for triangle 0 falls back to the shape's own
    // material.
    EXPECT_EQ(m, s.GetTriangleMaterial(0));
    // The shape goes first and gives back its holds while the test's still keep both objects
    // alive; the two releases after it are the last.
    read.reset();
    m->Release();
    other->Release();
  }
}

TEST_F(MotionShapes, HeightFieldsStoreScaledHeightsAndClone) {
  const f32 heights[6] = {0.0f, 1.0f, -1.0f, 2.0f, 0.5f, 1.5f};
  // Three samples by two over 4 by 2 units, with heights doubled on the way in: sample 3 goes from
  // 2 to 4, and the range becomes -2 to 4. Three samples in x make two cells of 4 / 2 = 2 units.
  ShapePtr field(new Motion::HeightField(3, 2, heights, {4.0f, 2.0f, 2.0f}, 1));
  auto& f = static_cast<Motion::HeightField&>(*field);
  EXPECT_EQ(4.0f, f.heights[3]);
  EXPECT_EQ(-2.0f, f.minHeight);
  EXPECT_EQ(4.0f, f.maxHeight);
  EXPECT_EQ(2u, f.cellsX);
  EXPECT_EQ(2.0f, f.cellSizeX);
  EXPECT_EQ(1u, f.flipDiagonal);
  Motion::Transform transform;
  transform.SetIdentity();
  transform.translation = V(10, 0, 0);
  Motion::Aabb bounds;
  f.ComputeAabb(transform, &bounds);
  // The field is centred on its origin, so at x 10 its width of 4 spans 8 to 12. The z bounds are
  // the lowest and highest scaled heights.
  EXPECT_FLOAT_EQ(8.0f, bounds.min[0]);
  EXPECT_FLOAT_EQ(12.0f, bounds.max[0]);
  EXPECT_FLOAT_EQ(-1.0f, bounds.min[1]);
  EXPECT_FLOAT_EQ(-2.0f, bounds.min[2]);
  EXPECT_FLOAT_EQ(4.0f, bounds.max[2]);

  ShapePtr clone(field->Clone());
  auto& c = static_cast<Motion::HeightField&>(*clone);
  // The clone keeps the scale although its heights have it applied already; running them through
  // the scaling again would turn the 4 below into 8.
  EXPECT_EQ(2.0f, c.heightScale);
  EXPECT_EQ(4.0f, c.heights[3]);  // not scaled twice
  EXPECT_EQ(1u, c.flipDiagonal);
  EXPECT_EQ(f.material, c.material);
  // The hit list is a temporary on the heap that lives until the end of the statement, which is
  // long enough for the cast.
  EXPECT_TRUE(c.RayCast(Ray(V(0, 0, 10), V(0, 0, -1), 20.0f), *std::make_unique<Motion::RayHitList>()));
}

}  // namespace
