#include "motion/cloth/clothbody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "motion/cloth/collidermesh.h"
#include "motion/cloth/collisionkernels.h"
#include "motion/cloth/gridcloth.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/castcalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/tests/countingallocator.h"
#include "tools/pack/clothwriter.h"
#include "motion/world/bodygroup.h"

namespace {

using Motion::Body;
using Motion::ClothBody;
using Motion::ClothFeatureFlags;
using Motion::ColliderMeshBody;
using Motion::GridCloth;
using Motion::Transform;
using Motion::Vector4;

class MotionClothBody : public RunningMotionLibrary {};

u32 g_EventMask = 0;
void RecordEvent(Body*, u32 event) { g_EventMask |= 1u << event; }

ClothFeatureFlags BodyClothFlags(bool triangleTree) {
  ClothFeatureFlags flags{};
  flags[0] = flags[1] = flags[2] = 1;
  flags[7] = 1;
  flags[25] = triangleTree ? 1 : 0;
  return flags;
}

GridCloth* MakeBodySheet(bool triangleTree) {
  auto* cloth = new GridCloth(3, 3, BodyClothFlags(triangleTree), 0, 0, nullptr, 0);
  for (u32 i = 0; i < 9; ++i) cloth->m_Vertices.data[i] = {0.5f * (i % 3), 0.5f * (i / 3), 0.25f * i, 0.0f};
  std::memcpy(static_cast<void*>(cloth->m_PreviousVertices.data), cloth->m_Vertices.data, 16u * 9);
  return cloth;
}

// The factory makes the two kinds by the kind's low 16 bits and nothing else.
TEST_F(MotionClothBody, FactoryKinds) {
  Body* cloth = Motion::CreateClothBody(0x18003);
  ASSERT_NE(nullptr, cloth);
  EXPECT_TRUE(cloth->IsKindOf(0x8003));
  EXPECT_EQ(0x8003, cloth->state->kind);
  EXPECT_NE(0, cloth->bodyFlags & 0x02);
  Body* mesh = Motion::CreateClothBody(4);
  ASSERT_NE(nullptr, mesh);
  EXPECT_TRUE(mesh->IsKindOf(4));
  EXPECT_EQ(nullptr, Motion::CreateClothBody(5));
  EXPECT_EQ(nullptr, Motion::CreateClothBody(0x8002));
  delete cloth;
  delete mesh;
}

// A new position moves the box by the offset and leaves the particles; the current
// transform set again turns nothing; a clone carries the cloth and the filters; byte 25
// clear leaves the body without rays.
TEST_F(MotionClothBody, ClothBodyMovesItsBoxNotItsParticles) {
  ClothBody* body = ClothBody::Create(MakeBodySheet(true));
  ASSERT_NE(nullptr, body);
  EXPECT_EQ(~0ull, body->state->rayCastFlags);
  const Motion::Aabb before = body->state->bounds;
  Vector4 particles[9];
  std::memcpy(static_cast<void*>(particles), body->m_Cloth->m_Vertices.data, sizeof(particles));
  body->SetTranslation({10.0f, -2.0f, 1.0f, 0.0f});
  for (u32 axis = 0; axis < 3; ++axis) {
    const f32 offset = axis == 0 ? 10.0f : axis == 1 ? -2.0f : 1.0f;
    EXPECT_FLOAT_EQ(before.min[axis] + offset, body->state->bounds.min[axis]);
    EXPECT_FLOAT_EQ(before.max[axis] + offset, body->state->bounds.max[axis]);
  }
  EXPECT_EQ(0, std::memcmp(particles, body->m_Cloth->m_Vertices.data, sizeof(particles)));
  Motion::BodyGroup* group = Motion::BodyGroup::Create("cloth");
  ASSERT_NE(nullptr, group);
  ASSERT_TRUE(group->AddBody(body));
  ASSERT_TRUE(Motion::AddBodyHook(&RecordEvent));
  g_EventMask = 0;
  Transform same{};
  same.CopyFrom(body->transform);
  body->SetTransform(same);
  EXPECT_EQ(0, std::memcmp(particles, body->m_Cloth->m_Vertices.data, sizeof(particles)));
  EXPECT_NE(0u, g_EventMask & (1u << Motion::BodyEvent::kMoving));
  EXPECT_NE(0u, g_EventMask & (1u << Motion::BodyEvent::kChanged));
  Motion::RemoveBodyHook(&RecordEvent);
  group->RemoveBody(body);
  delete group;

  Transform quarter{};
  quarter.CopyFrom(body->transform);
  quarter.rotation.r0 = {0.0f, 1.0f, 0.0f, 0.0f};
  quarter.rotation.r1 = {-1.0f, 0.0f, 0.0f, 0.0f};
  body->SetTransform(quarter);
  EXPECT_FLOAT_EQ(particles[1].x, body->m_Cloth->m_Vertices.data[1].y);

  Body* copy = body->Clone(nullptr);
  ASSERT_NE(nullptr, copy);
  auto* cloned = static_cast<ClothBody*>(copy);
  ASSERT_NE(nullptr, cloned->m_Cloth);
  EXPECT_NE(body->m_Cloth, cloned->m_Cloth);
  EXPECT_EQ(0, std::memcmp(&body->state->bounds, &copy->state->bounds, sizeof(Motion::Aabb)));
  delete copy;
  delete body;

  ClothBody* noRays = ClothBody::Create(MakeBodySheet(false));
  ASSERT_NE(nullptr, noRays);
  EXPECT_EQ(0ull, noRays->state->rayCastFlags);
  EXPECT_EQ(~0ull, noRays->state->filter.collisionFlags);
  delete noRays;
}

// A mesh body turned by 0.00005 in one element keeps its vertices; by a quarter turn it
// turns them.
TEST_F(MotionClothBody, MeshBodyTurnsOnlyPastTheTolerance) {
  auto* mesh = new Motion::ColliderMesh(3, 1, false);
  mesh->m_Vertices[0] = {1.0f, 0.0f, 0.0f, 0.0f};
  mesh->m_Vertices[1] = {0.0f, 1.0f, 0.0f, 0.0f};
  mesh->m_Vertices[2] = {0.0f, 0.0f, 1.0f, 0.0f};
  const u16 corners[3] = {0, 1, 2};
  std::memcpy(mesh->m_Triangles.data, corners, sizeof(corners));
  ColliderMeshBody* body = ColliderMeshBody::Create(mesh);
  ASSERT_NE(nullptr, body);
  EXPECT_EQ(0ull, body->state->rayCastFlags);
  Transform nudged{};
  nudged.CopyFrom(body->transform);
  nudged.rotation.r0.y = 0.00005f;
  body->SetTransform(nudged);
  EXPECT_EQ(0.0f, mesh->m_Vertices[0].y);
  Transform quarter{};
  quarter.CopyFrom(body->transform);
  quarter.rotation.r0 = {0.0f, 1.0f, 0.0f, 0.0f};
  quarter.rotation.r1 = {-1.0f, 0.0f, 0.0f, 0.0f};
  body->SetTransform(quarter);
  EXPECT_NEAR(1.0f, mesh->m_Vertices[0].y, 1e-4f);
  delete body;
}

// A cloth body and a collider-mesh body given the same two turns (a quarter about z from
// the start, then a quarter about x) carry a particle and a vertex at the same point to
// the same place: both turn by (old rotation)ᵀ x (new rotation).
TEST_F(MotionClothBody, ClothAndMeshBodiesTurnAlike) {
  const Vector4 point = {0.5f, 0.25f, 1.0f, 0.0f};
  GridCloth* cloth = MakeBodySheet(false);
  cloth->m_Vertices.data[4] = cloth->m_PreviousVertices.data[4] = point;
  ClothBody* clothBody = ClothBody::Create(cloth);
  auto* mesh = new Motion::ColliderMesh(3, 1, false);
  mesh->m_Vertices[0] = point;
  mesh->m_Vertices[1] = {0.0f, 1.0f, 0.0f, 0.0f};
  mesh->m_Vertices[2] = {0.0f, 0.0f, 1.0f, 0.0f};
  const u16 corners[3] = {0, 1, 2};
  std::memcpy(mesh->m_Triangles.data, corners, sizeof(corners));
  ColliderMeshBody* meshBody = ColliderMeshBody::Create(mesh);
  ASSERT_TRUE(clothBody && meshBody);
  Transform aboutZ{}, aboutX{};
  aboutZ.CopyFrom(clothBody->transform);
  aboutZ.rotation.r0 = {0.0f, 1.0f, 0.0f, 0.0f};
  aboutZ.rotation.r1 = {-1.0f, 0.0f, 0.0f, 0.0f};
  aboutX.CopyFrom(clothBody->transform);
  aboutX.rotation.r1 = {0.0f, 0.0f, 1.0f, 0.0f};
  aboutX.rotation.r2 = {0.0f, -1.0f, 0.0f, 0.0f};
  for (const Transform* next : {&aboutZ, &aboutX}) {
    clothBody->SetTransform(*next);
    meshBody->SetTransform(*next);
    const Vector4 &p = cloth->m_Vertices.data[4], &q = cloth->m_PreviousVertices.data[4], &v = mesh->m_Vertices[0];
    EXPECT_NEAR(v.x, p.x, 1e-6f);
    EXPECT_NEAR(v.y, p.y, 1e-6f);
    EXPECT_NEAR(v.z, p.z, 1e-6f);
    EXPECT_NEAR(v.x, q.x, 1e-6f);
    EXPECT_NEAR(v.y, q.y, 1e-6f);
    EXPECT_NEAR(v.z, q.z, 1e-6f);
  }
  // Each turn leaves the point where the body's own point (0.5, 0.25, 1) lies under the
  // new rotation (row vector times matrix): after the quarter about x, (0.5, -1, 0.25).
  const Vector4& p = cloth->m_Vertices.data[4];
  EXPECT_NEAR(0.5f, p.x, 1e-6f);
  EXPECT_NEAR(-1.0f, p.y, 1e-6f);
  EXPECT_NEAR(0.25f, p.z, 1e-6f);
  delete clothBody;
  delete meshBody;
}

// A box that rises 1 through a level sheet in one step: the regular pass finds no
// particle inside it where it ends and leaves the sheet behind; with swept collision set
// (and kept by a clone) the step follows the box and the particles leave on its top.
TEST_F(MotionClothBody, SweptCollisionFollowsAFastBox) {
  Motion::ClothCollider box;
  box.m_Kind = Motion::kColliderBox;
  box.m_Current.SetIdentity();
  box.m_Previous.SetIdentity();
  box.m_Previous.translation = {0.5f, 0.5f, -0.5f, 0.0f};
  box.m_Current.translation = {0.5f, 0.5f, 0.5f, 0.0f};
  box.m_Dimensions[0] = box.m_Dimensions[1] = 2.0f;
  box.m_Dimensions[2] = 0.1f;
  for (bool swept : {false, true}) {
    SCOPED_TRACE(swept);
    GridCloth* sheet = MakeBodySheet(false);
    for (u32 i = 0; i < 9; ++i)
      sheet->m_Vertices.data[i] = sheet->m_PreviousVertices.data[i] = {0.5f * (i % 3), 0.5f * (i / 3), 0.0f, 0.0f};
    ClothBody* made = ClothBody::Create(sheet);
    ASSERT_NE(nullptr, made);
    made->SetSweptCollision(swept);
    Body* copy = made->Clone(nullptr);
    delete made;
    ASSERT_NE(nullptr, copy);
    auto* body = static_cast<ClothBody*>(copy);
    body->SetColliders(&box, 1);
    body->Step(1.0f / 60.0f);
    for (u32 i = 0; i < 9; ++i) {
      const f32 z = body->m_Cloth->m_Vertices.data[i].z;
      if (swept)
        EXPECT_GE(z, 0.6f - 1e-3f) << i;
      else
        EXPECT_LT(z, 0.01f) << i;
    }
    delete copy;
  }
}

// A mesh body read from its chunks: the counts, vertices and triangles, the box from the
// vertices; a corner past the vertices, or a missing triangle chunk, fails the read.
TEST_F(MotionClothBody, MeshBodyRead) {
  auto stream = [](u16 corner, bool triangles) {
    Motion::ChunkWriter w;
    w.BeginChunk(0x0C02);
    w.U16(0xFFFF);
    w.EndChunk();
    w.BeginChunk(0x0C05);
    for (u32 i = 0; i < 58; ++i) w.U8(0);
    w.EndChunk();
    w.BeginChunk(0x0C06);
    w.U8(0);
    w.U16(0);
    w.EndChunk();
    w.BeginChunk(0x4401);
    w.U32(3);
    w.U32(3);
    w.U32(1);
    w.EndChunk();
    w.BeginChunk(0x4402);
    for (u32 v = 0; v < 3; ++v) {
      w.F32(1.0f * v);
      w.F32(2.0f);
      w.F32(-1.0f * v);
      w.F32(0.0f);
    }
    w.EndChunk();
    if (triangles) {
      w.BeginChunk(0x4403);
      w.U16(0);
      w.U16(1);
      w.U16(corner);
      w.EndChunk();
    }
    return w;
  };
  struct Case {
    u16 corner;
    bool triangles, good;
  };
  for (const Case& c : {Case{2, true, true}, Case{3, true, false}, Case{2, false, false}}) {
    Motion::ChunkWriter w = stream(c.corner, c.triangles);
    Motion::ChunkReader reader(w.Data(), w.Size());
    Body* body = Motion::CreateClothBody(4);
    ASSERT_NE(nullptr, body);
    EXPECT_EQ(c.good, body->Read(reader)) << c.corner << c.triangles;
    auto* mesh = static_cast<ColliderMeshBody*>(body)->m_Mesh;
    if (c.good) {
      ASSERT_NE(nullptr, mesh);
      EXPECT_EQ(3u, mesh->m_PreviousVertices.count);
      EXPECT_EQ(2, mesh->m_Triangles.data[2]);
      EXPECT_EQ(2.0f, body->state->bounds.max[0]);
      EXPECT_EQ(-2.0f, body->state->bounds.min[2]);
    }
    delete body;
  }
}

// A cloth body from its own stream through the factory chain: the kind, the body base
// and the cloth; a cut stream or a kind no factory makes gives no body.
TEST_F(MotionClothBody, BodyFromData) {
  std::unique_ptr<GridCloth> sheet(MakeBodySheet(true));
  auto stream = [&](u16 kind) {
    Motion::ChunkWriter w;
    w.BeginChunk(0x0C01);
    w.U16(kind);
    w.U16(0);
    w.EndChunk();
    w.BeginChunk(0x0C02);
    w.U16(0xFFFF);
    w.EndChunk();
    w.BeginChunk(0x0C05);
    for (u32 i = 0; i < 58; ++i) w.U8(0);
    w.EndChunk();
    w.BeginChunk(0x0C06);
    w.U8(0);
    w.U16(0);
    w.EndChunk();
    pack::ClothChunkWriter(w).GridCloth(*sheet);
    return w;
  };
  Motion::ChunkWriter whole = stream(0x8003);
  Body* body = Motion::CreateBodyFromData(whole.Data(), whole.Size());
  ASSERT_NE(nullptr, body);
  ASSERT_TRUE(body->IsKindOf(0x8003));
  auto* cloth = static_cast<ClothBody*>(body)->m_Cloth;
  ASSERT_NE(nullptr, cloth);
  EXPECT_EQ(9u, cloth->m_VerticesCount);
  EXPECT_EQ(8u, cloth->GetTriangleCount());
  delete body;
  EXPECT_EQ(nullptr, Motion::CreateBodyFromData(whole.Data(), whole.Size() - 20));
  Motion::ChunkWriter other = stream(5);
  EXPECT_EQ(nullptr, Motion::CreateBodyFromData(other.Data(), other.Size()));
}

}  // namespace

namespace {

// A level 8 x 8 sheet 0.25 apart, its top row pinned, stepped by its world: it falls and
// swings down to hang from that row, its lowest row about 1.75 below, the pinned row in
// place. The world steps every cloth body of its groups after the islands.
// An 8 x 8 sheet 0.25 apart lying level with its first row pinned, its structural and
// shear groups at their rest lengths.
GridCloth* MakeSwingSheet() {
  auto* cloth = new GridCloth(8, 8, BodyClothFlags(false), 0, 0, nullptr, 0);
  if (!cloth->IsComplete()) return cloth;
  for (u32 i = 0; i < 64; ++i)
    cloth->m_Vertices.data[i] = {0.25f * (i % 8), -0.25f * (i / 8), 0.0f, i < 8 ? -1.0f : 0.0f};
  std::memcpy(static_cast<void*>(cloth->m_PreviousVertices.data), cloth->m_Vertices.data, 16u * 64);
  cloth->m_Settings.m_Damping = 0.02f;
  for (u32 group = 0; group < 2; ++group) {
    auto& table = cloth->m_Tables.m_Tables[group];
    table.scale = 0.0025f;
    table.magic = 1.0f;
    std::memset(table.bytes, 255, 16u * table.units);
    for (u32 r = 0; r < 8; ++r)
      for (u32 c = 0; c < 8; ++c) {
        u8* at = table.bytes + 16 * r + 2 * c;
        if (group == 0) {
          at[0] = c < 7 ? 100 : 255;
          at[1] = r < 7 ? 100 : 255;
        } else if (c < 7 && r < 7) {
          at[0] = at[1] = 141;
        }
      }
  }
  cloth->m_Settings.Switch(2) = 0;
  return cloth;
}

TEST_F(MotionClothBody, AWorldStepSwingsAPinnedSheetDown) {
  auto* cloth = MakeSwingSheet();
  ASSERT_TRUE(cloth->IsComplete());
  ClothBody* body = ClothBody::Create(cloth);
  ASSERT_NE(nullptr, body);
  EXPECT_EQ(4u, body->Iterations());
  Motion::World* world = nullptr;
  Motion::CreateWorld(&world, nullptr);
  Motion::BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, nullptr);
  ASSERT_TRUE(group->AddBody(body));
  Motion::WorldAddBodyGroup(world, group, false);
  f32 lowestEver = 0.0f;
  for (u32 step = 0; step < 240; ++step) {
    Motion::StepWorld(world, 1.0f / 60.0f);
    for (u32 i = 0; i < 64; ++i) lowestEver = std::min(lowestEver, cloth->m_Vertices.data[i].z);
  }
  f32 lowest = 0.0f;
  for (u32 i = 0; i < 64; ++i) lowest = std::min(lowest, cloth->m_Vertices.data[i].z);
  EXPECT_NEAR(-1.75f, lowest, 0.2f);
  EXPECT_GT(lowestEver, -2.2f);  // it swung without tearing apart
  for (u32 i = 0; i < 8; ++i) {
    EXPECT_EQ(0.25f * i, cloth->m_Vertices.data[i].x);
    EXPECT_EQ(0.0f, cloth->m_Vertices.data[i].z);
  }
  // The body's box followed the cloth down.
  EXPECT_NEAR(lowest, body->state->bounds.min[2], 0.05f);
  Motion::DestroyWorld(&world);
}

// A cloth body names its cloth as the triangle source of its ray query, made around a cloth
// or cloned: a ray cast in its world meets the sheet where it crosses it, nearest first, and
// the form that keeps no hit answers that it hit.
TEST_F(MotionClothBody, ARayCastMeetsTheClothThroughItsTriangleSource) {
  auto* sheet = new GridCloth(3, 3, BodyClothFlags(true), 0, 0, nullptr, 0);
  ASSERT_TRUE(sheet->IsComplete());
  for (u32 i = 0; i < 9; ++i) sheet->m_Vertices.data[i] = {0.5f * (i % 3), 0.5f * (i / 3), 0.0f, 0.0f};
  std::memcpy(static_cast<void*>(sheet->m_PreviousVertices.data), sheet->m_Vertices.data, 16u * 9);
  ClothBody* body = ClothBody::Create(sheet);
  ASSERT_NE(nullptr, body);
  EXPECT_EQ(sheet->Collidable(), body->cloth);
  Body* copy = body->Clone("copy");
  ASSERT_NE(nullptr, copy);
  const auto* copied = static_cast<ClothBody*>(copy);
  EXPECT_EQ(copied->m_Cloth->Collidable(), copied->cloth);
  EXPECT_NE(body->cloth, copied->cloth);
  delete copy;
  body->SetTranslation({2.0f, 0.0f, 1.0f, 0.0f});
  Motion::World* world = nullptr;
  Motion::CreateWorld(&world, nullptr);
  Motion::BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, nullptr);
  ASSERT_TRUE(group->AddBody(body));
  Motion::WorldAddBodyGroup(world, group, false);
  Motion::RayDescriptor ray;
  const f32 origin[3] = {2.6f, 0.3f, 3.0f};
  const f32 down[3] = {0.0f, 0.0f, -1.0f};
  std::memcpy(ray.origin, origin, sizeof(origin));
  std::memcpy(ray.direction, down, sizeof(down));
  ray.length = 5.0f;
  Motion::CastHandle nearest = 0, any = 0;
  Motion::CastCreate(&nearest, 0, world, &ray, 4, nullptr);
  Motion::CastCreate(&any, 0, world, &ray, 0, nullptr);
  ASSERT_NE(0u, nearest);
  ASSERT_NE(0u, any);
  Motion::CastExecuteAll(0, 1);
  Motion::CastHit* hits = nullptr;
  u32 count = 0;
  ASSERT_TRUE(Motion::CastGetHits(nearest, &hits, &count));
  ASSERT_EQ(1u, count);
  EXPECT_EQ(body, hits[0].body);
  EXPECT_NEAR(2.0f, hits[0].distance, 1e-4f);
  EXPECT_NEAR(1.0f, hits[0].point[2], 1e-4f);
  EXPECT_TRUE(Motion::CastGetHits(any, &hits, &count));
  Motion::DestroyWorld(&world);
}

// A sphere collider under the middle of the pinned row, in the plane the sheet would hang
// in: the steps keep every particle the cloth's thickness off it, while the sheet still
// swings down past it.
TEST_F(MotionClothBody, TheStepsKeepTheSheetOffItsSphereCollider) {
  auto* cloth = MakeSwingSheet();
  ASSERT_TRUE(cloth->IsComplete());
  cloth->m_Settings.m_Thickness = 0.02f;
  ClothBody* body = ClothBody::Create(cloth);
  ASSERT_NE(nullptr, body);
  Motion::ClothCollider sphere;
  sphere.m_Kind = Motion::kColliderSphere;
  sphere.m_Current.SetIdentity();
  sphere.m_Current.translation = {0.875f, 0.0f, -1.2f, 0.0f};
  sphere.m_Previous.CopyFrom(sphere.m_Current);
  sphere.m_Dimensions[0] = 0.5f;
  body->SetColliders(&sphere, 1);
  f32 closest = 1e9f;
  for (u32 step = 0; step < 240; ++step) {
    body->Step(1.0f / 60.0f);
    for (u32 i = 8; i < 64; ++i) {
      Vector4 d;
      d.Sub(cloth->m_Vertices.data[i], sphere.m_Current.translation);
      closest = std::min(closest, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
    }
  }
  EXPECT_NEAR(0.52f, closest, 1e-4f);
  f32 lowest = 0.0f;
  for (u32 i = 0; i < 64; ++i) lowest = std::min(lowest, cloth->m_Vertices.data[i].z);
  EXPECT_LT(lowest, -1.5f);
  // Without the list the same steps let the sheet hang through the sphere.
  body->SetColliders(nullptr, 0);
  for (u32 step = 0; step < 240; ++step) body->Step(1.0f / 60.0f);
  closest = 1e9f;
  for (u32 i = 8; i < 64; ++i) {
    Vector4 d;
    d.Sub(cloth->m_Vertices.data[i], sphere.m_Current.translation);
    closest = std::min(closest, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
  }
  EXPECT_LT(closest, 0.4f);
  delete body;
}

}  // namespace
