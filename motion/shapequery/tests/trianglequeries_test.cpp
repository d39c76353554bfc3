#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "motion/convex/convexdistance.h"
#include "motion/convex/timeofimpact.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/castrecords.h"
#include "motion/shapes/contactpoint.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/material.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/trianglemesh.h"

namespace {

using namespace Motion;

// A cast entry of a sphere, capsule or box query (in the target's frame) with its start
// box, and the query context pointing at it.
struct TriangleCast {
  TriangleCast(u32 code, const f32 lower[3], const f32 upper[3], const f32 direction[3], f32 length, u32 maxHits,
               u32 flags = 0)
      : entry(*::new (static_cast<void*>(storage)) CastEntry()) {
    unsigned char* place = storage + kCastShapeOffset;
    CastSweptShape* swept = nullptr;
    CastBounds bounds;
    f32 centre[3];
    for (u32 k = 0; k < 3; ++k) {
      bounds.lower[k] = lower[k];
      bounds.upper[k] = upper[k];
      centre[k] = 0.5f * (lower[k] + upper[k]);
    }
    if (code == CastCode::kSphere) {
      auto* shape = ::new (static_cast<void*>(place)) CastSphere();
      shape->bounds = bounds;
      std::copy(centre, centre + 3, shape->centre);
      swept = shape;
    } else if (code == CastCode::kCapsule) {
      auto* shape = ::new (static_cast<void*>(place)) CastCapsule();
      shape->bounds = bounds;
      std::copy(centre, centre + 3, shape->centre);
      swept = shape;
    } else {
      auto* shape = ::new (static_cast<void*>(place)) CastBox();
      shape->bounds = bounds;
      shape->centre = {centre[0], centre[1], centre[2], 0};
      swept = shape;
    }
    std::copy(direction, direction + 3, swept->direction);
    swept->length = length;
    entry.options.words[0] = flags;
    entry.options.words[6] = ~0u;  // every material flag passes
    for (u32 k = 8; k < 12; ++k) entry.options.words[k] = ~0u;
    entry.limitWord = maxHits | CastEntry::kActive;
    context.entry = &entry;
  }

  // The entry with its query shape kept where the entry expects it.
  alignas(16) unsigned char storage[kCastShapeOffset + sizeof(CastBox) + sizeof(CastCapsule)];
  CastEntry& entry;
  ShapeQuery context{};
};

// The three query forms around one centre with a common size h, each reaching h below
// it: a sphere of radius h, a capsule of radius h along x (end points h / 2 from the
// centre), a box of half extents h. The start box holds all three.
struct QueryForms {
  ConvexPoint sphere;
  ConvexSegment capsule;
  ConvexBox box;
  f32 lower[3], upper[3];
  f32 h;

  QueryForms(f32 x, f32 y, f32 z, f32 size) : h(size) {
    sphere = {{x, y, z, 0}};
    capsule = {{x - h / 2, y, z, 0}, {x + h / 2, y, z, 0}};
    box = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 0}, {h, h, h, 0}};
    const f32 c[3] = {x, y, z};
    for (u32 k = 0; k < 3; ++k) {
      const f32 reach = k == 0 ? 1.5f * h : h;
      lower[k] = c[k] - reach;
      upper[k] = c[k] + reach;
    }
  }
};

const u32 kForms[3] = {CastCode::kSphere, CastCode::kCapsule, CastCode::kBox};
const char* FormName(u32 code) {
  return code == CastCode::kSphere ? "sphere" : code == CastCode::kCapsule ? "capsule" : "box";
}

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

// A mesh of loose triangles (nothing removed, so triangle t is the t-th given), held by
// its shape.
struct MeshBuilder {
  std::vector<f32> vertices;
  std::vector<u16> indices;
  void Add(f32 ax, f32 ay, f32 az, f32 bx, f32 by, f32 bz, f32 cx, f32 cy, f32 cz) {
    const u16 first = static_cast<u16>(vertices.size() / 3);
    vertices.insert(vertices.end(), {ax, ay, az, bx, by, bz, cx, cy, cz});
    indices.insert(indices.end(), {first, static_cast<u16>(first + 1), static_cast<u16>(first + 2)});
  }
  // A flat square cell at height z, split into two triangles facing +z.
  void Square(f32 x, f32 y, f32 size, f32 z) {
    Add(x, y, z, x + size, y, z, x + size, y + size, z);
    Add(x, y, z, x + size, y + size, z, x, y + size, z);
  }
  MeshShapePtr Build() const {
    TriangleMesh* mesh = TriangleMesh::Create(vertices.data(), static_cast<u16>(vertices.size() / 3), indices.data(),
                                              static_cast<u32>(indices.size()), 1, 0);
    if (!mesh) return nullptr;
    return MeshShapePtr(new MeshShape(mesh));
  }
};

// A material for the filters: flags in its tag, its collision flags the first filter
// word; held by the table it goes into.
Material* TableMaterial(s32 flags, u64 firstWord = ~0ull) {
  Material* material = MaterialCreate("cell", 0.5f, flags, 0.0f);
  material->filter.collisionFlags = firstWord;
  material->filter.responseFlags = 0;
  return material;
}

// The routines of one target, by form.
struct HeightFieldTarget {
  const HeightField& field;
  u32 Proximity(const ShapeQuery& q, u32 form, const QueryForms& f, ContactPoint* out) const {
    if (form == CastCode::kSphere) return q.ProximitySphereVsHeightField(field, f.sphere, f.h, out);
    if (form == CastCode::kCapsule) return q.ProximityCapsuleVsHeightField(field, f.capsule, f.h, out);
    return q.ProximityBoxVsHeightField(field, f.box, 0.0f, out);
  }
  bool All(const ShapeQuery& q, u32 form, const QueryForms& f, SweepHitList* hits) const {
    if (form == CastCode::kSphere) return q.SweepSphereVsHeightFieldAll(field, f.sphere, f.h, hits);
    if (form == CastCode::kCapsule) return q.SweepCapsuleVsHeightFieldAll(field, f.capsule, f.h, hits);
    return q.SweepBoxVsHeightFieldAll(field, f.box, 0.0f, hits);
  }
  bool Closest(const ShapeQuery& q, u32 form, const QueryForms& f, SweepHitList* hits) const {
    if (form == CastCode::kSphere) return q.SweepSphereVsHeightFieldClosest(field, f.sphere, f.h, hits);
    if (form == CastCode::kCapsule) return q.SweepCapsuleVsHeightFieldClosest(field, f.capsule, f.h, hits);
    return q.SweepBoxVsHeightFieldClosest(field, f.box, 0.0f, hits);
  }
  u32 Count() const { return field.TriangleCount(); }
  void Corners(u32 t, Vector4* a, Vector4* b, Vector4* c) const { field.GetTriangle(t, a, b, c); }
  s32 Index(u32 t) const { return static_cast<s32>(t); }
  u32 TriangleOf(u32 tag) const { return tag; }
};

struct MeshTarget {
  const MeshShape& shape;
  u32 Proximity(const ShapeQuery& q, u32 form, const QueryForms& f, ContactPoint* out) const {
    if (form == CastCode::kSphere) return q.ProximitySphereVsTriangleMesh(*shape.mesh, f.sphere, f.h, out, shape);
    if (form == CastCode::kCapsule)
      return q.ProximityCapsuleVsTriangleMesh(*shape.mesh, f.capsule, f.h, out, shape);
    return q.ProximityBoxVsTriangleMesh(*shape.mesh, f.box, 0.0f, out, shape);
  }
  bool All(const ShapeQuery& q, u32 form, const QueryForms& f, SweepHitList* hits) const {
    if (form == CastCode::kSphere) return q.SweepSphereVsTriangleMeshAll(*shape.mesh, f.sphere, f.h, hits, shape);
    if (form == CastCode::kCapsule)
      return q.SweepCapsuleVsTriangleMeshAll(*shape.mesh, f.capsule, f.h, hits, shape);
    return q.SweepBoxVsTriangleMeshAll(*shape.mesh, f.box, 0.0f, hits, shape);
  }
  bool Closest(const ShapeQuery& q, u32 form, const QueryForms& f, SweepHitList* hits) const {
    if (form == CastCode::kSphere)
      return q.SweepSphereVsTriangleMeshClosest(*shape.mesh, f.sphere, f.h, hits, shape);
    if (form == CastCode::kCapsule)
      return q.SweepCapsuleVsTriangleMeshClosest(*shape.mesh, f.capsule, f.h, hits, shape);
    return q.SweepBoxVsTriangleMeshClosest(*shape.mesh, f.box, 0.0f, hits, shape);
  }
  u32 Count() const { return shape.mesh->triangles.count; }
  void Corners(u32 t, Vector4* a, Vector4* b, Vector4* c) const {
    Vector4* out[3] = {a, b, c};
    for (u32 k = 0; k < 3; ++k) {
      const f32* v = shape.mesh->vertices[shape.mesh->triangles[t].v[k]].v;
      *out[k] = {v[0] * shape.scale[0], v[1] * shape.scale[1], v[2] * shape.scale[2], 0};
    }
  }
  s32 Index(u32 t) const { return static_cast<s32>(shape.mesh->InputIndex(t)); }
  u32 TriangleOf(u32 tag) const { return tag >> 16; }
};

std::vector<s32> Indices(const SweepHitList& hits) {
  std::vector<s32> out;
  for (u32 i = 0; i < hits.count; ++i) out.push_back(hits[i].index);
  return out;
}

const SweepHit& Nearest(const SweepHitList& hits) {
  u32 best = 0;
  for (u32 i = 1; i < hits.count; ++i)
    if (hits[i].distance < hits[best].distance) best = i;
  return hits[best];
}

class MotionTriangleQueries : public RunningMotionLibrary {
 protected:
  void SetUp() override {
    SetWorkerThreads(0, nullptr);
    RunningMotionLibrary::SetUp();
  }
};

const f32 kDown[3] = {0, 0, -1};
const f32 kUp[3] = {0, 0, 1};

TEST_F(MotionTriangleQueries, HeightFieldSweepsAndContacts) {
  // 5 x 5 heights, 4 x 4 unit cells from (-2, -2), flat at 0: normals +z.
  FieldPtr field = MakeField(5, 5, std::vector<f32>(25, 0.0f));
  const HeightFieldTarget target{*field};
  for (u32 form : kForms) {
    SCOPED_TRACE(FormName(form));
    // Coming down onto the field from 3 above, size 0.25, inside cell 10 (column 2, row 2).
    const QueryForms f(0.3f, 0.6f, 3.0f, 0.25f);
    {
      TriangleCast cast(form, f.lower, f.upper, kDown, 10.0f, 8);
      SweepHitList hits;
      ASSERT_TRUE(target.Closest(cast.context, form, f, &hits));
      ASSERT_EQ(1u, hits.count);
      EXPECT_NEAR(2.75f, hits[0].distance, 3e-3f);
      EXPECT_NEAR(1.0f, hits[0].normal[2], 1e-4f);
      EXPECT_NEAR(0.0f, hits[0].point[2], 3e-3f);
      EXPECT_EQ(10, hits[0].index / 2);
      EXPECT_EQ(field->material, hits[0].material);
      // Every hit: the nearest is the same; triangles the query meets only as it goes
      // on through the surface follow.
      SweepHitList all;
      ASSERT_TRUE(target.All(cast.context, form, f, &all));
      const SweepHit& nearest = Nearest(all);
      EXPECT_NEAR(2.75f, nearest.distance, 3e-3f);
      EXPECT_EQ(10, nearest.index / 2);
      // Stopping short of the field: nothing, the list untouched.
      TriangleCast shortCast(form, f.lower, f.upper, kDown, 2.5f, 8);
      EXPECT_FALSE(target.Closest(shortCast.context, form, f, &hits));
      EXPECT_FALSE(target.All(shortCast.context, form, f, &hits));
      EXPECT_EQ(1u, hits.count);
    }
    // From below, along the normals: every triangle faces away from the first-hit form;
    // the every-hit form has no back-face rule.
    {
      const QueryForms below(0.3f, 0.6f, -3.0f, 0.25f);
      TriangleCast cast(form, below.lower, below.upper, kUp, 10.0f, 8);
      SweepHitList hits;
      EXPECT_FALSE(target.Closest(cast.context, form, below, &hits));
      EXPECT_EQ(0u, hits.count);
      ASSERT_TRUE(target.All(cast.context, form, below, &hits));
      EXPECT_NEAR(2.75f, Nearest(hits).distance, 3e-3f);
      EXPECT_NEAR(-1.0f, Nearest(hits).normal[2], 1e-4f);
    }
  }
  // Two candidates at the same bound: a box over the middle of cell 10 meets both of its
  // triangles at once; the later-collected one is kept first.
  {
    const QueryForms f(0.5f, 0.5f, 3.0f, 0.25f);
    TriangleCast cast(CastCode::kBox, f.lower, f.upper, kDown, 10.0f, 0);
    SweepHitList hits;
    ASSERT_TRUE(target.All(cast.context, CastCode::kBox, f, &hits));
    EXPECT_EQ((std::vector<s32>{21, 20}), Indices(hits));
  }
  // A motion that ends exactly where the sphere comes within the contact margin (0.001)
  // of the field: the hit at fraction 1 is recorded with its point and normal. (A far
  // corner raised to 4 puts the field's height range under the swept box.)
  {
    std::vector<f32> heights(25, 0.0f);
    heights[0] = 4.0f;
    FieldPtr raised = MakeField(5, 5, heights);
    const HeightFieldTarget target{*raised};
    const QueryForms f(0.5f, 0.25f, 2.0f, 1.0f);
    const f32 length = (2.0f - 1.0f) - 0.001f;
    TriangleCast cast(CastCode::kSphere, f.lower, f.upper, kDown, length, 1);
    SweepHitList hits;
    ASSERT_TRUE(target.Closest(cast.context, CastCode::kSphere, f, &hits));
    ASSERT_EQ(1u, hits.count);
    EXPECT_EQ(length, hits[0].distance);
    EXPECT_NEAR(1.0f, hits[0].normal[2], 1e-4f);
    EXPECT_NEAR(0.25f, hits[0].point[1], 1e-4f);
  }
}

TEST_F(MotionTriangleQueries, HeightFieldBudgetsAndSecondPass) {
  // 21 x 11 heights: 200 cells, 400 triangles, flat at 0. A box over all of them.
  FieldPtr field = MakeField(21, 11, std::vector<f32>(21 * 11, 0.0f));
  const HeightFieldTarget target{*field};
  const QueryForms f(0.0f, 0.0f, 12.0f, 11.0f);
  for (u32 maximum : {0u, 500u}) {
    SCOPED_TRACE(maximum);
    TriangleCast cast(CastCode::kBox, f.lower, f.upper, kDown, 5.0f, maximum);
    SweepHitList hits;
    ASSERT_TRUE(target.All(cast.context, CastCode::kBox, f, &hits));
    // No budget stop: every triangle is tested.
    ASSERT_EQ(400u, hits.count);
    std::vector<s32> seen = Indices(hits);
    std::sort(seen.begin(), seen.end());
    for (u32 t = 0; t < 400; ++t) ASSERT_EQ(static_cast<s32>(t), seen[t]);
    // Without a list: true at the first hit.
    EXPECT_TRUE(target.All(cast.context, CastCode::kBox, f, nullptr));
    EXPECT_TRUE(target.Closest(cast.context, CastCode::kBox, f, nullptr));
  }
  // Proximity with a maximum of 2 stops at two contacts, tagged with their triangles.
  {
    const QueryForms near(0.3f, 0.3f, 1.0f, 0.5f);
    TriangleCast cast(CastCode::kBox, near.lower, near.upper, kDown, 2.0f, 2);
    ContactPoint contacts[4];
    for (ContactPoint& c : contacts) c.reserved = 0xAAAA, c.tag = 0xFFFFFFFF;
    ASSERT_EQ(2u, target.Proximity(cast.context, CastCode::kBox, near, contacts));
    for (u32 i = 0; i < 2; ++i) {
      EXPECT_EQ(0u, contacts[i].reserved);
      EXPECT_LT(contacts[i].tag, 400u);
    }
    EXPECT_EQ(0xFFFFFFFFu, contacts[2].tag);
    // A maximum of 0 writes one contact at most.
    TriangleCast none(CastCode::kBox, near.lower, near.upper, kDown, 2.0f, 0);
    EXPECT_EQ(1u, target.Proximity(none.context, CastCode::kBox, near, contacts));
  }
}

TEST_F(MotionTriangleQueries, HeightFieldCellMaterials) {
  FieldPtr field = MakeField(3, 2, std::vector<f32>(6, 0.0f));  // cells 0 and 1
  Material* table[2] = {TableMaterial(0x1, 0x0), TableMaterial(0x2, 0x4)};
  ASSERT_TRUE(field->SetMaterials(table, 2));
  ASSERT_TRUE(field->cellMaterials.SetCapacity(2));
  field->cellMaterials[0] = 0;
  field->cellMaterials[1] = 9;  // past the table: the shape's material
  field->cellMaterials.count = 2;
  field->material->filter.collisionFlags = 0x4;
  const HeightFieldTarget target{*field};
  // A sphere over cell 0, one over cell 1, both off the cells' diagonals.
  const QueryForms over0(-0.3f, -0.3f, 1.0f, 0.2f), over1(0.7f, -0.3f, 1.0f, 0.2f);
  struct Case {
    const char* name;
    u32 word6;
    const QueryForms* f;
    bool sweepHits;
  } cases[] = {
      {"cell 0 flags 0x1 against word 6 = 0x1", 0x1, &over0, true},
      {"cell 0 flags 0x1 against word 6 = 0x2: both triangles skipped", 0x2, &over0, false},
      {"cell 1 past the table uses the shape's flags", 0x2, &over1, (field->material->tag & 0x2) != 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TriangleCast cast(CastCode::kSphere, c.f->lower, c.f->upper, kDown, 5.0f, 4);
    cast.entry.options.words[6] = c.word6;
    SweepHitList all, closest;
    EXPECT_EQ(c.sweepHits, target.All(cast.context, CastCode::kSphere, *c.f, &all));
    EXPECT_EQ(c.sweepHits, target.Closest(cast.context, CastCode::kSphere, *c.f, &closest));
    if (c.sweepHits && closest.count == 1) {
      EXPECT_EQ(c.f == &over0 ? table[0] : field->material, closest[0].material);
    }
  }
  // Proximity ignores word 6 and takes the filter words: cell 0's first word is 0, so
  // only words 8-9 against its second word (0) could pass it; cell 1 falls back to the
  // shape's first word 0x4.
  for (u32 words10 : {0x0u, 0x4u}) {
    SCOPED_TRACE(words10);
    for (const QueryForms* f : {&over0, &over1}) {
      TriangleCast cast(CastCode::kSphere, f->lower, f->upper, kDown, 5.0f, 4);
      cast.entry.options.words[6] = 0;
      cast.entry.options.words[10] = words10;
      cast.entry.options.words[11] = 0;
      cast.entry.options.words[8] = cast.entry.options.words[9] = 0;
      ContactPoint contacts[4];
      const u32 count = target.Proximity(cast.context, CastCode::kSphere, *f, contacts);
      EXPECT_EQ(f == &over1 && words10 == 0x4 ? 1u : 0u, count);
    }
  }
}

TEST_F(MotionTriangleQueries, MeshScaleRemapKeysAndFilters) {
  // Triangles 0-5: three flat squares at heights -1, -3 and -5 under the origin, and
  // 6-7 a square far away.
  MeshBuilder b;
  b.Square(-1, -1, 2, -1);
  b.Square(-1, -1, 2, -3);
  b.Square(-1, -1, 2, -5);
  b.Square(20, 20, 2, 0);
  MeshShapePtr shape = b.Build();
  ASSERT_NE(nullptr, shape);
  TriangleMesh& mesh = *shape->mesh;
  const MeshTarget target{*shape};
  const QueryForms f(0.3f, -0.2f, 0.0f, 0.25f);
  {
    SCOPED_TRACE("scale 1 and scale 2: every hit nearest bound first, the budget stops after the first bound");
    for (f32 scale : {1.0f, 2.0f}) {
      std::fill(shape->scale, shape->scale + 3, scale);
      TriangleCast cast(CastCode::kSphere, f.lower, f.upper, kDown, 20.0f, 0);
      SweepHitList hits;
      ASSERT_TRUE(target.All(cast.context, CastCode::kSphere, f, &hits));
      ASSERT_EQ(3u, hits.count) << scale;  // one triangle of each square
      for (u32 i = 0; i < 3; ++i) {
        EXPECT_NEAR(scale * (1.0f + 2.0f * i) - 0.25f, hits[i].distance, 3e-3f);
        EXPECT_NEAR(-scale * (1.0f + 2.0f * i), hits[i].point[2], 3e-3f);
      }
      TriangleCast one(CastCode::kSphere, f.lower, f.upper, kDown, 20.0f, 1);
      SweepHitList first;
      ASSERT_TRUE(target.All(one.context, CastCode::kSphere, f, &first));
      EXPECT_EQ(1u, first.count);
      SweepHitList closest;
      ASSERT_TRUE(target.Closest(one.context, CastCode::kSphere, f, &closest));
      ASSERT_EQ(1u, closest.count);
      EXPECT_NEAR(scale - 0.25f, closest[0].distance, 3e-3f);
    }
    std::fill(shape->scale, shape->scale + 3, 1.0f);
  }
  {
    SCOPED_TRACE("remap table in hits, raw index and region key in contact tags");
    ASSERT_TRUE(mesh.inputIndex.SetCapacity(8) && mesh.regionIds.SetCapacity(8));
    mesh.inputIndex.count = mesh.regionIds.count = 8;
    for (u32 t = 0; t < 8; ++t) mesh.inputIndex[t] = static_cast<u16>(100 + t), mesh.regionIds[t] = 2;
    mesh.regionIds[5] = 9;
    TriangleCast cast(CastCode::kSphere, f.lower, f.upper, kDown, 20.0f, 0);
    SweepHitList hits;
    ASSERT_TRUE(target.All(cast.context, CastCode::kSphere, f, &hits));
    ASSERT_EQ(3u, hits.count);
    EXPECT_EQ((std::vector<s32>{100, 102, 104}), Indices(hits));
    // A sphere over triangle 5 (the second of the lowest square), 1 above it.
    const QueryForms low(-0.5f, 0.5f, -4.0f, 0.25f);
    TriangleCast near(CastCode::kSphere, low.lower, low.upper, kDown, 3.0f, 8);
    ContactPoint contacts[8];
    const u32 count = target.Proximity(near.context, CastCode::kSphere, low, contacts);
    ASSERT_EQ(1u, count);
    EXPECT_EQ(9u + 5u * 65536u, contacts[0].tag);
    EXPECT_EQ(0u, contacts[0].reserved);
    // A mesh without region keys tags key 0.
    mesh.regionIds.Free();
    ASSERT_EQ(1u, target.Proximity(near.context, CastCode::kSphere, low, contacts));
    EXPECT_EQ(5u * 65536u, contacts[0].tag);
    mesh.inputIndex.Free();
  }
  {
    SCOPED_TRACE("bit 31 chooses the filter words for sweeps; the recorded triangle's material");
    Material* flagged = TableMaterial(0x1, 0x8);
    flagged->refCount.fetch_add(1);
    ASSERT_TRUE(shape->materials.SetCapacity(1) && shape->materialIndices.SetCapacity(8));
    shape->materials[0] = flagged;
    shape->materials.count = 1;
    shape->materialIndices.count = 8;
    for (u32 t = 0; t < 8; ++t) shape->materialIndices[t] = t < 2 ? 0 : 7;  // 7: past the table
    for (u32 flags : {0u, CastOptions::kFullFilter}) {
      TriangleCast cast(CastCode::kSphere, f.lower, f.upper, kDown, 20.0f, 0, flags);
      cast.entry.options.words[6] = 0x2;  // fails flags 0x1 ...
      cast.entry.options.words[10] = 0x8;  // ... passes first filter word 0x8
      cast.entry.options.words[11] = 0;
      cast.entry.options.words[8] = cast.entry.options.words[9] = 0;
      shape->material->tag = 0x2;
      shape->material->filter.collisionFlags = 0;
      SweepHitList closest;
      ASSERT_TRUE(target.Closest(cast.context, CastCode::kSphere, f, &closest)) << flags;
      // With the flag filter the top square is skipped and the next one (shape's
      // material) is met; with the filter words it is the other way round.
      EXPECT_EQ(flags ? flagged : shape->material, closest[0].material);
      EXPECT_NEAR(flags ? 0.75f : 2.75f, closest[0].distance, 3e-3f);
    }
  }
}

TEST_F(MotionTriangleQueries, MeshExactly128CandidatesAndBoundOrder) {
  // 64 squares (128 triangles) side by side at 0 under a box covering all of them.
  MeshBuilder b;
  for (u32 i = 0; i < 8; ++i)
    for (u32 j = 0; j < 8; ++j) b.Square(static_cast<f32>(i), static_cast<f32>(j), 1.0f, 0.0f);
  MeshShapePtr shape = b.Build();
  ASSERT_NE(nullptr, shape);
  const QueryForms f(4.0f, 4.0f, 6.0f, 4.5f);
  TriangleCast cast(CastCode::kBox, f.lower, f.upper, kDown, 5.0f, 0);
  SweepHitList hits;
  ASSERT_TRUE((MeshTarget{*shape}.All(cast.context, CastCode::kBox, f, &hits)));
  std::vector<s32> seen = Indices(hits);
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(128u, seen.size());
  for (u32 t = 0; t < 128; ++t) ASSERT_EQ(static_cast<s32>(t), seen[t]);

  // Bounds 0.75, 0.85 and 5.0 with hits at 0.925, 0.85 and 5.0: with a maximum of 1
  // the walk keeps testing while bounds stay within the farthest hit (0.925).
  MeshBuilder steps;
  steps.Add(-1, -1, -1.0f, 1, -1, -1.0f, 0, 1, -1.4f);  // tilted, z -1.18 under the query
  steps.Square(-2, -2, 4, -1.1f);
  steps.Square(-2, -2, 4, -5.25f);
  MeshShapePtr stepped = steps.Build();
  ASSERT_NE(nullptr, stepped);
  const QueryForms s(0.45f, -0.1f, 0.0f, 0.25f);
  TriangleCast one(CastCode::kSphere, s.lower, s.upper, kDown, 10.0f, 1);
  hits.count = 0;
  ASSERT_TRUE((MeshTarget{*stepped}.All(one.context, CastCode::kSphere, s, &hits)));
  ASSERT_EQ(2u, hits.count);
  EXPECT_EQ(0, hits[0].index);
  EXPECT_NEAR(0.925f, hits[0].distance, 3e-3f);
  EXPECT_EQ(1, hits[1].index);
  EXPECT_NEAR(0.85f, hits[1].distance, 3e-3f);
}

// Random targets: the walks report what the single-triangle routines report over every
// triangle.
template <class Target>
void ExpectBruteForce(const Target& target, std::mt19937& random, const char* name) {
  std::uniform_real_distribution<f32> across(-3.5f, 3.5f), size(0.1f, 0.6f), tilt(-0.4f, 0.4f);
  for (u32 round = 0; round < 12; ++round) {
    for (u32 form : kForms) {
      SCOPED_TRACE(testing::Message() << name << " round " << round << " " << FormName(form));
      const QueryForms f(across(random), across(random), 3.0f, size(random));
      f32 d[3] = {tilt(random), tilt(random), -1.0f};
      const f32 n = std::sqrt(d[0] * d[0] + d[1] * d[1] + 1.0f);
      for (f32& v : d) v /= n;
      const f32 length = 8.0f;
      TriangleCast cast(form, f.lower, f.upper, d, length, 0);
      std::vector<s32> expected;
      f32 nearest = 1e30f;
      const Vector4 motion = {d[0] * length, d[1] * length, d[2] * length, 0};
      Vector4 zero, radius;
      zero.SetZero();
      radius.Splat(form == CastCode::kSphere ? f.h : form == CastCode::kCapsule ? f.h : 0.0f);
      for (u32 t = 0; t < target.Count(); ++t) {
        ConvexTriangle tri;
        target.Corners(t, &tri.vertex0, &tri.vertex1, &tri.vertex2);
        TimeOfImpactResult r;
        bool hit = false;
        if (form == CastCode::kSphere) {
          hit = TimeOfImpactTrianglePoint(&r, tri, zero, zero, f.sphere, radius, motion, true, 32);
        } else if (form == CastCode::kCapsule) {
          hit = TimeOfImpactTriangleSegment(&r, tri, zero, zero, f.capsule, radius, motion, true, 32);
        } else {
          hit = TimeOfImpactTriangleBox(&r, tri, zero, zero, f.box, radius, motion, true, 32);
        }
        if (!hit) continue;
        expected.push_back(target.Index(t));
        const Vector4 &a = tri.vertex0, &b = tri.vertex1, &c = tri.vertex2;
        const f32 e0[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e1[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
        const f32 nz[3] = {e0[1] * e1[2] - e0[2] * e1[1], e0[2] * e1[0] - e0[0] * e1[2],
                           e0[0] * e1[1] - e0[1] * e1[0]};
        if (d[0] * nz[0] + d[1] * nz[1] + d[2] * nz[2] <= 0.0f) nearest = std::min(nearest, r.fraction * length);
      }
      SweepHitList all, closest;
      EXPECT_EQ(!expected.empty(), target.All(cast.context, form, f, &all));
      std::vector<s32> got = Indices(all);
      std::sort(got.begin(), got.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(expected, got);
      EXPECT_EQ(nearest < 1e30f, target.Closest(cast.context, form, f, &closest));
      if (nearest < 1e30f && closest.count == 1) {
        EXPECT_NEAR(nearest, closest[0].distance, 1e-4f);
      }

      // Proximity, a short way above the surface: each triangle's contacts are those of
      // the triangle routine, in the walk's order; a sphere (whose probe is bounded by the
      // cast's length) gets them from every triangle it can reach.
      const QueryForms close(f.sphere.point.x, f.sphere.point.y, 1.2f, f.h);
      TriangleCast probe(form, close.lower, close.upper, d, 2.0f, 1000);
      ContactPoint walked[256];
      const u32 count = target.Proximity(probe.context, form, close, walked);
      auto single = [&](u32 t, ContactPoint* out) {
        Vector4 a, b, c;
        target.Corners(t, &a, &b, &c);
        u32 k = 0;
        if (form == CastCode::kSphere) probe.context.ProximitySphereVsTriangle(a, b, c, close.sphere, radius, out, &k);
        if (form == CastCode::kCapsule)
          probe.context.ProximityCapsuleVsTriangle(a, b, c, close.capsule, radius, out, &k);
        if (form == CastCode::kBox) probe.context.ProximityBoxVsTriangle(a, b, c, close.box, radius, out, &k);
        return k;
      };
      ContactPoint one[64];
      for (u32 i = 0; i < count;) {
        const u32 k = single(target.TriangleOf(walked[i].tag), one);
        ASSERT_GT(k, 0u);
        for (u32 j = 0; j < k; ++j) {
          ASSERT_LT(i + j, count);
          EXPECT_EQ(walked[i].tag, walked[i + j].tag);
          EXPECT_EQ(0u, walked[i + j].reserved);
          EXPECT_EQ(one[j].separation, walked[i + j].separation);
          EXPECT_EQ(one[j].normal[2], walked[i + j].normal[2]);
        }
        i += k;
      }
      if (form == CastCode::kSphere) {
        u32 brute = 0;
        for (u32 t = 0; t < target.Count(); ++t) brute += single(t, one);
        EXPECT_EQ(brute, count);
      }
    }
  }
}

TEST_F(MotionTriangleQueries, RandomTargetsMatchBruteForce) {
  std::mt19937 random(245);
  std::uniform_real_distribution<f32> height(-0.6f, 0.6f);
  std::vector<f32> heights(9 * 9);
  for (f32& h : heights) h = height(random);
  FieldPtr field = MakeField(9, 9, heights);
  ExpectBruteForce(HeightFieldTarget{*field}, random, "field");

  MeshBuilder b;
  std::uniform_real_distribution<f32> corner(-4.0f, 4.0f), offset(-1.0f, 1.0f);
  for (u32 i = 0; i < 150; ++i) {
    const f32 x = corner(random), y = corner(random), z = height(random);
    b.Add(x, y, z, x + offset(random), y + offset(random), z + 0.5f * offset(random), x + offset(random),
          y + offset(random), z + 0.5f * offset(random));
  }
  MeshShapePtr shape = b.Build();
  ASSERT_NE(nullptr, shape);
  shape->scale[0] = 1.5f;
  ExpectBruteForce(MeshTarget{*shape}, random, "mesh");
}

}  // namespace
