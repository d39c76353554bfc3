#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "motion/contact/agentcells.h"
#include "motion/contact/boxtriangle.h"
#include "motion/contact/hulltriangle.h"
#include "motion/contact/trianglecontacts.h"
#include "motion/contact/triangleagents.h"
#include "motion/runtime/scratchpool.h"
#include "motion/runtime/services.h"
#include "motion/contact/tests/posefixture.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/material.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/trianglemesh.h"

namespace triangleagents_test {

using contact_poses::At;
using contact_poses::Pose;
using contact_poses::V;
using contact_poses::World;

using Motion::CollisionAgent;
using Motion::CollisionAgentMatrix;
using Motion::CollisionPair;
using Motion::Contact;
using Motion::HeightField;
using Motion::MeshShape;
using Motion::Shape;
using Motion::Transform;
using Motion::TriangleMesh;
using Motion::Vector4;

class MotionTriangleAgents : public RunningMotionLibrary {};



struct ShapeDeleter {
  void operator()(Shape* shape) const { delete shape; }
};
using FieldPtr = std::unique_ptr<HeightField, ShapeDeleter>;
using MeshShapePtr = std::unique_ptr<MeshShape, ShapeDeleter>;

// A columns x rows grid of unit cells from (-(columns - 1) / 2, -(rows - 1) / 2).
FieldPtr MakeField(u16 columns, u16 rows, const std::vector<f32>& heights) {
  const HeightField::Sizes sizes{static_cast<f32>(columns - 1), static_cast<f32>(rows - 1), 1.0f};
  return FieldPtr(new HeightField(columns, rows, heights.data(), sizes, 0));
}

// A mesh of loose triangles (triangle t is the t-th given), held by its shape.
struct MeshBuilder {
  std::vector<f32> vertices;
  std::vector<u16> indices;
  void Add(Vector4 a, Vector4 b, Vector4 c) {
    const u16 first = static_cast<u16>(vertices.size() / 3);
    vertices.insert(vertices.end(), {a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z});
    indices.insert(indices.end(), {first, static_cast<u16>(first + 1), static_cast<u16>(first + 2)});
  }
  // A flat unit square at (x, y): two triangles facing +z over four shared corners (one
  // flat region).
  void Square(f32 x, f32 y) {
    const u16 first = static_cast<u16>(vertices.size() / 3);
    vertices.insert(vertices.end(), {x, y, 0, x + 1, y, 0, x + 1, y + 1, 0, x, y + 1, 0});
    const u16 corner[4] = {first, static_cast<u16>(first + 1), static_cast<u16>(first + 2),
                           static_cast<u16>(first + 3)};
    indices.insert(indices.end(), {corner[0], corner[1], corner[2], corner[0], corner[2], corner[3]});
  }
  MeshShapePtr Build() const {
    TriangleMesh* mesh = TriangleMesh::Create(vertices.data(), static_cast<u16>(vertices.size() / 3), indices.data(),
                                              static_cast<u32>(indices.size()), 1, 0);
    return mesh ? MeshShapePtr(new MeshShape(mesh)) : nullptr;
  }
};

CollisionPair Pair(const Shape& a, const Transform& ta, const Shape& b, const Transform& tb, u8 optionA = 0,
                   u8 optionB = 0) {
  return CollisionPair{ta, tb, &a, &b, optionA, optionB};
}

// A material held by the table it goes into: flags in its tag, collision and response
// words as given.
Motion::Material* TableMaterial(s32 flags, u64 words) {
  Motion::Material* material = Motion::MaterialCreate("triangle", 0.5f, flags, 0.0f);
  material->filter.collisionFlags = words;
  material->filter.responseFlags = words;
  material->refCount.fetch_add(1);
  return material;
}

// Whether the scratch pool lent a block (and got it back) since the last trim.
struct PoolWatch {
  PoolWatch() { Motion::g_ScratchPool->Trim(); }
  bool Lent() const { return Motion::g_ScratchPool->chunks.count > 0; }
  bool AllBack() const { return Motion::g_ScratchPool->used.count == 0; }
};

TEST_F(MotionTriangleAgents, MeshCases) {
  MeshBuilder one;
  one.Square(0, 0);
  MeshShapePtr square = one.Build();
  ASSERT_TRUE(square);
  Motion::SphereShape sphere(0.5f);
  Motion::BoxShape box(0.3f, 0.3f, 0.3f);
  Contact contacts[600];

  // A centre in the first triangle's plane gets its face normal; the second triangle
  // (same flat region, one key) gives an edge contact, which optionA removes.
  const u32 region = square->mesh->regionIds[0];
  ASSERT_EQ(region, square->mesh->regionIds[1]);
  ASSERT_EQ(2, Motion::MeshSphereAgent::CollidePair(Pair(*square, At(0, 0, 0), sphere, At(0.75f, 0.25f, 0)), contacts,
                                                    10));
  // The mesh's own number of the first square triangle, the one under (0.75, 0.25).
  const u32 first = square->mesh->InputIndex(0) == 0 ? 0 : 1;
  const Contact& face = contacts[0].tag >> 16 == first ? contacts[0] : contacts[1];
  EXPECT_EQ(region | first << 16, face.tag);
  EXPECT_FLOAT_EQ(1.0f, face.normal[2]);
  EXPECT_FLOAT_EQ(-0.5f, face.separation);
  EXPECT_FLOAT_EQ(0.75f, face.point0[0]);
  ASSERT_EQ(1, Motion::MeshSphereAgent::CollidePair(Pair(*square, At(0, 0, 0), sphere, At(0.75f, 0.25f, 0), 1),
                                                    contacts, 10));
  EXPECT_FLOAT_EQ(1.0f, contacts[0].normal[2]);
  // Farther than r from every triangle: nothing.
  EXPECT_EQ(0, Motion::MeshSphereAgent::CollidePair(Pair(*square, At(0, 0, 0), sphere, At(0.75f, 0.25f, 0.51f)),
                                                    contacts, 10));
  EXPECT_FALSE(Motion::MeshSphereAgent::OverlapsPair(Pair(*square, At(0, 0, 0), sphere, At(0.75f, 0.25f, 0.51f))));

  // Without per-triangle materials every triangle passes, whatever the masks; with them
  // the masks decide, and an index byte past the table takes the shape's material.
  const CollisionPair resting = Pair(*square, At(0, 0, 0), sphere, At(0.75f, 0.25f, 0.3f));
  EXPECT_TRUE(Motion::MeshSphereAgent::OverlapsFilteredPair(resting, 0, ~0u));
  EXPECT_EQ(2, Motion::MeshSphereAgent::CollideFilteredPair(resting, contacts, 10, 0, ~0u));
  ASSERT_TRUE(square->materials.SetCapacity(1) && square->materialIndices.SetCapacity(2));
  square->materials[0] = TableMaterial(0x1, 0);
  square->materials.count = 1;
  square->materialIndices.count = 2;
  square->materialIndices[first] = 0;
  square->materialIndices[1 - first] = 9;  // past the table: the shape's material
  square->material->tag = 0x2;
  ASSERT_EQ(1, Motion::MeshSphereAgent::CollideFilteredPair(resting, contacts, 10, 0x2, 0x2));
  EXPECT_EQ(1 - first, contacts[0].tag >> 16);
  ASSERT_EQ(1, Motion::MeshSphereAgent::CollideFilteredPair(resting, contacts, 10, 0x1, 0));
  EXPECT_EQ(first, contacts[0].tag >> 16);
  // The material filter: triangle 0's material collides with nothing.
  ASSERT_EQ(1, Motion::MeshSphereAgent::CollidePair(resting, contacts, 10));
  EXPECT_EQ(1 - first, contacts[0].tag >> 16);

  // Capacity 1: one contact from the sphere and from the box.
  MeshBuilder grid;
  for (u32 i = 0; i < 8; ++i)
    for (u32 j = 0; j < 8; ++j) grid.Square(static_cast<f32>(i), static_cast<f32>(j));
  MeshShapePtr floor = grid.Build();
  ASSERT_TRUE(floor);
  EXPECT_EQ(1, Motion::MeshSphereAgent::CollidePair(Pair(*floor, At(0, 0, 0), sphere, At(1, 1, 0.4f)), contacts, 1));
  EXPECT_EQ(1, Motion::MeshBoxAgent::CollidePair(Pair(*floor, At(0, 0, 0), box, At(1, 1, 0.29f)), contacts, 1));

  // Exactly 128 candidates: gathered again into a scratch-pool list, which comes back;
  // every triangle takes part.
  Motion::BoxShape cover(4.2f, 4.2f, 0.3f);
  {
    PoolWatch pool;
    const s32 count = Motion::MeshBoxAgent::CollidePair(Pair(*floor, At(0, 0, 0), cover, At(4, 4, 0.29f)), contacts,
                                                        600);
    std::set<u32> triangles;
    for (s32 i = 0; i < count; ++i) triangles.insert(contacts[i].tag >> 16);
    EXPECT_EQ(128u, triangles.size());
    EXPECT_TRUE(pool.Lent());
    EXPECT_TRUE(pool.AllBack());
  }
  {
    // The sphere stopping at its capacity still gives the list back.
    PoolWatch pool;
    Motion::SphereShape wide(6.0f);
    EXPECT_EQ(1, Motion::MeshSphereAgent::CollidePair(Pair(*floor, At(0, 0, 0), wide, At(4, 4, 5.9f)), contacts, 1));
    EXPECT_TRUE(pool.Lent());
    EXPECT_TRUE(pool.AllBack());
  }
  {
    PoolWatch pool;
    EXPECT_GT(Motion::MeshBoxAgent::CollidePair(Pair(*floor, At(0, 0, 0), box, At(1, 1, 0.29f)), contacts, 600), 0);
    EXPECT_FALSE(pool.Lent());
  }

  // Scale (2, 1, 1): the square reaches x = 2; (-1, 1, 1) mirrors it to x in [-1, 0];
  // a zero component gathers nothing.
  const CollisionPair far = Pair(*square, At(0, 0, 0), sphere, At(1.8f, 0.9f, 0.4f));
  square->materialIndices.count = 0;
  EXPECT_FALSE(Motion::MeshSphereAgent::OverlapsPair(far));
  square->scale[0] = 2.0f;
  EXPECT_TRUE(Motion::MeshSphereAgent::OverlapsPair(far));
  ASSERT_GE(Motion::MeshSphereAgent::CollidePair(far, contacts, 10), 1);
  EXPECT_FLOAT_EQ(1.8f, contacts[0].point0[0]);
  square->scale[0] = -1.0f;
  EXPECT_TRUE(Motion::MeshSphereAgent::OverlapsPair(Pair(*square, At(0, 0, 0), sphere, At(-0.5f, 0.5f, 0.4f))));
  EXPECT_GE(Motion::MeshBoxAgent::CollidePair(Pair(*square, At(0, 0, 0), box, At(-0.5f, 0.5f, 0.29f)), contacts, 10),
            1);
  square->scale[0] = 0.0f;
  EXPECT_FALSE(Motion::MeshSphereAgent::OverlapsPair(Pair(*square, At(0, 0, 0), sphere, At(0, 0.5f, 0.4f))));
}

TEST_F(MotionTriangleAgents, NormalFilterPerKey) {
  const auto make = [](u32 key, Vector4 n, f32 separation) {
    Contact c;
    std::memset(&c, 0, sizeof c);
    c.normal[0] = n.x;
    c.normal[1] = n.y;
    c.normal[2] = n.z;
    c.separation = separation;
    c.tag = key | 0x70000;
    return c;
  };
  const Vector4 up = V(0, 0, 1), slanted = V(0.6f, 0, 0.8f), nearlyUp = V(0.0005f, 0, 0.9999999f);
  struct Case {
    const char* name;
    std::vector<Contact> in;
    std::vector<u32> kept;  // indices of the input, in the order left
  };
  const Case cases[] = {
      {"a face and an edge of one key", {make(1, up, -0.2f), make(1, slanted, -0.1f)}, {0}},
      {"the deeper edge wins", {make(1, up, -0.1f), make(1, slanted, -0.2f)}, {1}},
      {"within 0.001", {make(1, up, -0.2f), make(1, nearlyUp, -0.1f)}, {0, 1}},
      {"two keys apart",
       {make(1, slanted, -0.1f), make(2, slanted, -0.3f), make(1, up, -0.2f), make(2, up, -0.1f)},
       {2, 1}},
  };
  for (const Case& c : cases) {
    std::vector<Contact> out = c.in;
    const u32 count = Motion::FilterNormalsPerKey(out.data(), static_cast<u32>(out.size()));
    ASSERT_EQ(c.kept.size(), count) << c.name;
    for (u32 i = 0; i < count; ++i) EXPECT_EQ(0, std::memcmp(&c.in[c.kept[i]], &out[i], sizeof(Contact))) << c.name;
  }
  // 100 keys grow the key list past its inline 64: each keeps its face contact.
  std::vector<Contact> many;
  for (u32 k = 0; k < 100; ++k) {
    many.push_back(make(k, slanted, -0.1f));
    many.push_back(make(k, up, -0.2f));
  }
  const u32 count = Motion::FilterNormalsPerKey(many.data(), static_cast<u32>(many.size()));
  ASSERT_EQ(100u, count);
  std::set<u32> keys;
  for (u32 i = 0; i < count; ++i) {
    EXPECT_FLOAT_EQ(1.0f, many[i].normal[2]);
    keys.insert(many[i].tag & 0xFFFF);
  }
  EXPECT_EQ(100u, keys.size());
}

TEST_F(MotionTriangleAgents, HeightFieldCases) {
  FieldPtr field = MakeField(9, 9, std::vector<f32>(81, 0.0f));  // cells of x, y in [-4, 4]
  ASSERT_EQ(128u, field->TriangleCount());
  Motion::BoxShape box(0.3f, 0.3f, 0.3f);
  Motion::SphereShape sphere(0.5f), small(0.1f);
  Contact contacts[600];

  // A cell material that collides with nothing excludes the box; without cell bytes the
  // field's own material decides.
  Motion::Material* none = TableMaterial(0x1, 0);
  ASSERT_TRUE(field->SetMaterials(&none, 1));
  none->Release();
  ASSERT_TRUE(field->cellMaterials.SetCapacity(64));
  field->cellMaterials.count = 64;
  for (u32 c = 0; c < 64; ++c) field->cellMaterials[c] = 0;
  const CollisionPair resting = Pair(*field, At(0, 0, 0), box, At(0.5f, 0.5f, 0.29f));
  EXPECT_EQ(0, Motion::HeightFieldBoxAgent::CollidePair(resting, contacts, 10));
  EXPECT_FALSE(Motion::HeightFieldBoxAgent::OverlapsPair(resting));
  // A byte past the table, or a cell past the stored bytes, takes the field's material.
  const u32 cell = 4 * 8 + 4;  // the cell under the resting box
  field->cellMaterials[cell] = 3;
  EXPECT_GT(Motion::HeightFieldBoxAgent::CollidePair(resting, contacts, 10), 0);
  field->cellMaterials[cell] = 0;
  field->cellMaterials.count = cell;
  EXPECT_GT(Motion::HeightFieldBoxAgent::CollidePair(resting, contacts, 10), 0);
  field->cellMaterials.count = 64;
  EXPECT_EQ(0, Motion::HeightFieldBoxAgent::CollidePair(resting, contacts, 10));
  field->ClearMaterials();
  EXPECT_GT(Motion::HeightFieldBoxAgent::CollidePair(resting, contacts, 10), 0);
  EXPECT_TRUE(Motion::HeightFieldBoxAgent::OverlapsPair(resting));

  // A field turned about x still finds the sphere resting on it, in its own frame.
  const Transform turned = Pose(V(1, 0, 0), 1.2f, V(1, 2, 3));
  const Vector4 above = World(turned, V(0.3f, 0.2f, 0.45f)), clear = World(turned, V(0.3f, 0.2f, 0.55f));
  EXPECT_TRUE(
      Motion::HeightFieldSphereAgent::OverlapsPair(Pair(*field, turned, sphere, At(above.x, above.y, above.z))));
  EXPECT_FALSE(
      Motion::HeightFieldSphereAgent::OverlapsPair(Pair(*field, turned, sphere, At(clear.x, clear.y, clear.z))));

  // All 64 cells under the box: 128 candidates, gathered again from the scratch pool.
  Motion::BoxShape cover(4.2f, 4.2f, 0.3f);
  {
    PoolWatch pool;
    const s32 count = Motion::HeightFieldBoxAgent::CollidePair(Pair(*field, At(0, 0, 0), cover, At(0, 0, 0.29f)),
                                                               contacts, 600);
    std::set<u32> triangles;
    for (s32 i = 0; i < count; ++i) triangles.insert(contacts[i].tag);
    EXPECT_EQ(128u, triangles.size());
    EXPECT_TRUE(pool.Lent());
    EXPECT_TRUE(pool.AllBack());
  }

  // A small sphere on a cell's diagonal touches both its triangles: keys 2c and 2c + 1.
  Vector4 corners[3];
  field->GetTriangle(2 * 27, &corners[0], &corners[1], &corners[2]);
  ASSERT_EQ(2, Motion::HeightFieldSphereAgent::CollidePair(
                   Pair(*field, At(0, 0, 0), small, At(corners[0].x + 0.5f, corners[0].y + 0.5f, 0.05f)), contacts,
                   10));
  EXPECT_EQ(54u + 55u, contacts[0].tag + contacts[1].tag);
  EXPECT_NE(contacts[0].tag, contacts[1].tag);

  // Capacity 3 with a box over four triangles: it stops at the triangle filling the
  // third slot.
  EXPECT_EQ(3, Motion::HeightFieldBoxAgent::CollidePair(Pair(*field, At(0, 0, 0), box, At(0, 0, 0.29f)), contacts,
                                                        3));
}

// Every convex kind against random meshes and fields: the agent's contacts without the
// normal filter are those of the single-triangle routine over every triangle, flipped to
// read from the triangle shape to B, and its overlap answer is whether any triangle
// overlaps. Mirrored cells give the same contacts turned round.
TEST_F(MotionTriangleAgents, AgainstEveryTriangle) {
  std::mt19937 random(252);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  const auto point = [&](f32 s) { return V(s * unit(random), s * unit(random), s * unit(random)); };
  Motion::SphereShape sphere(0.6f);
  Motion::BoxShape box(0.5f, 0.3f, 0.4f);
  Motion::CapsuleShape capsule(0.5f, 0.3f);
  std::vector<f32> cloud;
  for (u32 i = 0; i < 10; ++i) {
    const Vector4 p = point(0.6f);
    cloud.insert(cloud.end(), {p.x, p.y, p.z});
  }
  Motion::HullResult built;
  ASSERT_EQ(Motion::HullBuild::kBuilt, Motion::BuildConvexHull(cloud.data(), 10, 1e-5f, &built));
  Motion::ConvexHullShape hull(&built.vertices[0].x, built.vertices.count, built.triangles[0].v,
                               3 * built.triangles.count);
  const Shape* convex[4] = {&sphere, &box, &capsule, &hull};
  CollisionAgentMatrix matrix;
  matrix.Build();

  u32 seen = 0;
  for (u32 round = 0; round < 60; ++round) {
    const bool onMesh = round % 2 == 0;
    MeshBuilder soup;
    for (u32 t = 0; t < 40; ++t) {
      const Vector4 a = point(2.0f);
      soup.Add(a, V(a.x + unit(random), a.y + unit(random), a.z + 0.3f * unit(random)),
               V(a.x + unit(random), a.y + unit(random), a.z + 0.3f * unit(random)));
    }
    MeshShapePtr mesh = soup.Build();
    ASSERT_TRUE(mesh);
    for (f32& s : mesh->scale) s = (unit(random) < 0.0f ? -1.0f : 1.0f) * (0.7f + 0.3f * (1 + unit(random)));
    std::vector<f32> heights(36);
    for (f32& h : heights) h = 0.5f * unit(random);
    FieldPtr field = MakeField(6, 6, heights);
    const Shape& target = onMesh ? static_cast<const Shape&>(*mesh) : static_cast<const Shape&>(*field);
    const u32 triangleCount = onMesh ? mesh->mesh->triangles.count : field->TriangleCount();
    const Transform poseA = Pose(V(unit(random), unit(random), 1), 0.5f * unit(random), point(0.3f));
    for (u32 kind = 0; kind < 4; ++kind) {
      const Shape& b = *convex[kind];
      const Transform poseB = Pose(V(1, unit(random), unit(random)), 3.0f * unit(random), World(poseA, point(1.8f)));
      const CollisionPair pair = Pair(target, poseA, b, poseB, 0, round % 3 == 0);
      CollisionAgent* agent = matrix.GetAgent(target, b);
      ASSERT_NE(nullptr, agent);
      Contact got[500];
      const s32 count = agent->Collide(pair, got, 500);
      // The single-triangle routine on every triangle.
      std::vector<Contact> expected;
      bool anyOverlap = false;
      for (u32 t = 0; t < triangleCount; ++t) {
        Vector4 c[3];
        u32 key = t;
        if (onMesh) {
          const TriangleMesh::Triangle& tri = mesh->mesh->triangles[t];
          for (u32 k = 0; k < 3; ++k) {
            const f32* v = mesh->mesh->vertices[tri.v[k]].v;
            c[k] = V(v[0] * mesh->scale[0], v[1] * mesh->scale[1], v[2] * mesh->scale[2]);
          }
          key = (mesh->mesh->regionIds[t] & 0xFFFFu) | t << 16;
        } else {
          field->GetTriangle(t, &c[0], &c[1], &c[2]);
        }
        Vector4 w[3] = {World(poseA, c[0]), World(poseA, c[1]), World(poseA, c[2])};
        Contact out[8];
        u32 n = 0;
        Vector4 localB;
        localB.SetInverseTransformPoint(poseA, poseB.translation);
        if (kind == 0) {
          Vector4 r, rr;
          r.Splat(sphere.radius);
          rr.Splat(sphere.radius * sphere.radius);
          n = Motion::CollideSphereTriangle(localB, r, rr, c[0], c[1], c[2], poseA, out, key);
        } else if (kind == 2) {
          Vector4 axis = poseB.rotation.r1;
          axis.InverseRotate(poseA.rotation);
          const f32 e = capsule.halfHeight;
          Vector4 p0 = V(localB.x - e * axis.x, localB.y - e * axis.y, localB.z - e * axis.z);
          Vector4 d = V(2 * e * axis.x, 2 * e * axis.y, 2 * e * axis.z);
          Vector4 p1 = V(p0.x + d.x, p0.y + d.y, p0.z + d.z), hh, r;
          hh.Splat(capsule.halfHeight);
          r.Splat(capsule.radius);
          n = Motion::CollideCapsuleTriangle(p0, p1, d, hh, r, c[0], c[1], c[2], poseA, out, 8, key);
        } else {
          n = kind == 1 ? Motion::CollideBoxTriangle(box, poseB, &w[0].x, &w[1].x, &w[2].x, out, 8, 0, pair.optionB)
                        : Motion::CollideHullTriangle(hull, poseB, &w[0].x, &w[1].x, &w[2].x, out, 8, 0,
                                                      pair.optionB);
          Motion::FlipContacts(out, out + n);
          for (u32 i = 0; i < n; ++i) out[i].tag = key;
        }
        expected.insert(expected.end(), out, out + n);
        anyOverlap = anyOverlap || n > 0;
      }
      ASSERT_EQ(static_cast<s32>(expected.size()), count) << round << " " << kind;
      const auto order = [](const Contact& x, const Contact& y) {
        return x.tag != y.tag ? x.tag < y.tag : x.separation < y.separation;
      };
      std::sort(expected.begin(), expected.end(), order);
      std::vector<Contact> sorted(got, got + count);
      std::sort(sorted.begin(), sorted.end(), order);
      for (s32 i = 0; i < count; ++i) {
        EXPECT_EQ(expected[i].tag, sorted[i].tag);
        EXPECT_NEAR(expected[i].separation, sorted[i].separation, 1e-4f);
        for (u32 k = 0; k < 3; ++k) {
          EXPECT_NEAR(expected[i].normal[k], sorted[i].normal[k], 1e-3f) << round << " " << kind;
          EXPECT_NEAR(expected[i].point0[k], sorted[i].point0[k], 1e-4f) << round << " " << kind;
        }
      }
      if (count > 0) {
        EXPECT_TRUE(agent->Overlaps(pair)) << round << " " << kind;
      }
      seen += static_cast<u32>(count);
      // The mirrored cell: the same contacts, turned round.
      Contact mirrored[500];
      const CollisionPair exchanged = Pair(b, poseB, target, poseA, pair.optionB, 0);
      ASSERT_EQ(count, matrix.GetAgent(b, target)->Collide(exchanged, mirrored, 500));
      Motion::FlipContacts(mirrored, mirrored + count);
      EXPECT_EQ(0, std::memcmp(got, mirrored, sizeof(Contact) * static_cast<u32>(count)));
      (void)anyOverlap;
    }
  }
  EXPECT_GT(seen, 50u);
}

}  // namespace triangleagents_test
